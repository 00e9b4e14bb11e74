#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "builder/Builder.h"
#include "builder/ColorMap.h"
#include "codec/Decode.h"
#include "codec/Encode.h"
#include "expect.h"
#include "render/KivFrameBuffer.h"

using namespace zaviv;

namespace {

// Four opaque colours and a transparent one at index 4.
const std::vector<PalF::Color> kPalette = {{10, 0, 0, 255}, {0, 20, 0, 255}, {0, 0, 30, 255}, {9, 9, 9, 128},
                                           {0, 0, 0, 0}};

// An image of one row per string: '.' is a gap, a digit d the palette colour d.
struct Picture {
    std::vector<uint8_t> rgba;
    SourceImage image;
    Picture(const std::vector<std::string>& rows, bool shadow = false) {
        const size_t width = rows.empty() ? 0 : rows[0].size();
        for (const std::string& row : rows)
            for (char c : row) {
                const PalF::Color k = c == '.' ? PalF::Color{0, 0, 0, 0} : kPalette[static_cast<size_t>(c - '0')];
                rgba.insert(rgba.end(), {k.r, k.g, k.b, k.a});
            }
        image = SourceImage{width, rows.size(), -3, 7, shadow, rgba.data()};
    }
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

KivData build(const std::vector<SourceImage>& frames, const SourceImage* background = nullptr,
              BuildOptions options = {}, const std::vector<PalF::Color>& palette = kPalette) {
    BuildReport report;
    return buildAnimation(frames, background, palette, options, report);
}

// Each run as offset/count, a row as its runs.
std::vector<std::pair<int, int>> runsOf(const KivPixelSet& row) {
    std::vector<std::pair<int, int>> out;
    for (const KivPixelBlock& b : row.blocks) out.emplace_back(b.offset, b.color_count);
    return out;
}

// Encodes, decodes and renders data; the images must show every visible source pixel
// with its colour and every gap as transparent.
void expectRoundTrip(KivData& data, const std::vector<const Picture*>& sources) {
    const std::vector<uint8_t> bytes = encode(data, "p.pal", checkWritable(data));
    DecodedAnimation back = decode(bytes.data(), bytes.size());
    ASSERT_EQ(back.frames.size(), sources.size());
    PalF palette;
    palette.colors(kPalette);
    const std::vector<KivFrameBufferObject> images = renderFrames(back.frames, &palette);
    for (size_t f = 0; f < sources.size(); ++f) {
        SCOPED_TRACE(f);
        const Picture& p = *sources[f];
        EXPECT_EQ(back.frames[f].frame_size, data.frames[f].frame_size);
        std::vector<uint8_t> expected = p.rgba;
        for (size_t i = 0; i < expected.size(); i += 4)
            if (p.image.shadow && expected[i + 3] != 0) {
                const uint8_t black[4] = {0, 0, 0, 255};
                std::copy(black, black + 4, expected.begin() + static_cast<std::ptrdiff_t>(i));
            }
        EXPECT_EQ(std::vector<uint8_t>(images[f].pixels.begin(), images[f].pixels.end()), expected);
        EXPECT_EQ(images[f].offset_x, -3);
    }
}

}  // namespace

TEST(Builder, RowsBecomeRunsWithinTheFormatsLimits) {
    struct Case {
        const char* name;
        std::string row;
        std::vector<std::pair<int, int>> runs;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"gaps only", "....", {}},
        {"one run", ".01.", {{1, 2}}},
        {"two runs", "0..12", {{0, 1}, {2, 2}}},
        {"gap of 255", repeat('.', 255) + "0", {{255, 1}}},
        {"gap of 256", repeat('.', 256) + "0", {{255, 0}, {1, 1}}},
        {"gap of 510", repeat('.', 510) + "0", {{255, 0}, {255, 1}}},
        {"run of 255", repeat('1', 255), {{0, 255}}},
        {"run of 256", repeat('1', 256), {{0, 255}, {0, 1}}},
        {"run of 600 after a gap", "." + repeat('2', 600), {{1, 255}, {0, 255}, {0, 90}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture p({c.row});
        KivData d = build({p.image});
        ASSERT_EQ(d.frames[0].pixel_sets.size(), 1u);
        EXPECT_EQ(runsOf(d.frames[0].pixel_sets[0]), c.runs);
        EXPECT_EQ(d.frames[0].pixel_sets[0].block_count, c.runs.size());
        expectRoundTrip(d, {&p});
    }
}

TEST(Builder, RowOfTooManyRunsBridgesItsNarrowestGapsWithTheTransparentColor) {
    // 300 single pixels: 200 one-pixel gaps, 99 two-pixel gaps; bridging the narrow
    // ones first brings the row to 255 runs or fewer.
    std::string row;
    for (int i = 0; i < 300; ++i) row += std::string(i % 3 == 2 ? ".." : ".") + "1";
    Picture p({row});
    KivData d = build({p.image});
    const KivPixelSet& set = d.frames[0].pixel_sets[0];
    EXPECT_LE(set.blocks.size(), 255u);
    EXPECT_EQ(set.block_count, set.blocks.size());
    expectRoundTrip(d, {&p});

    // Without a transparent colour, or in a shadow frame, the row cannot be written.
    const std::vector<PalF::Color> opaque(kPalette.begin(), kPalette.begin() + 4);
    EXPECT_THROW_MSG(build({p.image}, nullptr, {}, opaque), std::invalid_argument,
                     "frame 0, row 0: the row needs 300 runs; a row holds at most 255 (the palette has "
                     "no transparent colour to bridge its gaps with)");
    Picture shadow({row}, true);
    EXPECT_THROW_MSG(build({shadow.image}), std::invalid_argument,
                     "frame 0, row 0: the row needs 300 runs; a row holds at most 255 (gaps of a shadow "
                     "frame cannot be bridged)");
}

TEST(Builder, ShadowFramesBackgroundAndFrameSizes) {
    Picture a({"01.", ".23"});
    Picture s({"11.", "..1"}, true);
    Picture bg({"3210"});
    KivData d = build({a.image, s.image}, &bg.image, BuildOptions{77, false});
    EXPECT_EQ(d.info.speed, 77u);
    EXPECT_EQ(d.info.frame_count, 3u);
    EXPECT_TRUE(d.has_background);
    EXPECT_TRUE(d.frames[1].is_shadow);
    EXPECT_TRUE(d.frames[1].pixel_sets[0].blocks[0].colors.empty());
    // 14-byte header, a count per row, 2 bytes per run, an index per ordinary pixel.
    EXPECT_EQ(d.frames[0].frame_size, 14u + 2 + 2 * 2 + 4);
    EXPECT_EQ(d.frames[1].frame_size, 14u + 2 + 2 * 2);
    expectRoundTrip(d, {&a, &s, &bg});
}

TEST(Builder, ColorsMapExactlyOrToTheNearestEntry) {
    // (12, 0, 0, 255) is nearest to entry 0; (5, 10, 0, 255) is as near to 0 as to 1:
    // the lower index wins.
    std::vector<uint8_t> rgba = {12, 0, 0, 255, 5, 10, 0, 255, 0, 0, 30, 255};
    SourceImage image{3, 1, 0, 0, false, rgba.data()};
    BuildReport report;
    KivData d = buildAnimation({image}, nullptr, kPalette, {}, report);
    EXPECT_EQ(d.frames[0].pixel_sets[0].blocks[0].colors, (ArenaVector<uint8_t>{0, 0, 2}));
    EXPECT_EQ(report.approximated, 2u);
    EXPECT_EQ(report.max_distance, 5u * 5 + 10 * 10);
    EXPECT_THROW_MSG(buildAnimation({image}, nullptr, kPalette, BuildOptions{0, true}, report), std::invalid_argument,
                     "frame 0, x 0, y 0: colour (12, 0, 0, 255) is not in the palette");
}

// 2^18 distinct colours, more than 16 bits of any hash can tell apart: each finds its
// nearest entry, the first time and from the table. (With a hash of 16 bits, the table
// turned into long probe chains and this took minutes.)
TEST(ColorMap, ManyDistinctColorsFindTheirNearestEntry) {
    const std::vector<PalF::Color> palette = {{0, 0, 0, 255}, {255, 255, 255, 255}, {200, 40, 40, 128}};
    ColorMap map(palette);
    auto nearest = [&](const uint8_t* p) {
        uint32_t best = UINT32_MAX;
        uint8_t index = 0;
        for (size_t i = 0; i < palette.size(); ++i) {
            const PalF::Color& c = palette[i];
            const int d[4] = {p[0] - c.r, p[1] - c.g, p[2] - c.b, p[3] - c.a};
            const uint32_t distance = static_cast<uint32_t>(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3]);
            if (distance < best) best = distance, index = static_cast<uint8_t>(i);
        }
        return ColorMap::Match{index, best};
    };
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t i = 0; i < (1u << 18); ++i) {
            // Neighbouring colours: red and green step through every value, blue and
            // alpha take the remaining bits.
            const uint8_t p[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8 & 0x3F),
                                  static_cast<uint8_t>(i >> 14 << 4), static_cast<uint8_t>(255 - (i >> 16))};
            const ColorMap::Match got = map.find(packRGBA(p)), want = nearest(p);
            if (got.index != want.index || got.distance != want.distance) {
                FAIL() << "colour " << i << " (pass " << pass << "): index " << int{got.index} << ", distance "
                       << got.distance << "; expected " << int{want.index} << ", " << want.distance;
            }
        }
}

TEST(Builder, RefusesWhatTheFormatCannotHold) {
    std::vector<uint8_t> one_pixel(4);
    const auto image = [](uint64_t w, uint64_t h, bool shadow = false, int64_t x = 0) {
        static std::vector<uint8_t> pixels(uint64_t{300} * 300 * 4);
        return SourceImage{w, h, x, 0, shadow, pixels.data()};
    };
    EXPECT_THROW_MSG(build({image(65536, 1)}), std::invalid_argument,
                     "frame 0: 65536 x 1 pixels; a frame holds at most 65535 x 65535");
    EXPECT_THROW_MSG(build({image(1, 1, false, 32768)}), std::invalid_argument,
                     "frame 0: offset 32768 is outside -32768..32767");
    EXPECT_THROW_MSG(build({image(1, 256, true)}), std::invalid_argument,
                     "frame 0: a shadow frame of 256 rows; a shadow frame holds at most 255");
    EXPECT_THROW_MSG(build({image(1, 1, true), image(1, 300)}), std::invalid_argument,
                     "frame 1: 300 rows after the shadow frame 0; a frame after a shadow frame holds at most 255");
    EXPECT_THROW_MSG(build({image(1, 40000)}), std::invalid_argument,
                     "frame 0: 40000 rows; a frame holds at most 32767");
    EXPECT_THROW_MSG(build({}), std::invalid_argument, "an animation needs at least one frame");
    EXPECT_THROW_MSG(build({image(1, 1)}, nullptr, {}, {}), std::invalid_argument, "the palette has no colours");
    // Checked before anything is built: 9000 x 9000 x 4 bytes of images is over the budget.
    EXPECT_THROW_MSG(build({SourceImage{9000, 9000, 0, 0, false, one_pixel.data()}}), std::bad_alloc,
                     "frame images need 324000000 bytes, more than the limit of 268435456");
}
