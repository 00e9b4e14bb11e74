#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "render/KivFrameBuffer.h"

using zaviv::KivData;
using zaviv::KivFrame;
using zaviv::KivFrameBuffer;

TEST(SetRGBA, WritesLowBytesAtPositionAndLeavesTheRest) {
    std::vector<uint8_t> buf(12, 0xEE);
    KivFrameBuffer::setRGBA(buf, 4, 1, 255, 256, -1);
    EXPECT_EQ(buf, (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xEE, 1, 255, 0, 255, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(ImageBytes, IsComputedIn64Bits) {
    EXPECT_EQ(KivFrameBuffer::imageBytes(65535, 65535), uint64_t{65535} * 65535 * 4);
    EXPECT_EQ(KivFrameBuffer::imageBytes(0, 65535), 0u);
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

TEST(CreateBuffer, AppendsOnEveryCall) {
    KivData d = withFrames({{2, 1}});
    KivFrameBuffer fb(d);
    EXPECT_EQ(fb.createBuffer(), 1);
    EXPECT_EQ(fb.getBuffer().size(), 2u);
}
