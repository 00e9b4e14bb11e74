#pragma once
// Animated GIF from index images: giflib writes the file, its LZW codes are our own (the
// codes giflib's compressor gives, byte for byte, at a fraction of its time). Each frame is its own rectangle at
// its place on the canvas with a local colour table of exactly its colours plus a
// transparent entry, so a frame is exact whenever it shows at most 255 colours with
// alpha 0 or 255. A GIF pixel is clear or opaque: a pixel of alpha 0 is clear and any
// other shows its colour opaque. A frame with 256 colours besides transparent loses its
// least used ones (each shown as the nearest colour kept, by the sum of squared
// differences of red, green and blue) until 255 remain; no other frame is changed.
#include <cstdint>
#include <vector>

#include "encode/Png.h"
#include "render/KivFrameBuffer.h"

namespace zaviv {

// The delays of frames of ms milliseconds in hundredths of a second, each rounded so that
// the time from the start to the end of every frame is the exact time rounded to the
// nearest hundredth (halves up): the rounding errors do not add up.
std::vector<uint16_t> gifDelays(const std::vector<uint32_t>& ms);

// The animated GIF, looping, of the canvas (at most 65535 x 65535 pixels) and its frames,
// each shown for its delay and cleared after it (disposal to background), so that every
// reader shows exactly the frame placed on the canvas; the first frame covers the canvas.
// Refuses (std::invalid_argument) a frame outside the canvas, a canvas too large and a
// number of delays other than the frames'. No frames make one clear frame.
std::vector<uint8_t> gifFile(const std::vector<IndexedImage>& frames, const Canvas& canvas,
                             const std::vector<uint32_t>& delays_ms);

}  // namespace zaviv
