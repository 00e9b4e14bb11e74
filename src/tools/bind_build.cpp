// zaviv_tools._native.build: the builder of the core, for the package's Python code.
// Values are converted here; the building and the writing are the core's (the writer is
// the one that the module zaviv uses).
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "anim/KivF.h"
#include "builder/Builder.h"
#include "codec/Encode.h"
#include "report/Report.h"
#include "tools/bindings.h"

namespace zaviv {
namespace {

// width, height, x_offset, y_offset, shadow, RGBA bytes (rows top to bottom).
using Image = std::tuple<int64_t, int64_t, int64_t, int64_t, bool, py::bytes>;
using Color = std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>;

SourceImage sourceOf(const Image& image, size_t index) {
    const auto& [width, height, x, y, shadow, pixels] = image;
    if (width < 0 || height < 0)
        throw py::value_error("KivFrame " + std::to_string(index) + ": width and height cannot be negative");
    char* data = nullptr;
    Py_ssize_t size = 0;
    PyBytes_AsStringAndSize(pixels.ptr(), &data, &size);
    // In 64 bits, and checked against the bytes given before anything reads them.
    const uint64_t expected = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    if (static_cast<uint64_t>(size) != expected)
        throw py::value_error("KivFrame " + std::to_string(index) + ": " + std::to_string(size) +
                              " bytes of pixels for " + std::to_string(width) + " x " + std::to_string(height) +
                              " RGBA pixels");
    return SourceImage{static_cast<uint64_t>(width), static_cast<uint64_t>(height), x, y, shadow,
                       reinterpret_cast<const uint8_t*>(data)};
}

// A built animation: a KivF that holds it, so that it is written by the one writer.
class Built {
public:
    Built(KivData data, const BuildReport& report) : report_(report) { *file_.data() = std::move(data); }

    // KivF.save: the animation to file_name, its palette to palette_path, named
    // relative to project_root. Gives the message of the first failure of writing, none
    // when both were written; the lines that the core reports are the caller's to tell.
    std::optional<std::string> save(const std::string& file_name, const std::string& project_root,
                                    const std::string& palette_path) {
        report::Collector unspoken;
        const Failure failure = file_.save(file_name, project_root, palette_path);
        if (!failure) return std::nullopt;
        return message(failure);
    }
    // The animation file's bytes, naming its palette by reference.
    py::bytes encoded(const std::string& reference) {
        KivData& data = *file_.data();
        const std::vector<uint8_t> bytes = encode(data, reference, checkWritable(data));
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::vector<uint32_t> frameSizes() {
        std::vector<uint32_t> sizes;
        for (const KivFrame& f : file_.data()->frames) sizes.push_back(f.frame_size);
        return sizes;
    }
    uint64_t approximated() const { return report_.approximated; }
    uint32_t maxDistance() const { return report_.max_distance; }

private:
    KivF file_;
    BuildReport report_;
};

// Gives source the palette indices given for it, checked against its size. An index
// past the palette's end is kept as the file format allows it (the loader shows it
// opaque black).
void takeIndices(SourceImage& source, const py::object& given, size_t index) {
    if (given.is_none()) return;
    const std::string_view bytes = given.cast<py::bytes>();
    if (static_cast<uint64_t>(bytes.size()) != source.width * source.height)
        throw py::value_error("KivFrame " + std::to_string(index) + ": " + std::to_string(bytes.size()) +
                              " indices for " + std::to_string(source.width) + " x " +
                              std::to_string(source.height) + " pixels");
    source.indices = reinterpret_cast<const uint8_t*>(bytes.data());
}

std::unique_ptr<Built> build(const std::vector<Image>& frames, const std::optional<Image>& background,
            const std::vector<Color>& palette, uint32_t speed, bool exact, const std::vector<py::object>& indices) {
    std::vector<SourceImage> sources;
    for (size_t i = 0; i < frames.size(); ++i) sources.push_back(sourceOf(frames[i], i));
    std::optional<SourceImage> back;
    if (background) back = sourceOf(*background, frames.size());
    if (!indices.empty() && indices.size() != frames.size() + (background ? 1 : 0))
        throw py::value_error(std::to_string(indices.size()) + " index planes for " +
                              std::to_string(frames.size() + (background ? 1 : 0)) + " frames");
    for (size_t i = 0; i < indices.size(); ++i)
        takeIndices(i < sources.size() ? sources[i] : *back, indices[i], i);
    std::vector<PalF::Color> colors;
    for (const auto& [r, g, b, a] : palette) colors.push_back(PalF::Color{r, g, b, a});
    BuildReport report;
    KivData data = buildAnimation(sources, back ? &*back : nullptr, colors, BuildOptions{speed, exact}, report);
    return std::make_unique<Built>(std::move(data), report);
}

}  // namespace

void bindBuild(py::module_& m) {
    py::class_<Built>(m, "Built")
        .def("save", &Built::save, py::arg("file_name"), py::arg("project_root"), py::arg("palette_path"))
        .def("encoded", &Built::encoded, py::arg("reference"))
        .def_property_readonly("frame_sizes", &Built::frameSizes)
        .def_property_readonly("approximated", &Built::approximated)
        .def_property_readonly("max_distance", &Built::maxDistance);
    m.def("build", &build, py::arg("frames"), py::arg("background"), py::arg("palette"), py::arg("speed"),
          py::arg("exact"), py::arg("indices") = std::vector<py::object>(),
          "Builds an animation from RGBA frames (width, height, x_offset, y_offset, shadow, pixels) and an "
          "optional background frame, with the given palette of (r, g, b, a) colours. indices: for each frame "
          "(the background last) None or its palette indices, one byte a pixel, which its painted pixels take "
          "in place of their colours' entries.");
}

}  // namespace zaviv
