#include "encode/Colors.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "encode/Png.h"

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
    if (image.indexed()) return image.table[image.pixels[p]];
    const uint8_t* px = image.pixels.data() + p * 4;
    return PalF::Color{px[0], px[1], px[2], px[3]};
}

std::vector<uint8_t> rgbaOf(const IndexedImage& image) {
    if (!image.indexed()) return std::vector<uint8_t>(image.pixels.begin(), image.pixels.end());
    std::vector<uint8_t> out;
    out.reserve(image.pixels.size() * 4);
    for (uint8_t i : image.pixels) {
        const PalF::Color& c = image.table[i];
        out.insert(out.end(), {c.r, c.g, c.b, c.a});
    }
    return out;
}

SharedTable withSharedTable(const std::vector<IndexedImage>& images, bool clear) {
    SharedTable shared;
    std::unordered_map<uint32_t, uint8_t> entries;
    bool fits = true;
    const auto add = [&](const PalF::Color& c) {
        if (entries.count(key(c)) || !fits) return;
        if (shared.table.size() == 256) {
            fits = false;
            return;
        }
        entries.emplace(key(c), static_cast<uint8_t>(shared.table.size()));
        shared.table.push_back(c);
    };
    for (const IndexedImage& image : images) {
        fits = fits && (image.indexed() || empty(image));
        for (const PalF::Color& c : image.table) clear = clear || sameColor(c, PalF::Color{0, 0, 0, 0});
    }
    if (clear) add(PalF::Color{0, 0, 0, 0});
    for (const IndexedImage& image : images)
        for (const PalF::Color& c : image.table) add(c);
    if (!fits) {
        shared.table.clear();
        for (const IndexedImage& image : images) {
            const std::vector<uint8_t> rgba = rgbaOf(image);
            shared.images.push_back(withPixels(image, {}, SharedBytes::written(rgba.size(), [&](uint8_t* b) {
                                                   std::memcpy(b, rgba.data(), rgba.size());
                                               })));
        }
        return shared;
    }
    for (const IndexedImage& image : images) {
        uint8_t code[256] = {};
        for (size_t i = 0; i < image.table.size(); ++i) code[i] = entries.at(key(image.table[i]));
        const size_t size = image.indexed() ? image.pixels.size() : 0;
        shared.images.push_back(withPixels(image, shared.table, SharedBytes::written(size, [&](uint8_t* b) {
                                               for (size_t p = 0; p < size; ++p) b[p] = code[image.pixels[p]];
                                           })));
    }
    return shared;
}

IndexedImage clearImage(uint32_t width, uint32_t height, const std::vector<PalF::Color>& table) {
    uint8_t fill = 0;
    if (!table.empty()) {
        size_t i = 0;
        while (i < table.size() && !sameColor(table[i], PalF::Color{0, 0, 0, 0})) ++i;
        if (i == table.size()) throw std::logic_error("a clear image needs a transparent entry");
        fill = static_cast<uint8_t>(i);
    }
    const uint64_t size = uint64_t{width} * height * (table.empty() ? 4 : 1);
    if (imageBytes(width, height) > kMaxImageBytes) throw ImageBudgetExceeded(imageBytes(width, height));
    IndexedImage out;
    out.pixels = SharedBytes::written(static_cast<size_t>(size), [&](uint8_t* b) { std::memset(b, fill, size); });
    out.table = table;
    out.width = static_cast<int32_t>(width);
    out.height = static_cast<int32_t>(height);
    return out;
}

void paste(const IndexedImage& image, uint32_t x, uint32_t y, std::vector<uint8_t>& onto, uint32_t ontoWidth) {
    const size_t bytes = image.indexed() ? 1 : 4;
    const size_t row = static_cast<size_t>(image.width) * bytes;
    for (size_t r = 0; r < static_cast<size_t>(std::max(image.height, 0)) && row; ++r)
        std::memcpy(onto.data() + ((y + r) * ontoWidth + x) * bytes, image.pixels.data() + r * row, row);
}

void checkInside(const IndexedImage& image, const Canvas& canvas) {
    if (empty(image)) return;
    const int64_t left = int64_t{image.offset_x} - canvas.left;
    const int64_t top = int64_t{image.offset_y} - canvas.top;
    if (left < 0 || top < 0 || left + image.width > int64_t{canvas.width} || top + image.height > int64_t{canvas.height})
        throw std::invalid_argument("an image of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                                    " at (" + std::to_string(image.offset_x) + ", " + std::to_string(image.offset_y) +
                                    ") lies outside the canvas");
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
    IndexedImage out = clearImage(canvas.width, canvas.height, clear.table);
    if (empty(image)) return out;
    std::vector<uint8_t> bytes(out.pixels.begin(), out.pixels.end());
    paste(clear.images[0], static_cast<uint32_t>(image.offset_x - canvas.left), static_cast<uint32_t>(image.offset_y - canvas.top),
          bytes, canvas.width);
    out.pixels = SharedBytes::written(bytes.size(), [&](uint8_t* b) { std::memcpy(b, bytes.data(), bytes.size()); });
    return out;
}

IndexedImage packSheet(const std::vector<IndexedImage>& cells, const std::vector<std::pair<uint32_t, uint32_t>>& places,
                       uint32_t width, uint32_t height) {
    if (places.size() != cells.size())
        throw std::invalid_argument(std::to_string(places.size()) + " places for " + std::to_string(cells.size()) +
                                    " cells");
    const Canvas sheet{0, 0, width, height};
    for (size_t i = 0; i < cells.size(); ++i) {
        IndexedImage at = cells[i];
        at.offset_x = static_cast<int32_t>(std::min<uint32_t>(places[i].first, INT32_MAX));
        at.offset_y = static_cast<int32_t>(std::min<uint32_t>(places[i].second, INT32_MAX));
        checkInside(at, sheet);
    }
    const SharedTable shared = withSharedTable(cells, true);
    IndexedImage out = clearImage(width, height, shared.table);
    std::vector<uint8_t> bytes(out.pixels.begin(), out.pixels.end());
    for (size_t i = 0; i < cells.size(); ++i) paste(shared.images[i], places[i].first, places[i].second, bytes, width);
    out.pixels = SharedBytes::written(bytes.size(), [&](uint8_t* b) { std::memcpy(b, bytes.data(), bytes.size()); });
    return out;
}

}  // namespace zaviv
