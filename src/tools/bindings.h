// zaviv_tools._native: the package's own extension over the core. One unit per job, each
// registering its names through one function below; module.cpp calls them in order.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "encode/Png.h"
#include "render/KivFrameBuffer.h"

namespace py = pybind11;

namespace zaviv {

// build(frames, background, palette, speed, exact) -> Built (bind_build.cpp).
void bindBuild(py::module_& m);
// load(path, palette, colours) -> Loaded, header(data) -> Header, find_palette(animation,
// reference) (bind_load.cpp).
void bindLoad(py::module_& m);
// indices(data), counts(data), remap(data, table): an animation file as its palette
// indices, how many of each it stores, and its indices mapped through a table
// (bind_indices.cpp).
void bindIndices(py::module_& m);

// put_files(folder, files, base, refused, done): whole files written into an open
// folder by the writer's rules (bind_files.cpp).
void bindFiles(py::module_& m);

// pixels_digest(width, height, pixels) (bind_digest.cpp).
void bindDigest(py::module_& m);
// The digest of an image of width x height RGBA pixels (size bytes at rgba; none for an
// image without pixels) as a render records it: its size and pixels, every clear pixel
// taken as (0, 0, 0, 0). Called with the interpreter's lock held.
py::str pixelsDigest(int64_t width, int64_t height, const uint8_t* rgba, size_t size);

// png, animation, gif, sheet: the image writers over index images, for the encoders'
// tests and benchmark; the package writes through Loaded (bind_outputs.cpp).
void bindOutputs(py::module_& m);

// The writers over index images, shared by those functions and by Loaded's outputs
// (bind_outputs.cpp). Each encodes without the interpreter lock.
// left, top, width, height
using CanvasValue = std::tuple<int64_t, int64_t, int64_t, int64_t>;
py::bytes bytesOf(const std::vector<uint8_t>& data);
// The canvas given from Python, checked.
Canvas canvasOf(const CanvasValue& value);
py::bytes gifBytes(const std::vector<IndexedImage>& frames, const Canvas& canvas,
                   const std::vector<uint32_t>& delays_ms);
py::bytes sheetBytes(const std::vector<IndexedImage>& cells, const std::vector<std::pair<uint32_t, uint32_t>>& places,
                     uint32_t width, uint32_t height);
// The animated PNG of the first `counted` images on the canvas (none without a canvas)
// and, when files is set, each image's own PNG file (None for one without pixels):
// every image compressed once where its file can share the animated PNG's data.
std::pair<py::object, std::vector<py::object>> pngBytes(const std::vector<IndexedImage>& images, size_t counted,
                                                        const std::optional<Canvas>& canvas,
                                                        const std::vector<uint32_t>& delays_ms, bool files);

}  // namespace zaviv
