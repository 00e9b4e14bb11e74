#include "palette/PalF.h"

#include <iostream>
#include <stdexcept>
#include <utility>

#include "palette/ByteReader.h"
#include "palette/ByteWriter.h"
#include "palette/RegularFile.h"

namespace zaviv {
namespace {

constexpr size_t kHeaderBytes = 4;
constexpr size_t kRecordBytes = 4;
constexpr uint16_t kMaxColors = 256;
// A file longer than this holds nothing that load reads.
constexpr size_t kMaxReadBytes = kHeaderBytes + kRecordBytes * kMaxColors;

}  // namespace

PalF::Color PalF::getColor(int32_t index) const {
    if (index >= 0 && static_cast<size_t>(index) < colors_.size()) return colors_[static_cast<size_t>(index)];
    std::cerr << "ERROR: Color index out of bounds: " << index << std::endl;
    throw std::out_of_range("Color index out of bounds");
}

int PalF::load(std::string path) {
    std::vector<uint8_t> bytes;
    if (!readRegularFile(path, bytes, kMaxReadBytes)) {
        std::cerr << "ERROR: Could not open palette file: " << path << std::endl;
        return -1;
    }
    ByteReader in(bytes.data(), bytes.size());
    const uint16_t count = in.u16();
    in.skip(2);  // the colour model field; loading follows colorModel() instead
    if (count == 0 || count > kMaxColors) {
        std::cerr << "ERROR: Invalid color count: " << count << std::endl;
        return -2;
    }
    colors_.clear();
    colors_.reserve(kLoadedColors);
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t rec[kRecordBytes];
        in.take(rec, kRecordBytes);  // records past the end of the file read as zero
        if (color_model_ == 1) std::swap(rec[0], rec[2]);
        colors_.push_back(Color{rec[0], rec[1], rec[2], rec[3]});
    }
    colors_.resize(kLoadedColors, Color{0, 0, 0, 255});
    return 1;
}

void PalF::save(std::string path) const {
    ByteWriter out;
    out.reserve(kHeaderBytes + kRecordBytes * colors_.size());
    out.u16(static_cast<uint16_t>(colors_.size()));
    out.u16(static_cast<uint16_t>(color_model_));
    for (const Color& c : colors_) {
        const uint8_t rec[kRecordBytes] = {c.r, c.g, c.b, c.a};
        out.bytes(rec, kRecordBytes);
    }
    OutputFile file;
    if (!file.open(path))
        std::cerr << "ERROR: Could not open palette file for writing: " << path << std::endl;
    else if (!file.writeAndClose(out.data()))
        std::cerr << "ERROR: Could not write palette file: " << path << std::endl;
}

}  // namespace zaviv
