#pragma once
// Colours to palette indices: an exact match first (the lowest index that holds the
// colour), else the nearest entry by squared distance over red, green, blue and alpha,
// ties to the lower index. Each distinct colour is searched for once: the answers are
// kept in an open-addressing table, since a build looks up every pixel.
#include <cstdint>
#include <vector>

#include "palette/PalF.h"

namespace zaviv {

class ColorMap {
public:
    // palette: 1 to 256 colours.
    explicit ColorMap(const std::vector<PalF::Color>& palette);

    struct Match {
        uint8_t index;
        uint32_t distance;  // 0 for an exact match
    };
    // rgba: the bytes r, g, b, a in memory order. Inline: a build asks for every pixel.
    Match find(uint32_t rgba) {
        const Slot& s = slot(rgba);
        return s.used ? s.match : searched(rgba);
    }

    // The lowest index of a colour with alpha 0, or -1 when the palette has none.
    int transparentIndex() const { return transparent_; }

private:
    struct Slot {
        uint32_t key;
        bool used;
        Match match;
    };
    // The slot of key, or the empty one where it belongs.
    Slot& slot(uint32_t key) {
        const size_t mask = slots_.size() - 1;
        size_t i = home(key, shift_);
        while (slots_[i].used && slots_[i].key != key) i = (i + 1) & mask;
        return slots_[i];
    }
    // Fibonacci hashing: the top bits of a 64-bit product, as many as the table needs,
    // depend on every bit of the key, so similar colours spread over the whole table
    // however large it grows.
    static size_t home(uint32_t key, unsigned shift) {
        return static_cast<size_t>((uint64_t{key} * 0x9E3779B97F4A7C15u) >> shift);
    }
    // A colour seen for the first time: the nearest entry, kept.
    Match searched(uint32_t rgba);
    Match nearest(uint32_t rgba) const;
    void keep(uint32_t key, Match match);

    std::vector<PalF::Color> palette_;
    std::vector<Slot> slots_;  // a power of two long, at most half full
    static constexpr unsigned kFirstBits = 10;  // log2 of the first table size
    unsigned shift_ = 64 - kFirstBits;          // 64 less log2 of slots_.size()
    size_t used_ = 0;
    int transparent_ = -1;
};

// The bytes r, g, b, a as one value in memory order, as ColorMap::find takes it.
uint32_t packRGBA(const uint8_t* rgba);

}  // namespace zaviv
