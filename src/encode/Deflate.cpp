#include "encode/Deflate.h"

#include <libdeflate.h>

#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#ifdef ZAVIV_WITH_ISAL
#include <isa-l.h>
#endif

#define ZAVIV_STRING(x) #x
#define ZAVIV_VERSION_OF(major, minor, patch) ZAVIV_STRING(major) "." ZAVIV_STRING(minor) "." ZAVIV_STRING(patch)

namespace zaviv {

#ifdef ZAVIV_WITH_ISAL

const char* const Deflater::kName =
    "ISA-L " ZAVIV_VERSION_OF(ISAL_MAJOR_VERSION, ISAL_MINOR_VERSION, ISAL_PATCH_VERSION) ", level 2";

// Level 2 compresses the benchmark's images as small as libdeflate's level 1 does, in two
// thirds of its time or less (bench/README.md).
struct Deflater::State {
    static constexpr uint32_t kLevel = 2;
    std::unique_ptr<uint8_t[]> levelBuffer{new uint8_t[ISAL_DEF_LVL2_DEFAULT]};
    // The stream is written here, then copied out at its size. Left uninitialised, so
    // that only the pages the stream reaches are touched; kept for the next image.
    std::unique_ptr<uint8_t[]> output;
    size_t outputSize = 0;
};

std::vector<uint8_t> Deflater::zlib(const uint8_t* data, size_t size) const {
    if (size > std::numeric_limits<uint32_t>::max() / 2) throw std::bad_alloc();
    // What stored blocks take, the most that the stateless call writes: 5 bytes a block of
    // up to 65535 bytes, the zlib header and Adler-32, and room for the block it ends with.
    const size_t bound = size + 5 * (size / 65535 + 1) + 6 + 64;
    if (state_->outputSize < bound) {
        state_->output.reset();
        state_->output.reset(new uint8_t[bound]);
        state_->outputSize = bound;
    }
    uint8_t* out = state_->output.get();
    isal_zstream stream{};  // zeroed first: the init below leaves fields that the call reads
    isal_deflate_stateless_init(&stream);
    stream.level = State::kLevel;
    stream.level_buf = state_->levelBuffer.get();
    stream.level_buf_size = ISAL_DEF_LVL2_DEFAULT;
    stream.gzip_flag = IGZIP_ZLIB;
    stream.end_of_stream = 1;
    stream.flush = NO_FLUSH;
    stream.next_in = const_cast<uint8_t*>(data);  // read only: the library's type lacks const
    stream.avail_in = static_cast<uint32_t>(size);
    stream.next_out = out;
    stream.avail_out = static_cast<uint32_t>(bound);
    const int status = isal_deflate_stateless(&stream);
    // Within the bound only a fault of ours fails (a level or buffer it refuses).
    if (status != COMP_OK) throw std::logic_error("ISA-L refused to compress: status " + std::to_string(status));
    return std::vector<uint8_t>(out, out + stream.total_out);
}

#else

const char* const Deflater::kName =
    "libdeflate " LIBDEFLATE_VERSION_STRING ", level 1";

struct Deflater::State {
    static constexpr int kLevel = 1;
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

#endif

Deflater::Deflater() : state_(std::make_unique<State>()) {}
Deflater::~Deflater() = default;

uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size) { return libdeflate_crc32(crc, data, size); }

}  // namespace zaviv
