#include "anim/KivF.h"

#include <istream>

namespace zaviv {

KivF::KivF() : anim_data(std::make_shared<KivData>()) {}

KivF::~KivF() {
    std::vector<KivFrame>().swap(anim_data->frames);
    anim_data->arena.reset();  // its last user was a frame
}

bool KivF::hasMagic(std::istream& stream) {
    uint8_t first[sizeof kMagic] = {};
    stream.read(reinterpret_cast<char*>(first), sizeof first);
    const bool found = isMagic(first, static_cast<size_t>(stream.gcount()));
    stream.clear();
    stream.seekg(0, std::ios::beg);
    return found;
}

}  // namespace zaviv
