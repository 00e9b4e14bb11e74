/*
 * Exposes rendered frames to Python: a KivFrameBuffer is built from a KivData, and get_buffer
 * hands out KivFrameBufferObject images whose fields Python can read but not set.
 */
#include <pybind11/stl.h>

#include "module/bindings.h"
#include "render/KivFrameBuffer.h"

namespace py = pybind11;

namespace zaviv {

void bindFrameImages(py::module_& m) {
    using Image = KivFrameBufferObject;
    // The image class has no constructor, and refuseNew makes calling the class or its __new__
    // raise TypeError.
    py::class_<Image> image(m, "KivFrameBufferObject", py::custom_type_setup(refuseNew));
    image.def_property_readonly("pixels",
                               [](const Image& img) {
                                   // py::bytes copies the pixels into a new Python object, so each
                                   // read of the property copies the whole image.
                                   return py::bytes(reinterpret_cast<const char*>(img.pixels.data()),
                                                    img.pixels.size());
                               })
        .def_readonly("width", &Image::width)
        .def_readonly("height", &Image::height)
        .def_readonly("offset_x", &Image::offset_x)
        .def_readonly("offset_y", &Image::offset_y)
        .def_readonly("channels", &Image::channels);

    py::class_<KivFrameBuffer> buffer(m, "KivFrameBuffer");
    buffer.def(py::init<const KivData&>()).def("get_buffer", &KivFrameBuffer::getBuffer);
    refuseUseWithoutConstructor<KivFrameBuffer>(buffer);
}

}  // namespace zaviv
