// Builds an animation from small random images and a random palette, writes it, reads
// it back and renders it: every visible pixel must come back as the palette colour that
// the builder chose for it (its own colour when the palette holds it), every gap as
// transparent, every frame at its offsets.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "builder/Builder.h"
#include "builder/ColorMap.h"
#include "codec/Decode.h"
#include "codec/Encode.h"
#include "io/ByteReader.h"
#include "render/KivFrameBuffer.h"
#include "report/Report.h"

using namespace zaviv;

namespace {

void fail(const char* what, size_t frame) {
    std::fprintf(stderr, "built, written and read back, frame %zu differs: %s\n", frame, what);
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    report::setSink(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    // The palette: 1 to 16 colours, few enough that inputs often reuse them exactly.
    std::vector<PalF::Color> palette(in.u8() % 16 + 1);
    for (PalF::Color& c : palette) c = PalF::Color{in.u8(), in.u8(), in.u8(), in.u8()};
    // Up to 4 frames of up to 40 x 6 pixels, each pixel from one byte: a gap, a palette
    // colour, or a colour near one.
    const size_t count = in.u8() % 4 + 1;
    std::vector<std::vector<uint8_t>> pixels(count);
    std::vector<SourceImage> frames;
    for (size_t f = 0; f < count; ++f) {
        const uint64_t width = in.u8() % 41, height = in.u8() % 7;
        const bool shadow = (in.u8() & 1) != 0;
        for (uint64_t i = 0; i < width * height; ++i) {
            const uint8_t b = in.u8();
            const PalF::Color& c = palette[b % palette.size()];
            const uint8_t nudge = (b & 0x80) ? 3 : 0;
            if (b % 5 == 0)
                pixels[f].insert(pixels[f].end(), {0, 0, 0, 0});
            else
                pixels[f].insert(pixels[f].end(), {static_cast<uint8_t>(c.r + nudge), c.g, c.b,
                                                   static_cast<uint8_t>(c.a == 0 ? 1 : c.a)});
        }
        frames.push_back(SourceImage{width, height, static_cast<int8_t>(in.u8()), static_cast<int8_t>(in.u8()),
                                     shadow, pixels[f].data()});
    }
    BuildReport report;
    KivData built;
    try {
        built = buildAnimation(frames, nullptr, palette, BuildOptions{in.u32(), false}, report);
    } catch (const std::invalid_argument&) {
        return 0;  // a shadow frame after which a frame has more rows than it may: promised
    }
    const std::vector<uint8_t> bytes = encode(built, "p.pal", checkWritable(built));
    const DecodedAnimation back = decode(bytes.data(), bytes.size());
    if (back.frames.size() != count) fail("number of frames", 0);
    PalF colors;
    colors.colors(palette);
    const std::vector<KivFrameBufferObject> images = renderFrames(back.frames, &colors);
    ColorMap map(palette);
    for (size_t f = 0; f < count; ++f) {
        const KivFrameBufferObject& image = images[f];
        if (uint64_t(image.width) != frames[f].width || uint64_t(image.height) != frames[f].height) fail("size", f);
        if (image.offset_x != frames[f].x_offset || image.offset_y != frames[f].y_offset) fail("offsets", f);
        if (back.frames[f].frame_size != built.frames[f].frame_size) fail("frame_size", f);
        for (size_t i = 0; i < pixels[f].size(); i += 4) {
            const uint8_t* src = &pixels[f][i];
            const uint8_t* out = image.pixels.data() + i;
            uint8_t want[4] = {0, 0, 0, 0};
            if (src[3] != 0 && frames[f].shadow) {
                want[3] = 255;
            } else if (src[3] != 0) {
                const PalF::Color& c = palette[map.find(packRGBA(src)).index];
                want[0] = c.r, want[1] = c.g, want[2] = c.b, want[3] = c.a;
            }
            for (int k = 0; k < 4; ++k)
                if (out[k] != want[k]) fail("pixel", f);
        }
    }
    return 0;
}
