// zaviv_tools._native.put_files: the writer's last step for files whose bytes are all
// known, for a render's many files at once. The rules are _files.py's (_replacing), which
// opens the folder (no link followed on the way) and gives its descriptor here: at each
// name a link, FIFO, device or socket is refused before anything is opened there; the
// new file is made beside it under a fresh short name, through no link and over no file,
// with the permission bits of the file it replaces, and renamed over it once written and
// closed; on any failure (a signal's exception among them) the new file is removed.
//
// The interpreter's lock is held throughout, so that a signal's handler runs where
// Python's own writer would run it: between two files, and after a file is written and
// before its rename; an exception from it removes the new file and ends the call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "tools/bindings.h"

namespace zaviv {
namespace {

// Tries at a fresh name before giving up (_files.NAME_TRIES): a clash means another
// writer in the same folder.
constexpr int kNameTries = 16;
constexpr int kNewFile = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;

// The OSError that Python's os functions raise for error, naming the files given.
[[noreturn]] void raiseErrno(int error, py::handle name = py::handle(), py::handle other = py::handle()) {
    errno = error;
    if (name)
        PyErr_SetFromErrnoWithFilenameObjects(PyExc_OSError, name.ptr(), other ? other.ptr() : nullptr);
    else
        PyErr_SetFromErrno(PyExc_OSError);
    throw py::error_already_set();
}

// Raises the exception of a signal's handler, if one ran; the caller has removed its file.
void checkSignals() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// A fresh name for a new file: "." and 12 hex digits and ".part", as _files._fresh_name,
// from os.urandom as it takes them (getrandom is missing from the oldest C library that
// the wheel runs on).
std::string freshName() {
    const std::string random = py::bytes(py::module_::import("os").attr("urandom")(6));
    static const char kHex[] = "0123456789abcdef";
    std::string name = ".";
    for (const char c : random) {
        const auto b = static_cast<unsigned char>(c);
        name += kHex[b >> 4];
        name += kHex[b & 15];
    }
    return name + ".part";
}

// The new file beside the target, its name and descriptor; removed when not renamed.
class NewFile {
public:
    NewFile(int folder, const py::str& path) : folder_(folder) {
        for (int i = 0; i < kNameTries; ++i) {
            name_ = freshName();
            fd_ = ::openat(folder_, name_.c_str(), kNewFile, 0666);
            if (fd_ >= 0) return;
            if (errno != EEXIST) raiseErrno(errno, py::str(name_));
        }
        name_.clear();
        PyErr_SetObject(PyExc_FileExistsError, py::make_tuple(EEXIST, "no free name for a new file", path).ptr());
        throw py::error_already_set();
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    }

    void write(const char* data, size_t size) {
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n < 0 && errno == EINTR) {
                checkSignals();
                continue;
            }
            if (n < 0) raiseErrno(errno);
            done += static_cast<size_t>(n);
        }
    }

    // Closes it; gives what fstat saw of it just before: inode, size, time of change.
    py::tuple close(const struct stat* mode_of) {
        if (mode_of && ::fchmod(fd_, mode_of->st_mode & 07777) != 0) raiseErrno(errno);
        struct stat st;
        if (::fstat(fd_, &st) != 0) raiseErrno(errno);
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) raiseErrno(errno);
        const int64_t mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        return py::make_tuple(uint64_t(st.st_ino), int64_t(st.st_size), mtime_ns);
    }

    // Over target: from here on it is the target's, and nothing is removed.
    void rename(const std::string& target, const py::str& name) {
        if (::renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0)
            raiseErrno(errno, py::str(name_), name);
        name_.clear();
    }

private:
    int folder_;
    int fd_ = -1;
    std::string name_;
};

// base/name, as os.path.join spells it for a name of one part.
py::str joined(const py::str& base, const py::str& name) {
    const Py_ssize_t length = PyUnicode_GetLength(base.ptr());
    if (length == 0) return name;
    const bool slash = PyUnicode_ReadChar(base.ptr(), length - 1) == '/';
    return py::reinterpret_steal<py::str>(PyUnicode_Concat(
        slash ? base.ptr() : py::reinterpret_steal<py::str>(PyUnicode_Concat(base.ptr(), py::str("/").ptr())).ptr(),
        name.ptr()));
}

// Writes one file; gives its signature as _files.signature does.
py::tuple put(int folder, const py::str& name, const py::bytes& data, const py::str& path, const py::handle& refused) {
    const std::string target = py::reinterpret_steal<py::bytes>(PyUnicode_EncodeFSDefault(name.ptr()));
    struct stat found;
    const bool exists = ::fstatat(folder, target.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) raiseErrno(errno, name);
    if (exists && !S_ISREG(found.st_mode)) {
        const py::object error = refused(path, found.st_mode);
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        throw py::error_already_set();
    }
    NewFile file(folder, path);
    const std::string_view bytes(data);
    file.write(bytes.data(), bytes.size());
    py::tuple signature = file.close(exists ? &found : nullptr);
    checkSignals();
    file.rename(target, name);
    return signature;
}

}  // namespace

void bindFiles(py::module_& m) {
    m.def(
        "put_files",
        [](int folder, const py::list& files, const py::str& base, const py::handle& refused, py::list& done) {
            for (const py::handle& entry : files) {
                const auto [name, data] = entry.cast<std::pair<py::str, py::bytes>>();
                const py::str path = joined(base, name);
                done.append(py::make_tuple(path, put(folder, name, data, path, refused)));
                checkSignals();
            }
        },
        py::arg("folder"), py::arg("files"), py::arg("base"), py::arg("refused"), py::arg("done"),
        "Writes each (name, data) of files as the whole of the file name in the open folder (base is its path), "
        "each through a new file renamed over it; refused(path, mode) gives the error for a name that is no "
        "regular file. Appends (path, (inode, size, mtime_ns)) to done for each file put in place.");
}

}  // namespace zaviv
