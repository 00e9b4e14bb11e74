// The module: its two attributes, then the ten classes in their fixed order. The
// interpreter-version guard comes with pybind11's module macro.
#include "module/bindings.h"

PYBIND11_MODULE(zaviv, m) {
    m.doc() = "ZT1 animation graphics parser for Python";
    m.attr("__version__") = ZAVIV_VERSION;
    zaviv::bindAnimData(m);
    zaviv::bindFrameImages(m);
    zaviv::bindPalette(m);
    zaviv::bindAnimFile(m);
}
