/*
 * Writes index images as PNG and animated PNG files. compressed packs an image into unfiltered
 * scanlines and deflates them into a PngImage that carries its size, offset, table and bit depth.
 * pngFile and apngFile then wrap PngImages in chunks through Chunks, which puts the length before
 * each chunk and its CRC after it. For an animation, compressAnimation runs first: it brings the
 * frames to one table and, when the first frame does not cover the canvas, makes a separate
 * canvas-sized first image. apngFile writes that first image as IDAT and the later frames as fdAT.
 */
#include "encode/Png.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "encode/Colors.h"

namespace zaviv {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// PNG colour types in IHDR: 3 is palette-indexed, and 6 is RGBA, written here at 8 bits a channel.
constexpr uint8_t kIndexed = 3;
constexpr uint8_t kRgba = 6;

// A PNG file being written: chunks of a type and data, each with its length before and
// its CRC (of type and data) after, all numbers big-endian.
class Chunks {
public:
    Chunks() { out_.assign(std::begin(kSignature), std::end(kSignature)); }

    void chunk(const char (&type)[5], const std::vector<uint8_t>& data) { chunk(type, data.data(), data.size()); }
    void chunk(const char (&type)[5], const uint8_t* data, size_t size) {
        // PNG's length field allows at most 2^31 - 1 bytes; the throw happens before any byte is
        // appended, so out_ is left unchanged.
        if (size > 0x7FFFFFFF) throw std::length_error("a PNG chunk holds at most 2^31 - 1 bytes");
        be32(out_, static_cast<uint32_t>(size));
        // start marks the type's first byte, so the CRC covers type and data but not the length.
        const size_t start = out_.size();
        out_.insert(out_.end(), type, type + 4);
        out_.insert(out_.end(), data, data + size);
        be32(out_, crc32(0, out_.data() + start, out_.size() - start));
    }
    // The bytes are moved out, so call this once, after IEND.
    std::vector<uint8_t> release() { return std::move(out_); }

    static void be32(std::vector<uint8_t>& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
    }
    static void be16(std::vector<uint8_t>& out, uint16_t v) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }

private:
    std::vector<uint8_t> out_;
};

// The smallest palette depth that can address the table: 3 colours take 2 bits, 5 to 16 take 4,
// and 17 or more take 8.
uint8_t depthFor(size_t colors) {
    if (colors <= 2) return 1;
    if (colors <= 4) return 2;
    if (colors <= 16) return 4;
    return 8;
}

// The rows of an image as PNG scanlines: filter type 0, then the pixels; indices of
// less than 8 bits packed from the high bits of each byte. pixel(p) gives the index of
// pixel p (indexed) and rgba is read as it is.
std::vector<uint8_t> scanlines(const IndexedImage& image, uint8_t depth) {
    const uint64_t width = static_cast<uint64_t>(image.width);
    const uint64_t height = static_cast<uint64_t>(image.height);
    // Indexed rows take depth bits a pixel, rounded up to whole bytes. For example, width 5 at
    // depth 2 gives (10 + 7) / 8 = 2 bytes. RGBA rows take 4 bytes a pixel.
    const uint64_t rowBytes = image.indexed() ? (width * depth + 7) / 8 : width * 4;
    // Zero-filled, so each row's leading filter byte is 0 and packed indices can be OR-ed into
    // place.
    std::vector<uint8_t> out(static_cast<size_t>((rowBytes + 1) * height), 0);
    const uint8_t* px = image.pixels.data();
    for (uint64_t y = 0; y < height; ++y) {
        uint8_t* row = out.data() + (rowBytes + 1) * y + 1;
        // At depth 8, and for RGBA, the source row already has the scanline layout, so it is
        // copied whole from px + y * rowBytes.
        if (!image.indexed() || depth == 8) {
            std::memcpy(row, px + y * rowBytes, static_cast<size_t>(rowBytes));
            continue;
        }
        const uint8_t* in = px + y * width;
        const unsigned perByte = 8u / depth;
        for (uint64_t x = 0; x < width; ++x) {
            // The leftmost pixel takes the high bits: at depth 2, x = 0 shifts by 6 and x = 3 by
            // 0, and x = 4 starts the next byte.
            const unsigned shift = 8u - depth * (1u + static_cast<unsigned>(x % perByte));
            row[x / perByte] = static_cast<uint8_t>(row[x / perByte] | (in[x] << shift));
        }
    }
    return out;
}

void checkSize(const IndexedImage& image) {
    if (image.width <= 0 || image.height <= 0)
        throw std::invalid_argument("a PNG image cannot be " + std::to_string(image.width) + " x " +
                                    std::to_string(image.height) + " pixels");
}

PngImage compressed(const IndexedImage& image, int32_t x, int32_t y, const Deflater& deflater) {
    checkSize(image);
    PngImage png;
    png.width = static_cast<uint32_t>(image.width);
    png.height = static_cast<uint32_t>(image.height);
    png.x = x;
    png.y = y;
    png.table = image.table;
    // An RGBA image always gets depth 8, while an indexed one gets the smallest depth for its
    // table.
    png.depth = image.indexed() ? depthFor(image.table.size()) : 8;
    const std::vector<uint8_t> rows = scanlines(image, png.depth);
    png.data = deflater.zlib(rows.data(), rows.size());
    return png;
}

std::vector<uint8_t> header(const PngImage& image) {
    std::vector<uint8_t> ihdr;
    Chunks::be32(ihdr, image.width);
    Chunks::be32(ihdr, image.height);
    ihdr.push_back(image.depth);
    // An empty table marks RGBA, so the colour type follows from the table alone.
    ihdr.push_back(image.table.empty() ? kRgba : kIndexed);
    ihdr.insert(ihdr.end(), {0, 0, 0});  // deflate, adaptive filtering, no interlace
    return ihdr;
}

// IHDR, then PLTE and tRNS for an indexed image: tRNS up to the last colour that is not
// opaque, none when all are.
void colorChunks(Chunks& png, const PngImage& image) {
    png.chunk("IHDR", header(image));
    if (image.table.empty()) return;
    std::vector<uint8_t> plte, trns;
    // This counts the entries up to and including the last one that is not fully opaque. For
    // example, alphas 255, 0, 255 give 2, so tRNS holds 2 bytes and readers take the rest as
    // opaque.
    size_t lastClear = 0;
    for (size_t i = 0; i < image.table.size(); ++i) {
        const PalF::Color& c = image.table[i];
        plte.insert(plte.end(), {c.r, c.g, c.b});
        trns.push_back(c.a);
        if (c.a != 255) lastClear = i + 1;
    }
    png.chunk("PLTE", plte);
    if (lastClear) png.chunk("tRNS", trns.data(), lastClear);
}

void checkDelays(size_t frames, const std::vector<uint32_t>& delays) {
    if (delays.size() != frames)
        throw std::invalid_argument(std::to_string(delays.size()) + " delays for " + std::to_string(frames) + " frames");
}

}  // namespace

PngImage compressImage(const IndexedImage& image, const Deflater& deflater) {
    return compressed(image, image.offset_x, image.offset_y, deflater);
}

std::vector<uint8_t> pngFile(const PngImage& image) {
    Chunks png;
    colorChunks(png, image);
    png.chunk("IDAT", image.data);
    png.chunk("IEND", nullptr, 0);
    return png.release();
}

AnimationPng compressAnimation(const std::vector<IndexedImage>& frames, const Canvas& canvas,
                               const Deflater& deflater) {
    AnimationPng out;
    out.canvas = canvas;
    for (const IndexedImage& f : frames) checkInside(f, canvas);
    // Frames without pixels and a first frame smaller than the canvas show cleared pixels.
    bool clear = frames.empty() || !coversCanvas(frames[0], canvas);
    for (const IndexedImage& f : frames) clear = clear || f.width == 0 || f.height == 0;
    const SharedTable shared = withSharedTable(frames, clear);
    for (const IndexedImage& f : shared.images) {
        const bool empty = f.width == 0 || f.height == 0;
        // A PNG image cannot be zero-sized, so an empty frame becomes a 1 x 1 clear image at the
        // canvas origin.
        out.frames.push_back(empty ? compressed(clearImage(1, 1, shared.table), 0, 0, deflater)
                                   : compressed(f, f.offset_x - canvas.left, f.offset_y - canvas.top, deflater));
    }
    // When this holds, apngFile writes first in place of frames[0], so the compressed frames[0]
    // goes unused.
    if (frames.empty() || !coversCanvas(frames[0], canvas)) {
        out.firstOnCanvas = true;
        const IndexedImage whole = frames.empty() ? clearImage(canvas.width, canvas.height, shared.table)
                                                  : placed(shared.images[0], canvas);
        out.first = compressed(whole, 0, 0, deflater);
    }
    return out;
}

std::vector<uint8_t> apngFile(const AnimationPng& animation, const std::vector<uint32_t>& delays_ms) {
    // Without frames there is still one frame, the clear canvas, and delays_ms is not checked. Its
    // delay is delays_ms[0], or 100 ms when delays_ms is empty.
    const size_t count = std::max<size_t>(animation.frames.size(), 1);
    if (!animation.frames.empty()) checkDelays(animation.frames.size(), delays_ms);
    // The IHDR and PLTE must describe frame 0, so they come from the image written first.
    const PngImage& first = animation.firstOnCanvas ? animation.first : animation.frames[0];
    Chunks png;
    colorChunks(png, first);
    std::vector<uint8_t> actl;
    Chunks::be32(actl, static_cast<uint32_t>(count));
    Chunks::be32(actl, 0);  // loop for ever
    png.chunk("acTL", actl);
    // Sequence numbers run across fcTL and fdAT together: frame 0's fcTL takes 0, frame 1 takes 1
    // and 2, frame 2 takes 3 and 4.
    uint32_t sequence = 0;
    for (size_t i = 0; i < count; ++i) {
        const PngImage& f = i == 0 ? first : animation.frames[i];
        const uint32_t delay = delays_ms.empty() ? 100 : delays_ms[i];
        // The delay is written as delay / 1000 seconds in a 16-bit numerator, so the cast below
        // relies on this bound.
        if (delay > kLongestDelayMs)
            throw std::invalid_argument("a frame of an animated PNG lasts at most " + std::to_string(kLongestDelayMs) +
                                        " ms");
        std::vector<uint8_t> fctl;
        Chunks::be32(fctl, sequence++);
        Chunks::be32(fctl, f.width);
        Chunks::be32(fctl, f.height);
        Chunks::be32(fctl, static_cast<uint32_t>(f.x));
        Chunks::be32(fctl, static_cast<uint32_t>(f.y));
        Chunks::be16(fctl, static_cast<uint16_t>(delay));
        Chunks::be16(fctl, 1000);
        fctl.push_back(1);  // dispose to background: the next frame starts from a clear canvas
        fctl.push_back(0);  // blend source: the frame's pixels replace the canvas's, alpha too
        png.chunk("fcTL", fctl);
        if (i == 0) {
            // Frame 0's data goes in IDAT, which readers without animation support show as the
            // still image.
            png.chunk("IDAT", f.data);
            continue;
        }
        std::vector<uint8_t> fdat;
        fdat.reserve(f.data.size() + 4);
        Chunks::be32(fdat, sequence++);
        fdat.insert(fdat.end(), f.data.begin(), f.data.end());
        png.chunk("fdAT", fdat);
    }
    png.chunk("IEND", nullptr, 0);
    return png.release();
}

}  // namespace zaviv
