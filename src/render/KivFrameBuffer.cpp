#include "render/KivFrameBuffer.h"

#include <algorithm>
#include <cstring>
#include <iostream>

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

}  // namespace

ImageBudgetExceeded::ImageBudgetExceeded(uint64_t needed)
    : message_("frame images need " + std::to_string(needed) + " bytes, more than the limit of " +
               std::to_string(KivFrameBuffer::kMaxImageBytes)) {}

KivFrameBuffer::KivFrameBuffer(const KivData& data) : data_(data) { createBuffer(); }

int KivFrameBuffer::createBuffer() {
    if (data_.frames.empty()) return 0;
    if (!data_.palette || data_.palette->colorTable().empty()) {
        std::cerr << "ERROR: No palette data available!" << std::endl;
        return -1;
    }
    uint64_t needed = 0;
    for (const KivFrame& f : data_.frames) needed += imageBytes(f.width, f.height);
    if (needed > kMaxImageBytes) throw ImageBudgetExceeded(needed);

    const std::vector<PalF::Color>& colors = data_.palette->colorTable();
    palette_size_ = colors.size();
    for (size_t i = 0; i < table_.size() && i < colors.size(); ++i) {
        const PalF::Color& c = colors[i];
        table_[i] = color_model_ == 1 ? packed(c.b, c.g, c.r, c.a) : packed(c.r, c.g, c.b, c.a);
    }

    frames_.reserve(frames_.size() + data_.frames.size());
    for (const KivFrame& frame : data_.frames) {
        frames_.emplace_back();
        renderFrame(frame, frames_.back());
    }
    return 1;
}

void KivFrameBuffer::renderFrame(const KivFrame& frame, KivFrameBufferObject& image) const {
    image.width = frame.width;
    image.height = frame.height;
    image.offset_x = frame.x_offset;
    image.offset_y = frame.y_offset;
    image.channels = kChannels;
    // The image grows a cleared row at a time and each row is painted while it is in
    // the cache: one pass over the image's memory instead of clearing all, then painting.
    const size_t rowBytes = static_cast<size_t>(imageBytes(frame.width, 1));
    image.pixels.reserve(static_cast<size_t>(imageBytes(frame.width, frame.height)));

    for (uint32_t y = 0; y < frame.height; ++y) {
        image.pixels.resize(image.pixels.size() + rowBytes);
        if (y >= frame.pixel_sets.size()) {
            std::cerr << "ERROR: Row " << y << " exceeds KivPixelSet count!" << std::endl;
            continue;
        }
        uint32_t x = 0;
        for (const KivPixelBlock& block : frame.pixel_sets[y].blocks) {
            x += block.offset;
            if (block.color_count == 0) continue;
            x += paintRun(block, frame.is_shadow != 0, y, x, frame.width, image.pixels);
        }
    }
}

uint32_t KivFrameBuffer::paintRun(const KivPixelBlock& block, bool shadow, uint32_t y, uint32_t x, uint32_t width,
                                  std::vector<uint8_t>& px) const {
    // A shadow run paints color_count pixels, an ordinary one its colors; the width
    // cuts both silently.
    const size_t wanted = std::min<size_t>(shadow ? block.color_count : block.colors.size(), x < width ? width - x : 0);
    size_t inPalette = wanted;
    if (!shadow && palette_size_ < table_.size())
        for (size_t i = 0; i < wanted; ++i)
            if (block.colors[i] >= palette_size_) {
                inPalette = i;
                break;
            }
    // The image holds every pixel of the row up to the width, so `fits` never ends a run; it
    // keeps the guard of painting one pixel at a time without its cost.
    const uint64_t p = (uint64_t{y} * width + x) * kChannels;
    const uint64_t fits = p < px.size() ? (px.size() - p) / kChannels : 0;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(inPalette, fits));

    if (count != 0) {
        uint8_t* out = px.data() + p;
        if (shadow) {
            const uint32_t black = packed(0, 0, 0, 255);
            for (size_t i = 0; i < count; ++i) std::memcpy(out + i * kChannels, &black, kChannels);
        } else {
            // Four pixels a step, stored together: this loop is where rendering spends
            // its time.
            const uint8_t* index = block.colors.data();
            size_t i = 0;
            for (; i + 4 <= count; i += 4) {
                const uint32_t four[4] = {table_[index[i]], table_[index[i + 1]], table_[index[i + 2]],
                                          table_[index[i + 3]]};
                std::memcpy(out + i * kChannels, four, sizeof four);
            }
            for (; i < count; ++i) std::memcpy(out + i * kChannels, &table_[index[i]], kChannels);
        }
    }
    // A pixel is checked against the palette before its position, as painting one
    // at a time would.
    if (count < wanted) {
        if (count == inPalette)
            std::cerr << "ERROR: Out-of-bounds color index! (" << static_cast<int>(block.colors[count]) << ")"
                      << std::endl;
        else
            std::cerr << "ERROR: Buffer overflow prevented at position " << p + uint64_t{count} * kChannels
                      << std::endl;
    }
    return static_cast<uint32_t>(count);
}

}  // namespace zaviv
