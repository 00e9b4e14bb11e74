#include "encode/Gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_map>

#include "encode/Colors.h"
#include "report/Error.h"

namespace zaviv {
namespace {

constexpr uint16_t kMaxSide = 65535;
constexpr size_t kVisible = 255;  // a local table's entries besides the transparent one

// A frame as GIF needs it: its colours (entry 0 transparent) and one entry a pixel.
struct GifFrame {
    std::vector<GifColorType> colors;
    std::vector<uint8_t> pixels;
};

uint32_t rgbKey(const PalF::Color& c) { return uint32_t{c.r} | uint32_t{c.g} << 8 | uint32_t{c.b} << 16; }

uint32_t distance(const GifColorType& a, const GifColorType& b) {
    const auto d = [](int x, int y) { return static_cast<uint32_t>((x - y) * (x - y)); };
    return d(a.Red, b.Red) + d(a.Green, b.Green) + d(a.Blue, b.Blue);
}

// The image's colours as entries and each pixel's entry: its table, or for an RGBA
// image the distinct colours in order of first use.
void entriesOf(const IndexedImage& image, std::vector<PalF::Color>& colors, std::vector<uint16_t>& index) {
    const size_t count = static_cast<size_t>(int64_t{image.width} * image.height);
    index.resize(count);
    if (image.indexed()) {
        colors = image.table;
        for (size_t p = 0; p < count; ++p) index[p] = image.pixels[p];
        return;
    }
    // A rendered frame shows a few hundred colours at most: a small cache of recent
    // colours answers nearly every pixel before the map is asked.
    std::unordered_map<uint32_t, uint16_t> seen;
    struct Recent {
        uint32_t key;
        uint16_t entry;
        bool used;
    };
    std::vector<Recent> recent(1024, Recent{0, 0, false});
    for (size_t p = 0; p < count; ++p) {
        const PalF::Color c = colorAt(image, p);
        const uint32_t key = rgbKey(c) | uint32_t{c.a} << 24;
        Recent& slot = recent[(key * 2654435761u) >> 22];
        if (!slot.used || slot.key != key) {
            const auto found = seen.try_emplace(key, static_cast<uint16_t>(colors.size()));
            if (found.second) colors.push_back(c);
            slot = Recent{key, found.first->second, true};
        }
        index[p] = slot.entry;
    }
}

GifFrame gifFrame(const IndexedImage& image) {
    std::vector<PalF::Color> entries;
    std::vector<uint16_t> index;
    entriesOf(image, entries, index);
    // The visible colours in order of first entry, with how many pixels show each.
    std::vector<GifColorType> visible;
    std::vector<uint64_t> uses;
    std::vector<size_t> of(entries.size(), 0);  // entry -> 0 (clear) or 1 + its visible colour
    std::unordered_map<uint32_t, size_t> rgb;
    for (size_t e = 0; e < entries.size(); ++e) {
        const PalF::Color& c = entries[e];
        if (c.a == 0) continue;
        const auto found = rgb.emplace(rgbKey(c), visible.size());
        if (found.second) {
            visible.push_back(GifColorType{c.r, c.g, c.b});
            uses.push_back(0);
        }
        of[e] = found.first->second + 1;
    }
    for (uint16_t e : index)
        if (of[e]) ++uses[of[e] - 1];
    // Too many: keep the 255 most used (the first on a tie), each other shown as the
    // nearest kept colour.
    std::vector<size_t> code(visible.size());
    std::iota(code.begin(), code.end(), size_t{0});
    GifFrame out;
    out.colors.push_back(GifColorType{0, 0, 0});
    if (visible.size() > kVisible) {
        std::vector<size_t> order(visible.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return uses[a] > uses[b]; });
        std::vector<size_t> kept(order.begin(), order.begin() + kVisible);
        std::sort(kept.begin(), kept.end());
        std::vector<size_t> slot(visible.size(), SIZE_MAX);
        for (size_t k = 0; k < kept.size(); ++k) slot[kept[k]] = k;
        for (size_t v = 0; v < visible.size(); ++v) {
            if (slot[v] != SIZE_MAX) {
                code[v] = slot[v];
                continue;
            }
            size_t best = 0;
            for (size_t k = 1; k < kept.size(); ++k)
                if (distance(visible[v], visible[kept[k]]) < distance(visible[v], visible[kept[best]])) best = k;
            code[v] = best;
        }
        for (size_t k : kept) out.colors.push_back(visible[k]);
    } else {
        out.colors.insert(out.colors.end(), visible.begin(), visible.end());
    }
    // A local table has 2, 4, ..., 256 entries.
    size_t size = 2;
    while (size < out.colors.size()) size *= 2;
    out.colors.resize(size, GifColorType{0, 0, 0});
    std::vector<uint8_t> entryCode(entries.size(), 0);
    for (size_t e = 0; e < entries.size(); ++e)
        if (of[e]) entryCode[e] = static_cast<uint8_t>(code[of[e] - 1] + 1);
    out.pixels.resize(index.size());
    for (size_t p = 0; p < index.size(); ++p) out.pixels[p] = entryCode[index[p]];
    return out;
}

int writeTo(GifFileType* gif, const GifByteType* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + size);
    return size;
}

// giflib's failures as exceptions; the file is closed on every path.
struct GifWriter {
    std::vector<uint8_t> bytes;
    GifFileType* gif = nullptr;

    GifWriter() {
        int error = 0;
        gif = EGifOpen(&bytes, writeTo, &error);
        if (!gif) fail(error);
    }
    ~GifWriter() {
        if (gif) EGifCloseFile(gif, nullptr);
    }
    void check(int result) const {
        if (result == GIF_ERROR) fail(gif->Error);
    }
    [[noreturn]] static void fail(int error) {
        const char* text = GifErrorString(error);
        raise({Error::kGifLibrary, {text ? text : "unknown error"}});
    }
    std::vector<uint8_t> close() {
        int error = 0;
        GifFileType* closing = gif;
        gif = nullptr;
        if (EGifCloseFile(closing, &error) == GIF_ERROR) fail(error);
        return std::move(bytes);
    }
};

// The LZW codes of an image's pixels (one entry of a table of 1 << bits a pixel), packed
// into bytes as a GIF's image data carries them, without the code size in front and
// without the sub-blocks' lengths: the codes that giflib's compressor gives, with its
// clear code first, a clear code whenever the code table is full, its growth of the code
// width, and the last code and the end code last. Each key (prefix code and pixel) is
// found in a small open-addressed table that stays in the processor's cache.
class Lzw {
public:
    std::vector<uint8_t> codes(const std::vector<uint8_t>& pixels, int bits) {
        bits_ = bits < 2 ? 2 : bits;
        clear_ = 1 << bits_;
        end_ = clear_ + 1;
        out_.clear();
        word_ = 0;
        shift_ = 0;
        reset();
        put(clear_);
        if (!pixels.empty()) {
            int current = pixels[0];
            for (size_t i = 1; i < pixels.size(); ++i) {
                const uint8_t pixel = pixels[i];
                const uint32_t key = uint32_t(current) << 8 | pixel;
                uint32_t slot = (key * 2654435761u) >> (32 - kSlotBits);
                uint32_t entry;
                while ((entry = table_[slot]) != 0 && entry >> kCodeBits != key) slot = (slot + 1) & (kSlots - 1);
                if (entry) {
                    current = static_cast<int>(entry & kCodeMask);
                    continue;
                }
                put(current);
                current = pixel;
                if (next_ >= kMaxCode) {
                    put(clear_);
                    reset();
                } else {
                    table_[slot] = key << kCodeBits | uint32_t(next_++);  // a new code is never 0
                }
            }
            put(current);
        }
        put(end_);
        for (; shift_ > 0; shift_ -= 8, word_ >>= 8) out_.push_back(static_cast<uint8_t>(word_ & 0xFF));
        return out_;
    }

private:
    static constexpr int kMaxCode = 4095;  // the largest code; a table this full is cleared
    static constexpr uint32_t kCodeBits = 12;
    static constexpr uint32_t kCodeMask = (1u << kCodeBits) - 1;
    static constexpr uint32_t kSlotBits = 13;  // twice the codes: at most half full
    static constexpr uint32_t kSlots = 1u << kSlotBits;

    void reset() {
        next_ = end_ + 1;
        width_ = bits_ + 1;
        limit_ = 1 << width_;
        std::fill(table_.begin(), table_.end(), 0u);
    }

    void put(int code) {
        word_ |= uint64_t(code) << shift_;
        for (shift_ += width_; shift_ >= 8; shift_ -= 8, word_ >>= 8) out_.push_back(static_cast<uint8_t>(word_ & 0xFF));
        if (next_ >= limit_) limit_ = 1 << ++width_;
    }

    int bits_ = 0, clear_ = 0, end_ = 0, next_ = 0, width_ = 0, limit_ = 0, shift_ = 0;
    uint64_t word_ = 0;
    std::vector<uint32_t> table_ = std::vector<uint32_t>(kSlots, 0u);  // key << 12 | code; 0: empty
    std::vector<uint8_t> out_;
};

void putFrame(GifWriter& w, const IndexedImage& image, uint16_t x, uint16_t y, uint16_t delay) {
    const GifFrame frame = gifFrame(image);
    GraphicsControlBlock gcb{DISPOSE_BACKGROUND, false, delay, 0};
    GifByteType extension[4];
    EGifGCBToExtension(&gcb, extension);
    w.check(EGifPutExtension(w.gif, GRAPHICS_EXT_FUNC_CODE, 4, extension));
    std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(
        GifMakeMapObject(static_cast<int>(frame.colors.size()), frame.colors.data()), GifFreeMapObject);
    if (!map) throw std::bad_alloc();
    // giflib writes the descriptor, the table and the code size; the codes are ours, in
    // sub-blocks of at most 255 bytes, then the empty block that ends them.
    w.check(EGifPutImageDesc(w.gif, x, y, image.width, image.height, false, map.get()));
    thread_local Lzw lzw;
    const std::vector<uint8_t> codes = lzw.codes(frame.pixels, map->BitsPerPixel);
    GifByteType block[256];
    for (size_t at = 0; at < codes.size(); at += 255) {
        const size_t n = std::min<size_t>(255, codes.size() - at);
        block[0] = static_cast<GifByteType>(n);
        std::copy(codes.begin() + static_cast<std::ptrdiff_t>(at), codes.begin() + static_cast<std::ptrdiff_t>(at + n),
                  block + 1);
        w.check(EGifPutCodeNext(w.gif, block));
    }
    w.check(EGifPutCodeNext(w.gif, nullptr));
}

}  // namespace

std::vector<uint16_t> gifDelays(const std::vector<uint32_t>& ms) {
    std::vector<uint16_t> delays;
    uint64_t elapsed = 0;
    uint64_t shown = 0;  // hundredths given so far
    for (uint32_t m : ms) {
        elapsed += m;
        const uint64_t end = (elapsed + 5) / 10;
        if (end - shown > 0xFFFF) raise(Error::kGifDelayTooLong);
        delays.push_back(static_cast<uint16_t>(end - shown));
        shown = end;
    }
    return delays;
}

std::vector<uint8_t> gifFile(const std::vector<IndexedImage>& frames, const Canvas& canvas,
                             const std::vector<uint32_t>& delays_ms) {
    if (canvas.width == 0 || canvas.height == 0 || canvas.width > kMaxSide || canvas.height > kMaxSide)
        raise({Error::kGifCanvas, {std::to_string(canvas.width), std::to_string(canvas.height)}});
    if (!frames.empty() && delays_ms.size() != frames.size())
        raise({Error::kDelaysMismatch, {std::to_string(delays_ms.size()), std::to_string(frames.size())}});
    for (const IndexedImage& f : frames) checkInside(f, canvas);
    const std::vector<uint16_t> delays = gifDelays(frames.empty() ? std::vector<uint32_t>{100} : delays_ms);

    GifWriter w;
    EGifSetGifVersion(w.gif, true);
    w.check(EGifPutScreenDesc(w.gif, static_cast<int>(canvas.width), static_cast<int>(canvas.height), 8, 0, nullptr));
    // Loop for ever.
    const GifByteType loop[3] = {1, 0, 0};
    w.check(EGifPutExtensionLeader(w.gif, APPLICATION_EXT_FUNC_CODE));
    w.check(EGifPutExtensionBlock(w.gif, 11, "NETSCAPE2.0"));
    w.check(EGifPutExtensionBlock(w.gif, 3, loop));
    w.check(EGifPutExtensionTrailer(w.gif));
    const IndexedImage clear = clearImage(1, 1, {PalF::Color{0, 0, 0, 0}});
    for (size_t i = 0; i < delays.size(); ++i) {
        if (i == 0) {
            putFrame(w, frames.empty() ? clearImage(canvas.width, canvas.height, clear.table) : placed(frames[0], canvas), 0,
                     0, delays[0]);
            continue;
        }
        const IndexedImage& f = frames[i];
        if (f.width <= 0 || f.height <= 0) {
            putFrame(w, clear, 0, 0, delays[i]);
            continue;
        }
        putFrame(w, f, static_cast<uint16_t>(f.offset_x - canvas.left), static_cast<uint16_t>(f.offset_y - canvas.top),
                 delays[i]);
    }
    return w.close();
}

}  // namespace zaviv
