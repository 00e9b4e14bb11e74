#pragma once
// Colours to palette indices: an exact match first (the lowest index that holds the
// colour), else the nearest entry by squared distance over red, green, blue and alpha,
// ties to the lower index. Each distinct colour is looked up once.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "palette/PalF.h"

namespace zaviv {

class ColorMap {
public:
    // palette: 1 to 256 colours (only the first 256 are used).
    explicit ColorMap(const std::vector<PalF::Color>& palette);

    struct Match {
        uint8_t index;
        uint32_t distance;  // 0 for an exact match
    };
    Match find(uint32_t rgba) const;  // rgba: the bytes r, g, b, a in memory order

    // The lowest index of a colour with alpha 0, or -1 when the palette has none.
    int transparentIndex() const { return transparent_; }

private:
    std::vector<PalF::Color> palette_;
    mutable std::unordered_map<uint32_t, Match> found_;
    int transparent_ = -1;
};

// The bytes r, g, b, a as one value in memory order, as ColorMap::find takes it.
uint32_t packRGBA(const uint8_t* rgba);

}  // namespace zaviv
