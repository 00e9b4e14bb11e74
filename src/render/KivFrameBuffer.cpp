#include "render/KivFrameBuffer.h"

#include <iostream>

namespace zaviv {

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

    table_ = data_.palette->colorTable();
    if (color_model_ == 1)
        for (PalF::Color& c : table_) std::swap(c.r, c.b);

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
    image.pixels.assign(static_cast<size_t>(imageBytes(frame.width, frame.height)), 0);

    std::vector<uint8_t>& px = image.pixels;
    const uint32_t width = frame.width;
    const size_t ncolors = table_.size();
    for (uint32_t y = 0; y < frame.height; ++y) {
        if (y >= frame.pixel_sets.size()) {
            std::cerr << "ERROR: Row " << y << " exceeds KivPixelSet count!" << std::endl;
            continue;
        }
        uint32_t x = 0;
        for (const KivPixelBlock& block : frame.pixel_sets[y].blocks) {
            x += block.offset;
            if (block.color_count == 0) continue;
            if (frame.is_shadow) {
                for (unsigned n = 0; n < block.color_count && x < width; ++n, ++x) {
                    const uint64_t p = (uint64_t{y} * width + x) * kChannels;
                    if (p + 3 >= px.size()) {
                        std::cerr << "ERROR: Buffer overflow prevented at position " << p << std::endl;
                        break;
                    }
                    setRGBA(px, static_cast<uint32_t>(p), 0, 0, 0, 255);
                }
                continue;
            }
            for (const uint8_t c : block.colors) {
                if (x >= width) break;
                if (c >= ncolors) {
                    std::cerr << "ERROR: Out-of-bounds color index! (" << static_cast<int>(c) << ")" << std::endl;
                    break;
                }
                const uint64_t p = (uint64_t{y} * width + x) * kChannels;
                if (p + 3 >= px.size()) {
                    std::cerr << "ERROR: Buffer overflow prevented at position " << p << std::endl;
                    break;
                }
                const PalF::Color& col = table_[c];
                setRGBA(px, static_cast<uint32_t>(p), col.r, col.g, col.b, col.a);
                ++x;
            }
        }
    }
}

}  // namespace zaviv
