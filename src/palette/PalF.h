#pragma once
// A colour palette and its file: a 16-bit colour count, a 16-bit colour model field,
// then 4-byte records. Failures are reported as "ERROR: " lines and returned, never
// thrown, except getColor's Error::kColorIndexOutOfBounds (a std::out_of_range) and a
// path with a zero byte (checkPath).
#include <cstdint>
#include <string>
#include <vector>

#include "report/Error.h"

namespace zaviv {

class PalF {
public:
    struct Color {
        uint8_t r = 0;
        uint8_t g = 0;
        uint8_t b = 0;
        uint8_t a = 0;
    };

    // Colours that a successful load leaves in the palette, padded with opaque black.
    static constexpr size_t kLoadedColors = 256;

    PalF() = default;
    PalF(const PalF&) = default;
    PalF& operator=(const PalF&) = default;
    virtual ~PalF() = default;

    std::string location() const { return location_; }
    void location(std::string value) { location_ = std::move(value); }

    uint32_t locationSize() const { return location_size_; }
    void locationSize(uint32_t value) { location_size_ = value; }

    // 1: the records of a file to be loaded are blue, green, red, alpha.
    int32_t colorModel() const { return color_model_; }
    void colorModel(int32_t value) { color_model_ = value; }

    std::vector<Color> colors() const { return colors_; }
    void colors(const std::vector<Color>& value) { colors_ = value; }
    // The entries without a copy, for the renderer.
    const std::vector<Color>& colorTable() const { return colors_; }

    // Reports and raises Error::kColorIndexOutOfBounds for an index outside the entries.
    Color getColor(int32_t index) const;

    // Reads the palette file at path: kCannotOpenPalette when it is not a regular file
    // that can be opened, kInvalidColorCount when its colour count is 0 or above 256,
    // each reported; on failure the entries stay as they were.
    Failure load(std::string path);
    // Takes colours as a load takes the records of a file: kInvalidColorCount, reported,
    // for none or more than 256 (the entries stay as they were), else the colours padded.
    Failure loadColors(std::vector<Color> colours);
    // Replaces the file at path in one go (an existing file survives a failed write);
    // reports and returns what could not be done: a palette of more than 256 colours
    // (kInvalidColorCount, nothing written), kCannotOpenPaletteForWriting,
    // kCannotWritePalette.
    Failure save(std::string path) const;

private:
    std::vector<Color> colors_;
    std::string location_;
    uint32_t location_size_ = 0;
    int32_t color_model_ = 0;
};

}  // namespace zaviv
