#pragma once
// Every read of a file's bytes goes through ByteReader. It knows how many bytes
// remain, so "past the end" has one definition: a missing byte reads as zero. A field
// that starts inside the data and runs past its end keeps the bytes that are there
// and zero for the rest; every such byte is counted (missing()), so that a caller can
// tell a file cut short. Multi-byte fields are little-endian, assembled byte by byte.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zaviv {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), remaining_(size) {}

    size_t remaining() const { return remaining_; }
    // The bytes asked for past the end so far: read as zero, skipped or left out of a span.
    uint64_t missing() const { return missing_; }

    uint8_t u8() {
        if (remaining_ == 0) {
            ++missing_;
            return 0;
        }
        --remaining_;
        return *data_++;
    }

    uint16_t u16() {
        uint8_t b[2];
        take(b, 2);
        return static_cast<uint16_t>(b[0] | (b[1] << 8));
    }

    uint32_t u32() {
        uint8_t b[4];
        take(b, 4);
        return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
               (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    }

    // Copies n bytes to out; the bytes past the end are written as zero.
    void take(uint8_t* out, size_t n) {
        const size_t have = consume(n);
        if (have != 0) std::memcpy(out, data_ - have, have);
        if (have != n) std::memset(out + have, 0, n - have);
    }

    // Consumes n bytes and returns a pointer to the ones that exist; their number,
    // available(n) as it was before the call, is stored in *have.
    const uint8_t* span(size_t n, size_t* have) {
        const uint8_t* p = data_;
        *have = consume(n);
        return p;
    }

    void skip(size_t n) { consume(n); }

    size_t available(size_t n) const { return n > remaining_ ? remaining_ : n; }

private:
    // Moves past the bytes of n that exist and counts the rest as missing; gives how
    // many exist.
    size_t consume(size_t n) {
        const size_t have = available(n);
        data_ += have;
        remaining_ -= have;
        missing_ += n - have;
        return have;
    }

    const uint8_t* data_;
    size_t remaining_;
    uint64_t missing_ = 0;
};

}  // namespace zaviv
