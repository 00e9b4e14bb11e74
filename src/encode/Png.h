#pragma once
// PNG and animated PNG from index images. The chunks are written here; the compression
// is the Deflater's. An image whose colours fit 256 entries is written indexed (colour
// type 3, PLTE and, for colours that are not opaque, tRNS) at the smallest bit depth that
// holds its indices; any other is RGBA (colour type 6). Every file decodes to the RGBA
// image that the index image maps to.
#include <cstdint>
#include <vector>

#include "encode/Deflate.h"
#include "palette/PalF.h"
#include "render/KivFrameBuffer.h"

namespace zaviv {

// The longest a frame of an animated PNG lasts: its delay is 16 bits of milliseconds.
constexpr uint32_t kLongestDelayMs = 65535;

// The rectangle of an animated image in frame coordinates (those of the offsets).
struct Canvas {
    int32_t left = 0;
    int32_t top = 0;
    uint32_t width = 1;
    uint32_t height = 1;
};

// An image ready for its chunks: size, place, colours and compressed rows.
struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t x = 0;  // its place: the offsets of a frame, or a position on a canvas
    int32_t y = 0;
    std::vector<PalF::Color> table;  // indexed when not empty, else RGBA
    uint8_t depth = 8;               // bits of an index; 8 for RGBA (bits of a channel)
    std::vector<uint8_t> data;       // the zlib stream of the filtered rows
};

// The image compressed once with its own table (or as RGBA without one). A width or
// height of 0 is refused (std::invalid_argument): a PNG image cannot be empty.
PngImage compressImage(const IndexedImage& image, const Deflater& deflater);

// The bytes of a PNG file of the image.
std::vector<uint8_t> pngFile(const PngImage& image);

// Images of one animation sharing one table: the union of the frames' tables when it
// has at most 256 colours, else RGBA for all (an animated PNG has one PLTE). Every
// frame is compressed once, at its own size and place on the canvas; the same data
// serves the frame's own PNG file (pngFile(frames[i])) and the animated PNG. The
// default image of an animated PNG must cover the canvas, so when the first frame does
// not, `first` is that frame placed on the canvas, compressed on its own. A frame without
// pixels is one transparent pixel at the canvas's corner in the animation.
struct AnimationPng {
    Canvas canvas;
    std::vector<PngImage> frames;
    bool firstOnCanvas = false;  // first holds frame 0 on the whole canvas
    PngImage first;
};

// Refuses (std::invalid_argument) a frame with pixels outside the canvas.
AnimationPng compressAnimation(const std::vector<IndexedImage>& frames, const Canvas& canvas,
                               const Deflater& deflater);

// The animated PNG, looping: frame i shown for delays_ms[i] milliseconds, drawn over a
// cleared canvas (blend source, dispose to background), so that every reader shows
// exactly the frame placed on the canvas. One delay per frame (std::invalid_argument
// otherwise); no frames make one transparent frame of the first delay, or of 100 ms.
std::vector<uint8_t> apngFile(const AnimationPng& animation, const std::vector<uint32_t>& delays_ms);

}  // namespace zaviv
