#include <gtest/gtest.h>

#include <cstdint>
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
    EXPECT_EQ(fb.getBuffer()[0].pixels, std::vector<uint8_t>(8, 0));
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
