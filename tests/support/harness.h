#pragma once
// What the fuzz targets do with one input, shared with the C++ regression test that
// replays the inputs they found. A load may fail only in the ways the loader promises
// (a refused frame count, a refused image budget, and, for a palette searched from the
// stored reference, a file-system error); any other exception escapes to the caller,
// where libFuzzer or GoogleTest reports it.
#include <cstdint>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "anim/KivF.h"
#include "codec/Encode.h"
#include "encode/Colors.h"
#include "encode/Gif.h"
#include "encode/Png.h"
#include "format/Layout.h"

namespace zaviv::fuzz {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed again on destruction.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "zaviv-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
        path_ = tmpl;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The folder, a palette file of 256 distinct opaque colours in it and a path beside it
// that names no file, made once for the whole process.
struct Paths {
    TempDir dir;
    std::string palette = (dir.path() / "colors.pal").string();
    std::string missing = (dir.path() / "missing.pal").string();
    std::string animation = (dir.path() / "anim.kiv").string();

    Paths() {
        std::ofstream out(palette, std::ios::binary);
        const uint8_t header[] = {0, 1, 0, 0};  // 256 colours, model 0
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        for (int i = 0; i < 256; ++i) {
            const char rec[] = {char(i), char(255 - i), char(i * 7), char(255)};
            out.write(rec, sizeof rec);
        }
    }
};

inline const Paths& paths() {
    static const Paths p;
    return p;
}

// Loads size bytes with k as if they were the file file_name. True when the load
// finished, false when it failed in a promised way.
inline bool loadBytes(KivF& k, const uint8_t* data, size_t size, const std::string& file_name,
                      const std::string& io_pal, bool allow_fs_error = false) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
    try {
        k.loadFrom(in, file_name, 0, io_pal);
        return true;
    } catch (const Failed& e) {
        const Error cause = e.failure().cause;
        const bool promised = cause == Error::kDamagedFrameCount || cause == Error::kImageBudget ||
                              (allow_fs_error && cause == Error::kFileSystem);
        if (!promised) throw;
    }
    return false;
}

// After a load that finished: every frame has its image, of the frame's size, or there
// is no image at all when there are no colours. Gives what is wrong, or empty.
inline std::string imageMismatch(KivF& k) {
    const KivData& d = *k.data();
    const std::vector<KivFrameBufferObject> images = k.getFrameBuffer();
    if (d.palette->colorTable().empty() || d.frames.empty()) return images.empty() ? "" : "images without colours";
    if (images.size() != d.frames.size()) return "number of images";
    for (size_t i = 0; i < images.size(); ++i)
        if (images[i].width != d.frames[i].width || images[i].height != d.frames[i].height ||
            images[i].pixels.size() != imageBytes(d.frames[i].width, d.frames[i].height))
            return "size of image " + std::to_string(i);
    return "";
}

// After a load that finished: the frames rendered as index images, each of which, mapped
// through its table, must be the RGBA image; then written as PNG files, an animated PNG,
// a GIF and a sheet, which must not fail; for frames of up to 2^20 pixels together and a
// canvas and sheet of up to 2^22, to keep a run fast. Gives what is wrong, or empty.
inline std::string indexMismatch(KivF& k) {
    const KivData& d = *k.data();
    const std::vector<KivFrameBufferObject> images = k.getFrameBuffer();
    const std::vector<IndexedImage> indexed = renderIndexed(d.frames, d.palette.get());
    if (indexed.size() != images.size()) return "number of index images";
    uint64_t pixels = 0;
    for (const IndexedImage& f : indexed) pixels += uint64_t(f.width) * uint64_t(f.height);
    // Larger frames are compared as RGBA only (imageMismatch): a pixel-by-pixel walk of
    // millions of pixels under the sanitizers takes seconds, past the fuzzer's timeout.
    if (indexed.empty() || pixels > (uint64_t{1} << 20)) return "";
    for (size_t i = 0; i < indexed.size(); ++i)
        if (rgbaOf(indexed[i]) != std::vector<uint8_t>(images[i].pixels.begin(), images[i].pixels.end()))
            return "index image " + std::to_string(i);
    // The canvas of the frames with pixels; a sheet of them in one row.
    int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
    std::vector<std::pair<uint32_t, uint32_t>> places;
    uint32_t sheetWidth = 1, sheetHeight = 1;
    const Deflater deflater;
    for (const IndexedImage& f : indexed) {
        places.emplace_back(sheetWidth - 1, 0);
        sheetWidth += uint32_t(f.width) + 1;
        sheetHeight = std::max(sheetHeight, uint32_t(std::max(f.height, 1)));
        if (f.width == 0 || f.height == 0) continue;
        pngFile(compressImage(f, deflater));
        left = std::min<int64_t>(left, f.offset_x);
        top = std::min<int64_t>(top, f.offset_y);
        right = std::max<int64_t>(right, int64_t{f.offset_x} + f.width);
        bottom = std::max<int64_t>(bottom, int64_t{f.offset_y} + f.height);
    }
    const Canvas canvas = left == INT64_MAX ? Canvas{} : Canvas{int32_t(left), int32_t(top), uint32_t(right - left),
                                                                  uint32_t(bottom - top)};
    if (uint64_t{canvas.width} * canvas.height > (uint64_t{1} << 22)) return "";
    const std::vector<uint32_t> delays(indexed.size(), 67);
    apngFile(compressAnimation(indexed, canvas, deflater), delays);
    if (canvas.width <= 65535 && canvas.height <= 65535) gifFile(indexed, canvas, delays);
    // The one-row sheet of a tall frame and a wide one can be far larger than both.
    if (uint64_t{sheetWidth} * sheetHeight > (uint64_t{1} << 22)) return "";
    pngFile(compressImage(packSheet(indexed, places, sheetWidth, sheetHeight), deflater));
    return "";
}

// The first field in which a and b differ, named; empty when they hold the same data.
inline std::string firstDifference(const KivData& a, const KivData& b) {
    if (a.info.speed != b.info.speed) return "speed";
    if (a.info.frame_count != b.info.frame_count) return "frame_count";
    if (a.has_background != b.has_background) return "has_background";
    if (a.frames.size() != b.frames.size()) return "number of frames";
    for (size_t f = 0; f < a.frames.size(); ++f) {
        const KivFrame& x = a.frames[f];
        const KivFrame& y = b.frames[f];
        const std::string at = "frame " + std::to_string(f) + " ";
        if (x.frame_size != y.frame_size) return at + "frame_size";
        if (x.height != y.height) return at + "height";
        if (x.is_shadow != y.is_shadow) return at + "is_shadow";
        if (x.width != y.width) return at + "width";
        if (x.y_offset != y.y_offset) return at + "y_offset";
        if (x.x_offset != y.x_offset) return at + "x_offset";
        if (x.unk1 != y.unk1) return at + "unk1";
        if (x.unk2 != y.unk2) return at + "unk2";
        if (x.pixel_sets.size() != y.pixel_sets.size()) return at + "number of rows";
        for (size_t r = 0; r < x.pixel_sets.size(); ++r) {
            const KivPixelSet& xr = x.pixel_sets[r];
            const KivPixelSet& yr = y.pixel_sets[r];
            const std::string row = at + "row " + std::to_string(r) + " ";
            if (xr.block_count != yr.block_count) return row + "block_count";
            if (xr.blocks.size() != yr.blocks.size()) return row + "number of runs";
            for (size_t i = 0; i < xr.blocks.size(); ++i) {
                const KivPixelBlock& xb = xr.blocks[i];
                const KivPixelBlock& yb = yr.blocks[i];
                const std::string run = row + "run " + std::to_string(i) + " ";
                if (xb.offset != yb.offset) return run + "offset";
                if (xb.color_count != yb.color_count) return run + "color_count";
                if (xb.colors != yb.colors) return run + "colors";
            }
        }
    }
    return "";
}

// Loads the input, writes what was loaded and loads that again with a fresh KivF: the
// second load must finish and give the same data. No palette is loaded, so nothing is
// rendered. Gives the first difference, or empty when there is none or the first load
// failed (as promised) or gave data that cannot be written.
inline std::string roundTripDifference(const uint8_t* data, size_t size) {
    static const std::string kReference = "pal/x.pal";
    KivF first;
    if (!loadBytes(first, data, size, "", paths().missing)) return "";
    KivData& loaded = *first.data();
    uint64_t frameBytes = 0;
    try {
        frameBytes = checkWritable(loaded);
    } catch (const std::invalid_argument&) {
        return "";
    }
    const std::vector<uint8_t> bytes = encode(loaded, kReference, frameBytes);
    const uint64_t header = format::headerBytes(format::isMagic(bytes.data(), bytes.size()), kReference.size());
    if (bytes.size() != header + frameBytes) return "the size that checkWritable gives";
    KivF second;
    if (!loadBytes(second, bytes.data(), bytes.size(), "", paths().missing))
        return "the written file failed to load";
    if (second.data()->palette->locationSize() != kReference.size() + 1) return "palette reference size";
    return firstDifference(loaded, *second.data());
}

}  // namespace zaviv::fuzz
