#include "encode/Deflate.h"

#include <libdeflate.h>

#include <new>
#include <stdexcept>
#include <string>

namespace zaviv {

Deflater::Deflater(int level) : compressor_(libdeflate_alloc_compressor(level)) {
    if (!compressor_) throw std::invalid_argument("no compressor for level " + std::to_string(level));
}

Deflater::~Deflater() { libdeflate_free_compressor(compressor_); }

std::vector<uint8_t> Deflater::zlib(const uint8_t* data, size_t size) const {
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor_, size));
    // Within the bound, compression cannot fail.
    const size_t written = libdeflate_zlib_compress(compressor_, data, size, out.data(), out.size());
    if (written == 0) throw std::bad_alloc();
    out.resize(written);
    return out;
}

uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size) { return libdeflate_crc32(crc, data, size); }

}  // namespace zaviv
