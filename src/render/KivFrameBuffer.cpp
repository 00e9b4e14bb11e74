#include "render/KivFrameBuffer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "report/Report.h"

namespace zaviv {
namespace {

// One pixel as the 4 bytes r, g, b, a in memory order, so that painting it is one
// 4-byte copy.
uint32_t packed(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    const uint8_t rgba[4] = {r, g, b, a};
    uint32_t word;
    std::memcpy(&word, rgba, sizeof word);
    return word;
}

// Rows at least this many pixels wide are cleared only between their runs, narrower ones
// whole. Chosen by measurement: clearing between runs wins on rows of 1024 pixels, whose
// bytes it writes once, and loses on rows of a sprite's width (up to 160 pixels), whose
// short gaps cost a memset call each.
constexpr uint32_t kWideRow = 256;

// Paints frames with one palette: its first 256 colours (all that a colour byte can
// name) as packed pixels, and how many colours it has.
class Painter {
public:
    explicit Painter(const std::vector<PalF::Color>& colors) : size_(colors.size()) {
        for (size_t i = 0; i < table_.size() && i < colors.size(); ++i) {
            const PalF::Color& c = colors[i];
            table_[i] = packed(c.r, c.g, c.b, c.a);
        }
    }

    void frame(const KivFrame& frame, KivFrameBufferObject& image) const;

private:
    // The bytes of the image being painted.
    struct Canvas {
        uint8_t* bytes;
        size_t length;
        uint8_t* data() const { return bytes; }
        size_t size() const { return length; }
    };

    // Paints one run from column x of row y; gives the number of columns it covers, every
    // one of which it writes: frame clears the rest of the row around them.
    uint32_t run(const KivPixelBlock& block, bool shadow, uint32_t y, uint32_t x, uint32_t width, Canvas px) const;
    // Paints count pixels at out: opaque black, or the colours that index names.
    void paint(const uint8_t* index, bool shadow, uint8_t* out, size_t count) const;

    std::array<uint32_t, 256> table_{};
    size_t size_;
};

void Painter::frame(const KivFrame& frame, KivFrameBufferObject& image) const {
    image.width = frame.width;
    image.height = frame.height;
    image.offset_x = frame.x_offset;
    image.offset_y = frame.y_offset;
    image.channels = kChannels;
    // The image's memory is not cleared in advance: each row is cleared as it is painted,
    // while it is in the cache. A wide row clears only the pixels between its runs, so
    // that each byte is written once; a narrow row is cleared whole before its runs are
    // painted, since one short memset costs less than one per gap.
    const size_t size = static_cast<size_t>(imageBytes(frame.width, frame.height));
    const bool wide = frame.width >= kWideRow;
    image.pixels = SharedBytes::written(size, [&](uint8_t* bytes) {
        const Canvas px{bytes, size};
        for (uint32_t y = 0; y < frame.height; ++y) {
            uint8_t* row = bytes + static_cast<size_t>(imageBytes(frame.width, y));
            uint32_t x = 0;
            uint32_t cleared = 0;  // the pixels of the row left of this column are written
            if (!wide) {
                std::memset(row, 0, static_cast<size_t>(imageBytes(frame.width, 1)));
                cleared = frame.width;
            }
            const auto clearTo = [&](uint32_t end) {
                end = std::min<uint32_t>(end, frame.width);
                if (end > cleared) std::memset(row + size_t{cleared} * kChannels, 0, size_t{end - cleared} * kChannels);
                cleared = std::max(cleared, end);
            };
            if (y >= frame.pixel_sets.size()) {
                report::rowExceedsPixelSets(y);
            } else {
                for (const KivPixelBlock& block : frame.pixel_sets[y].blocks) {
                    x += block.offset;
                    if (block.color_count == 0) continue;
                    clearTo(x);
                    x += run(block, frame.is_shadow != 0, y, x, frame.width, px);
                    cleared = std::max(cleared, std::min<uint32_t>(x, frame.width));
                }
            }
            clearTo(frame.width);
        }
    });
}

void Painter::paint(const uint8_t* index, bool shadow, uint8_t* out, size_t count) const {
    if (shadow) {
        const uint32_t black = packed(0, 0, 0, 255);
        for (size_t i = 0; i < count; ++i) std::memcpy(out + i * kChannels, &black, kChannels);
    } else if (size_ >= table_.size()) {
        // Every index names a colour. Eight pixels a step, then four, stored together:
        // these loops are where rendering spends its time. Long runs (wide frames) gain
        // from the eight; short ones mostly take the four.
        size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            const uint32_t eight[8] = {table_[index[i]],     table_[index[i + 1]], table_[index[i + 2]],
                                       table_[index[i + 3]], table_[index[i + 4]], table_[index[i + 5]],
                                       table_[index[i + 6]], table_[index[i + 7]]};
            std::memcpy(out + i * kChannels, eight, sizeof eight);
        }
        for (; i + 4 <= count; i += 4) {
            const uint32_t four[4] = {table_[index[i]], table_[index[i + 1]], table_[index[i + 2]],
                                      table_[index[i + 3]]};
            std::memcpy(out + i * kChannels, four, sizeof four);
        }
        for (; i < count; ++i) std::memcpy(out + i * kChannels, &table_[index[i]], kChannels);
    } else {
        // An index outside the palette makes its pixel transparent (written: the row is
        // not cleared under a run); every other pixel of the run is painted at its own
        // column, and the run is reported once.
        const uint8_t* bad = nullptr;
        const uint32_t clear = 0;
        for (size_t i = 0; i < count; ++i) {
            const bool known = index[i] < size_;
            std::memcpy(out + i * kChannels, known ? &table_[index[i]] : &clear, kChannels);
            if (!known && !bad) bad = &index[i];
        }
        if (bad) report::colorIndexOutOfPalette(*bad);
    }
}

uint32_t Painter::run(const KivPixelBlock& block, bool shadow, uint32_t y, uint32_t x, uint32_t width,
                      Canvas px) const {
    // A shadow run paints color_count pixels, an ordinary one its colors; the width
    // cuts both silently.
    const size_t wanted = std::min<size_t>(shadow ? block.color_count : block.colors.size(), x < width ? width - x : 0);
    // The image holds every pixel of the row up to the width, so `fits` never ends a run; it
    // keeps the guard of painting one pixel at a time without its cost.
    const uint64_t p = (uint64_t{y} * width + x) * kChannels;
    const uint64_t fits = p < px.size() ? (px.size() - p) / kChannels : 0;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(wanted, fits));

    if (count != 0) paint(block.colors.data(), shadow, px.data() + p, count);
    if (count < wanted) report::bufferOverflowPrevented(p + uint64_t{count} * kChannels);
    return static_cast<uint32_t>(count);
}

}  // namespace

ImageBudgetExceeded::ImageBudgetExceeded(uint64_t needed)
    : message_("frame images need " + std::to_string(needed) + " bytes, more than the limit of " +
               std::to_string(kMaxImageBytes)) {}

std::vector<KivFrameBufferObject> renderFrames(const std::vector<KivFrame>& frames, const PalF* palette) {
    std::vector<KivFrameBufferObject> images;
    if (frames.empty()) return images;
    if (!palette || palette->colorTable().empty()) {
        report::noPaletteData();
        return images;
    }
    uint64_t needed = 0;
    for (const KivFrame& f : frames) needed += imageBytes(f.width, f.height);
    if (needed > kMaxImageBytes) throw ImageBudgetExceeded(needed);

    const Painter painter(palette->colorTable());
    images.resize(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) painter.frame(frames[i], images[i]);
    return images;
}

KivFrameBuffer::KivFrameBuffer(const KivData& data) { createBuffer(data); }

int KivFrameBuffer::createBuffer(const KivData& data) {
    frames_ = renderFrames(data);
    if (data.frames.empty()) return 0;
    return frames_.empty() ? -1 : 1;
}

}  // namespace zaviv
