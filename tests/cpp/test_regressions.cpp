// Inputs that the fuzz targets once failed on, replayed through the same checks, and
// the behaviour that each fix gave, stated on its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "expect.h"
#include "harness.h"

namespace fs = std::filesystem;
using zaviv::KivData;
using zaviv::KivF;
namespace fuzz = zaviv::fuzz;

namespace {

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzRegressions, EverySavedInputPassesEveryTarget) {
    const fs::path dir = fs::path(__FILE__).parent_path() / "../../fuzz/regressions";
    size_t replayed = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().filename().string());
        const std::vector<uint8_t> bytes = readFile(entry.path());
        const fuzz::Paths& p = fuzz::paths();
        KivF withPalette;
        if (fuzz::loadBytes(withPalette, bytes.data(), bytes.size(), p.animation, p.palette)) {
            EXPECT_EQ(fuzz::imageMismatch(withPalette), "");
            EXPECT_EQ(fuzz::indexMismatch(withPalette), "");
        }
        KivF searched;
        if (fuzz::loadBytes(searched, bytes.data(), bytes.size(), p.animation, "", true)) {
            EXPECT_EQ(fuzz::imageMismatch(searched), "");
        }
        EXPECT_EQ(fuzz::roundTripDifference(bytes.data(), bytes.size()), "");
        ++replayed;
    }
    EXPECT_GT(replayed, 0u);
}

// A speed whose bytes spell "FATZ" is written behind the magic header, flag clear, so
// that it reads back as the speed; other speeds without a background get no header.
TEST(EncodeMagicHeader, IsWrittenWhenTheSpeedWouldSpellIt) {
    struct Case {
        uint32_t speed;
        bool background;
        std::vector<uint8_t> head;
    };
    const Case cases[] = {
        {0x5A544146, false, {'F', 'A', 'T', 'Z', 0, 0, 0, 0, 0, 'F', 'A', 'T', 'Z'}},
        {0x5A544146, true, {'F', 'A', 'T', 'Z', 0, 0, 0, 0, 1, 'F', 'A', 'T', 'Z'}},
        {0x5A544147, false, {'G', 'A', 'T', 'Z'}},
        {0, false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        KivData d;
        d.info.speed = c.speed;
        d.has_background = c.background;
        d.info.frame_count = c.background ? 1 : 0;
        d.frames.resize(d.info.frame_count);
        const std::vector<uint8_t> bytes = zaviv::encode(d, "");
        ASSERT_GE(bytes.size(), c.head.size());
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(c.head.size())), c.head)
            << "speed " << c.speed;
    }
}

// Sizes that the loader and the renderer compute from file fields exceed 32 bits for
// these files; computed in size_t they would wrap on a 32-bit build (scripts/test-m32).
struct SizeCase {
    const char* name;
    std::vector<uint8_t> file;
    std::string error;  // empty: the load finishes
};

std::vector<uint8_t> le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::vector<uint8_t> kMagicWithBackground = {'F', 'A', 'T', 'Z', 0, 0, 0, 0, 1};
// frame_size 0, height word 0x7FFF, width 65535, offsets 0, unk 0 and 1; no rows follow.
const std::vector<uint8_t> kWidestTallFrame = {0, 0, 0, 0, 0xFF, 0x7F, 0xFF, 0xFF, 0, 0, 0, 0, 0, 1};

std::string tooManyFrames(const std::string& count) {
    return "frame_count " + count + " is more than the file holds: at least " + count +
           " frames would lie past its end, and at most 65536 may";
}

TEST(SizesFromFileFields, AreComputedWithoutWrapping) {
    const SizeCase cases[] = {
        {"count 0xFFFFFFFF", cat({le32(0), le32(0), le32(0xFFFFFFFF)}), tooManyFrames("4294967295")},
        {"count 0xFFFFFFFF and background", cat({kMagicWithBackground, le32(0), le32(0), le32(0xFFFFFFFF)}),
         tooManyFrames("4294967296")},
        {"65535 x 32767 frame", cat({le32(0), le32(0), le32(1), kWidestTallFrame}),
         "frame images need 8589541380 bytes, more than the limit of 268435456"},
        {"reference length 0xFFFFFFFF", cat({le32(0), le32(0xFFFFFFFF), {'a', 'b', 0, 7, 0, 0, 0}}), ""},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        KivF k;
        std::istringstream in(std::string(c.file.begin(), c.file.end()), std::ios::binary);
        if (c.error.empty())
            EXPECT_NO_THROW(k.loadFrom(in, "", 0, fuzz::paths().palette));
        else
            EXPECT_THROW_MSG(k.loadFrom(in, "", 0, fuzz::paths().palette), std::exception, c.error);
    }
    // The reference takes only the bytes there are, and the frame count with them.
    KivF k;
    const std::vector<uint8_t> file = cases[3].file;
    ASSERT_TRUE(fuzz::loadBytes(k, file.data(), file.size(), "", fuzz::paths().palette));
    EXPECT_EQ(k.data()->palette->locationSize(), 0xFFFFFFFFu);
    EXPECT_EQ(k.data()->info.frame_count, 0u);
}

}  // namespace
