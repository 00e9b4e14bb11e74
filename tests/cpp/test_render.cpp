#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "expect.h"
#include "render/KivFrameBuffer.h"

using zaviv::KivData;
using zaviv::KivFrame;
using zaviv::KivFrameBuffer;
using zaviv::imageBytes;

TEST(SetRGBA, WritesLowBytesAtPositionAndLeavesTheRest) {
    std::vector<uint8_t> buf(12, 0xEE);
    KivFrameBuffer::setRGBA(buf, 4, 1, 255, 256, -1);
    EXPECT_EQ(buf, (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xEE, 1, 255, 0, 255, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(ImageBytes, IsComputedIn64Bits) {
    EXPECT_EQ(imageBytes(65535, 65535), uint64_t{65535} * 65535 * 4);
    EXPECT_EQ(imageBytes(0, 65535), 0u);
}

KivData withFrames(std::vector<std::pair<uint16_t, uint16_t>> sizes) {
    KivData d;
    d.palette->colors({{1, 2, 3, 4}});
    for (auto [w, h] : sizes) {
        KivFrame f;
        f.width = w;
        f.height = h;
        f.pixel_sets.resize(h);
        d.frames.push_back(f);
    }
    return d;
}

TEST(Budget, AllImagesOfOneRenderingCount) {
    // 8192 x 8192 x 4 is exactly the limit; one more row anywhere is refused.
    EXPECT_NO_THROW(KivFrameBuffer(withFrames({{8192, 4096}, {8192, 4096}})));
    EXPECT_THROW(KivFrameBuffer(withFrames({{8192, 4096}, {8192, 4097}})), std::bad_alloc);
}

TEST(Budget, IsNotCheckedWithoutPalette) {
    KivData d = withFrames({{65535, 65535}});
    d.palette->colors({});
    KivFrameBuffer fb(d);
    EXPECT_TRUE(fb.getBuffer().empty());
}

TEST(KivFrameBuffer, KeepsTheImagesOfTheDataAsItWasAtConstruction) {
    auto d = std::make_unique<KivData>(withFrames({{2, 1}}));
    KivFrameBuffer fb(*d);
    d.reset();  // the renderer holds nothing of the data
    ASSERT_EQ(fb.getBuffer().size(), 1u);
    const zaviv::SharedBytes& pixels = fb.getBuffer()[0].pixels;
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.end()), std::vector<uint8_t>(8, 0));
}

TEST(SharedBytes, CopiesShareTheBytesAndOutliveTheOriginal) {
    auto original = std::make_unique<zaviv::SharedBytes>(
        zaviv::SharedBytes::written(3, [](uint8_t* b) { b[0] = 7, b[1] = 8, b[2] = 9; }));
    const zaviv::SharedBytes copy = *original;
    EXPECT_EQ(copy.data(), original->data());
    original.reset();
    EXPECT_EQ(std::vector<uint8_t>(copy.begin(), copy.end()), (std::vector<uint8_t>{7, 8, 9}));
    EXPECT_EQ(copy[2], 9);
}

TEST(SharedBytes, EqualityComparesTheBytes) {
    const auto bytes = [](std::vector<uint8_t> v) {
        return zaviv::SharedBytes::written(v.size(), [&](uint8_t* b) { std::copy(v.begin(), v.end(), b); });
    };
    EXPECT_EQ(bytes({1, 2}), bytes({1, 2}));
    EXPECT_NE(bytes({1, 2}), bytes({1, 3}));
    EXPECT_NE(bytes({1, 2}), bytes({1}));
    EXPECT_EQ(bytes({}), zaviv::SharedBytes());
    EXPECT_TRUE(zaviv::SharedBytes().empty());
}

// Rows as letters: '.' transparent, 'a' and 'b' the palette's two colours, 'k' shadow.
std::vector<std::string> rowsOf(const zaviv::KivFrameBufferObject& image) {
    const std::map<std::vector<uint8_t>, char> names{
        {{0, 0, 0, 0}, '.'}, {{1, 2, 3, 4}, 'a'}, {{5, 6, 7, 8}, 'b'}, {{0, 0, 0, 255}, 'k'}};
    std::vector<std::string> rows(static_cast<size_t>(image.height));
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        const std::vector<uint8_t> px(image.pixels.begin() + i, image.pixels.begin() + i + 4);
        const auto found = names.find(px);
        rows[i / 4 / static_cast<size_t>(image.width)] += found == names.end() ? '?' : found->second;
    }
    return rows;
}

zaviv::KivPixelBlock block(uint8_t offset, uint8_t color_count, std::vector<uint8_t> colors) {
    zaviv::KivPixelBlock b;
    b.offset = offset;
    b.color_count = color_count;
    b.colors.assign(colors.begin(), colors.end());
    return b;
}

TEST(Rendering, EveryPixelThatNoRunPaintsIsTransparent) {
    // The images take memory that fully painted images of the same sizes have just let
    // go, so that a pixel left unwritten shows what was there before.
    KivData d = withFrames({{6, 9}, {6, 2}});
    d.palette->colors({{1, 2, 3, 4}, {5, 6, 7, 8}});
    KivData dirt = d;
    for (KivFrame& f : dirt.frames)
        for (zaviv::KivPixelSet& row : f.pixel_sets) row.blocks = {block(0, 6, {1, 1, 1, 1, 1, 1})};
    ASSERT_EQ(rowsOf(zaviv::renderFrames(dirt)[0])[0], "bbbbbb");

    std::vector<std::vector<zaviv::KivPixelBlock>> rows = {
        {block(1, 2, {0, 1})},                  // gaps before and after a run
        {block(0, 1, {0}), block(2, 1, {1})},   // a gap between runs
        {block(4, 4, {0, 0, 0, 0})},            // clipped at the width
        {block(7, 1, {0})},                     // starting past the width
        {block(2, 0, {}), block(0, 1, {1})},    // an empty run's offset counts
        {block(1, 3, {}), block(0, 1, {0})},    // a run without colours moves nothing
        {block(0, 6, {0, 1, 0, 1, 0, 1})},      // the whole row
        {},                                     // no runs
    };
    d.frames[0].pixel_sets.clear();
    for (auto& blocks : rows) d.frames[0].pixel_sets.emplace_back().blocks.assign(blocks.begin(), blocks.end());
    // The ninth row has no pixel set.
    d.frames[1].is_shadow = 1;
    d.frames[1].pixel_sets[0].blocks = {block(1, 2, {}), block(1, 9, {})};

    zaviv::test::CapturedReports reports;
    const std::vector<zaviv::KivFrameBufferObject> images = zaviv::renderFrames(d);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(rowsOf(images[0]), (std::vector<std::string>{".ab...", "a..b..", "....aa", "......", "..b...",
                                                            ".a....", "ababab", "......", "......"}));
    EXPECT_EQ(rowsOf(images[1]), (std::vector<std::string>{".kk.kk", "......"}));
    EXPECT_EQ(reports.get(), std::vector<std::string>{"ERROR: Row 8 exceeds KivPixelSet count!"});
}

TEST(Reports, NameEachProblemAndRenderingGoesOn) {
    KivData d = withFrames({{3, 2}});
    d.frames[0].pixel_sets.resize(1);  // row 1 is missing
    zaviv::KivPixelBlock run;
    run.color_count = 3;
    run.colors = {0, 7, 0};  // the palette has one colour
    d.frames[0].pixel_sets[0].blocks.push_back(run);
    zaviv::test::CapturedReports reports;
    const std::vector<zaviv::KivFrameBufferObject> images = zaviv::renderFrames(d);
    EXPECT_EQ(reports.get(), (std::vector<std::string>{"ERROR: Out-of-bounds color index! (7)",
                                                        "ERROR: Row 1 exceeds KivPixelSet count!"}));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(images[0].pixels.begin(), images[0].pixels.begin() + 4),
              (std::vector<uint8_t>{1, 2, 3, 4}));

    d.palette->colors({});
    zaviv::test::CapturedReports none;
    EXPECT_TRUE(zaviv::renderFrames(d).empty());
    EXPECT_EQ(none.get(), std::vector<std::string>{"ERROR: No palette data available!"});
}
