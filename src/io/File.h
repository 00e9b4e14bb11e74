#pragma once
// Whole files in and out. Reading: a regular file, or a stream, to its end, through one
// read loop. Writing: a file's bytes in one go, so that a failed write is seen.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace zaviv {

// Reads up to max bytes of path into out when path is a regular file once symbolic
// links are followed. Anything else (a FIFO, a terminal, a device, a directory) gives
// false without a byte read: the file is opened without blocking and checked before it
// is read, since a path taken from a damaged file may name any of them.
bool readRegularFile(const std::string& path, std::vector<uint8_t>& out, size_t max = SIZE_MAX);

// Reads the stream from offset 0 to its end. The size that the stream reports is only
// a hint: a directory opened as a file reports a huge size and then yields no bytes.
std::vector<uint8_t> readStream(std::istream& in);

// A file written in one go: open creates or truncates it, writeAndClose writes every
// byte and closes it, and says whether the write or the close failed (a full disk).
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // closes a file that was opened and not written

    bool open(const std::string& path);
    bool writeAndClose(const std::vector<uint8_t>& bytes);

private:
    int fd_ = -1;
};

}  // namespace zaviv
