#pragma once
// One function per class group; module.cpp calls them in the order in which the
// classes must be registered.
#include <pybind11/pybind11.h>

#include <string>
#include <typeinfo>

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

// Python can make an object with __new__ alone, without its constructor; such an object
// holds no native value, and pybind11 would hand any use of it uninitialised memory.
//
// A class without a constructor refuses __new__ with the error that a call of the class
// gives (pybind11 makes the objects it returns without __new__). Given to py::class_
// as py::custom_type_setup(refuseNew).
inline PyObject* refusingNew(PyTypeObject* type, PyObject*, PyObject*) {
    const std::string message = pybind11::detail::get_fully_qualified_tp_name(type) + ": No constructor defined!";
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return nullptr;
}
inline void refuseNew(PyHeapTypeObject* type) { type->ht_type.tp_new = &refusingNew; }

// A class with a constructor keeps __new__, which its construction needs, and an object
// that __new__ made alone refuses every use with TypeError: pybind11 asks the class's
// allocator for the value that such an object lacks.
template <class T>
void refuseUseWithoutConstructor(pybind11::handle cls) {
    static std::string message;
    message = pybind11::detail::get_fully_qualified_tp_name(reinterpret_cast<PyTypeObject*>(cls.ptr())) +
              ": the object was made by __new__ without its constructor";
    pybind11::detail::get_type_info(typeid(T))->operator_new = [](size_t) -> void* {
        throw pybind11::type_error(message);
    };
}

void bindAnimData(pybind11::module_& m);     // KivInfo, KivData, KivFrame, KivPixelSet, KivPixelBlock
void bindFrameImages(pybind11::module_& m);  // KivFrameBufferObject, KivFrameBuffer
void bindPalette(pybind11::module_& m);      // PalFColor, PalF
void bindAnimFile(pybind11::module_& m);     // KivF

}  // namespace zaviv
