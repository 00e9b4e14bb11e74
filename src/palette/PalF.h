#pragma once
// A colour palette and its file: a 16-bit colour count, a 16-bit colour model field,
// then 4-byte records. Failures are reported as "ERROR: " lines on standard error and
// by results, never by exceptions, except getColor's std::out_of_range.
#include <cstdint>
#include <string>
#include <vector>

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

    // Throws std::out_of_range for an index outside the entries.
    Color getColor(int32_t index) const;

    // 1 on success, -1 when path is not a regular file that can be opened, -2 when its
    // colour count is 0 or above 256. On failure the entries stay as they were.
    // Throws std::invalid_argument for a path with a zero byte in it.
    int load(std::string path);
    // Takes colours as a load takes the records of a file: -2, reported, for none or
    // more than 256 (the entries stay as they were), else 1 and the colours padded.
    int loadColors(std::vector<Color> colours);
    // Replaces the file at path in one go (an existing file survives a failed write);
    // a palette of more than 256 colours is reported and not written. Throws
    // std::invalid_argument for a path with a zero byte in it.
    void save(std::string path) const;

private:
    std::vector<Color> colors_;
    std::string location_;
    uint32_t location_size_ = 0;
    int32_t color_model_ = 0;
};

}  // namespace zaviv
