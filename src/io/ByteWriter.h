#pragma once
// Builds a file's bytes in memory, little-endian, so that the file itself is written
// with one call and a failed write can be told apart from a successful one.
#include <cstdint>
#include <utility>
#include <vector>

namespace zaviv {

class ByteWriter {
public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v) {
        bytes_.push_back(static_cast<uint8_t>(v));
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    // From a pointer to non-const: libc++ copies a range of const bytes into new
    // elements one at a time, and a range of plain bytes with memmove (the bytes are
    // only read).
    void bytes(const uint8_t* p, size_t n) {
        uint8_t* from = const_cast<uint8_t*>(p);
        bytes_.insert(bytes_.end(), from, from + n);
    }
    void reserve(size_t n) { bytes_.reserve(n); }

    const std::vector<uint8_t>& data() const { return bytes_; }
    std::vector<uint8_t> release() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace zaviv
