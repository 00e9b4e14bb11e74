/*
 * Checks and writes animation files. checkWritable walks the frame_count frames and refuses any
 * field the writer would store differently from the model, summing the bytes the frames will take.
 * encode then writes the header and each frame through encodeFrame. RowLimits remembers across
 * frames whether a shadow frame was seen, because the reader cuts every later height word to a
 * byte.
 */
#include "codec/Encode.h"

#include "format/Layout.h"
#include "io/ByteWriter.h"
#include "report/Error.h"

namespace zaviv {
namespace {

using format::kFrameHeaderBytes;
using format::kRunHeaderBytes;

std::string blockName(size_t frame, size_t row, size_t block) {
    return rowName(frame, row) + ", run " + std::to_string(block);
}

// Rows that a height word can carry for an ordinary frame (bit 15 would mark a shadow
// frame) and, read back after a file's first shadow frame, for any frame.
constexpr size_t kMaxOrdinaryRows = format::kShadowBit - 1;
constexpr size_t kMaxRowsInShadowMode = format::kShadowRowMask;

void encodeFrame(ByteWriter& out, KivFrame& frame) {
    out.u32(frame.frame_size);
    // A shadow frame's height is masked and tagged with the shadow bit. checkWritable has already
    // refused heights above the mask, so the mask drops no rows.
    out.u16(frame.is_shadow ? static_cast<uint16_t>((frame.height & format::kShadowRowMask) | format::kShadowBit)
                            : frame.height);
    out.u16(frame.width);
    out.u16(static_cast<uint16_t>(frame.y_offset));
    out.u16(static_cast<uint16_t>(frame.x_offset));
    // The model itself is updated, not only the output, so it matches the bytes just written.
    frame.unk1 = format::kWrittenUnk1;
    frame.unk2 = format::kWrittenUnk2;
    out.u8(frame.unk1);
    out.u8(frame.unk2);
    for (const KivPixelSet& row : frame.pixel_sets) {
        out.u8(row.block_count);
        for (const KivPixelBlock& block : row.blocks) {
            out.u8(block.offset);
            out.u8(block.color_count);
            // A shadow run stores only its offset and count. The reader takes no indices for it,
            // so writing them would shift every later byte.
            if (!frame.is_shadow) out.bytes(block.colors.data(), block.color_count);
        }
    }
}

}  // namespace

std::string frameName(size_t frame) { return "frame " + std::to_string(frame); }
std::string rowName(size_t frame, size_t row) { return frameName(frame) + ", row " + std::to_string(row); }

void RowLimits::check(size_t f, size_t rows, bool shadow) {
    const std::string shadowMax = std::to_string(kMaxRowsInShadowMode);
    if (shadow && rows > kMaxRowsInShadowMode)
        raise({Error::kShadowFrameRows, {frameName(f), std::to_string(rows), shadowMax}});
    // After the first shadow frame the reader masks every height word. An ordinary frame above the
    // mask would read back with fewer rows.
    if (shadow_seen_ && rows > kMaxRowsInShadowMode)
        raise({Error::kRowsAfterShadow, {frameName(f), std::to_string(rows), std::to_string(first_shadow_), shadowMax}});
    if (rows > kMaxOrdinaryRows)
        raise({Error::kTooManyRows, {frameName(f), std::to_string(rows), std::to_string(kMaxOrdinaryRows)}});
    if (shadow && !shadow_seen_) {
        shadow_seen_ = true;
        first_shadow_ = f;
    }
}

void checkPaletteSize(size_t colors) {
    if (colors > format::kMaxPaletteColors)
        raise({Error::kPaletteTooLarge, {std::to_string(colors), std::to_string(format::kMaxPaletteColors)}});
}

uint64_t checkWritable(const KivData& data) {
    const uint32_t count = data.info.frame_count;
    // Extra frames beyond frame_count are allowed and not written. Fewer frames than the count are
    // refused, because encode indexes frames up to frame_count.
    if (count > data.frames.size())
        raise({Error::kFrameCountMismatch, {std::to_string(count), std::to_string(data.frames.size())}});
    // With a background the stored count is frame_count - 1, which wraps for 0.
    if (data.has_background && count == 0) raise(Error::kBackgroundWithoutFrames);
    if (data.palette) checkPaletteSize(data.palette->colorTable().size());
    uint64_t bytes = 0;
    RowLimits limits;
    for (size_t f = 0; f < count; ++f) {
        const KivFrame& frame = data.frames[f];
        if (frame.height != frame.pixel_sets.size())
            raise({Error::kHeightMismatch,
                   {frameName(f), std::to_string(frame.height), std::to_string(frame.pixel_sets.size())}});
        limits.check(f, frame.pixel_sets.size(), frame.is_shadow != 0);
        // A frame of 3 rows, each with 2 runs of 5 indices, costs kFrameHeaderBytes + 3 + 6 *
        // kRunHeaderBytes + 30.
        bytes += kFrameHeaderBytes + uint64_t{frame.pixel_sets.size()};  // a block count per row
        for (size_t r = 0; r < frame.pixel_sets.size(); ++r) {
            const KivPixelSet& row = frame.pixel_sets[r];
            const auto& blocks = row.blocks;
            if (row.block_count != blocks.size())
                raise({Error::kBlockCountMismatch,
                       {rowName(f, r), std::to_string(row.block_count), std::to_string(blocks.size())}});
            bytes += kRunHeaderBytes * uint64_t{blocks.size()};
            if (frame.is_shadow) continue;
            for (size_t b = 0; b < blocks.size(); ++b) {
                // colors may hold more than color_count indices. Only the first color_count are
                // written, and the rest are not kept in the file.
                if (blocks[b].color_count > blocks[b].colors.size())
                    raise({Error::kColorCountMismatch, {blockName(f, r, b), std::to_string(blocks[b].color_count),
                                                        std::to_string(blocks[b].colors.size())}});
                bytes += blocks[b].color_count;
            }
        }
    }
    return bytes;
}

std::vector<uint8_t> encode(KivData& data, const std::string& reference, uint64_t frame_bytes) {
    ByteWriter out;
    // Without the magic header the file would start with the speed, and a speed whose
    // bytes spell the magic would read back as the header: such a file gets the header
    // too, with the background flag clear.
    const bool magic = data.has_background || data.info.speed == format::kSpeedSpellingMagic;
    const uint64_t size = format::headerBytes(magic, reference.size()) + frame_bytes;
    // The total can exceed SIZE_MAX on a 32-bit host. The buffer then grows as it is written
    // instead of being sized once.
    if (size <= SIZE_MAX) out.reserve(static_cast<size_t>(size));
    if (magic) {
        out.bytes(format::kMagic, sizeof format::kMagic);
        out.u32(0);  // reserved
        out.u8(data.has_background ? 1 : 0);
    }
    out.u32(data.info.speed);
    // The stored size counts the zero byte written after the reference.
    out.u32(static_cast<uint32_t>(reference.size() + 1));
    out.bytes(reinterpret_cast<const uint8_t*>(reference.data()), reference.size());
    out.u8(0);
    out.u32(data.has_background ? data.info.frame_count - 1 : data.info.frame_count);
    for (uint32_t i = 0; i < data.info.frame_count; ++i) encodeFrame(out, data.frames[i]);
    return out.release();
}

}  // namespace zaviv
