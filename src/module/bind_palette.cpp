/*
 * Exposes PalF and its Color records to Python. Each getter and setter pair becomes one Python
 * method with two overloads, chosen by whether an argument is passed. load's Failure becomes an
 * integer status through loadResult, while save returns None whatever happens, so a failed save
 * shows only in the reported error line.
 */
#include <pybind11/stl.h>

#include <string>
#include <utility>

#include "module/bindings.h"
#include "palette/PalF.h"

namespace py = pybind11;

namespace zaviv {
namespace {

// PalF.load's result as the module gives it: 1, -1 for no file that opens, -2 for a
// colour count out of range.
int loadResult(const Failure& failure) {
    // An empty Failure converts to false and means the load succeeded.
    if (!failure) return 1;
    return failure.cause == Error::kInvalidColorCount ? -2 : -1;
}

}  // namespace

void bindPalette(py::module_& m) {
    using Color = PalF::Color;
    // PalFColor cannot be constructed from Python and its fields are read-only, so colors(list)
    // can only take Color objects obtained from colors() or get_color.
    py::class_<Color> color(m, "PalFColor", py::custom_type_setup(refuseNew));
    color.def_readonly("r", &Color::r)
        .def_readonly("g", &Color::g)
        .def_readonly("b", &Color::b)
        .def_readonly("a", &Color::a);

    // With the shared_ptr holder, native functions that take or return std::shared_ptr<PalF> can
    // pass the same object to and from Python.
    py::class_<PalF, std::shared_ptr<PalF>> palette(m, "PalF");
    // overload_cast selects each member by its signature; the getters need py::const_ because they
    // are const members.
    palette.def(py::init<>())
        .def("location", py::overload_cast<std::string>(&PalF::location))
        .def("location", py::overload_cast<>(&PalF::location, py::const_))
        .def("location_size", py::overload_cast<uint32_t>(&PalF::locationSize))
        .def("location_size", py::overload_cast<>(&PalF::locationSize, py::const_))
        .def("color_model", py::overload_cast<int32_t>(&PalF::colorModel))
        .def("color_model", py::overload_cast<>(&PalF::colorModel, py::const_))
        .def("colors", py::overload_cast<const std::vector<Color>&>(&PalF::colors))
        .def("colors", py::overload_cast<>(&PalF::colors, py::const_))
        .def("get_color", &PalF::getColor)
        .def("load", [](PalF& p, std::string path) { return loadResult(p.load(std::move(path))); })
        .def("save", [](const PalF& p, std::string path) { p.save(std::move(path)); });
    refuseUseWithoutConstructor<PalF>(palette);
}

}  // namespace zaviv
