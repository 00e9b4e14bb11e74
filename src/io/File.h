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
// is read, since a path taken from a damaged file may name any of them. When it gives
// false, *error (when given) is why: the errno of the failed open or query, EISDIR for a
// directory, 0 for any other file that is not regular.
bool readRegularFile(const std::string& path, std::vector<uint8_t>& out, size_t max = SIZE_MAX,
                     int* error = nullptr);

// Reads the stream from offset 0 to its end. The size that the stream reports is only
// a hint: a directory opened as a file reports a huge size and then yields no bytes.
std::vector<uint8_t> readStream(std::istream& in);

// Refuses a path that holds a zero byte, which the system would cut short there:
// raises Error::kEmbeddedNull (a std::invalid_argument).
void checkPath(const std::string& path);

// A file replaced in one go, so that a failed write destroys nothing. open makes a new
// file beside the target (in the folder of the file that a symbolic link names) with
// the target's permission bits; writeAndClose writes every byte, closes it and renames
// it over the target, and says whether anything failed, in which case the new file is
// removed and the target is as it was. Where the folder cannot take a new file, for a
// target that exists and is no regular file (a device such as /dev/full), and for a
// symbolic link that names nothing (writing through it makes the file it names), the
// target itself is opened, truncated and written, and a failed write is still seen.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // a file that was opened and not written is closed and removed

    bool open(const std::string& path);
    bool writeAndClose(const std::vector<uint8_t>& bytes);

private:
    void discard();

    int fd_ = -1;
    std::string temp_;    // the new file, when writing beside the target
    std::string target_;  // what the new file replaces
};

}  // namespace zaviv
