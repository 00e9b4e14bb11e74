#pragma once
// RGBA images to an animation: each frame's pixels become rows of runs of palette
// indices, within the limits of the file format, so that the writer can write the
// result and the loader reads back the same images. Every limit is an error that says
// where; nothing is dropped silently.
#include <cstdint>
#include <vector>

#include "model/KivData.h"
#include "palette/PalF.h"

namespace zaviv {

// One image to become a frame. A pixel with alpha 0 is a gap; every other pixel is
// painted: with the nearest palette colour, or, in a shadow frame, as shadow.
struct SourceImage {
    uint64_t width = 0;
    uint64_t height = 0;
    int64_t x_offset = 0;
    int64_t y_offset = 0;
    bool shadow = false;
    const uint8_t* rgba = nullptr;  // height rows of width pixels: r, g, b, a
    // When not null, height rows of width palette indices: a painted pixel takes its
    // index from here, not from its colour (what an indexed editor painted, duplicate
    // colours told apart), even one past the palette's end.
    const uint8_t* indices = nullptr;
};

struct BuildOptions {
    uint32_t speed = 0;
    // Refuse a colour that the palette does not hold instead of taking the nearest.
    bool exact = false;
};

// What the colour mapping gave up: visible pixels painted with the nearest colour
// instead of their own, and the largest squared distance among them.
struct BuildReport {
    uint64_t approximated = 0;
    uint32_t max_distance = 0;
};

// The animation of frames (and background, the frame after them, when not null) with
// the colours of palette (1 to 256 of them), its frame_size fields set to the bytes that
// each frame takes in the file. Throws std::invalid_argument naming the frame (and the
// row or pixel) for anything the format cannot hold, and raises Error::kImageBudget when the
// images together exceed what the renderer would draw, before building anything.
KivData buildAnimation(const std::vector<SourceImage>& frames, const SourceImage* background,
                       const std::vector<PalF::Color>& palette, const BuildOptions& options, BuildReport& report);

}  // namespace zaviv
