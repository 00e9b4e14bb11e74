// The index renderer against the RGBA renderer, and the writers' files taken apart: PNG
// chunks, the colour type at 256 and 257 colours, the animated PNG's rectangles and
// sequence numbers, GIF's delays and local tables (read back with giflib).
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "encode/Colors.h"
#include "encode/Deflate.h"
#include "encode/Gif.h"
#include "encode/Png.h"
#include "expect.h"
#include "render/KivFrameBuffer.h"

using zaviv::IndexedImage;
using zaviv::PalF;

namespace {

// An index image of width x height from a table and its indices.
IndexedImage indexed(int32_t width, int32_t height, std::vector<PalF::Color> table, std::vector<uint8_t> indices,
                     int32_t x = 0, int32_t y = 0) {
    // The index list is copied into a shared buffer of exactly its own size; an empty list skips
    // memcpy, because the empty frames below pass no indices and memcpy may not be given a null
    // pointer even for zero bytes.
    IndexedImage image;
    image.pixels = zaviv::SharedBytes::written(indices.size(), [&](uint8_t* b) {
        if (!indices.empty()) std::memcpy(b, indices.data(), indices.size());
    });
    image.table = std::move(table);
    image.width = width;
    image.height = height;
    image.offset_x = x;
    image.offset_y = y;
    return image;
}

// A fully transparent entry, an opaque red and a half-transparent blue: the blue shows how partial
// alpha reaches the PNG tRNS table and the GIF, which has no partial alpha.
const PalF::Color kClear{0, 0, 0, 0};
const PalF::Color kRed{255, 0, 0, 255};
const PalF::Color kHalf{0, 0, 255, 128};

// Reads a big-endian 32-bit value, the byte order PNG uses for lengths, sizes, offsets and
// sequence numbers; for example, the bytes 00 00 01 02 give 258.
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// One PNG chunk: its four-letter type and its data, without the length and CRC fields around them.
struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

// The chunks of a PNG file; fails the test on a bad signature or CRC.
std::vector<Chunk> chunksOf(const std::vector<uint8_t>& png) {
    // Every chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so the walk
    // advances 12 + length bytes. It stops once fewer than 12 bytes remain, so trailing bytes too
    // short for a chunk are ignored.
    std::vector<Chunk> chunks;
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(std::memcmp(png.data(), signature, 8), 0);
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = be32(&png[at]);
        const uint8_t* chunk = png.data() + at;
        Chunk c{std::string(chunk + 4, chunk + 8), std::vector<uint8_t>(chunk + 8, chunk + 8 + length)};
        // The CRC covers the type and the data, length + 4 bytes from the type onward. For IEND,
        // whose length is 0, that is just the 4 type letters.
        EXPECT_EQ(be32(&png[at + 8 + length]), zaviv::crc32(0, &png[at + 4], length + 4)) << c.type;
        chunks.push_back(std::move(c));
        at += 12 + length;
    }
    return chunks;
}

std::vector<std::string> typesOf(const std::vector<Chunk>& chunks) {
    std::vector<std::string> types;
    for (const Chunk& c : chunks) types.push_back(c.type);
    return types;
}

}  // namespace

// crc32 is called with 0 as its starting value, and the result is compared with the fixed CRC
// stored after every PNG's IEND type.
TEST(Crc32, IsTheCrcOfPng) {
    // The CRC of every IEND chunk, as any PNG file shows.
    const uint8_t iend[] = {'I', 'E', 'N', 'D'};
    EXPECT_EQ(zaviv::crc32(0, iend, 4), 0xAE426082u);
}

TEST(Deflater, ZlibStreamsInflateToTheirInput) {
    // Sizes about the 65535-byte stored block, and data that compresses or does not:
    // incompressible data must fit the output that the compressor sizes for itself.
    const zaviv::Deflater deflater;
    // One decompressor is reused for every case and freed at the end.
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    uint32_t seed = 1;
    // 0 and 1 byte are the smallest inputs; 65534, 65535 and 65536 sit on either side of the
    // largest stored block; 3 MiB needs many blocks.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{65534}, size_t{65535}, size_t{65536}, size_t{3} << 20}) {
        for (const bool random : {false, true}) {
            std::vector<uint8_t> in(size);
            for (size_t i = 0; i < size; ++i)
                in[i] = random ? static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24) : uint8_t(i % 7);
            const std::vector<uint8_t> packed = deflater.zlib(in.data(), in.size());
            // The output buffer has one byte to spare, so a stream that inflates to one byte too
            // many still decompresses, and then shows up as a mismatch against the input.
            std::vector<uint8_t> back(size + 1);
            size_t n = 0;
            ASSERT_EQ(libdeflate_zlib_decompress(inflater, packed.data(), packed.size(), back.data(), back.size(), &n),
                      LIBDEFLATE_SUCCESS)
                << size << (random ? " random" : "");
            back.resize(n);
            EXPECT_EQ(back, in) << size << (random ? " random" : "");
            if (!random && size > 1000) {
                // The period-7 pattern must shrink to under a twentieth of its size; 65536 bytes,
                // for example, must pack into fewer than 3276.
                EXPECT_LT(packed.size(), size / 20) << size;
            }
        }
    }
    libdeflate_free_decompressor(inflater);
}

TEST(IndexRenderer, TablesHoldTheColoursThatEachFrameShows) {
    zaviv::KivData d;
    std::vector<PalF::Color> palette;
    // Entry i has red i, so the red channel of any table entry tells which palette index it came
    // from.
    for (int i = 0; i < 256; ++i) palette.push_back({uint8_t(i), 1, 2, 255});
    // Index 7 now holds the same colour as 3, so any frame using both must get one table entry for
    // them.
    palette[7] = palette[3];  // the same colour twice is one entry
    d.palette->colors(palette);
    const auto frame = [&](uint16_t w, std::vector<uint8_t> colors, uint8_t shadow = 0) {
        zaviv::KivFrame f;
        f.width = w;
        f.height = 1;
        f.is_shadow = shadow;
        zaviv::KivPixelBlock b;
        // A run with no colours is given a count of 2 so that the shadow frame has two covered
        // pixels.
        b.color_count = static_cast<uint8_t>(colors.empty() ? 2 : colors.size());
        b.colors.assign(colors.begin(), colors.end());
        f.pixel_sets.emplace_back().blocks.push_back(b);
        d.frames.push_back(f);
    };
    std::vector<uint8_t> all(255);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i + 1);
    // Indices 3 and 7 both map to table entry 0 (red 3) and 9 maps to entry 1, which gives the
    // pixel indices {1, 0, 0} checked below.
    frame(3, {9, 3, 7});    // opaque, no clear pixel: 9 first in palette order? no: 3 before 9
    frame(4, {9});          // a clear pixel: transparent first
    frame(3, {}, 1);        // shadow
    // Indices 1 to 255 across 255 pixels: 3 and 7 merge, which leaves 254 distinct colours.
    frame(255, all);        // 255 colours less the duplicate of 3, no clear pixel
    // At width 256 the single run leaves the last pixel uncovered, so it is clear; 254 colours
    // plus the transparent entry make 255.
    frame(256, all);        // 254 distinct and clear: fits
    const std::vector<IndexedImage> images = zaviv::renderIndexed(d.frames, d.palette.get());
    // The RGBA renderer is the reference: each index image, expanded with rgbaOf, must equal its
    // RGBA frame byte for byte.
    const std::vector<zaviv::KivFrameBufferObject> rgba = zaviv::renderFrames(d);
    ASSERT_EQ(images.size(), 5u);
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(zaviv::rgbaOf(images[i]), std::vector<uint8_t>(rgba[i].pixels.begin(), rgba[i].pixels.end())) << i;
    }
    const auto table = [](const IndexedImage& im) {
        std::vector<int> t;
        // A transparent entry is recorded as -1, and any other entry as its red value, which is
        // its palette index.
        for (const PalF::Color& c : im.table) t.push_back(c.a == 0 ? -1 : c.r);
        return t;
    };
    EXPECT_EQ(table(images[0]), (std::vector<int>{3, 9}));
    EXPECT_EQ(std::vector<uint8_t>(images[0].pixels.begin(), images[0].pixels.end()), (std::vector<uint8_t>{1, 0, 0}));
    EXPECT_EQ(table(images[1]), (std::vector<int>{-1, 9}));
    // The shadow frame's table holds transparent and one colour with red 0: the two covered pixels
    // are drawn in a colour whose red is 0.
    EXPECT_EQ(table(images[2]), (std::vector<int>{-1, 0}));
    EXPECT_EQ(images[3].table.size(), 254u);
    EXPECT_EQ(images[4].table.size(), 255u);
}

TEST(IndexRenderer, AFrameOf256ColoursAndClearPixelsKeepsItsRgbaImage) {
    zaviv::KivData d;
    std::vector<PalF::Color> palette;
    for (int i = 0; i < 256; ++i) palette.push_back({uint8_t(i), 0, 0, 255});
    d.palette->colors(palette);
    // Two runs of 128 cover 256 pixels, since a run's count cannot reach 256. At width 257 the
    // last pixel is clear, which needs a 257th entry.
    for (uint16_t width : {uint16_t{256}, uint16_t{257}}) {  // every colour; then a clear pixel too
        zaviv::KivFrame f;
        f.width = width;
        f.height = 1;
        zaviv::KivPixelSet& row = f.pixel_sets.emplace_back();
        for (int run = 0; run < 2; ++run) {
            zaviv::KivPixelBlock b;
            b.color_count = 128;
            for (int i = 0; i < 128; ++i) b.colors.push_back(static_cast<uint8_t>(run * 128 + i));
            row.blocks.push_back(b);
        }
        d.frames.push_back(f);
    }
    const std::vector<IndexedImage> images = zaviv::renderIndexed(d.frames, d.palette.get());
    EXPECT_TRUE(images[0].indexed());
    EXPECT_EQ(images[0].table.size(), 256u);
    // With 257 colours no table of 256 fits, so the image falls back to 4 bytes of RGBA per pixel.
    EXPECT_FALSE(images[1].indexed());
    EXPECT_EQ(images[1].pixels.size(), 257u * 4);

    // The PNG writer: indexed at 256 colours, RGBA at 257.
    const zaviv::Deflater deflater;
    // Byte 9 of the IHDR data is the PNG colour type: 3 is indexed, 6 is RGBA.
    const auto ihdr = [&](const IndexedImage& im) { return chunksOf(zaviv::pngFile(zaviv::compressImage(im, deflater)))[0].data; };
    EXPECT_EQ(ihdr(images[0])[9], 3);
    EXPECT_EQ(ihdr(images[1])[9], 6);
}

TEST(IndexRenderer, ReportsAsTheRgbaRendererDoes) {
    zaviv::KivData d;
    d.palette->colors({{1, 2, 3, 4}});
    zaviv::KivFrame f;
    f.width = 3;
    // One pixel set for two rows, and index 7 in a one-colour palette: the two renderers must each
    // report both problems, in the same words.
    f.height = 2;  // row 1 is missing
    zaviv::KivPixelBlock run;
    run.color_count = 3;
    run.colors = {0, 7, 0};
    f.pixel_sets.emplace_back().blocks.push_back(run);
    d.frames.push_back(f);
    zaviv::test::CapturedReports rgbaReports;
    const auto rgba = zaviv::renderFrames(d);
    const std::vector<std::string> expected = rgbaReports.get();
    zaviv::test::CapturedReports indexReports;
    const auto images = zaviv::renderIndexed(d.frames, d.palette.get());
    EXPECT_EQ(indexReports.get(), expected);
    EXPECT_EQ(expected.size(), 2u);
    EXPECT_EQ(zaviv::rgbaOf(images[0]), std::vector<uint8_t>(rgba[0].pixels.begin(), rgba[0].pixels.end()));
    // A frame of 65535 x 65535 pixels would need about 4.3 GB even at one byte per pixel; the
    // index renderer must refuse it with std::bad_alloc.
    d.frames[0].width = 65535;
    d.frames[0].height = 65535;
    EXPECT_THROW(zaviv::renderIndexed(d.frames, d.palette.get()), std::bad_alloc);
}

TEST(Png, ChunksAndTheSmallestBitDepth) {
    struct Case {
        size_t colors;
        uint8_t depth;
    };
    const zaviv::Deflater deflater;
    // The bit depth is the smallest of 1, 2, 4 and 8 that can hold the colour count: 2 colours
    // need 1 bit, 3 to 4 need 2, 5 to 16 need 4, and 17 need 8.
    for (const Case& c : {Case{2, 1}, Case{3, 2}, Case{4, 2}, Case{5, 4}, Case{16, 4}, Case{17, 8}}) {
        std::vector<PalF::Color> table;
        for (size_t i = 0; i < c.colors; ++i) table.push_back({uint8_t(i), 0, 0, 255});
        table[0] = kClear;
        // Pixel i takes index i mod colours, so every entry is used and none can be dropped from
        // the table.
        std::vector<uint8_t> indices(c.colors * 3);
        for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i % c.colors);
        const std::vector<Chunk> chunks =
            chunksOf(zaviv::pngFile(zaviv::compressImage(indexed(int32_t(c.colors), 3, table, indices), deflater)));
        EXPECT_EQ(typesOf(chunks), (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
        // Byte 8 of the IHDR data is the bit depth.
        EXPECT_EQ(chunks[0].data[8], c.depth) << c.colors;
        EXPECT_EQ(chunks[1].data.size(), 3 * c.colors);
        EXPECT_EQ(chunks[2].data, std::vector<uint8_t>{0});  // up to the last colour not opaque
    }
    // All opaque: no tRNS.
    const auto opaque = chunksOf(zaviv::pngFile(zaviv::compressImage(indexed(1, 1, {kRed}, {0}), deflater)));
    EXPECT_EQ(typesOf(opaque), (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
    EXPECT_THROW_MSG(zaviv::compressImage(indexed(0, 3, {kRed}, {}), deflater), std::invalid_argument,
                     "a PNG image cannot be 0 x 3 pixels");
}

TEST(Apng, FramesAreRectanglesOnTheCanvasInSequence) {
    const zaviv::Deflater deflater;
    // Canvas from (-2, -1), 4 x 3. Frame 0 does not cover it; frame 1 is empty.
    const std::vector<IndexedImage> frames = {
        indexed(2, 1, {kRed}, {0, 0}, -1, 0),
        indexed(0, 0, {}, {}, 5, 5),
        indexed(4, 3, {kHalf, kRed}, std::vector<uint8_t>(12, 1), -2, -1),
    };
    // The canvas starts at (-2, -1) and is 4 x 3 pixels, so its right edge is at x = 2.
    const zaviv::Canvas canvas{-2, -1, 4, 3};
    const zaviv::AnimationPng animation = zaviv::compressAnimation(frames, canvas, deflater);
    // The first frame is stored over the whole canvas, as its rectangle below shows (4 x 3 at 0,
    // 0).
    EXPECT_TRUE(animation.firstOnCanvas);
    const std::vector<Chunk> chunks = chunksOf(zaviv::apngFile(animation, {67, 125, 10}));
    EXPECT_EQ(typesOf(chunks), (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "acTL", "fcTL", "IDAT", "fcTL", "fdAT",
                                                         "fcTL", "fdAT", "IEND"}));
    EXPECT_EQ(be32(&chunks[0].data[0]), 4u);
    EXPECT_EQ(be32(&chunks[0].data[4]), 3u);
    // A PLTE entry is 3 bytes, so 9 bytes means three entries in a table shared by every frame.
    EXPECT_EQ(chunks[1].data.size(), 9u);  // transparent, red, half blue: one table for all
    // acTL begins with the number of frames.
    EXPECT_EQ(be32(&chunks[3].data[0]), 3u);
    struct Rect {
        uint32_t sequence, width, height, x, y, delay;
    };
    std::vector<Rect> rects;
    std::vector<uint32_t> sequence;
    for (const Chunk& c : chunks) {
        if (c.type == "fcTL") {
            const uint8_t* p = c.data.data();
            // An fcTL holds the sequence number, width, height, x and y, four bytes each, then the
            // delay as a 2-byte numerator and a 2-byte denominator, then the dispose and blend
            // bytes.
            rects.push_back({be32(p), be32(p + 4), be32(p + 8), be32(p + 12), be32(p + 16), uint32_t{p[20]} << 8 | p[21]});
            // A denominator of 1000 means the numerator is the delay in milliseconds.
            EXPECT_EQ(p[22] << 8 | p[23], 1000);
            EXPECT_EQ(p[24], 1);  // dispose to background
            EXPECT_EQ(p[25], 0);  // blend source
            sequence.push_back(be32(p));
        }
        if (c.type == "fdAT") sequence.push_back(be32(c.data.data()));
    }
    // fcTL and fdAT chunks share one count, while IDAT carries none: fcTL 0, IDAT, fcTL 1, fdAT 2,
    // fcTL 3, fdAT 4.
    EXPECT_EQ(sequence, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ((std::vector<uint32_t>{rects[0].width, rects[0].height, rects[0].x, rects[0].y, rects[0].delay}),
              (std::vector<uint32_t>{4, 3, 0, 0, 67}));
    // The empty frame is written as 1 x 1 at the canvas origin rather than as zero pixels.
    EXPECT_EQ((std::vector<uint32_t>{rects[1].width, rects[1].height, rects[1].x, rects[1].y, rects[1].delay}),
              (std::vector<uint32_t>{1, 1, 0, 0, 125}));
    // Offsets are measured from the canvas origin, so the image at (-2, -1) lands at (0, 0).
    EXPECT_EQ((std::vector<uint32_t>{rects[2].width, rects[2].height, rects[2].x, rects[2].y, rects[2].delay}),
              (std::vector<uint32_t>{4, 3, 0, 0, 10}));
    // The frame's own file is frame 1's rectangle, from the same data.
    EXPECT_EQ(typesOf(chunksOf(zaviv::pngFile(animation.frames[2]))),
              (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
    // An image 2 wide starting at x = 3 reaches x = 5, beyond the canvas's right edge at 2.
    EXPECT_THROW_MSG(zaviv::compressAnimation({indexed(2, 1, {kRed}, {0, 0}, 3, 0)}, canvas, deflater),
                     std::invalid_argument, "an image of 2 x 1 at (3, 0) lies outside the canvas");
    EXPECT_THROW_MSG(zaviv::apngFile(animation, {1, 2}), std::invalid_argument, "2 delays for 3 frames");
}

TEST(GifDelays, CarryTheRoundingSoTheTotalIsExact) {
    // Each delay is the rounded running total in hundredths minus the previous rounded total. For
    // 67 ms three times, the totals 6.7, 13.4 and 20.1 round to 7, 13 and 20, which gives 7, 6, 7.
    // A total of 0.5 rounds up, as the row of 1 ms delays shows.
    const std::vector<std::pair<std::vector<uint32_t>, std::vector<uint16_t>>> cases = {
        {{67, 67, 67}, {7, 6, 7}},
        {{125, 125, 125, 125}, {13, 12, 13, 12}},
        {{10, 10}, {1, 1}},
        {{1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 1, 0}},
        {{5, 4, 6}, {1, 0, 1}},
        {{60000}, {6000}},
        {{}, {}},
    };
    for (const auto& [ms, hundredths] : cases) EXPECT_EQ(zaviv::gifDelays(ms), hundredths);
}

namespace {

// An in-memory GIF file for giflib; at is how far it has been read.
struct GifRead {
    std::vector<uint8_t> bytes;
    size_t at = 0;
};

// giflib calls this input function for each read; it copies at most the bytes that are left and
// returns the count, which is fewer than asked near the end.
int readFrom(GifFileType* gif, GifByteType* out, int size) {
    auto* in = static_cast<GifRead*>(gif->UserData);
    const size_t n = std::min<size_t>(static_cast<size_t>(size), in->bytes.size() - in->at);
    std::memcpy(out, in->bytes.data() + in->at, n);
    in->at += n;
    return static_cast<int>(n);
}

}  // namespace

TEST(Gif, EachFrameHasItsRectangleAndALocalTableOfItsColours) {
    std::vector<PalF::Color> many = {kClear};
    for (int i = 0; i < 255; ++i) many.push_back({uint8_t(i), 9, 9, 255});
    std::vector<uint8_t> manyIndices(256);
    for (size_t i = 0; i < 256; ++i) manyIndices[i] = static_cast<uint8_t>(i);
    std::vector<PalF::Color> tooMany = many;
    // Entry 0 becomes white, which pixel 256 uses a second time. That makes 256 visible colours,
    // while each local table below also keeps index 0 as transparent.
    tooMany[0] = {255, 255, 255, 255};  // 256 visible colours; white used twice, 0x09 once
    std::vector<uint8_t> tooManyIndices = manyIndices;
    tooManyIndices.push_back(0);
    const std::vector<IndexedImage> frames = {
        indexed(1, 1, {kRed}, {0}, 1, 0),                     // on the canvas, which it does not cover
        indexed(2, 1, {kHalf, kRed}, {0, 1}, 0, 1),           // partial alpha shown opaque
        indexed(256, 1, many, manyIndices, 0, 2),             // 255 colours and clear: exact
        indexed(257, 1, tooMany, tooManyIndices, 0, 3),       // one colour too many
        indexed(0, 0, {}, {}, 0, 0),                          // empty
    };
    GifRead in{zaviv::gifFile(frames, zaviv::Canvas{0, 0, 257, 4}, {67, 67, 67, 67, 67})};
    int error = 0;
    GifFileType* gif = DGifOpen(&in, readFrom, &error);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    // There is no global colour table; each frame carries its own.
    EXPECT_EQ(gif->SColorMap, nullptr);
    ASSERT_EQ(gif->ImageCount, 5);
    struct Seen {
        int left, top, width, height, colors, delay, transparent;
    };
    std::vector<std::vector<int>> seen;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& s = gif->SavedImages[i];
        GraphicsControlBlock gcb;
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &gcb), GIF_OK);
        EXPECT_EQ(gcb.DisposalMode, DISPOSE_BACKGROUND);
        seen.push_back({s.ImageDesc.Left, s.ImageDesc.Top, s.ImageDesc.Width, s.ImageDesc.Height,
                        s.ImageDesc.ColorMap->ColorCount, gcb.DelayTime, gcb.TransparentColor});
    }
    // Table sizes are powers of two: clear plus red is 2, and clear, blue and red make 3, rounded
    // to 4. Five delays of 67 ms give cumulative totals that round to 7, 13, 20, 27 and 34, hence
    // 7, 6, 7, 7, 7.
    EXPECT_EQ(seen, (std::vector<std::vector<int>>{{0, 0, 257, 4, 2, 7, 0},
                                                   {0, 1, 2, 1, 4, 6, 0},
                                                   {0, 2, 256, 1, 256, 7, 0},
                                                   {0, 3, 257, 1, 256, 7, 0},
                                                   {0, 0, 1, 1, 2, 7, 0}}));
    // Frame 0: clear around the red pixel at (1, 0).
    const SavedImage& first = gif->SavedImages[0];
    // Pixel 0 of the frame, now over the whole canvas, is the clear entry 0, and pixel 1 is the
    // red pixel placed at (1, 0).
    EXPECT_EQ(first.RasterBits[0], 0);
    EXPECT_EQ(first.ImageDesc.ColorMap->Colors[first.RasterBits[1]].Red, 255);
    // Frame 1: the half-transparent blue is opaque blue.
    const SavedImage& second = gif->SavedImages[1];
    const GifColorType blue = second.ImageDesc.ColorMap->Colors[second.RasterBits[0]];
    EXPECT_EQ((std::vector<int>{blue.Red, blue.Green, blue.Blue}), (std::vector<int>{0, 0, 255}));
    // Frame 2: every colour exact.
    const SavedImage& exact = gif->SavedImages[2];
    // x starts at 1 because pixel 0 is the clear entry; pixel x holds the colour whose red is x -
    // 1.
    for (int x = 1; x < 256; ++x) EXPECT_EQ(exact.ImageDesc.ColorMap->Colors[exact.RasterBits[x]].Red, x - 1);
    // Frame 3: of the colours used least (once), the last, (254, 9, 9) at x = 255, is shown
    // as its nearest kept; the others stay exact.
    const SavedImage& reduced = gif->SavedImages[3];
    const GifColorType least = reduced.ImageDesc.ColorMap->Colors[reduced.RasterBits[255]];
    EXPECT_EQ((std::vector<int>{least.Red, least.Green, least.Blue}), (std::vector<int>{253, 9, 9}));
    for (int x = 1; x < 255; ++x) EXPECT_EQ(reduced.ImageDesc.ColorMap->Colors[reduced.RasterBits[x]].Red, x - 1);
    // White is used twice, so it is kept rather than merged.
    EXPECT_EQ(reduced.ImageDesc.ColorMap->Colors[reduced.RasterBits[0]].Red, 255);
    // Frees giflib's decoded file; the bytes themselves belong to in.
    DGifCloseFile(gif, &error);

    // GIF stores canvas dimensions in 16 bits, so a width of 70000 cannot be written.
    EXPECT_THROW_MSG(zaviv::gifFile(frames, zaviv::Canvas{0, 0, 70000, 4}, {1, 1, 1, 1, 1}), std::invalid_argument,
                     "a GIF canvas is 1 to 65535 pixels wide and high, not 70000 x 4");
}
