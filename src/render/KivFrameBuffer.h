#pragma once
// The renderers: every frame of an animation to an RGBA image the size of the frame, or
// to an image of indices into the frame's own colour table. Both walk the rows and runs
// the same way, with the same clipping and the same messages.
// Problems in the data are reported as "ERROR: " lines and rendering goes on; only a
// total image size over kMaxImageBytes is refused (Error::kImageBudget, raised as a
// std::bad_alloc, which Python sees as MemoryError), before any image is allocated.
#include <cstdint>
#include <string>
#include <vector>

#include "model/KivData.h"
#include "palette/PalF.h"
#include "report/Error.h"
#include "render/SharedBytes.h"

namespace zaviv {

// One rendered frame. Its copies share the pixels, which no one can change: the lists of
// the renderer and the KivF, their copies and the Python objects made from them all hold
// the same bytes, and each keeps them for as long as it lives.
struct KivFrameBufferObject {
    SharedBytes pixels;  // height rows of width pixels, 4 bytes each: r, g, b, a
    int32_t width = 0;
    int32_t height = 0;
    int32_t offset_x = 0;
    int32_t offset_y = 0;
    int32_t channels = 4;
};

inline constexpr int32_t kChannels = 4;
// All images of one rendering together: far above any real animation, far below what a
// damaged frame header can ask for (65535 x 65535 pixels per frame).
inline constexpr uint64_t kMaxImageBytes = uint64_t{256} << 20;

// Size in bytes of an image of width x height pixels, in 64 bits so that no frame header
// can overflow it.
inline uint64_t imageBytes(uint64_t width, uint64_t height) { return width * height * kChannels; }

// Error::kImageBudget when images that together need `needed` bytes would pass
// kMaxImageBytes; none when they fit.
Failure imageBudget(uint64_t needed);
// The same for the RGBA images of frames, all of them together.
Failure imageBudget(const std::vector<KivFrame>& frames);

// Sets images to one image per frame, in order, painted with the palette's colours. No
// frames: no images. No palette or no colours: no images, and "No palette data
// available!". Frames over the budget: no images, and imageBudget's failure returned.
Failure renderInto(const std::vector<KivFrame>& frames, const PalF* palette,
                   std::vector<KivFrameBufferObject>& images);
// renderInto's images, its failure raised.
std::vector<KivFrameBufferObject> renderFrames(const std::vector<KivFrame>& frames, const PalF* palette);
inline std::vector<KivFrameBufferObject> renderFrames(const KivData& data) {
    return renderFrames(data.frames, data.palette.get());
}

// One frame as indices into its own colour table: the distinct colours that its pixels
// show (transparent (0, 0, 0, 0) first when it has any, then shadow black or the palette
// entries that it uses, in palette order). A frame that shows more than 256 colours (all
// 256 entries of a palette and transparent) keeps its RGBA image instead, with no table.
// Mapped through its table, the image is the RGBA renderer's, byte for byte.
struct IndexedImage {
    SharedBytes pixels;  // height rows of width pixels: 1 byte each, or 4 (r, g, b, a) without table
    std::vector<PalF::Color> table;
    int32_t width = 0;
    int32_t height = 0;
    int32_t offset_x = 0;
    int32_t offset_y = 0;

    bool indexed() const { return !table.empty(); }
};

// One index image per frame, in order; empty, refused and reported as renderFrames is.
std::vector<IndexedImage> renderIndexed(const std::vector<KivFrame>& frames, const PalF* palette);

// Every frame as indices into one table shared by all: the palette's first `entries`
// colours in order (more when a frame paints a later index), then transparent and shadow
// black where the frames need them and the table lacks them; a pixel's value is the
// palette index it paints, so that an indexed editor sees and keeps the animation's own
// indices, duplicate colours included. Empty when the table would need more than 256
// entries, and when there is nothing to render.
std::vector<IndexedImage> renderPaletteIndexed(const std::vector<KivFrame>& frames, const PalF* palette,
                                               size_t entries);
// Every frame's palette indices, one byte a pixel: what each pixel paints, 0 where it
// shows nothing (a gap, or an entry whose alpha is 0) or paints shadow.
std::vector<SharedBytes> renderIndices(const std::vector<KivFrame>& frames, const PalF& palette);
// Every frame as two planes of width x height bytes, one after the other: the palette
// index that each pixel paints (0 where none does), then what paints it: `entry` for a
// palette entry (whatever its colour, a clear one included), `shadow` for a shadow
// run, 0 for nothing. Walked as the RGBA renderer walks with a palette of 256 colours,
// so that a pixel is painted here exactly where that render paints it. Frames over the
// image budget are refused (raised) before any plane is made.
std::vector<SharedBytes> renderIndexPlanes(const std::vector<KivFrame>& frames, uint8_t entry, uint8_t shadow);

// The images of an animation as it was when the object was made: the constructor
// renders every frame and keeps the images; nothing is read from the animation later.
class KivFrameBuffer {
public:
    explicit KivFrameBuffer(const KivData& data);

    std::vector<KivFrameBufferObject>& getBuffer() { return frames_; }

    static void setRGBA(std::vector<uint8_t>& buffer, uint32_t p, int r, int g, int b, int a) {
        buffer[p] = static_cast<uint8_t>(r);
        buffer[p + 1] = static_cast<uint8_t>(g);
        buffer[p + 2] = static_cast<uint8_t>(b);
        buffer[p + 3] = static_cast<uint8_t>(a);
    }

private:
    // Renders data into the frame list: 1 when the frames were rendered, 0 for an
    // animation without frames, -1 without palette colours. The constructor is its
    // only caller, so the animation is never read after it.
    int createBuffer(const KivData& data);

    std::vector<KivFrameBufferObject> frames_;
};

}  // namespace zaviv
