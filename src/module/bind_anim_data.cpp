// The animation data classes. KivInfo, KivFrame, KivPixelSet and KivPixelBlock are
// bound as references by position into a shared KivData (anim/KivElementRef.h): each
// keeps its KivData alive and resolves its element at every access, so a view whose
// element has gone raises IndexError instead of touching freed memory.
#include <pybind11/stl.h>

#include "model/KivElementRef.h"
#include "module/bindings.h"

namespace py = pybind11;

namespace zaviv {
namespace {

// A read-write attribute for a field of the element that a reference resolves to.
template <class Ref, class Element, class T>
void field(py::class_<Ref>& cls, const char* name, T Element::*member) {
    cls.def_property(
        name, [member](const Ref& ref) { return ref.get().*member; },
        [member](const Ref& ref, T value) { ref.get().*member = value; });
}

}  // namespace

void bindAnimData(py::module_& m) {
    py::class_<KivInfoRef> info(m, "KivInfo", py::custom_type_setup(refuseNew));
    field(info, "speed", &KivInfo::speed);
    field(info, "frame_count", &KivInfo::frame_count);

    py::class_<KivData, std::shared_ptr<KivData>> data(m, "KivData", py::custom_type_setup(refuseNew));
    data.def_property_readonly("info", [](const std::shared_ptr<KivData>& d) { return KivInfoRef{d}; })
        .def_property_readonly("frames", [](const std::shared_ptr<KivData>& d) { return frameRefs(d); })
        .def_readonly("palette", &KivData::palette)
        .def_readwrite("has_background", &KivData::has_background);

    py::class_<KivFrameRef> frame(m, "KivFrame", py::custom_type_setup(refuseNew));
    field(frame, "frame_size", &KivFrame::frame_size);
    field(frame, "height", &KivFrame::height);
    field(frame, "is_shadow", &KivFrame::is_shadow);
    field(frame, "width", &KivFrame::width);
    field(frame, "y_offset", &KivFrame::y_offset);
    field(frame, "x_offset", &KivFrame::x_offset);
    field(frame, "unk1", &KivFrame::unk1);
    field(frame, "unk2", &KivFrame::unk2);
    frame.def_property_readonly("pixel_sets", &pixelSetRefs);

    py::class_<KivPixelSetRef> set(m, "KivPixelSet", py::custom_type_setup(refuseNew));
    field(set, "block_count", &KivPixelSet::block_count);
    set.def_property_readonly("blocks", &blockRefs);

    py::class_<KivPixelBlockRef> block(m, "KivPixelBlock", py::custom_type_setup(refuseNew));
    field(block, "offset", &KivPixelBlock::offset);
    field(block, "color_count", &KivPixelBlock::color_count);
    block.def_property_readonly("colors", [](const KivPixelBlockRef& b) { return b.get().colors; });

}

}  // namespace zaviv
