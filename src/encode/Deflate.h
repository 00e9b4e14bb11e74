#pragma once
// The compression of the image writers: zlib streams (the format of PNG's image data)
// and the CRC of PNG's chunks, both from libdeflate. The level was chosen by measurement
// on the benchmark's frames (bench/README.md, "The PNG writer's compression").
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct libdeflate_compressor;

namespace zaviv {

class Deflater {
public:
    static constexpr int kLevel = 1;

    explicit Deflater(int level = kLevel);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // size bytes at data as one zlib stream.
    std::vector<uint8_t> zlib(const uint8_t* data, size_t size) const;

private:
    libdeflate_compressor* compressor_;
};

// The CRC-32 of size bytes at data, continuing crc (0 to start).
uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace zaviv
