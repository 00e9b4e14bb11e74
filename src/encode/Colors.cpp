/*
 * Brings indexed or RGBA images to one shared form and lays them on canvases and sheets.
 * withSharedTable keeps a table that all images already share. Otherwise it merges every table
 * into at most 256 distinct colours and re-codes each image's indices, or turns every image into
 * RGBA when that cannot work. clearImageWith allocates a transparent image once and lets its
 * caller paste onto it. placed and packSheet run withSharedTable first, then paste.
 */
#include "encode/Colors.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <unordered_map>

#include "encode/Png.h"
#include "report/Error.h"

namespace zaviv {
namespace {

uint32_t key(const PalF::Color& c) {
    return uint32_t{c.r} | uint32_t{c.g} << 8 | uint32_t{c.b} << 16 | uint32_t{c.a} << 24;
}

bool empty(const IndexedImage& image) { return image.width <= 0 || image.height <= 0; }

uint64_t pixelCount(const IndexedImage& image) {
    return empty(image) ? 0 : static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
}

IndexedImage withPixels(const IndexedImage& like, std::vector<PalF::Color> table, SharedBytes pixels) {
    IndexedImage out;
    out.pixels = std::move(pixels);
    out.table = std::move(table);
    out.width = like.width;
    out.height = like.height;
    out.offset_x = like.offset_x;
    out.offset_y = like.offset_y;
    return out;
}

}  // namespace

PalF::Color colorAt(const IndexedImage& image, size_t p) {
    // An indexed pixel is one byte naming a table entry, and an RGBA pixel is four bytes, hence p
    // * 4.
    if (image.indexed()) return image.table[image.pixels[p]];
    const uint8_t* px = image.pixels.data() + p * 4;
    return PalF::Color{px[0], px[1], px[2], px[3]};
}

namespace {

// The RGBA bytes of an indexed image into out (4 bytes a pixel).
void expand(const IndexedImage& image, uint8_t* out) {
    for (uint8_t i : image.pixels) {
        const PalF::Color& c = image.table[i];
        *out++ = c.r;
        *out++ = c.g;
        *out++ = c.b;
        *out++ = c.a;
    }
}

// The image as RGBA: its own pixels when it has no table, else expanded once.
IndexedImage asRgba(const IndexedImage& image) {
    if (!image.indexed()) return image;
    return withPixels(image, {}, SharedBytes::written(image.pixels.size() * 4, [&](uint8_t* b) { expand(image, b); }));
}

}  // namespace

std::vector<uint8_t> rgbaOf(const IndexedImage& image) {
    if (!image.indexed()) return std::vector<uint8_t>(image.pixels.begin(), image.pixels.end());
    std::vector<uint8_t> out(image.pixels.size() * 4);
    expand(image, out.data());
    return out;
}

SharedTable withSharedTable(const std::vector<IndexedImage>& images, bool clear) {
    SharedTable shared;
    // Images that share a table already keep it as it is, order and repeated colours
    // included: their indices are the animation's own (renderPaletteIndexed).
    const auto sameTable = [&](const IndexedImage& image) {
        const auto& first = images.front().table;
        return std::equal(image.table.begin(), image.table.end(), first.begin(), first.end(), sameColor);
    };
    if (!images.empty() && images.front().indexed() && std::all_of(images.begin(), images.end(), sameTable)) {
        const auto& table = images.front().table;
        const auto transparent = [](const PalF::Color& c) { return sameColor(c, PalF::Color{0, 0, 0, 0}); };
        // When clear is asked for, a shared table is kept as it is only if it already has a
        // transparent entry to fill with. Otherwise the merge below adds one.
        if (!clear || std::any_of(table.begin(), table.end(), transparent)) {
            shared.table = table;
            shared.images = images;
            return shared;
        }
    }
    std::unordered_map<uint32_t, uint8_t> entries;
    bool fits = true;
    const auto add = [&](const PalF::Color& c) {
        // A repeated colour keeps its first index. Once the table has overflowed, nothing more is
        // added.
        if (entries.count(key(c)) || !fits) return;
        // Two tables of 200 colours with 144 in common fill exactly 256 entries and still fit. One
        // more distinct colour would not.
        if (shared.table.size() == 256) {
            fits = false;
            return;
        }
        entries.emplace(key(c), static_cast<uint8_t>(shared.table.size()));
        shared.table.push_back(c);
    };
    for (const IndexedImage& image : images) {
        // One image with pixels but no table sends every image to RGBA, since RGBA pixels cannot
        // be re-coded.
        fits = fits && (image.indexed() || empty(image));
        // Any input table holding transparent black turns clear on. That colour then goes in
        // first, at index 0.
        for (const PalF::Color& c : image.table) clear = clear || sameColor(c, PalF::Color{0, 0, 0, 0});
    }
    if (clear) add(PalF::Color{0, 0, 0, 0});
    for (const IndexedImage& image : images)
        for (const PalF::Color& c : image.table) add(c);
    if (!fits) {
        shared.table.clear();
        // Indexed images are expanded too, so all images share one pixel form and shared.table
        // stays empty.
        for (const IndexedImage& image : images) shared.images.push_back(asRgba(image));
        return shared;
    }
    for (const IndexedImage& image : images) {
        uint8_t code[256] = {};
        // code maps each of the image's indices to its shared index. Indices beyond the image's
        // table stay at 0.
        for (size_t i = 0; i < image.table.size(); ++i) code[i] = entries.at(key(image.table[i]));
        // When the merge fits, an image without a table has no pixels, so it gets an empty buffer
        // beside the shared table.
        const size_t size = image.indexed() ? image.pixels.size() : 0;
        shared.images.push_back(withPixels(image, shared.table, SharedBytes::written(size, [&](uint8_t* b) {
                                               for (size_t p = 0; p < size; ++p) b[p] = code[image.pixels[p]];
                                           })));
    }
    return shared;
}

namespace {

// A transparent image of width x height (see clearImage) on which draw(bytes) then
// pastes: the pixels are written once, where they will stay.
template <class Draw>
IndexedImage clearImageWith(uint32_t width, uint32_t height, const std::vector<PalF::Color>& table, Draw&& draw) {
    // An empty table means RGBA, where fill 0 zeroes every byte, alpha included.
    uint8_t fill = 0;
    if (!table.empty()) {
        size_t i = 0;
        while (i < table.size() && !sameColor(table[i], PalF::Color{0, 0, 0, 0})) ++i;
        // placed and packSheet pass tables from withSharedTable with clear set, which hold
        // transparent black or are empty, so this throw is not reached from them.
        if (i == table.size()) throw std::logic_error("a clear image needs a transparent entry");
        fill = static_cast<uint8_t>(i);
    }
    if (Failure failure = imageBudget(imageBytes(width, height))) raise(std::move(failure));
    // A 100 x 50 canvas takes 5000 bytes indexed, or 20000 as RGBA.
    const size_t size = static_cast<size_t>(uint64_t{width} * height * (table.empty() ? 4 : 1));
    IndexedImage out;
    out.pixels = SharedBytes::written(size, [&](uint8_t* b) {
        std::memset(b, fill, size);
        draw(b);
    });
    out.table = table;
    out.width = static_cast<int32_t>(width);
    out.height = static_cast<int32_t>(height);
    return out;
}

}  // namespace

IndexedImage clearImage(uint32_t width, uint32_t height, const std::vector<PalF::Color>& table) {
    return clearImageWith(width, height, table, [](uint8_t*) {});
}

void paste(const IndexedImage& image, uint32_t x, uint32_t y, uint8_t* onto, uint32_t ontoWidth) {
    const size_t bytes = image.indexed() ? 1 : 4;
    const size_t row = static_cast<size_t>(image.width) * bytes;
    // Each row is copied whole with one memcpy to (x, y) on a canvas ontoWidth pixels wide, and
    // width 0 copies nothing. Bounds are the caller's to check: packSheet runs checkInside on
    // every cell first.
    for (size_t r = 0; r < static_cast<size_t>(std::max(image.height, 0)) && row; ++r)
        std::memcpy(onto + ((y + r) * size_t{ontoWidth} + x) * bytes, image.pixels.data() + r * row, row);
}

void checkInside(const IndexedImage& image, const Canvas& canvas) {
    if (empty(image)) return;
    // Offsets are made canvas-relative in 64 bits so the sums cannot overflow. An image 10 wide at
    // x 95, on a canvas with left 0 and width 100, ends at 105 and is refused.
    const int64_t left = int64_t{image.offset_x} - canvas.left;
    const int64_t top = int64_t{image.offset_y} - canvas.top;
    if (left < 0 || top < 0 || left + image.width > int64_t{canvas.width} || top + image.height > int64_t{canvas.height})
        raise({Error::kOutsideCanvas, {std::to_string(image.width), std::to_string(image.height),
                                       std::to_string(image.offset_x), std::to_string(image.offset_y)}});
}

bool coversCanvas(const IndexedImage& image, const Canvas& canvas) {
    return image.offset_x == canvas.left && image.offset_y == canvas.top &&
           pixelCount(image) != 0 && static_cast<uint32_t>(image.width) == canvas.width &&
           static_cast<uint32_t>(image.height) == canvas.height;
}

IndexedImage placed(const IndexedImage& image, const Canvas& canvas) {
    // The table gains the transparent entry when it has none, or the image becomes RGBA
    // when the table is full.
    const SharedTable clear = withSharedTable({image}, true);
    // The result has the canvas's size, with the image pasted at its offset from the canvas
    // corner.
    return clearImageWith(canvas.width, canvas.height, clear.table, [&](uint8_t* b) {
        if (empty(image)) return;
        paste(clear.images[0], static_cast<uint32_t>(image.offset_x - canvas.left),
              static_cast<uint32_t>(image.offset_y - canvas.top), b, canvas.width);
    });
}

IndexedImage packSheet(const std::vector<IndexedImage>& cells, const std::vector<std::pair<uint32_t, uint32_t>>& places,
                       uint32_t width, uint32_t height) {
    if (places.size() != cells.size())
        raise({Error::kPlacesMismatch, {std::to_string(places.size()), std::to_string(cells.size())}});
    const Canvas sheet{0, 0, width, height};
    for (size_t i = 0; i < cells.size(); ++i) {
        IndexedImage at = cells[i];
        // Places beyond INT32_MAX are clamped, so checkInside refuses them instead of seeing a
        // negative offset.
        at.offset_x = static_cast<int32_t>(std::min<uint32_t>(places[i].first, INT32_MAX));
        at.offset_y = static_cast<int32_t>(std::min<uint32_t>(places[i].second, INT32_MAX));
        checkInside(at, sheet);
    }
    const SharedTable shared = withSharedTable(cells, true);
    return clearImageWith(width, height, shared.table, [&](uint8_t* b) {
        // The pasted images come from shared and match the sheet's pixel form, so indexed and RGBA
        // bytes never mix.
        for (size_t i = 0; i < cells.size(); ++i) paste(shared.images[i], places[i].first, places[i].second, b, width);
    });
}

}  // namespace zaviv
