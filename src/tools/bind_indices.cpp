// zaviv_tools._native.indices, counts and remap: an animation file as the palette indices
// of its pixels, how many of each it stores, and its indices mapped through a table and
// written back. Both decode with the
// core's decoder, as a load does, but find no palette and render nothing: a diff reads a
// file that git hands over from a temporary folder, where no palette is found, and
// neither prints a line.
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/Decode.h"
#include "codec/Encode.h"
#include "render/KivFrameBuffer.h"
#include "report/Error.h"
#include "tools/bindings.h"

namespace zaviv {
namespace {

// What a pixel of a frame holds besides an index 0 to 255.
constexpr uint16_t kShadowPixel = 256;
constexpr uint16_t kNoPixel = 257;

DecodedAnimation decoded(const py::bytes& data) {
    const std::string_view bytes(data);
    DecodedAnimation out;
    if (Failure failure = decodeInto(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out))
        throw py::value_error(message(failure));
    return out;
}

// One frame as width x height values, row by row, as the renderer places its runs: an
// index, kShadowPixel, or kNoPixel where no run paints; runs are clipped at the width.
py::bytes frameIndices(const KivFrame& frame) {
    const size_t width = frame.width;
    std::vector<uint16_t> values(width * frame.height, kNoPixel);
    const size_t rows = std::min<size_t>(frame.pixel_sets.size(), frame.height);
    for (size_t y = 0; y < rows; ++y) {
        uint16_t* row = values.data() + y * width;
        size_t x = 0;
        for (const KivPixelBlock& run : frame.pixel_sets[y].blocks) {
            x += run.offset;
            for (size_t i = 0; i < run.color_count && x + i < width; ++i)
                row[x + i] = frame.is_shadow ? kShadowPixel : (i < run.colors.size() ? run.colors[i] : kNoPixel);
            x += run.color_count;
        }
    }
    return py::bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(uint16_t));
}

// (speed, reference, has_background, frames): each frame (width, height, x_offset,
// y_offset, shadow, values as native 16-bit numbers). The frames' values are held to the
// budget of the images a load renders, checked before any is made.
py::tuple indices(const py::bytes& data) {
    const DecodedAnimation animation = decoded(data);
    if (Failure failure = imageBudget(animation.frames)) throw py::value_error(message(failure));
    py::list frames;
    for (const KivFrame& f : animation.frames)
        frames.append(py::make_tuple(f.width, f.height, f.x_offset, f.y_offset, f.is_shadow != 0, frameIndices(f)));
    return py::make_tuple(animation.info.speed, py::bytes(animation.reference()), animation.has_background, frames);
}

// How many times each index 0 to 255 is stored in the runs of the ordinary frames of
// the animation file data: what remap rewrites (a run may reach past its frame's width,
// where the renderer clips it).
std::vector<uint64_t> counts(const py::bytes& data) {
    const DecodedAnimation animation = decoded(data);
    std::vector<uint64_t> out(256, 0);
    for (const KivFrame& frame : animation.frames)
        if (!frame.is_shadow)
            for (const KivPixelSet& row : frame.pixel_sets)
                for (const KivPixelBlock& run : row.blocks)
                    for (uint8_t index : run.colors) ++out[index];
    return out;
}

// The bytes of the animation file data with every index i of its ordinary frames
// replaced by table[i] (shadow frames hold none). A file that the core cannot decode
// whole (a damaged frame count, bytes missing at its end) is refused, so that nothing
// read as zero is written back as if it had been there.
py::bytes remap(const py::bytes& data, const py::bytes& table) {
    const std::string_view map(table);
    if (map.size() != 256) throw py::value_error("a table of 256 indices, not " + std::to_string(map.size()));
    DecodedAnimation animation = decoded(data);
    if (animation.bytes_missing)
        throw py::value_error("the file is cut short: " + std::to_string(animation.bytes_missing) +
                              " bytes missing at its end");
    KivData model;
    model.info = animation.info;
    model.has_background = animation.has_background;
    model.arena = std::move(animation.arena);
    model.frames = std::move(animation.frames);
    for (KivFrame& frame : model.frames) {
        if (frame.is_shadow) continue;
        for (KivPixelSet& row : frame.pixel_sets)
            for (KivPixelBlock& run : row.blocks)
                for (uint8_t& index : run.colors) index = static_cast<uint8_t>(map[index]);
    }
    try {
        return bytesOf(encode(model, animation.reference(), checkWritable(model)));
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
}

}  // namespace

void bindIndices(py::module_& m) {
    m.attr("SHADOW_PIXEL") = kShadowPixel;
    m.attr("NO_PIXEL") = kNoPixel;
    m.def("indices", &indices, py::arg("data"),
          "The animation file data as (speed, reference, has_background, frames), each frame (width, height, "
          "x_offset, y_offset, shadow, values): its pixels as native 16-bit numbers, an index, SHADOW_PIXEL or "
          "NO_PIXEL. Raises ValueError for a damaged frame count and frames beyond the image budget.");
    m.def("counts", &counts, py::arg("data"),
          "How many times each index 0 to 255 is stored in the ordinary frames of the animation file data. "
          "Raises ValueError for a damaged frame count.");
    m.def("remap", &remap, py::arg("data"), py::arg("table"),
          "The animation file data with each palette index i of its ordinary frames replaced by table[i], "
          "written by the core's encoder. Raises ValueError for a file that does not decode whole.");
}

}  // namespace zaviv
