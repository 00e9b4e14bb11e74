#pragma once
// Index images as the writers need them: mapped back to RGBA, placed on a canvas, and
// brought to one colour table for images that must share one (an animated PNG's frames,
// the cells of a sheet).
#include <cstdint>
#include <utility>
#include <vector>

#include "palette/PalF.h"
#include "render/KivFrameBuffer.h"

namespace zaviv {

struct Canvas;

inline bool sameColor(const PalF::Color& a, const PalF::Color& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// The colour of pixel p.
PalF::Color colorAt(const IndexedImage& image, size_t p);
// The image's pixels as r, g, b, a bytes.
std::vector<uint8_t> rgbaOf(const IndexedImage& image);

// Images with one table: the union of theirs (transparent first when clear is asked for
// or any has it, then the colours in order of first use) when it has at most 256
// colours; else, or when one image has no table, RGBA images and no table.
struct SharedTable {
    std::vector<PalF::Color> table;
    std::vector<IndexedImage> images;
};
SharedTable withSharedTable(const std::vector<IndexedImage>& images, bool clear);

// A transparent image of width x height: indices of the transparent entry of table
// (which must have one), or RGBA zeros without table. An image whose RGBA form would
// pass the renderer's image budget is refused (imageBudget, raised) before it is made.
IndexedImage clearImage(uint32_t width, uint32_t height, const std::vector<PalF::Color>& table);

// Pastes image's pixels into onto with their top-left corner at (x, y); both share one
// table or are both RGBA, and image lies inside onto (the caller checked).
void paste(const IndexedImage& image, uint32_t x, uint32_t y, uint8_t* onto, uint32_t ontoWidth);

// Refuses (std::invalid_argument) an image with pixels outside the canvas.
void checkInside(const IndexedImage& image, const Canvas& canvas);
bool coversCanvas(const IndexedImage& image, const Canvas& canvas);
// The image on a clear canvas of the canvas's size, at its place.
IndexedImage placed(const IndexedImage& image, const Canvas& canvas);

// A sheet: the cells placed at places (top-left corners) on a transparent image of
// width x height, with one table (withSharedTable) where their colours fit 256 entries,
// else RGBA. Refuses (std::invalid_argument) places of another number than the cells and
// a cell outside the image.
IndexedImage packSheet(const std::vector<IndexedImage>& cells, const std::vector<std::pair<uint32_t, uint32_t>>& places,
                       uint32_t width, uint32_t height);

}  // namespace zaviv
