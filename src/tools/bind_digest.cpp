// zaviv_tools._native.pixels_digest: the digest that a render records of each frame's
// pixels, and that a build compares an edited image with. It is taken here, over the
// RGBA that the core or Pillow already holds, so that no image goes through Pillow to
// have its clear pixels cleared.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/bindings.h"

namespace zaviv {
namespace {

// An RGBA pixel read as a little-endian word: alpha is the high byte.
constexpr uint32_t kAlpha = 0xFF000000u;

uint32_t word(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// Whether a pixel is clear (alpha 0) with a colour, which the digest takes as (0, 0, 0, 0).
bool clearWithColour(uint32_t pixel) { return (pixel & kAlpha) == 0 && pixel != 0; }

}  // namespace

py::str pixelsDigest(int64_t width, int64_t height, const uint8_t* rgba, size_t size) {
    // A copy only when some clear pixel has a colour: the core renders a gap as
    // (0, 0, 0, 0), so only a clear palette entry with a colour of its own makes one.
    std::vector<uint8_t> cleared;
    size_t first = size;
    {
        py::gil_scoped_release unlocked;
        for (size_t i = 0; i + 4 <= size; i += 4)
            if (clearWithColour(word(rgba + i))) {
                first = i;
                break;
            }
        if (first < size) {
            cleared.assign(rgba, rgba + size);
            for (size_t i = first; i + 4 <= size; i += 4)
                if (clearWithColour(word(rgba + i))) std::memset(cleared.data() + i, 0, 4);
        }
    }
    const std::string size_text = std::to_string(width) + "x" + std::to_string(height) + ":";
    // Kept for the life of the interpreter, never destroyed by C++ at exit: a static
    // py::object would be released after the interpreter is gone, and crash the exit.
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    const py::object& blake2b =
        storage.call_once_and_store_result([] { return py::module_::import("hashlib").attr("blake2b"); })
            .get_stored();
    py::object digest = blake2b(py::bytes(size_text), py::arg("digest_size") = 16);
    const uint8_t* data = cleared.empty() ? rgba : cleared.data();
    // Read in place: a memoryview of the bytes, which the hash reads without a copy.
    digest.attr("update")(py::memoryview::from_memory(data, static_cast<py::ssize_t>(size)));
    return digest.attr("hexdigest")();
}

void bindDigest(py::module_& m) {
    m.def(
        "pixels_digest",
        [](int64_t width, int64_t height, const py::buffer& pixels) {
            const py::buffer_info info = pixels.request();
            if (width < 0 || height < 0 || width > UINT32_MAX || height > UINT32_MAX)
                throw py::value_error("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                                      " pixels");
            // In 64 bits, and checked against the bytes given before anything reads them; an
            // image without pixels has none.
            const uint64_t expected = width && height ? uint64_t(width) * uint64_t(height) * 4 : 0;
            const uint64_t given = uint64_t(info.size) * uint64_t(info.itemsize);
            if (info.ndim != 1 || info.strides[0] != info.itemsize || given != expected)
                throw py::value_error(std::to_string(given) + " bytes of pixels for " + std::to_string(width) +
                                      " x " + std::to_string(height) + " RGBA pixels");
            return pixelsDigest(width, height, static_cast<const uint8_t*>(info.ptr), given);
        },
        py::arg("width"), py::arg("height"), py::arg("pixels"),
        "The digest of an image of width x height RGBA pixels (rows top to bottom) as a render records it: its "
        "size and pixels, every clear pixel (alpha 0) taken as (0, 0, 0, 0).");
}

}  // namespace zaviv
