// zaviv_tools._native's image writers: PNG, animated PNG, GIF and the sheet's image from
// index images. The package writes a render's outputs through Loaded (bind_load.cpp),
// which calls the C++ writers here (gifBytes, sheetBytes, ...); the Python functions png,
// animation, gif and sheet reach the same writers for the encoders' tests
// (test_native_outputs.py) and benchmark (bench/encode.py), and the package calls none
// of them. Values are converted and checked here; the encoding is the core's (src/encode).
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "encode/Colors.h"
#include "encode/Deflate.h"
#include "encode/Gif.h"
#include "encode/Png.h"
#include "tools/bindings.h"

namespace zaviv {
namespace {

using Color = std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>;
// width, height, x_offset, y_offset, table of (r, g, b, a), pixels: one index into the
// table a pixel, or r, g, b, a bytes when the table is empty.
using Image = std::tuple<int64_t, int64_t, int64_t, int64_t, std::vector<Color>, py::bytes>;

int32_t inRange(int64_t value, int64_t low, int64_t high, const std::string& what) {
    if (value < low || value > high)
        throw py::value_error(what + " " + std::to_string(value) + " is outside " + std::to_string(low) + ".." +
                              std::to_string(high));
    return static_cast<int32_t>(value);
}

IndexedImage imageOf(const Image& value, size_t index) {
    const auto& [width, height, x, y, table, pixels] = value;
    const std::string at = "image " + std::to_string(index) + ":";
    IndexedImage image;
    image.width = inRange(width, 0, 65535, at + " width");
    image.height = inRange(height, 0, 65535, at + " height");
    image.offset_x = inRange(x, -65535, 65535, at + " x_offset");
    image.offset_y = inRange(y, -65535, 65535, at + " y_offset");
    if (table.size() > 256) throw py::value_error(at + " a table of " + std::to_string(table.size()) + " colours");
    for (const auto& [r, g, b, a] : table) image.table.push_back(PalF::Color{r, g, b, a});
    char* data = nullptr;
    Py_ssize_t size = 0;
    PyBytes_AsStringAndSize(pixels.ptr(), &data, &size);
    // In 64 bits, and checked against the bytes given before anything reads them.
    const uint64_t expected = uint64_t(image.width) * uint64_t(image.height) * (table.empty() ? 4 : 1);
    if (static_cast<uint64_t>(size) != expected)
        throw py::value_error(at + " " + std::to_string(size) + " bytes of pixels for " + std::to_string(width) + " x " +
                              std::to_string(height) + (table.empty() ? " RGBA pixels" : " indices"));
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    for (Py_ssize_t i = 0; i < size && !table.empty(); ++i)
        if (bytes[i] >= table.size())
            throw py::value_error(at + " index " + std::to_string(bytes[i]) + " is outside its table of " +
                                  std::to_string(table.size()) + " colours");
    image.pixels = SharedBytes::written(expected, [&](uint8_t* b) { std::copy(bytes, bytes + size, b); });
    return image;
}

std::vector<IndexedImage> imagesOf(const std::vector<Image>& values) {
    std::vector<IndexedImage> images;
    for (size_t i = 0; i < values.size(); ++i) images.push_back(imageOf(values[i], i));
    return images;
}

// Each writer runs without the interpreter lock once its inputs are converted.
py::bytes png(const Image& value) {
    const IndexedImage image = imageOf(value, 0);
    std::vector<uint8_t> out;
    {
        py::gil_scoped_release unlocked;
        out = pngFile(compressImage(image, Deflater()));
    }
    return bytesOf(out);
}

std::pair<py::object, std::vector<py::object>> animation(const std::vector<Image>& frames, const CanvasValue& canvas,
                                                        const std::vector<uint32_t>& delays_ms) {
    const std::vector<IndexedImage> images = imagesOf(frames);
    return pngBytes(images, images.size(), canvasOf(canvas), delays_ms, true);
}

py::bytes gif(const std::vector<Image>& frames, const CanvasValue& canvas, const std::vector<uint32_t>& delays_ms) {
    return gifBytes(imagesOf(frames), canvasOf(canvas), delays_ms);
}

py::bytes sheet(const std::vector<Image>& cells, const std::vector<std::pair<uint32_t, uint32_t>>& places,
                uint32_t width, uint32_t height) {
    return sheetBytes(imagesOf(cells), places, width, height);
}

}  // namespace

py::bytes bytesOf(const std::vector<uint8_t>& data) {
    return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

Canvas canvasOf(const CanvasValue& value) {
    const auto& [left, top, width, height] = value;
    return Canvas{inRange(left, -131070, 131070, "canvas left"), inRange(top, -131070, 131070, "canvas top"),
                  static_cast<uint32_t>(inRange(width, 1, 131070, "canvas width")),
                  static_cast<uint32_t>(inRange(height, 1, 131070, "canvas height"))};
}

// Each writer runs without the interpreter lock once its inputs are converted.
py::bytes gifBytes(const std::vector<IndexedImage>& frames, const Canvas& canvas,
                   const std::vector<uint32_t>& delays_ms) {
    std::vector<uint8_t> out;
    {
        py::gil_scoped_release unlocked;
        out = gifFile(frames, canvas, delays_ms);
    }
    return bytesOf(out);
}

py::bytes sheetBytes(const std::vector<IndexedImage>& cells, const std::vector<std::pair<uint32_t, uint32_t>>& places,
                     uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > 65535 || height > 65535)
        throw py::value_error("a sheet of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    std::vector<uint8_t> out;
    {
        py::gil_scoped_release unlocked;
        out = pngFile(compressImage(packSheet(cells, places, width, height), Deflater()));
    }
    return bytesOf(out);
}

std::pair<py::object, std::vector<py::object>> pngBytes(const std::vector<IndexedImage>& images, size_t counted,
                                                        const std::optional<Canvas>& canvas,
                                                        const std::vector<uint32_t>& delays_ms, bool files) {
    std::vector<uint8_t> apng;
    std::vector<std::vector<uint8_t>> own;
    {
        py::gil_scoped_release unlocked;
        const Deflater deflater;
        std::optional<AnimationPng> compressed;
        if (canvas) {
            compressed = compressAnimation({images.begin(), images.begin() + static_cast<std::ptrdiff_t>(counted)}, *canvas, deflater);
            apng = apngFile(*compressed, delays_ms);
        }
        for (size_t i = 0; files && i < images.size(); ++i) {
            const IndexedImage& image = images[i];
            if (!image.width || !image.height) {
                own.emplace_back();
            } else if (i < counted && compressed &&
                       (compressed->frames[i].table.size() || !image.indexed())) {
                // The animated PNG's data serves the frame's file; a frame that fits a
                // table of its own but shares an RGBA animation is compressed again,
                // indexed: at a quarter of the bytes a pixel before compression.
                own.push_back(pngFile(compressed->frames[i]));
            } else {
                own.push_back(pngFile(compressImage(image, deflater)));
            }
        }
    }
    std::vector<py::object> out;
    for (const std::vector<uint8_t>& f : own) out.push_back(f.empty() ? py::object(py::none()) : bytesOf(f));
    return {canvas ? py::object(bytesOf(apng)) : py::object(py::none()), out};
}

void bindOutputs(py::module_& m) {
    m.attr("COMPRESSION") = Deflater::kName;
    m.attr("LONGEST_DELAY_MS") = kLongestDelayMs;
    m.def("png", &png, py::arg("image"),
          "A PNG file of an index image (width, height, x_offset, y_offset, table, pixels): indexed with its table, "
          "or RGBA when the table is empty.");
    m.def("animation", &animation, py::arg("frames"), py::arg("canvas"), py::arg("delays_ms"),
          "The animated PNG of index images on the canvas (left, top, width, height), each shown for its delay, and "
          "each frame's own PNG file from the same compressed data (None for a frame without pixels).");
    m.def("gif", &gif, py::arg("frames"), py::arg("canvas"), py::arg("delays_ms"),
          "The animated GIF of index images on the canvas (left, top, width, height), each shown for its delay.");
    m.def("sheet", &sheet, py::arg("cells"), py::arg("places"), py::arg("width"), py::arg("height"),
          "The PNG file of a sheet: the cells at their places (x, y) on a transparent image of width x height.");
}

}  // namespace zaviv
