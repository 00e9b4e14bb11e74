#include "palette/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zaviv {

bool readRegularFile(const std::string& path, std::vector<uint8_t>& out, size_t max) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        // The size read a moment ago is a hint; one byte more lets the read that fills
        // the buffer meet the end, so a file that did not change takes a single read.
        const size_t hint = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), max));
        out.resize(hint < max ? hint + 1 : max);
        size_t got = 0;
        while (got < max) {
            if (got == out.size()) out.resize(std::min(max, 2 * out.size()));
            const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        out.resize(got);
    }
    ::close(fd);
    return regular;
}

}  // namespace zaviv
