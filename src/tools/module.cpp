// zaviv_tools._native: the core's loader, renderer, builder and writer for zaviv_tools.
// Nothing here is part of the zaviv module's surface.
#include "tools/bindings.h"

PYBIND11_MODULE(_native, m) {
    m.doc() = "zaviv's core for zaviv_tools: loading and rendering animations, building them, writing images.";
    zaviv::bindBuild(m);
    zaviv::bindLoad(m);
    zaviv::bindDigest(m);
    zaviv::bindOutputs(m);
    zaviv::bindIndices(m);
    zaviv::bindFiles(m);
    // The one image budget of the core, which zaviv_tools' own checks take from here.
    m.attr("IMAGE_BUDGET") = zaviv::kMaxImageBytes;
}
