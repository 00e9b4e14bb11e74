#pragma once
// Builds a file's bytes in memory, little-endian, so that the file itself is written
// with one call and a failed write can be told apart from a successful one.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace zaviv {

// memcpy, kept out of line: inlined where n is known to be small (a run's 255 indices
// at most), compilers copy with "rep movs", which starts slowly on short runs.
void copyBytes(uint8_t* to, const uint8_t* from, size_t n);

class ByteWriter {
public:
    void u8(uint8_t v) { *room(1) = v; }
    void u16(uint16_t v) {
        uint8_t* p = room(2);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void bytes(const uint8_t* p, size_t n) { copyBytes(room(n), p, n); }
    // Makes room for n bytes in all, so that writing that many allocates nothing more.
    void reserve(size_t n) {
        if (n > buffer_.size()) buffer_.resize(n);
    }

    // The bytes written; the writer is empty afterwards.
    std::vector<uint8_t> release() {
        buffer_.resize(size_);
        size_ = 0;
        return std::move(buffer_);
    }

    // The next n bytes, for the caller to write all of them.
    uint8_t* room(size_t n) {
        if (n > buffer_.size() - size_) buffer_.resize(std::max(2 * buffer_.size(), size_ + n));
        uint8_t* p = buffer_.data() + size_;
        size_ += n;
        return p;
    }

private:
    std::vector<uint8_t> buffer_;  // the bytes written, then room for more
    size_t size_ = 0;
};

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
