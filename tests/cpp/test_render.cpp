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

// The run after empty runs that move x to column x.
std::vector<zaviv::KivPixelBlock> at(uint32_t x, zaviv::KivPixelBlock run) {
    std::vector<zaviv::KivPixelBlock> blocks;
    for (; x > 255; x -= 255) blocks.push_back(block(255, 0, {}));
    run.offset = static_cast<uint8_t>(x);
    blocks.push_back(run);
    return blocks;
}

// A row of width transparent pixels with letters from column x on.
std::string row(uint32_t width, uint32_t x = 0, const std::string& letters = "") {
    std::string r(width, '.');
    return r.replace(x, letters.size(), letters);
}

// A narrow frame and a wide one, whose rows the renderer clears differently.
class Rendering : public ::testing::TestWithParam<uint16_t> {};

TEST_P(Rendering, EveryPixelThatNoRunPaintsIsTransparent) {
    const uint16_t w = GetParam();
    // The images take memory that fully painted images of the same sizes have just let
    // go, so that a pixel left unwritten shows what was there before.
    KivData d = withFrames({{w, 10}, {w, 2}});
    d.palette->colors({{1, 2, 3, 4}, {5, 6, 7, 8}});
    KivData dirt = d;
    for (KivFrame& f : dirt.frames)
        for (zaviv::KivPixelSet& r : f.pixel_sets) {
            auto all = at(0, block(0, 255, std::vector<uint8_t>(255, 1)));
            for (uint32_t x = 255; x < w; x += 255) all.push_back(block(0, 255, std::vector<uint8_t>(255, 1)));
            r.blocks.assign(all.begin(), all.end());
        }
    ASSERT_EQ(rowsOf(zaviv::renderFrames(dirt)[0])[0], std::string(w, 'b'));

    const std::vector<std::vector<zaviv::KivPixelBlock>> rows = {
        {block(1, 2, {0, 1})},                           // gaps before and after a run
        {block(0, 1, {0}), block(2, 1, {1})},            // a gap between runs
        at(w - 2u, block(0, 4, {0, 0, 0, 0})),           // clipped at the width
        at(w + 1u, block(0, 1, {0})),                    // starting past the width
        {block(2, 0, {}), block(0, 1, {1})},             // an empty run's offset counts
        {block(1, 3, {}), block(0, 1, {0})},             // a run without colours moves nothing
        {block(0, 13, {0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0})},  // eight, four and one pixels a step
        {},                                              // no runs
        {block(0, 3, {1, 7, 0}), block(0, 1, {1})},      // an index outside the palette
    };
    d.frames[0].pixel_sets.clear();
    for (auto& blocks : rows) d.frames[0].pixel_sets.emplace_back().blocks.assign(blocks.begin(), blocks.end());
    // The tenth row has no pixel set.
    d.frames[1].is_shadow = 1;
    d.frames[1].pixel_sets[0].blocks = {block(1, 2, {}), block(1, 9, {})};

    zaviv::test::CapturedReports reports;
    const std::vector<zaviv::KivFrameBufferObject> images = zaviv::renderFrames(d);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(rowsOf(images[0]), (std::vector<std::string>{row(w, 1, "ab"), row(w, 0, "a..b"), row(w, w - 2u, "aa"),
                                                            row(w), row(w, 2, "b"), row(w, 1, "a"),
                                                            row(w, 0, std::string("abbabaabbabba").substr(0, w)), row(w),
                                                            row(w, 0, "b.ab"), row(w)}));
    EXPECT_EQ(rowsOf(images[1]), (std::vector<std::string>{row(w, 1, "kk.kk" + std::string(w > 6 ? 7 : 0, 'k')),
                                                            row(w)}));
    EXPECT_EQ(reports.get(), (std::vector<std::string>{"ERROR: Out-of-bounds color index! (7)",
                                                        "ERROR: Row 9 exceeds KivPixelSet count!"}));
}

INSTANTIATE_TEST_SUITE_P(Widths, Rendering, ::testing::Values(6, 300));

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

    // A frame without columns still reports each of its rows that has no pixel set.
    KivData empty = withFrames({{0, 2}});
    empty.frames[0].pixel_sets.clear();
    zaviv::test::CapturedReports rows;
    const std::vector<zaviv::KivFrameBufferObject> nothing = zaviv::renderFrames(empty);
    EXPECT_EQ(rows.get(), (std::vector<std::string>{"ERROR: Row 0 exceeds KivPixelSet count!",
                                                     "ERROR: Row 1 exceeds KivPixelSet count!"}));
    ASSERT_EQ(nothing.size(), 1u);
    EXPECT_TRUE(nothing[0].pixels.empty());

    d.palette->colors({});
    zaviv::test::CapturedReports none;
    EXPECT_TRUE(zaviv::renderFrames(d).empty());
    EXPECT_EQ(none.get(), std::vector<std::string>{"ERROR: No palette data available!"});
}
