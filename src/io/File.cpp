#include "io/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <istream>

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

bool readRegularFile(const std::string& path, std::vector<uint8_t>& out, size_t max) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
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

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::open(const std::string& path) {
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
    return ok;
}

}  // namespace zaviv
