#include "anim/KivF.h"

#include <istream>

namespace zaviv {

KivF::KivF() : anim_data(std::make_shared<KivData>()) {}

KivF::~KivF() { std::vector<KivFrame>().swap(anim_data->frames); }

bool KivF::hasMagic(std::istream& stream) {
    char magic[4] = {};
    stream.read(magic, sizeof magic);
    const bool found = stream.gcount() == 4 && magic[0] == 'F' && magic[1] == 'A' && magic[2] == 'T' && magic[3] == 'Z';
    stream.clear();
    stream.seekg(0, std::ios::beg);
    return found;
}

}  // namespace zaviv
