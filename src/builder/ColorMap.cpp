/*
 * Turns colours into palette indices for ColorMap::find. The constructor stores each palette
 * colour as an exact match. A colour missing from the table is matched against the whole palette
 * once by nearest, then kept, so later lookups of it take one probe. keep doubles the table as
 * needed and places every kept slot anew, because lowering shift_ changes each key's home.
 */
#include "builder/ColorMap.h"

#include <algorithm>
#include <cstring>

#include "report/Error.h"

namespace zaviv {

uint32_t packRGBA(const uint8_t* rgba) {
    uint32_t v;
    std::memcpy(&v, rgba, sizeof v);
    return v;
}

ColorMap::ColorMap(const std::vector<PalF::Color>& palette)
    : palette_(palette), slots_(size_t{1} << kFirstBits) {
    if (palette_.empty()) raise(Error::kEmptyPalette);
    for (size_t i = 0; i < palette_.size(); ++i) {
        const PalF::Color& c = palette_[i];
        const uint8_t bytes[4] = {c.r, c.g, c.b, c.a};
        const uint32_t key = packRGBA(bytes);
        if (!slot(key).used) keep(key, Match{static_cast<uint8_t>(i), 0});  // the lowest index stays
        if (c.a == 0 && transparent_ < 0) transparent_ = static_cast<int>(i);
    }
}

void ColorMap::keep(uint32_t key, Match match) {
    // Growth happens before the insert, so the table stays at most half full and slot's probe
    // always finds an empty slot. With 1024 slots, the 513th key grows the table to 2048 before it
    // goes in.
    if (2 * (used_ + 1) > slots_.size()) {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        --shift_;
        for (const Slot& s : old)
            if (s.used) slot(s.key) = s;
    }
    slot(key) = Slot{key, true, match};
    ++used_;
}

ColorMap::Match ColorMap::nearest(uint32_t rgba) const {
    uint8_t p[4];
    std::memcpy(p, &rgba, sizeof p);
    Match best{0, UINT32_MAX};
    for (size_t i = 0; i < palette_.size(); ++i) {
        const PalF::Color& c = palette_[i];
        const int d[4] = {p[0] - c.r, p[1] - c.g, p[2] - c.b, p[3] - c.a};
        const uint32_t distance = static_cast<uint32_t>(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3]);
        if (distance < best.distance) best = Match{static_cast<uint8_t>(i), distance};
    }
    return best;
}

ColorMap::Match ColorMap::searched(uint32_t rgba) {
    const Match m = nearest(rgba);
    keep(rgba, m);
    return m;
}

}  // namespace zaviv
