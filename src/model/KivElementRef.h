#pragma once
// Positions of elements inside a shared KivData: a frame, a row of a frame, a run of a
// row. A reference keeps its KivData alive but not the element, which a later load or
// the destruction of the owning KivF may remove; get() resolves the position against
// the data as it is now and raises Error::kElementGone naming the element when it is gone.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "model/KivData.h"
#include "report/Error.h"

namespace zaviv {

template <class T, class Ref>
T& resolve(T* element, const Ref& ref) {
    if (!element) raise({Error::kElementGone, {ref.name()}});
    return *element;
}

struct KivInfoRef {
    std::shared_ptr<KivData> data;
    KivInfo& get() const { return data->info; }
};

// at(i) of a vector, or null when it has no element i.
template <class T, class Alloc>
T* elementAt(std::vector<T, Alloc>& v, size_t i) {
    return i < v.size() ? &v[i] : nullptr;
}

struct KivFrameRef {
    std::shared_ptr<KivData> data;
    size_t frame;

    KivFrame* find() const { return elementAt(data->frames, frame); }
    std::string name() const { return "KivFrame " + std::to_string(frame); }
    KivFrame& get() const { return resolve(find(), *this); }
};

struct KivPixelSetRef {
    std::shared_ptr<KivData> data;
    size_t frame, row;

    KivPixelSet* find() const {
        KivFrame* f = KivFrameRef{data, frame}.find();
        return f ? elementAt(f->pixel_sets, row) : nullptr;
    }
    std::string name() const { return "KivPixelSet " + std::to_string(row) + " of " + KivFrameRef{data, frame}.name(); }
    KivPixelSet& get() const { return resolve(find(), *this); }
};

struct KivPixelBlockRef {
    std::shared_ptr<KivData> data;
    size_t frame, row, block;

    KivPixelBlock* find() const {
        KivPixelSet* s = KivPixelSetRef{data, frame, row}.find();
        return s ? elementAt(s->blocks, block) : nullptr;
    }
    std::string name() const {
        return "KivPixelBlock " + std::to_string(block) + " of " + KivPixelSetRef{data, frame, row}.name();
    }
    KivPixelBlock& get() const { return resolve(find(), *this); }
};

// References to every element of a container as it is now.
inline std::vector<KivFrameRef> frameRefs(const std::shared_ptr<KivData>& data) {
    std::vector<KivFrameRef> refs;
    refs.reserve(data->frames.size());
    for (size_t i = 0; i < data->frames.size(); ++i) refs.push_back({data, i});
    return refs;
}

inline std::vector<KivPixelSetRef> pixelSetRefs(const KivFrameRef& f) {
    const size_t n = f.get().pixel_sets.size();
    std::vector<KivPixelSetRef> refs;
    refs.reserve(n);
    for (size_t i = 0; i < n; ++i) refs.push_back({f.data, f.frame, i});
    return refs;
}

inline std::vector<KivPixelBlockRef> blockRefs(const KivPixelSetRef& s) {
    const size_t n = s.get().blocks.size();
    std::vector<KivPixelBlockRef> refs;
    refs.reserve(n);
    for (size_t i = 0; i < n; ++i) refs.push_back({s.data, s.frame, s.row, i});
    return refs;
}

}  // namespace zaviv
