#include "render/KivFrameBuffer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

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

// The one walk over a frame's rows and runs, for every renderer: rows.start(y) for each
// row, rows.run(x, indices, count) for each run from column x cut to the width (count
// > 0; a shadow run's indices are not read), rows.end(y). With speak, it reports a row
// without pixel set and a run cut by the image's end; the renderers walk once speaking.
template <class Rows>
void walk(const KivFrame& frame, bool speak, Rows& rows) {
    const bool shadow = frame.is_shadow != 0;
    const uint64_t total = uint64_t{frame.width} * frame.height;
    for (uint32_t y = 0; y < frame.height; ++y) {
        rows.start(y);
        if (y >= frame.pixel_sets.size()) {
            if (speak) report::error({Error::kRowExceedsPixelSets, {std::to_string(y)}});
        } else {
            uint32_t x = 0;
            for (const KivPixelBlock& block : frame.pixel_sets[y].blocks) {
                x += block.offset;
                if (block.color_count == 0) continue;
                // A shadow run paints color_count pixels, an ordinary one its colors; the
                // width cuts both silently.
                const size_t wanted = std::min<size_t>(shadow ? block.color_count : block.colors.size(),
                                                       x < frame.width ? frame.width - x : 0);
                // The image holds every pixel of the row up to the width, so `fits` never
                // ends a run; it keeps the guard of painting one pixel at a time without its
                // cost.
                const uint64_t p = uint64_t{y} * frame.width + x;
                const uint64_t fits = p < total ? total - p : 0;
                const size_t count = static_cast<size_t>(std::min<uint64_t>(wanted, fits));
                if (count != 0) rows.run(x, block.colors.data(), count);
                if (count < wanted && speak)
                    report::error({Error::kBufferOverflowPrevented, {std::to_string((p + count) * kChannels)}});
                x += static_cast<uint32_t>(count);
            }
        }
        rows.end(y);
    }
}

// Paints frames with a table of 256 pixels of Pixel's size: a packed RGBA pixel for the
// RGBA images, an index into the frame's colour table for the index images. Indices
// from `known` on are outside the palette: their pixels are cleared and reported.
template <class Pixel>
class Painter {
public:
    // A cleared pixel is clearByte in each of its bytes, so that clearing is a memset:
    // 0 for RGBA, the transparent entry's index for indices.
    Painter(const std::array<Pixel, 256>& table, size_t known, Pixel shadow, uint8_t clearByte)
        : table_(table), known_(known), shadow_(shadow), clearByte_(clearByte) {
        std::memset(&clear_, clearByte, kSize);
    }

    // The frame's image: height rows of width pixels.
    SharedBytes frame(const KivFrame& frame) const;

private:
    static constexpr size_t kSize = sizeof(Pixel);

    // Paints count pixels at out: the shadow pixel, or those that index names.
    void paint(const uint8_t* index, bool shadow, uint8_t* out, size_t count) const;
    void clear(uint8_t* out, size_t count) const { std::memset(out, clearByte_, count * kSize); }

    std::array<Pixel, 256> table_;
    size_t known_;
    Pixel shadow_;
    uint8_t clearByte_;
    Pixel clear_{};
};

template <class Pixel>
SharedBytes Painter<Pixel>::frame(const KivFrame& frame) const {
    // The image's memory is not cleared in advance: each row is cleared as it is painted,
    // while it is in the cache. A wide row clears only the pixels between its runs, so
    // that each byte is written once; a narrow row is cleared whole before its runs are
    // painted, since one short clear costs less than one per gap.
    const size_t size = static_cast<size_t>(uint64_t{frame.width} * frame.height * kSize);
    const bool wide = frame.width >= kWideRow;
    const bool shadow = frame.is_shadow != 0;
    return SharedBytes::written(size, [&](uint8_t* bytes) {
        struct Rows {
            const Painter& painter;
            uint8_t* bytes;
            uint32_t width;
            bool wide, shadow;
            uint8_t* row = nullptr;
            uint32_t cleared = 0;  // the pixels of the row left of this column are written

            void clearTo(uint32_t end) {
                end = std::min(end, width);
                if (end > cleared) painter.clear(row + size_t{cleared} * kSize, end - cleared);
                cleared = std::max(cleared, end);
            }
            void start(uint32_t y) {
                row = bytes + static_cast<size_t>(uint64_t{width} * y * kSize);
                cleared = 0;
                if (!wide) clearTo(width);
            }
            void run(uint32_t x, const uint8_t* index, size_t count) {
                clearTo(x);
                painter.paint(index, shadow, row + size_t{x} * kSize, count);
                cleared = std::max(cleared, static_cast<uint32_t>(x + count));
            }
            void end(uint32_t) { clearTo(width); }
        } rows{*this, bytes, frame.width, wide, shadow};
        walk(frame, true, rows);
    });
}

template <class Pixel>
void Painter<Pixel>::paint(const uint8_t* index, bool shadow, uint8_t* out, size_t count) const {
    if (shadow) {
        for (size_t i = 0; i < count; ++i) std::memcpy(out + i * kSize, &shadow_, kSize);
    } else if (known_ >= table_.size()) {
        // Every index names a colour. Eight pixels a step, then four, stored together:
        // these loops are where rendering spends its time. Long runs (wide frames) gain
        // from the eight; short ones mostly take the four.
        size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            const Pixel eight[8] = {table_[index[i]],     table_[index[i + 1]], table_[index[i + 2]],
                                    table_[index[i + 3]], table_[index[i + 4]], table_[index[i + 5]],
                                    table_[index[i + 6]], table_[index[i + 7]]};
            std::memcpy(out + i * kSize, eight, sizeof eight);
        }
        for (; i + 4 <= count; i += 4) {
            const Pixel four[4] = {table_[index[i]], table_[index[i + 1]], table_[index[i + 2]],
                                   table_[index[i + 3]]};
            std::memcpy(out + i * kSize, four, sizeof four);
        }
        for (; i < count; ++i) std::memcpy(out + i * kSize, &table_[index[i]], kSize);
    } else {
        // An index outside the palette makes its pixel transparent (written: the row is
        // not cleared under a run); every other pixel of the run is painted at its own
        // column, and the run is reported once.
        const uint8_t* bad = nullptr;
        for (size_t i = 0; i < count; ++i) {
            const bool known = index[i] < known_;
            std::memcpy(out + i * kSize, known ? &table_[index[i]] : &clear_, kSize);
            if (!known && !bad) bad = &index[i];
        }
        if (bad) report::error({Error::kColorIndexOutOfPalette, {std::to_string(*bad)}});
    }
}

// The RGBA painter of a palette: its first 256 colours (all that a colour byte can name)
// as packed pixels.
Painter<uint32_t> rgbaPainter(const std::vector<PalF::Color>& colors) {
    std::array<uint32_t, 256> table{};
    for (size_t i = 0; i < table.size() && i < colors.size(); ++i) {
        const PalF::Color& c = colors[i];
        table[i] = packed(c.r, c.g, c.b, c.a);
    }
    return Painter<uint32_t>(table, colors.size(), packed(0, 0, 0, 255), uint8_t{0});
}

// A frame's own colour table: transparent first when the frame has clear pixels, then
// shadow black or the palette entries it uses, in palette order, each distinct colour
// once; code maps a palette entry to its index in it. More than 256 entries: no table.
struct FrameTable {
    std::vector<PalF::Color> colors;
    std::array<uint8_t, 256> code{};
    uint8_t clear = 0;
    uint8_t black = 0;
};

bool sameColor(const PalF::Color& a, const PalF::Color& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

size_t entryOf(std::vector<PalF::Color>& colors, const PalF::Color& c) {
    for (size_t i = 0; i < colors.size(); ++i)
        if (sameColor(colors[i], c)) return i;
    colors.push_back(c);
    return colors.size() - 1;
}

bool frameTable(const KivFrame& frame, const std::vector<PalF::Color>& palette, FrameTable& t) {
    struct Marks {
        std::array<bool, 256>& used;
        size_t known;
        bool shadow;
        uint64_t painted = 0;
        bool unknown = false;
        void start(uint32_t) {}
        void end(uint32_t) {}
        void run(uint32_t, const uint8_t* index, size_t count) {
            painted += count;
            if (shadow) return;
            for (size_t i = 0; i < count; ++i) {
                used[index[i]] = true;
                unknown = unknown || index[i] >= known;
            }
        }
    };
    std::array<bool, 256> used{};
    Marks marks{used, palette.size(), frame.is_shadow != 0};
    walk(frame, false, marks);
    if (marks.painted < uint64_t{frame.width} * frame.height || marks.unknown)
        t.clear = static_cast<uint8_t>(entryOf(t.colors, PalF::Color{0, 0, 0, 0}));
    if (frame.is_shadow != 0) {
        if (marks.painted != 0) t.black = static_cast<uint8_t>(entryOf(t.colors, PalF::Color{0, 0, 0, 255}));
        return true;
    }
    for (size_t i = 0; i < used.size() && i < palette.size(); ++i) {
        if (!used[i]) continue;
        const size_t entry = entryOf(t.colors, palette[i]);
        if (entry > 255) return false;
        t.code[i] = static_cast<uint8_t>(entry);
    }
    return true;
}

// False when there is nothing to render (reported without colours) and when the RGBA
// images of frames together would need more than the limit (failure set), which is
// refused before any image is allocated.
bool readyToRender(const std::vector<KivFrame>& frames, const PalF* palette, Failure& failure) {
    if (frames.empty()) return false;
    if (!palette || palette->colorTable().empty()) {
        report::error(Error::kNoPaletteData);
        return false;
    }
    failure = imageBudget(frames);
    return !failure;
}

// readyToRender, its failure raised.
bool readyToRender(const std::vector<KivFrame>& frames, const PalF* palette) {
    Failure failure;
    if (readyToRender(frames, palette, failure)) return true;
    if (failure) raise(std::move(failure));
    return false;
}

}  // namespace

Failure imageBudget(uint64_t needed) {
    if (needed <= kMaxImageBytes) return {};
    return {Error::kImageBudget, {std::to_string(needed), std::to_string(kMaxImageBytes)}};
}

Failure imageBudget(const std::vector<KivFrame>& frames) {
    uint64_t needed = 0;
    for (const KivFrame& f : frames) needed += imageBytes(f.width, f.height);
    return imageBudget(needed);
}

Failure renderInto(const std::vector<KivFrame>& frames, const PalF* palette,
                   std::vector<KivFrameBufferObject>& images) {
    images.clear();
    Failure failure;
    if (!readyToRender(frames, palette, failure)) return failure;
    const Painter<uint32_t> painter = rgbaPainter(palette->colorTable());
    images.resize(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const KivFrame& f = frames[i];
        images[i] = KivFrameBufferObject{painter.frame(f), f.width, f.height, f.x_offset, f.y_offset, kChannels};
    }
    return {};
}

std::vector<KivFrameBufferObject> renderFrames(const std::vector<KivFrame>& frames, const PalF* palette) {
    std::vector<KivFrameBufferObject> images;
    if (Failure failure = renderInto(frames, palette, images)) raise(std::move(failure));
    return images;
}

namespace {

// An index image of the frame's size and place, without pixels or table.
IndexedImage shapeOf(const KivFrame& f) {
    IndexedImage image;
    image.width = f.width;
    image.height = f.height;
    image.offset_x = f.x_offset;
    image.offset_y = f.y_offset;
    return image;
}

// Each palette index painted as itself.
std::array<uint8_t, 256> identityTable() {
    std::array<uint8_t, 256> identity{};
    for (size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<uint8_t>(i);
    return identity;
}

}  // namespace

std::vector<IndexedImage> renderIndexed(const std::vector<KivFrame>& frames, const PalF* palette) {
    std::vector<IndexedImage> images;
    if (!readyToRender(frames, palette)) return images;
    const std::vector<PalF::Color>& colors = palette->colorTable();
    for (const KivFrame& f : frames) {
        IndexedImage& image = images.emplace_back(shapeOf(f));
        FrameTable t;
        if (frameTable(f, colors, t)) {
            image.pixels = Painter<uint8_t>(t.code, colors.size(), t.black, t.clear).frame(f);
            image.table = std::move(t.colors);
        } else {
            image.pixels = rgbaPainter(colors).frame(f);
        }
    }
    return images;
}

namespace {

// The index of colour c in table, appended when missing; -1 when the table is full.
int entryOrAdded(std::vector<PalF::Color>& table, const PalF::Color& c) {
    for (size_t i = 0; i < table.size(); ++i)
        if (sameColor(table[i], c)) return static_cast<int>(i);
    if (table.size() == 256) return -1;
    table.push_back(c);
    return static_cast<int>(table.size() - 1);
}

}  // namespace

std::vector<IndexedImage> renderPaletteIndexed(const std::vector<KivFrame>& frames, const PalF* palette,
                                               size_t entries) {
    if (!readyToRender(frames, palette)) return {};
    const std::vector<PalF::Color>& colors = palette->colorTable();
    std::array<bool, 256> used{};
    bool shadow = false;
    for (const KivFrame& f : frames) {
        struct Marks {
            std::array<bool, 256>& used;
            bool shadow;
            bool painted = false;
            void start(uint32_t) {}
            void end(uint32_t) {}
            void run(uint32_t, const uint8_t* index, size_t count) {
                painted = true;
                for (size_t i = 0; i < count && !shadow; ++i) used[index[i]] = true;
            }
        } marks{used, f.is_shadow != 0};
        walk(f, false, marks);
        shadow = shadow || (marks.shadow && marks.painted);
    }
    size_t size = std::min(std::max<size_t>(entries, 1), colors.size());
    for (size_t i = size; i < used.size() && i < colors.size(); ++i)
        if (used[i]) size = i + 1;
    std::vector<PalF::Color> table(colors.begin(), colors.begin() + static_cast<std::ptrdiff_t>(size));
    // The sheet's gaps are always clear; shadow pixels are black.
    const int clear = entryOrAdded(table, PalF::Color{0, 0, 0, 0});
    const int black = shadow ? entryOrAdded(table, PalF::Color{0, 0, 0, 255}) : 0;
    if (clear < 0 || black < 0) return {};
    // Indices past the table (the palette's padding, never painted here) stay unknown.
    const Painter<uint8_t> painter(identityTable(), size, static_cast<uint8_t>(black), static_cast<uint8_t>(clear));
    std::vector<IndexedImage> images;
    for (const KivFrame& f : frames) {
        IndexedImage& image = images.emplace_back(shapeOf(f));
        image.table = table;
        image.pixels = painter.frame(f);
    }
    return images;
}

std::vector<SharedBytes> renderIndices(const std::vector<KivFrame>& frames, const PalF& palette) {
    std::vector<SharedBytes> out;
    if (Failure failure = imageBudget(frames)) raise(std::move(failure));
    std::array<uint8_t, 256> shown = identityTable();
    const std::vector<PalF::Color>& colors = palette.colorTable();
    for (size_t i = 0; i < colors.size() && i < shown.size(); ++i)
        if (colors[i].a == 0) shown[i] = 0;
    const Painter<uint8_t> painter(shown, shown.size(), 0, 0);
    for (const KivFrame& f : frames) out.push_back(painter.frame(f));
    return out;
}

std::vector<SharedBytes> renderIndexPlanes(const std::vector<KivFrame>& frames, uint8_t entry, uint8_t shadow) {
    if (Failure failure = imageBudget(frames)) raise(std::move(failure));
    // A pixel as the two bytes index, painter in memory order; all 256 indices known.
    const auto pair = [](uint8_t index, uint8_t painter) {
        const uint8_t bytes[2] = {index, painter};
        uint16_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    };
    std::array<uint16_t, 256> table{};
    for (size_t i = 0; i < table.size(); ++i) table[i] = pair(static_cast<uint8_t>(i), entry);
    const Painter<uint16_t> painter(table, table.size(), pair(0, shadow), 0);
    std::vector<SharedBytes> out;
    for (const KivFrame& f : frames) {
        const SharedBytes pairs = painter.frame(f);
        const size_t pixels = pairs.size() / 2;
        out.push_back(SharedBytes::written(pairs.size(), [&](uint8_t* planes) {
            for (size_t i = 0; i < pixels; ++i) {
                planes[i] = pairs.data()[2 * i];
                planes[pixels + i] = pairs.data()[2 * i + 1];
            }
        }));
    }
    return out;
}

KivFrameBuffer::KivFrameBuffer(const KivData& data) { createBuffer(data); }

int KivFrameBuffer::createBuffer(const KivData& data) {
    frames_ = renderFrames(data);
    if (data.frames.empty()) return 0;
    return frames_.empty() ? -1 : 1;
}

}  // namespace zaviv
