#pragma once
// One function per class group; module.cpp calls them in the order in which the
// classes must be registered.
#include <pybind11/pybind11.h>

namespace zaviv {

void bindAnimData(pybind11::module_& m);     // KivInfo, KivData, KivFrame, KivPixelSet, KivPixelBlock
void bindFrameImages(pybind11::module_& m);  // KivFrameBufferObject, KivFrameBuffer
void bindPalette(pybind11::module_& m);      // PalFColor, PalF
void bindAnimFile(pybind11::module_& m);     // KivF

}  // namespace zaviv
