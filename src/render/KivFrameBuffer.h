#pragma once
// Renders every frame of an animation to an RGBA image the size of the frame, in the
// constructor. Problems in the data are reported on standard error and rendering goes
// on; only a total image size over kMaxImageBytes is refused, by an exception.
#include <array>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "anim/KivData.h"

namespace zaviv {

struct KivFrameBufferObject {
    std::vector<uint8_t> pixels;  // height rows of width pixels, 4 bytes each: r, g, b, a
    int32_t width = 0;
    int32_t height = 0;
    int32_t offset_x = 0;
    int32_t offset_y = 0;
    int32_t channels = 4;
};

// Thrown by a rendering whose images together would need more than kMaxImageBytes.
class ImageBudgetExceeded : public std::bad_alloc {
public:
    explicit ImageBudgetExceeded(uint64_t needed);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class KivFrameBuffer {
public:
    static constexpr int32_t kChannels = 4;
    // All images of one rendering together: far above any real animation, far below
    // what a damaged frame header can ask for (65535 x 65535 pixels per frame).
    static constexpr uint64_t kMaxImageBytes = uint64_t{256} << 20;

    // Reads data only while the constructor runs.
    explicit KivFrameBuffer(const KivData& data);

    // 1 when the frames were rendered, 0 for an animation without frames, -1 without
    // palette colours. Appends to the frame list.
    int createBuffer();
    std::vector<KivFrameBufferObject>& getBuffer() { return frames_; }

    static void setRGBA(std::vector<uint8_t>& buffer, uint32_t p, int r, int g, int b, int a) {
        buffer[p] = static_cast<uint8_t>(r);
        buffer[p + 1] = static_cast<uint8_t>(g);
        buffer[p + 2] = static_cast<uint8_t>(b);
        buffer[p + 3] = static_cast<uint8_t>(a);
    }

    // Size in bytes of an image of width x height pixels, in 64 bits so that no frame
    // header can overflow it.
    static uint64_t imageBytes(uint64_t width, uint64_t height) { return width * height * kChannels; }

private:
    void renderFrame(const KivFrame& frame, KivFrameBufferObject& image) const;
    // Paints one run from column x of row y; gives the number of pixels painted.
    uint32_t paintRun(const KivPixelBlock& block, bool shadow, uint32_t y, uint32_t x, uint32_t width,
                      std::vector<uint8_t>& px) const;

    const KivData& data_;
    std::vector<KivFrameBufferObject> frames_;
    int32_t color_model_ = 0;  // 1 would write palette colours as b, g, r, a; nothing sets it
    // The palette as the frames are painted with it: the first 256 colours (all that a
    // colour byte can name) as packed pixels, and how many colours it has.
    std::array<uint32_t, 256> table_{};
    size_t palette_size_ = 0;
};

}  // namespace zaviv
