#pragma once
// One function per class group; module.cpp calls them in the order in which the
// classes must be registered.
#include <pybind11/pybind11.h>

// pybind11 calls these functions of CPython 3.9, which older or newer interpreters lack.
// Weak references let the dynamic loader load the module into any of them, so that the
// version guard of PyInit_zaviv runs and refuses it with its ImportError; a 3.9
// interpreter provides them as usual. Every unit that includes pybind11 must see this.
#pragma weak PyCMethod_New
#pragma weak PyFrame_GetBack
#pragma weak PyFrame_GetCode
#pragma weak PyIndex_Check
#pragma weak PyInterpreterState_GetDict
#pragma weak PyThread_tss_create
#pragma weak PyThread_tss_delete
#pragma weak PyThread_tss_get
#pragma weak PyThread_tss_set
#pragma weak _PyObject_MakeTpCall
#pragma weak _PyThreadState_UncheckedGet

namespace zaviv {

void bindAnimData(pybind11::module_& m);     // KivInfo, KivData, KivFrame, KivPixelSet, KivPixelBlock
void bindFrameImages(pybind11::module_& m);  // KivFrameBufferObject, KivFrameBuffer
void bindPalette(pybind11::module_& m);      // PalFColor, PalF
void bindAnimFile(pybind11::module_& m);     // KivF

}  // namespace zaviv
