// Inputs that the fuzz targets once failed on, replayed through the same checks, and
// the behaviour that each fix gave, stated on its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/harness.h"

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
        if (fuzz::loadBytes(withPalette, bytes.data(), bytes.size(), p.animation, p.palette))
            EXPECT_EQ(fuzz::imageMismatch(withPalette), "");
        KivF searched;
        if (fuzz::loadBytes(searched, bytes.data(), bytes.size(), p.animation, "", true))
            EXPECT_EQ(fuzz::imageMismatch(searched), "");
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
        const std::vector<uint8_t> bytes = KivF::encode(d, "");
        ASSERT_GE(bytes.size(), c.head.size());
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(c.head.size())), c.head)
            << "speed " << c.speed;
    }
}

}  // namespace
