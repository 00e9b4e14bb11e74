#pragma once
// The compression of the image writers: zlib streams (the format of PNG's image data)
// and the CRC of PNG's chunks, both libdeflate's: compression at level 1, chosen by
// measurement on the benchmark's images (bench/README.md, "The PNG writer's
// compression"). Its output depends on the input bytes alone, so the same images give
// the same files in every process. (ISA-L, faster, was dropped for that: its streams
// for the same input differed with where its state lay in memory.)
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zaviv {

class Deflater {
public:
    // The library and level that compress, such as "libdeflate 1.14, level 1".
    static const char* const kName;

    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // size bytes at data as one zlib stream. A Deflater keeps its working memory
    // between calls, so one thread at a time may use it.
    std::vector<uint8_t> zlib(const uint8_t* data, size_t size) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The CRC-32 of size bytes at data, continuing crc (0 to start).
uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace zaviv
