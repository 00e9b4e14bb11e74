// The loader: reads an animation file into the KivF's KivData, loads its palette and
// renders every frame once.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "anim/KivF.h"
#include "palette/ByteReader.h"
#include "palette/RegularFile.h"

namespace zaviv {
namespace {

constexpr size_t kBackgroundFlagOffset = 8;

// Reads the stream to its end. The size that the stream reports is only a hint: a
// directory opened as a file reports a huge size and then yields no bytes.
std::vector<uint8_t> readAll(std::istream& in) {
    constexpr std::streamoff kMinChunk = 4096;
    constexpr std::streamoff kMaxFirstChunk = std::streamoff{16} << 20;
    in.seekg(0, std::ios::end);
    const std::streamoff hint = in.tellg();
    in.clear();
    in.seekg(0, std::ios::beg);
    std::streamoff chunk = hint < kMinChunk ? kMinChunk : hint < kMaxFirstChunk ? hint + 1 : kMaxFirstChunk;
    std::vector<uint8_t> bytes;
    while (in) {
        const size_t have = bytes.size();
        bytes.resize(have + static_cast<size_t>(chunk));
        in.read(reinterpret_cast<char*>(bytes.data() + have), chunk);
        bytes.resize(have + static_cast<size_t>(in.gcount()));
        chunk *= 2;
    }
    return bytes;
}

// Refuses a frame count that would put more than kMaxFramesPastEnd frames wholly past
// the end of the file, where they could only be zero frames. Every frame that begins
// inside the file takes at least its header's bytes, which bounds how many can.
void checkFrameCount(uint64_t frames, size_t remaining) {
    const uint64_t inFile = (uint64_t{remaining} + KivF::kFrameHeaderBytes - 1) / KivF::kFrameHeaderBytes;
    if (frames > inFile + KivF::kMaxFramesPastEnd)
        throw std::length_error("frame_count " + std::to_string(frames) + " is more than the file holds: at least " +
                                std::to_string(frames - inFile) + " frames would lie past its end, and at most " +
                                std::to_string(KivF::kMaxFramesPastEnd) + " may");
}

// Reads one frame; its runs and their indices take their memory from arena.
KivFrame readFrame(ByteReader& in, bool& shadow_mode, Arena& arena) {
    KivFrame frame;
    frame.frame_size = in.u32();
    const uint16_t word = in.u16();
    frame.is_shadow = (word & 0x8000) ? 1 : 0;
    if (frame.is_shadow) shadow_mode = true;
    frame.height = shadow_mode ? static_cast<uint16_t>(word & 0xFF) : word;
    frame.width = in.u16();
    frame.y_offset = static_cast<int16_t>(in.u16());
    frame.x_offset = static_cast<int16_t>(in.u16());
    frame.unk1 = in.u8();
    frame.unk2 = in.u8();
    // Rows and runs are built with the arena's allocators and moved in, which keeps them.
    const ArenaAllocator<KivPixelBlock> runs(&arena);
    const ArenaAllocator<uint8_t> indices(&arena);
    frame.pixel_sets.reserve(frame.height);
    for (uint32_t r = 0; r < frame.height; ++r) {
        KivPixelSet& row = frame.pixel_sets.emplace_back(KivPixelSet{in.u8(), ArenaVector<KivPixelBlock>(runs)});
        row.blocks.reserve(row.block_count);
        for (uint32_t j = 0; j < row.block_count; ++j) {
            const uint8_t offset = in.u8();
            const uint8_t count = in.u8();
            ArenaVector<uint8_t> colors(indices);
            if (!frame.is_shadow) {
                size_t have = 0;
                const uint8_t* p = in.span(count, &have);
                colors.assign(p, p + have);
                if (have != count) colors.resize(count);  // indices past the end read as zero
            }
            row.blocks.push_back(KivPixelBlock{offset, count, std::move(colors)});
        }
    }
    return frame;
}

// The arena for the model of a file of which `remaining` bytes follow its header. A run
// costs a KivPixelBlock (40 bytes on 64-bit machines) beside its indices, so a model
// takes about twice the bytes of its file: the arena starts there and grows as the file
// needs.
std::shared_ptr<Arena> newArena(size_t remaining) {
    constexpr size_t kMaxFirstBlock = size_t{64} << 20;
    return std::make_shared<Arena>(std::min(kMaxFirstBlock / 2, remaining) * 2);
}

}  // namespace

std::shared_ptr<KivData> KivF::load(std::string file_name, int color_profile, std::string io_pal) {
    // A regular file is read straight into memory; anything else (a directory, a FIFO,
    // a device) through a stream, as any stream is read.
    std::vector<uint8_t> bytes;
    if (!readRegularFile(file_name, bytes)) {
        std::ifstream in(file_name, std::ios::binary);
        if (!in.is_open()) return nullptr;
        return loadFrom(in, file_name, color_profile, io_pal);
    }
    return loadBytes(std::move(bytes), file_name, io_pal);
}

std::shared_ptr<KivData> KivF::loadFrom(std::istream& stream, const std::string& file_name, int /*color_profile*/,
                                        const std::string& io_pal) {
    return loadBytes(readAll(stream), file_name, io_pal);
}

std::shared_ptr<KivData> KivF::loadBytes(std::vector<uint8_t> bytes, const std::string& file_name,
                                         const std::string& io_pal) {
    ByteReader in(bytes.data(), bytes.size());
    KivData& data = *anim_data;
    PalF& palette = *data.palette;

    // A file decodes the same whatever this object loaded before.
    data.has_background = false;
    data.info = KivInfo{};
    shadow_mode = false;

    if (isMagic(bytes.data(), bytes.size())) {
        in.skip(kBackgroundFlagOffset);
        data.has_background = in.u8() != 0;
        static_assert(kBackgroundFlagOffset + 1 == KivF::kMagicHeaderBytes, "the flag ends the magic header");
    }
    data.info.speed = in.u32();

    // The stored reference counts its terminating zero; the bytes that the file lacks
    // would read as zero, so only those that exist are taken.
    const uint32_t refSize = in.u32();
    palette.locationSize(refSize);
    size_t have = 0;
    const char* ref = reinterpret_cast<const char*>(in.span(refSize, &have));
    palette.location(std::string(ref, have));

    data.info.frame_count = in.u32();
    checkFrameCount(uint64_t{data.info.frame_count} + (data.has_background ? 1 : 0), in.remaining());
    data.frames.resize(data.info.frame_count);

    const std::string reference = io_pal.empty() ? std::string(ref, strnlen(ref, have)) : io_pal;
    palette.location(reference);
    if (data.has_background) {
        data.info.frame_count += 1;
        data.frames.resize(data.info.frame_count);
    }

    if (!io_pal.empty()) {
        std::filesystem::path path(io_pal);
        if (!path.has_root_directory()) path = std::filesystem::current_path() / path;
        palette.load(path.string());
    } else {
        palette.load(resolvePalPath(file_name, reference).string());
    }

    // Every frame is replaced: the previous load's rows go first, and with them the
    // last use of its arena, so that a reload does not hold two models at once.
    for (KivFrame& frame : data.frames) frame = KivFrame{};
    data.arena = newArena(in.remaining());
    for (KivFrame& frame : data.frames) frame = readFrame(in, shadow_mode, *data.arena);

    // The file's bytes go before the images are made, so a load's peak holds the
    // model and the images only.
    std::vector<uint8_t>().swap(bytes);
    KivFrameBuffer renderer(data);
    frame_buffers = std::move(renderer.getBuffer());
    if (frame_buffers.empty()) return nullptr;
    return anim_data;
}

}  // namespace zaviv
