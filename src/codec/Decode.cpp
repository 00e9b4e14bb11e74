#include "codec/Decode.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "format/Layout.h"
#include "io/ByteReader.h"
#include "report/Error.h"

namespace zaviv {
namespace {

using format::kFrameHeaderBytes;

// Refuses a frame count that would put more than kMaxFramesPastEnd frames wholly past
// the end of the file, where they could only be zero frames. Every frame that begins
// inside the file takes at least its header's bytes, which bounds how many can.
Failure checkFrameCount(uint64_t frames, size_t remaining) {
    const uint64_t inFile = (uint64_t{remaining} + kFrameHeaderBytes - 1) / kFrameHeaderBytes;
    if (frames <= inFile + kMaxFramesPastEnd) return {};
    return {Error::kDamagedFrameCount,
            {std::to_string(frames), std::to_string(frames - inFile), std::to_string(kMaxFramesPastEnd)}};
}

// Reads one frame; its runs and their indices take their memory from arena. The first
// shadow frame of a file sets shadow_mode, which cuts every later row count to a byte.
KivFrame decodeFrame(ByteReader& in, bool& shadow_mode, Arena& arena) {
    KivFrame frame;
    frame.frame_size = in.u32();
    const uint16_t word = in.u16();
    frame.is_shadow = (word & format::kShadowBit) ? 1 : 0;
    if (frame.is_shadow) shadow_mode = true;
    frame.height = shadow_mode ? static_cast<uint16_t>(word & format::kShadowRowMask) : word;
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

std::string DecodedAnimation::reference() const {
    return std::string(reference_bytes.data(), strnlen(reference_bytes.data(), reference_bytes.size()));
}

namespace {

static_assert(sizeof format::kMagic + 4 == format::kBackgroundFlagOffset, "magic, then 4 reserved bytes");

// The fields in front of the frames.
void readHeader(ByteReader& in, const uint8_t* bytes, size_t size, DecodedAnimation& out) {
    out.magic = format::isMagic(bytes, size);
    if (out.magic) {
        in.skip(sizeof format::kMagic);
        out.reserved = in.u32();
        out.has_background = in.u8() != 0;
    }
    out.info.speed = in.u32();

    // Only the bytes of the reference that exist are taken: the rest would read as zero.
    out.reference_size = in.u32();
    size_t have = 0;
    const char* ref = reinterpret_cast<const char*>(in.span(out.reference_size, &have));
    out.reference_bytes.assign(ref, have);

    out.stored_count = in.u32();
    out.bytes_missing = in.missing();
}

}  // namespace

DecodedAnimation decodeHeader(const uint8_t* bytes, size_t size) {
    ByteReader in(bytes, size);
    DecodedAnimation out;
    readHeader(in, bytes, size, out);
    return out;
}

DecodedAnimation decode(const uint8_t* bytes, size_t size) {
    DecodedAnimation out;
    if (Failure failure = decodeInto(bytes, size, out)) raise(std::move(failure));
    return out;
}

Failure decodeInto(const uint8_t* bytes, size_t size, DecodedAnimation& out) {
    ByteReader in(bytes, size);
    readHeader(in, bytes, size, out);
    const uint64_t frames = uint64_t{out.stored_count} + (out.has_background ? 1 : 0);
    if (Failure failure = checkFrameCount(frames, in.remaining())) return failure;
    // Wraps only for a background frame after 0xFFFFFFFF counted ones, which no file
    // of less than 56 GiB gets past the check with.
    out.info.frame_count = static_cast<uint32_t>(frames);

    out.arena = newArena(in.remaining());
    bool shadow_mode = false;
    out.frames.reserve(static_cast<size_t>(frames));
    for (uint64_t i = 0; i < frames; ++i) {
        if (in.remaining() == 0) ++out.frames_past_end;
        out.frames.push_back(decodeFrame(in, shadow_mode, *out.arena));
    }
    out.bytes_missing = in.missing();
    return {};
}

}  // namespace zaviv
