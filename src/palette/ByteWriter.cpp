/*
 * Implements OutputFile on POSIX descriptors: open creates or truncates the file, and
 * writeAndClose retries partial writes, then closes once.
 */
#include "palette/ByteWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zaviv {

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
        // An interrupted write is retried and does not count as a failure.
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as a failure, which also keeps the loop from spinning forever.
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    if (fd_ >= 0 && ::close(fd_) != 0) ok = false;
    // Resetting fd_ stops the destructor from closing the descriptor a second time.
    fd_ = -1;
    return ok;
}

}  // namespace zaviv
