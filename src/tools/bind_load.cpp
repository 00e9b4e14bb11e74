// zaviv_tools._native.load: an animation file decoded, its palette found and read, its
// frames rendered, in one call, and all that the package asks of the result from one
// object. The object keeps the model, the palette and the images as the core made them
// (the images shared, never copied), so that later work in C++ reaches them as they are.
#include <pybind11/native_enum.h>
#include <pybind11/stl.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "anim/Load.h"
#include "anim/PaletteSearch.h"
#include "codec/Decode.h"
#include "io/File.h"
#include "render/KivFrameBuffer.h"
#include "report/Error.h"
#include "report/Report.h"
#include "tools/bindings.h"

namespace zaviv {
namespace {

namespace fs = std::filesystem;
using Color = std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>;

// A file name as Python spells it: bytes that do not decode are kept as surrogates.
py::str fsText(const std::string& name) {
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeFSDefaultAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
}

// A name in a reason, quoted as Python's repr quotes it.
std::string quoted(const std::string& name) { return py::repr(fsText(name)).cast<std::string>(); }

// One frame as Python sees it: the model's facts and, when the load rendered, its RGBA
// image, which Python reads through the buffer protocol without a copy.
struct LoadedFrame {
    int32_t width = 0;
    int32_t height = 0;
    int32_t x_offset = 0;
    int32_t y_offset = 0;
    bool shadow = false;
    uint64_t runs = 0;
    uint32_t frame_size = 0;
    bool rendered = false;
    SharedBytes pixels;
};

class Loaded {
public:
    // Loads file_name (absolute) with the palette file given (empty: the one that the
    // animation names) or the colours given. Touches nothing of Python, so that it runs
    // without the interpreter's lock; what the core reports meanwhile is collected.
    Loaded(std::vector<uint8_t> bytes, const std::string& file_name, const std::string& palette,
           std::optional<std::vector<PalF::Color>> colours)
        : given_(palette), colours_given_(colours.has_value()) {
        report::Collector collect;
        failure_ = run(std::move(bytes), file_name, std::move(colours));
        messages_ = collect.take();
    }

    const KivData& data() const { return data_; }
    const DecodedAnimation& header() const { return header_; }
    // Why the load rendered nothing: none when it rendered.
    Error cause() const { return failure_.cause; }
    const std::vector<std::string>& messages() const { return messages_; }

    std::optional<std::string> paletteFile() const {
        if (palette_file_.empty()) return std::nullopt;
        return palette_file_.string();
    }

    std::vector<LoadedFrame> frames() const {
        std::vector<LoadedFrame> out;
        out.reserve(data_.frames.size());
        for (size_t i = 0; i < data_.frames.size(); ++i) {
            const KivFrame& f = data_.frames[i];
            LoadedFrame& frame = out.emplace_back();
            frame.width = f.width;
            frame.height = f.height;
            frame.x_offset = f.x_offset;
            frame.y_offset = f.y_offset;
            frame.shadow = f.is_shadow != 0;
            for (const KivPixelSet& row : f.pixel_sets) frame.runs += row.block_count;
            frame.frame_size = f.frame_size;
            if (i < images_.size()) {
                frame.rendered = true;
                frame.pixels = images_[i].pixels;
            }
        }
        return out;
    }

    // Every frame as indices into its own colours (the background last), rendered on the
    // first call from the model and kept. The load reported these frames already: the
    // lines of this rendering are dropped.
    const std::vector<IndexedImage>& indexed() const {
        if (!indexed_) {
            report::Collector already_reported;
            indexed_ = renderIndexed(data_.frames, data_.palette.get());
        }
        return *indexed_;
    }

    // Every frame as indices into the palette's first `entries` colours, shared by all
    // (renderPaletteIndexed), made on the first call for that count and kept; the
    // frames' own tables (indexed()) where one table cannot hold them.
    const std::vector<IndexedImage>& paletteIndexed(size_t entries) const {
        if (!entries) return indexed();
        if (!palette_indexed_ || palette_indexed_->first != entries) {
            report::Collector already_reported;
            palette_indexed_.emplace(entries, renderPaletteIndexed(data_.frames, data_.palette.get(), entries));
        }
        return palette_indexed_->second.empty() ? indexed() : palette_indexed_->second;
    }

    // How many of the indexed images are counted frames (not the background).
    size_t counted() const {
        const size_t all = indexed().size();
        return header_.has_background && all ? all - 1 : all;
    }

    // Why the load rendered nothing, in one line; none when it rendered. A palette's
    // failure is told with the names that the user gave or the file holds; any other
    // cause in the core's words.
    std::optional<std::string> reason() const {
        const std::string reference = header_.reference();
        const std::string no = "no palette: ";
        switch (failure_.cause) {
            case Error::kNone:
                return std::nullopt;
            case Error::kAbsoluteReference:
                return no + quoted(reference) + " is absolute, which is not followed";
            case Error::kReferenceNotFound:
                return no + quoted(reference) +
                       " was not found beside the animation or above it (--palette PAL names one)";
            case Error::kCannotOpenPalette:
            case Error::kInvalidColorCount:
                if (!given_.empty() || colours_given_) return no + quoted(given_) + " is not a palette file";
                return no + quoted(reference) + " found at " + quoted(palette_file_.string()) +
                       " is not a palette file";
            default:
                return message(failure_);
        }
    }

private:
    // The load's steps, each giving its failure as it is; none when every frame has its image.
    Failure run(std::vector<uint8_t> bytes, const std::string& file_name,
                std::optional<std::vector<PalF::Color>> colours) {
        const Failure decoded = decodeInto(bytes.data(), bytes.size(), header_);
        std::vector<uint8_t>().swap(bytes);  // the peak holds the model and the images only
        if (decoded) return decoded;
        data_.info = header_.info;
        data_.has_background = header_.has_background;
        data_.frames = std::move(header_.frames);
        data_.arena = std::move(header_.arena);
        PalF& palette = *data_.palette;
        palette.locationSize(header_.reference_size);
        palette.location(given_.empty() ? header_.reference() : given_);

        PaletteLoad found;
        if (colours)
            found.failure = palette.loadColors(std::move(*colours));
        else
            found = loadPalette(palette, file_name, header_.reference(), given_);
        palette_file_ = found.file;
        if (ends(found.failure)) return found.failure;
        // As KivF renders: without colours, nothing, and the renderer says so.
        if (Failure rendered = renderInto(data_.frames, &palette, images_)) return rendered;
        return loadFailure(data_.frames.size(), found.failure);
    }

    std::string given_;
    bool colours_given_ = false;
    DecodedAnimation header_;  // the facts of the file; its frames move into data_
    KivData data_;
    std::vector<KivFrameBufferObject> images_;
    mutable std::optional<std::vector<IndexedImage>> indexed_;
    mutable std::optional<std::pair<size_t, std::vector<IndexedImage>>> palette_indexed_;
    fs::path palette_file_;
    Failure failure_;
    std::vector<std::string> messages_;
};

// Raises the OSError that Python's own open would for path: FileNotFoundError,
// PermissionError, IsADirectoryError, or "Not a regular file" (error 0).
[[noreturn]] void raiseOpenError(int error, const std::string& path) {
    const py::object name = fsText(path);
    if (error == 0) {
        PyErr_SetObject(PyExc_OSError, py::make_tuple(EINVAL, "Not a regular file", name).ptr());
    } else {
        errno = error;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
    }
    throw py::error_already_set();
}

std::unique_ptr<Loaded> load(const std::string& path, const std::optional<std::string>& palette,
                             std::optional<std::vector<Color>> colours) {
    checkPath(path);
    if (palette) checkPath(*palette);
    std::optional<std::vector<PalF::Color>> given;
    if (colours) {
        given.emplace();
        for (const auto& [r, g, b, a] : *colours) given->push_back(PalF::Color{r, g, b, a});
    }
    std::vector<uint8_t> bytes;
    int error = 0;
    std::unique_ptr<Loaded> loaded;
    {
        py::gil_scoped_release unlocked;
        // Absolute, so that the palette search may climb from the file's folder to the root.
        const std::string file_name = fs::absolute(path).string();
        if (readRegularFile(file_name, bytes, SIZE_MAX, &error))
            loaded = std::make_unique<Loaded>(std::move(bytes), file_name, palette.value_or(""), std::move(given));
    }
    if (!loaded) raiseOpenError(error, path);
    return loaded;
}

py::object optionalText(const std::optional<std::string>& name) {
    return name ? py::object(fsText(*name)) : py::object(py::none());
}

}  // namespace

void bindLoad(py::module_& m) {
    py::native_enum<Error> causes(m, "Error", "enum.IntEnum");
    for (int i = 0; i < kErrorCount; ++i) causes.value(name(static_cast<Error>(i)), static_cast<Error>(i));
    causes.finalize();
    // A cause in the core's words, with the values given: what the manual's tables of
    // messages show, so that they say what the core says.
    m.def(
        "message", [](Error cause, std::vector<std::string> values) { return message({cause, std::move(values)}); },
        py::arg("cause"), py::arg("values"), "The cause's text with values in its places, as a failure words it.");
    m.def(
        "line",
        [](Error cause, std::vector<std::string> values) {
            report::Collector lines;
            report::error({cause, std::move(values)});
            return lines.take().at(0);
        },
        py::arg("cause"), py::arg("values"), "The line that the core reports for the cause with values.");

    py::class_<LoadedFrame>(m, "LoadedFrame", py::buffer_protocol())
        .def_buffer([](LoadedFrame& f) {
            return py::buffer_info(const_cast<uint8_t*>(f.pixels.data()), static_cast<py::ssize_t>(f.pixels.size()),
                                   true);
        })
        .def_readonly("width", &LoadedFrame::width)
        .def_readonly("height", &LoadedFrame::height)
        .def_readonly("x_offset", &LoadedFrame::x_offset)
        .def_readonly("y_offset", &LoadedFrame::y_offset)
        .def_readonly("shadow", &LoadedFrame::shadow)
        .def_readonly("runs", &LoadedFrame::runs)
        .def_readonly("frame_size", &LoadedFrame::frame_size)
        .def_property_readonly("pixels", [](py::object self) -> py::object {
            if (!self.cast<const LoadedFrame&>().rendered) return py::none();
            return py::memoryview(self);
        });

    py::class_<Loaded>(m, "Loaded")
        .def_property_readonly("cause", &Loaded::cause)
        // A reason may hold an OS error's text about a name that is not UTF-8: decoded
        // as names are, never strictly.
        .def_property_readonly("reason", [](const Loaded& l) { return optionalText(l.reason()); })
        .def_property_readonly("messages",
                               [](const Loaded& l) {
                                   py::list out;
                                   // As the lines on standard error were read: bytes that
                                   // do not decode are replaced.
                                   for (const std::string& line : l.messages())
                                       out.append(py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
                                           line.data(), static_cast<Py_ssize_t>(line.size()), "replace")));
                                   return out;
                               })
        .def_property_readonly("frames", &Loaded::frames)
        .def_property_readonly("has_background", [](const Loaded& l) { return l.header().has_background; })
        .def_property_readonly("magic", [](const Loaded& l) { return l.header().magic; })
        .def_property_readonly("speed", [](const Loaded& l) { return l.header().info.speed; })
        .def_property_readonly("stored_count", [](const Loaded& l) { return l.header().stored_count; })
        .def_property_readonly("reference_size", [](const Loaded& l) { return l.header().reference_size; })
        .def_property_readonly("reference", [](const Loaded& l) { return py::bytes(l.header().reference()); })
        .def_property_readonly("reference_text", [](const Loaded& l) { return fsText(l.header().reference()); })
        .def_property_readonly("bytes_missing", [](const Loaded& l) { return l.header().bytes_missing; })
        .def_property_readonly("frames_past_end", [](const Loaded& l) { return l.header().frames_past_end; })
        .def_property_readonly("palette_file", [](const Loaded& l) { return optionalText(l.paletteFile()); })
        .def_property_readonly("colours", [](const Loaded& l) {
            std::vector<Color> out;
            for (const PalF::Color& c : l.data().palette->colorTable()) out.emplace_back(c.r, c.g, c.b, c.a);
            return out;
        })
        .def("pngs",
             [](const Loaded& l, const std::optional<CanvasValue>& canvas, const std::vector<uint32_t>& delays_ms,
                bool files, size_t entries) {
                 std::optional<Canvas> c;
                 if (canvas) c = canvasOf(*canvas);
                 return pngBytes(l.paletteIndexed(entries), l.counted(), c, delays_ms, files);
             },
             py::arg("canvas"), py::arg("delays_ms"), py::arg("files"), py::arg("entries") = 0,
             "The animated PNG of the counted frames on the canvas (None without one) and, when files is set, "
             "each frame's PNG file, the background last (None for a frame without pixels). entries: indexed "
             "with the palette's first entries colours and the animation's own indices (0: each frame's own "
             "colours).")
        .def("gif",
             [](const Loaded& l, const CanvasValue& canvas, const std::vector<uint32_t>& delays_ms) {
                 const std::vector<IndexedImage>& all = l.indexed();
                 return gifBytes({all.begin(), all.begin() + static_cast<std::ptrdiff_t>(l.counted())},
                                 canvasOf(canvas), delays_ms);
             },
             py::arg("canvas"), py::arg("delays_ms"), "The animated GIF of the counted frames on the canvas.")
        .def("sheet",
             [](const Loaded& l, const std::vector<std::pair<uint32_t, uint32_t>>& places, uint32_t width,
                uint32_t height, size_t entries) {
                 return sheetBytes(l.paletteIndexed(entries), places, width, height);
             },
             py::arg("places"), py::arg("width"), py::arg("height"), py::arg("entries") = 0,
             "The sheet's PNG file: every frame, the background last, at its place (x, y) on a transparent image; "
             "entries as for pngs.")
        .def("indices",
             [](const Loaded& l) {
                 std::vector<py::bytes> out;
                 report::Collector already_reported;
                 for (const SharedBytes& plane : renderIndices(l.data().frames, *l.data().palette))
                     out.emplace_back(reinterpret_cast<const char*>(plane.data()), plane.size());
                 return out;
             },
             "Every frame's palette indices, one byte a pixel (0 for a pixel that shows nothing and a shadow "
             "pixel), the background last.")
        .def(
            "pixel_digests",
            [](const Loaded& l) {
                py::list out;
                for (const LoadedFrame& f : l.frames()) {
                    const bool pixels = f.rendered && f.width && f.height;
                    out.append(pixelsDigest(f.width, f.height, pixels ? f.pixels.data() : nullptr,
                                            pixels ? f.pixels.size() : 0));
                }
                return out;
            },
            "The digest of each frame's pixels, the background last, as a render records it (pixels_digest).")
        .def_property_readonly("used_indices", [](const Loaded& l) {
            // The palette indices that ordinary frames paint with, in order (shadow
            // frames store none).
            std::array<bool, 256> used{};
            for (const KivFrame& f : l.data().frames)
                if (!f.is_shadow)
                    for (const KivPixelSet& row : f.pixel_sets)
                        for (const KivPixelBlock& run : row.blocks)
                            for (uint8_t i : run.colors) used[i] = true;
            std::vector<int> out;
            for (int i = 0; i < 256; ++i)
                if (used[static_cast<size_t>(i)]) out.push_back(i);
            return out;
        });

    m.def("load", &load, py::arg("path"), py::arg("palette") = py::none(), py::arg("colours") = py::none(),
          "Loads and renders the animation at path with its own palette, or the palette file given, or the "
          "colours given (then palette only names them in reasons).");

    py::class_<DecodedAnimation>(m, "Header")
        .def_readonly("magic", &DecodedAnimation::magic)
        .def_readonly("reserved", &DecodedAnimation::reserved)
        .def_readonly("has_background", &DecodedAnimation::has_background)
        .def_readonly("reference_size", &DecodedAnimation::reference_size)
        .def_readonly("stored_count", &DecodedAnimation::stored_count)
        .def_property_readonly("speed", [](const DecodedAnimation& h) { return h.info.speed; })
        .def_property_readonly("reference", [](const DecodedAnimation& h) { return py::bytes(h.reference()); })
        .def_readonly("bytes_missing", &DecodedAnimation::bytes_missing);
    m.def("header", [](const py::bytes& data) {
              const std::string_view bytes(data);
              return decodeHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
          },
          py::arg("data"), "The fields in front of the frames, from the first bytes of an animation file.");
    m.def("find_palette",
          [](const std::string& animation, const std::string& reference) -> py::object {
              checkPath(animation);
              checkPath(reference);
              if (!followed(reference)) return py::none();
              fs::path found;
              if (Failure failure = findPaletteFile(fs::absolute(animation), reference, found)) {
                  // A name that the system refuses (too long, say) fails as an open would:
                  // an OSError, its text decoded as names are (a reference may be any bytes).
                  PyErr_SetObject(PyExc_OSError, fsText(message(failure)).ptr());
                  throw py::error_already_set();
              }
              return found.empty() ? py::object(py::none()) : py::object(fsText(found.string()));
          },
          py::arg("animation"), py::arg("reference"),
          "Where the load's search finds the palette that reference names; None when nowhere, and for a "
          "reference with a root, which a load does not follow. Raises OSError for a name the system refuses.");
}

}  // namespace zaviv
