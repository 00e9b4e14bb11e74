#include "io/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <istream>
#include <stdexcept>

#include "report/Error.h"

namespace zaviv {
namespace {

// The one read loop. Fills out with at most max bytes from readSome(buffer, n), which
// gives the number of bytes it read, 0 at the end and -1 on an error. The buffer starts
// at one byte more than the size hint, so that a source as long as its hint is read
// with one call that fills it and one that meets the end; it doubles when full.
template <class ReadSome>
void readToEnd(std::vector<uint8_t>& out, uint64_t hint, size_t max, ReadSome readSome) {
    out.resize(static_cast<size_t>(std::min<uint64_t>(hint, max - 1) + 1));
    size_t got = 0;
    while (got < max) {
        if (got == out.size()) out.resize(out.size() > max / 2 ? max : 2 * out.size());
        const long n = readSome(out.data() + got, out.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
}

}  // namespace

bool readRegularFile(const std::string& path, std::vector<uint8_t>& out, size_t max, int* error) {
    int ignored = 0;
    int& why = error ? *error : ignored;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = errno;
        return false;
    }
    struct stat st;
    const bool queried = ::fstat(fd, &st) == 0;
    const bool regular = queried && S_ISREG(st.st_mode);
    why = !queried ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (regular && max == 0) out.clear();
    if (regular && max != 0)
        readToEnd(out, static_cast<uint64_t>(st.st_size), max, [fd](uint8_t* p, size_t n) -> long {
            for (;;) {
                const ssize_t got = ::read(fd, p, n);
                if (got >= 0 || errno != EINTR) return static_cast<long>(got);
            }
        });
    ::close(fd);
    return regular;
}

std::vector<uint8_t> readStream(std::istream& in) {
    // Past this, the first buffer is not sized from the hint: a stream may claim anything.
    constexpr std::streamoff kMaxHint = std::streamoff{16} << 20;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.clear();
    in.seekg(0, std::ios::beg);
    const uint64_t hint = end < 0 ? 0 : static_cast<uint64_t>(std::min(end, kMaxHint));
    std::vector<uint8_t> bytes;
    readToEnd(bytes, hint, SIZE_MAX, [&in](uint8_t* p, size_t n) -> long {
        in.read(reinterpret_cast<char*>(p), static_cast<std::streamsize>(n));
        return static_cast<long>(in.gcount());
    });
    return bytes;
}

void checkPath(const std::string& path) {
    if (path.find('\0') != std::string::npos) raise(Error::kEmbeddedNull);
}

namespace {

// What writing to path changes.
enum class Target {
    kMissing,    // nothing: a new file is made at path
    kFound,      // the file target, path itself or the end of its chain of links
    kUnresolved  // a link that names nothing: writing through it makes its target
};

Target findTarget(const std::string& path, std::string& target, struct stat& st) {
    if (::lstat(path.c_str(), &st) != 0) return Target::kMissing;
    if (!S_ISLNK(st.st_mode)) {
        target = path;
        return Target::kFound;
    }
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved) || ::stat(resolved, &st) != 0) return Target::kUnresolved;
    target = resolved;
    return Target::kFound;
}

// Makes a new file in the folder of target, for writing, with mode (less the umask) as
// its permission bits; gives its descriptor, or -1 when the folder takes no new file.
int createBeside(const std::string& target, mode_t mode, std::string& name) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Gives the new file fd the owner and the permission bits of the file it replaces: the
// umask may have taken some of those bits, and only a privileged process can give a
// file away (elsewhere the writer owns the new file). Best effort, so no result.
void takeOver(int fd, const struct stat& st) {
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // not permitted: the file stays the writer's
    }
    if (::fchmod(fd, st.st_mode & 07777) != 0) {
        // the mode given at creation, less the umask, stays
    }
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

bool OutputFile::open(const std::string& path) {
    discard();
    struct stat st;
    const Target found = findTarget(path, target_, st);
    const bool exists = found == Target::kFound;
    if (found == Target::kMissing || (exists && S_ISREG(st.st_mode))) {
        if (!exists) target_ = path;
        fd_ = createBeside(target_, exists ? (st.st_mode & 07777) : 0666, temp_);
        if (fd_ >= 0) {
            if (exists) takeOver(fd_, st);
            return true;
        }
        temp_.clear();
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

bool OutputFile::writeAndClose(const std::vector<uint8_t>& bytes) {
    bool ok = fd_ >= 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    if (fd_ >= 0 && ::close(fd_) != 0) ok = false;
    fd_ = -1;
    if (ok && !temp_.empty()) ok = ::rename(temp_.c_str(), target_.c_str()) == 0;
    if (ok) temp_.clear();
    discard();
    return ok;
}

}  // namespace zaviv
