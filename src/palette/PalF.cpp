#include "palette/PalF.h"

#include <utility>

#include "format/Layout.h"
#include "io/ByteReader.h"
#include "io/ByteWriter.h"
#include "io/File.h"
#include "report/Report.h"

namespace zaviv {

using format::kMaxPaletteColors;
using format::kPaletteHeaderBytes;
using format::kPaletteRecordBytes;

PalF::Color PalF::getColor(int32_t index) const {
    if (index >= 0 && static_cast<size_t>(index) < colors_.size()) return colors_[static_cast<size_t>(index)];
    // The line names the index; the exception, which Python shows, the cause alone.
    report::error({Error::kColorIndexOutOfBounds, {std::to_string(index)}});
    raise(Error::kColorIndexOutOfBounds);
}

Failure PalF::load(std::string path) {
    checkPath(path);
    std::vector<uint8_t> bytes;
    if (!readRegularFile(path, bytes, format::kMaxPaletteFileBytes))
        return report::error({Error::kCannotOpenPalette, {path}});
    ByteReader in(bytes.data(), bytes.size());
    const uint16_t count = in.u16();
    in.skip(2);  // the colour model field; loading follows colorModel() instead
    // loadColors judges the count; at most 65535 records (256 KiB) are read before it.
    std::vector<Color> records(count);
    for (Color& c : records) {
        uint8_t rec[kPaletteRecordBytes];
        in.take(rec, kPaletteRecordBytes);  // records past the end of the file read as zero
        if (color_model_ == 1) std::swap(rec[0], rec[2]);
        c = Color{rec[0], rec[1], rec[2], rec[3]};
    }
    return loadColors(std::move(records));
}

Failure PalF::loadColors(std::vector<Color> colours) {
    if (colours.empty() || colours.size() > kMaxPaletteColors)
        return report::error({Error::kInvalidColorCount, {std::to_string(colours.size())}});
    colours.resize(kLoadedColors, Color{0, 0, 0, 255});
    colors_ = std::move(colours);
    return {};
}

Failure PalF::save(std::string path) const {
    checkPath(path);
    // A file of more colours would hold a count that no load accepts.
    if (colors_.size() > kMaxPaletteColors)
        return report::error({Error::kInvalidColorCount, {std::to_string(colors_.size())}});
    ByteWriter out;
    out.reserve(kPaletteHeaderBytes + kPaletteRecordBytes * colors_.size());
    out.u16(static_cast<uint16_t>(colors_.size()));
    out.u16(static_cast<uint16_t>(color_model_));
    for (const Color& c : colors_) {
        const uint8_t rec[kPaletteRecordBytes] = {c.r, c.g, c.b, c.a};
        out.bytes(rec, kPaletteRecordBytes);
    }
    OutputFile file;
    if (!file.open(path)) return report::error({Error::kCannotOpenPaletteForWriting, {path}});
    if (!file.writeAndClose(out.data())) return report::error({Error::kCannotWritePalette, {path}});
    return {};
}

}  // namespace zaviv
