#include <pybind11/stl.h>

#include "anim/KivF.h"
#include "module/bindings.h"

namespace py = pybind11;

namespace zaviv {

void bindAnimFile(py::module_& m) {
    py::class_<KivF> file(m, "KivF");
    file.def(py::init<>())
        .def("load", &KivF::load, py::arg("file_name"), py::arg("color_profile") = 0, py::arg("io_pal") = std::string())
        .def("save", &KivF::save, py::arg("file_name"), py::arg("project_root"), py::arg("palette_path"))
        .def("data", &KivF::data)
        .def("get_frame_buffer", &KivF::getFrameBuffer);
    refuseUseWithoutConstructor<KivF>(file);
}

}  // namespace zaviv
