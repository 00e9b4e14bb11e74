// The one vocabulary of failure: its table, how a failure is thrown, and a cause carried
// as it is from the step of a load that failed to the caller.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "anim/KivF.h"
#include "codec/Decode.h"
#include "expect.h"
#include "harness.h"
#include "report/Error.h"

using zaviv::Error;
using zaviv::Failure;

namespace {

Error causeAt(int i) { return static_cast<Error>(i); }

}  // namespace

TEST(ErrorTable, EveryCauseHasItsOwnNameAndATextOfItsOwn) {
    std::set<std::string> names, texts;
    for (int i = 0; i < zaviv::kErrorCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(names.insert(zaviv::name(causeAt(i))).second);
        EXPECT_TRUE(texts.insert(zaviv::text(causeAt(i))).second);
        EXPECT_EQ(std::string(zaviv::text(causeAt(i))).empty(), causeAt(i) == Error::kNone);
    }
    EXPECT_EQ(std::string(zaviv::name(Error::kNoFrames)), "NO_FRAMES");
    EXPECT_EQ(zaviv::kind(Error::kNone), zaviv::Kind::kReturned);
}

// The words that the module's users read, in "ERROR: " lines and exceptions: they stay
// as they have always been.
TEST(ErrorTable, TheModulesMessagesAreUnchanged) {
    const struct {
        Failure failure;
        const char* message;
    } cases[] = {
        {{Error::kColorIndexOutOfBounds, {"-1"}}, "Color index out of bounds: -1"},
        {Error::kColorIndexOutOfBounds, "Color index out of bounds"},
        {{Error::kCannotOpenPalette, {"a/b.pal"}}, "Could not open palette file: a/b.pal"},
        {{Error::kCannotOpenPalette, {""}}, "Could not open palette file: "},
        {{Error::kInvalidColorCount, {"0"}}, "Invalid color count: 0"},
        {{Error::kCannotOpenPaletteForWriting, {"p"}}, "Could not open palette file for writing: p"},
        {{Error::kCannotWritePalette, {"p"}}, "Could not write palette file: p"},
        {{Error::kCannotOpenAnimationForWriting, {"a"}}, "Could not open animation file for writing: a"},
        {{Error::kCannotWriteAnimation, {"a"}}, "Could not write animation file: a"},
        {{Error::kDamagedFrameCount, {"70000", "69999", "65536"}},
         "frame_count 70000 is more than the file holds: at least 69999 frames would lie past its end, and at "
         "most 65536 may"},
        {{Error::kPaletteIsAnimation, {"x.kiv"}}, "palette_path names the animation file itself: x.kiv"},
        {Error::kEmbeddedNull, "embedded null byte"},
        {Error::kNoPaletteData, "No palette data available!"},
        {{Error::kRowExceedsPixelSets, {"3"}}, "Row 3 exceeds KivPixelSet count!"},
        {{Error::kColorIndexOutOfPalette, {"200"}}, "Out-of-bounds color index! (200)"},
        {{Error::kBufferOverflowPrevented, {"64"}}, "Buffer overflow prevented at position 64"},
        {{Error::kImageBudget, {"300", "256"}}, "frame images need 300 bytes, more than the limit of 256"},
        {{Error::kFileSystem, {"filesystem error: status: Permission denied [a]"}},
         "filesystem error: status: Permission denied [a]"},
        // Values that the text has no place for follow it; none for a place leave it empty.
        {{Error::kNoPaletteData, {"a", "b"}}, "No palette data available!: a, b"},
        {Error::kRowExceedsPixelSets, "Row  exceeds KivPixelSet count!"},
        {Error::kNone, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(zaviv::message(c.failure), c.message);
}

// Each kind is thrown as the standard exception that callers (and pybind11) know, and
// carries the failure itself.
TEST(ErrorRaise, ThrowsTheStandardTypeOfItsKindCarryingTheFailure) {
    using Is = bool (*)(const std::exception&);
    const struct {
        Failure failure;
        Is is;
    } cases[] = {
        {{Error::kDamagedFrameCount, {"1", "2", "3"}},
         [](const std::exception& e) { return dynamic_cast<const std::invalid_argument*>(&e) != nullptr; }},
        {Error::kColorIndexOutOfBounds,
         [](const std::exception& e) { return dynamic_cast<const std::out_of_range*>(&e) != nullptr; }},
        {{Error::kImageBudget, {"9", "8"}},
         [](const std::exception& e) { return dynamic_cast<const std::bad_alloc*>(&e) != nullptr; }},
        {{Error::kFileSystem, {"query failed"}},
         [](const std::exception& e) { return dynamic_cast<const std::runtime_error*>(&e) != nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(zaviv::name(c.failure.cause));
        try {
            zaviv::raise(c.failure);
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.is(e));
            EXPECT_EQ(e.what(), zaviv::message(c.failure));
            const auto* failed = dynamic_cast<const zaviv::Failed*>(&e);
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ(failed->failure().cause, c.failure.cause);
            EXPECT_EQ(failed->failure().values, c.failure.values);
        }
    }
}

namespace {

// An animation file without the magic header: speed, the reference and its size, the
// stored frame count, then `frames` frames of 1 x 1 pixels whose one row has no runs.
std::string animation(uint32_t count, const std::string& reference, uint32_t frames) {
    std::string out;
    const auto u32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    u32(100);
    u32(static_cast<uint32_t>(reference.size() + 1));
    out += reference;
    out += '\0';
    u32(count);
    for (uint32_t f = 0; f < frames; ++f) {
        u32(15);
        out += std::string("\x01\x00\x01\x00\x00\x00\x00\x00\x00\x01", 10);  // height, width, offsets, unk
        out += '\0';  // no runs in the row
    }
    return out;
}

}  // namespace

// A frame count that the file cannot back: the decoder returns the cause with the
// numbers of its message, and KivF's load raises that same failure.
TEST(ErrorThroughALoad, ADamagedFrameCountIsReturnedByTheDecoderAndRaisedByTheLoad) {
    const std::string bytes = animation(0xFFFFFFFF, "p.pal", 0);
    zaviv::DecodedAnimation decoded;
    const Failure failure =
        zaviv::decodeInto(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), decoded);
    EXPECT_EQ(failure.cause, Error::kDamagedFrameCount);
    EXPECT_EQ(failure.values, (std::vector<std::string>{"4294967295", "4294967295", "65536"}));
    EXPECT_EQ(decoded.reference(), "p.pal");  // the fields in front of the frames are there

    zaviv::KivF k;
    std::istringstream in(bytes, std::ios::binary);
    try {
        k.loadFrom(in, zaviv::fuzz::paths().animation, 0, zaviv::fuzz::paths().palette);
        ADD_FAILURE() << "nothing thrown";
    } catch (const zaviv::Failed& e) {
        EXPECT_EQ(e.failure().cause, failure.cause);
        EXPECT_EQ(e.failure().values, failure.values);
    }
    EXPECT_TRUE(k.data()->frames.empty());
}

// Why a load rendered nothing, as the step that failed gave it, and the lines that the
// module's users see for it.
TEST(ErrorThroughALoad, ThePalettesStepGivesTheCauseAndTheFramesOutrankIt) {
    const std::string& palette = zaviv::fuzz::paths().palette;
    const struct {
        uint32_t frames;
        std::string reference;
        std::string io_pal;
        Error cause;
        std::vector<std::string> lines;
    } cases[] = {
        {1, "", palette, Error::kNone, {}},
        {0, "", palette, Error::kNoFrames, {}},
        {1, "/absolute.pal", "", Error::kAbsoluteReference,
         {"ERROR: Could not open palette file: /absolute.pal", "ERROR: No palette data available!"}},
        {1, "nowhere-zaviv.pal", "", Error::kReferenceNotFound,
         {"ERROR: Could not open palette file: ", "ERROR: No palette data available!"}},
        {1, "", zaviv::fuzz::paths().missing, Error::kCannotOpenPalette,
         {"ERROR: Could not open palette file: " + zaviv::fuzz::paths().missing,
          "ERROR: No palette data available!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(zaviv::name(c.cause));
        zaviv::test::CapturedReports reports;
        zaviv::KivF k;
        const std::string bytes = animation(c.frames, c.reference, c.frames);
        std::istringstream in(bytes, std::ios::binary);
        const bool rendered = k.loadFrom(in, zaviv::fuzz::paths().animation, 0, c.io_pal) != nullptr;
        EXPECT_EQ(k.failure().cause, c.cause);
        EXPECT_EQ(rendered, c.cause == Error::kNone);
        if (c.cause == Error::kAbsoluteReference || c.cause == Error::kReferenceNotFound) {
            EXPECT_EQ(k.failure().values, std::vector<std::string>{c.reference});
        }
        EXPECT_EQ(reports.get(), c.lines);
    }
}
