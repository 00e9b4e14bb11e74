// zaviv_tools._native: the package's own extension over the core. One unit per job, each
// registering its names through one function below; module.cpp calls them in order.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace zaviv {

// build(frames, background, palette, speed, exact) -> Built (bind_build.cpp).
void bindBuild(py::module_& m);
// load(path, palette, colours) -> Loaded, header(data) -> Header, find_palette(animation,
// reference) (bind_load.cpp).
void bindLoad(py::module_& m);

// png, animation, gif, sheet: the image writers over index images (bind_outputs.cpp).
void bindOutputs(py::module_& m);

}  // namespace zaviv
