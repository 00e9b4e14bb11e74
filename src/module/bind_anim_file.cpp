/*
 * Registers KivF with the Python module: a default constructor, load with colour profile 0 and an
 * empty palette string as defaults, save, data and get_frame_buffer.
 */
#include <pybind11/stl.h>

#include <string>
#include <utility>

#include "anim/KivF.h"
#include "module/bindings.h"

namespace py = pybind11;

namespace zaviv {

void bindAnimFile(py::module_& m) {
    py::class_<KivF> file(m, "KivF");
    file.def(py::init<>())
        .def("load", &KivF::load, py::arg("file_name"), py::arg("color_profile") = 0, py::arg("io_pal") = std::string())
        // What could not be written was reported; the module's save gives nothing.
        .def("save",
             [](KivF& k, std::string file_name, std::string project_root, std::string palette_path) {
                 // The lambda returns nothing, so Python receives None from save whatever the
                 // native call produced.
                 k.save(std::move(file_name), std::move(project_root), std::move(palette_path));
             },
             py::arg("file_name"), py::arg("project_root"), py::arg("palette_path"))
        .def("data", &KivF::data)
        .def("get_frame_buffer", &KivF::getFrameBuffer);
    // Runs after py::class_ has registered KivF, since it looks up KivF's type info; an object
    // built by __new__ alone then raises TypeError on use.
    refuseUseWithoutConstructor<KivF>(file);
}

}  // namespace zaviv
