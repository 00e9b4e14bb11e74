/*
 * Wraps a level-1 libdeflate compressor in Deflater's private State, which is allocated with the
 * Deflater and freed with it. zlib sizes its output by the library's bound, compresses into that
 * buffer and trims it to the bytes written. crc32 passes straight to libdeflate's CRC.
 */
#include "encode/Deflate.h"

#include <libdeflate.h>

#include <new>

namespace zaviv {

const char* const Deflater::kName =
    "libdeflate " LIBDEFLATE_VERSION_STRING ", level 1";

struct Deflater::State {
    static constexpr int kLevel = 1;
    // Made in the member initialiser, so the constructor can throw bad_alloc on null and state_
    // never holds an absent compressor.
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(kLevel);
    State() {
        if (!compressor) throw std::bad_alloc();
    }
    ~State() { libdeflate_free_compressor(compressor); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

std::vector<uint8_t> Deflater::zlib(const uint8_t* data, size_t size) const {
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(state_->compressor, size));
    // Within the bound, compression cannot fail.
    const size_t written = libdeflate_zlib_compress(state_->compressor, data, size, out.data(), out.size());
    if (written == 0) throw std::bad_alloc();
    out.resize(written);
    return out;
}

Deflater::Deflater() : state_(std::make_unique<State>()) {}
Deflater::~Deflater() = default;

uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size) { return libdeflate_crc32(crc, data, size); }

}  // namespace zaviv
