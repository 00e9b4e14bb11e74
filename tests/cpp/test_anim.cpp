/*
 * Tests for the animation file object and its writer checks. hasMagic is run on string and file
 * streams, and must leave each stream readable from its start. resolvePalPath is run against a
 * small directory tree built fresh for each test under the temporary directory. Other tests cover
 * what destruction and a refused load leave in the shared data, and checkWritable's byte count and
 * row limits. The ResolvePalPath fixture restores the working directory, because several of its
 * tests change it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "anim/KivF.h"
#include "codec/Encode.h"
#include "expect.h"

namespace fs = std::filesystem;
using zaviv::KivF;

// The bytes given to hasMagic and the answer expected for them.
struct MagicCase {
    std::string bytes;
    bool magic;
};

// Prints the size rather than the bytes, since one case holds NUL bytes.
void PrintTo(const MagicCase& c, std::ostream* os) { *os << c.bytes.size() << " bytes"; }

class HasMagic : public ::testing::TestWithParam<MagicCase> {};

// in.good() after a short input such as "F" means hasMagic must clear the end-of-file state it
// meets as well as seek back to 0; the final read proves no byte was consumed.
TEST_P(HasMagic, AnswersAndRewindsToTheStart) {
    std::istringstream in(GetParam().bytes);
    EXPECT_EQ(KivF::hasMagic(in), GetParam().magic);
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.tellg(), 0);
    std::string all{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(all, GetParam().bytes);
}

// Only "FATZ" at offset 0, uppercase, matches; trailing bytes after it do not matter.
INSTANTIATE_TEST_SUITE_P(Table, HasMagic,
                         ::testing::Values(MagicCase{"", false}, MagicCase{"F", false}, MagicCase{"FAT", false},
                                           MagicCase{"FATZ", true}, MagicCase{std::string("FATZ\0\0\0\0\1", 9), true},
                                           MagicCase{"fatz", false}, MagicCase{"XFATZ", false},
                                           MagicCase{"FATY", false}));

// On a file stream, too, the next get() must return the first byte, 'F'.
TEST(HasMagicOnFile, WorksOnAFileStream) {
    const std::string path = ::testing::TempDir() + "zaviv_magic_test";
    // The temporary ofstream is closed at the end of this statement, so the bytes are on disk
    // before the ifstream opens.
    std::ofstream(path, std::ios::binary) << "FATZ!";
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(KivF::hasMagic(in));
    EXPECT_EQ(in.get(), 'F');
}

// A tree: root/p/anims/walk, root/p/pal/a.pal, root/pal/a.pal, and a few oddities.
class ResolvePalPath : public ::testing::Test {
protected:
    // The process id keeps concurrent runs apart, and remove_all clears any leftover tree. root is
    // made canonical only after the tree exists, so expected paths compare equal to the resolved
    // ones even if the temporary directory lies behind a link.
    void SetUp() override {
        root = fs::path(::testing::TempDir()) / ("zaviv_resolve_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "p/anims");
        fs::create_directories(root / "p/pal");
        fs::create_directories(root / "pal");
        touch(root / "p/anims/walk");
        touch(root / "p/pal/a.pal");
        touch(root / "pal/a.pal");
        root = fs::canonical(root);
    }
    // The working directory is restored before the tree is removed, because some tests change into
    // it.
    void TearDown() override {
        fs::current_path(saved_cwd);
        fs::remove_all(root);
    }
    static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

    fs::path root;
    // Captured when the fixture is constructed, before any test body changes directory.
    fs::path saved_cwd = fs::current_path();
    KivF k;
};

TEST_F(ResolvePalPath, NearestExistingAncestorWins) {
    EXPECT_EQ(k.resolvePalPath(root / "p/anims/walk", "pal/a.pal"), root / "p/pal/a.pal");
    fs::remove(root / "p/pal/a.pal");
    EXPECT_EQ(k.resolvePalPath(root / "p/anims/walk", "pal/a.pal"), root / "pal/a.pal");
}

TEST_F(ResolvePalPath, OwnDirectoryComesFirst) {
    fs::create_directories(root / "p/anims/pal");
    touch(root / "p/anims/pal/a.pal");
    EXPECT_EQ(k.resolvePalPath(root / "p/anims/walk", "pal/a.pal"), root / "p/anims/pal/a.pal");
}

// Only the directories written in the start path are tried: "anims/walk" gives just anims, never
// the current directory. "p/anims/walk" reaches p, and the result comes back absolute.
TEST_F(ResolvePalPath, RelativeStartTriesOnlyTheDirectoriesItNames) {
    fs::current_path(root / "p");
    EXPECT_EQ(k.resolvePalPath("anims/walk", "pal/a.pal"), fs::path());  // p/pal is above "anims"
    fs::current_path(root);
    EXPECT_EQ(k.resolvePalPath("p/anims/walk", "pal/a.pal"), root / "p/pal/a.pal");
    EXPECT_TRUE(k.resolvePalPath("p/anims/walk", "pal/a.pal").is_absolute());
}

// With no directory part there is no ancestor to try.
TEST_F(ResolvePalPath, BareFileNameTriesNothing) {
    fs::current_path(root);
    EXPECT_EQ(k.resolvePalPath("walk", "pal/a.pal"), fs::path());
}

TEST_F(ResolvePalPath, AbsoluteReferenceIsTriedAsIs) {
    EXPECT_EQ(k.resolvePalPath(root / "p/anims/walk", root / "pal/a.pal"), root / "pal/a.pal");
    EXPECT_EQ(k.resolvePalPath(root / "p/anims/walk", root / "nowhere.pal"), fs::path());
}

// An empty reference resolves to the animation's directory itself.
TEST_F(ResolvePalPath, EmptyReferenceGivesTheAnimationsDirectory) {
    EXPECT_EQ(k.resolvePalPath(root / "p/anims/walk", ""), root / "p/anims");
}

// Existence is all that is checked, so a directory named like a palette is returned.
TEST_F(ResolvePalPath, AnyExistingFileTypeIsReturned) {
    fs::create_directories(root / "p/anims/dir.pal");
    EXPECT_EQ(k.resolvePalPath(root / "p/anims/walk", "dir.pal"), root / "p/anims/dir.pal");
}

// A backslash separates nothing here, so "pal\a.pal" names one file in p, found once it exists.
TEST_F(ResolvePalPath, BackslashesAreOrdinaryCharacters) {
    EXPECT_EQ(k.resolvePalPath(root / "p/anims/walk", "pal\\a.pal"), fs::path());
    touch(root / "p/pal\\a.pal");
    EXPECT_EQ(k.resolvePalPath(root / "p/anims/walk", "pal\\a.pal"), root / "p/pal\\a.pal");
}

// A link is followed to its target; a dangling link counts as missing.
TEST_F(ResolvePalPath, SymbolicLinkResolvesToItsTarget) {
    fs::create_symlink(root / "pal/a.pal", root / "p/anims/link.pal");
    EXPECT_EQ(k.resolvePalPath(root / "p/anims/walk", "link.pal"), root / "pal/a.pal");
    fs::create_symlink(root / "missing", root / "p/anims/dangling.pal");
    EXPECT_EQ(k.resolvePalPath(root / "p/anims/walk", "dangling.pal"), fs::path());
}

// Any status error other than "not found" becomes a runtime_error reading the system message, ":
// ", and the candidate path.
TEST_F(ResolvePalPath, StatusFailureOtherThanMissingIsThrown) {
    fs::create_symlink("loop", root / "p/anims/loop");  // a link to itself: ELOOP
    const fs::path candidate = root / "p/anims/loop/a.pal";
    const std::error_code loop = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    // In the system's words, the path once; not the library's text of the query.
    const std::string expected = loop.message() + ": " + candidate.string();
    EXPECT_THROW_MSG(k.resolvePalPath(root / "p/anims/walk", "loop/a.pal"), std::runtime_error, expected);
}

// A name the system rejects as too long is treated as missing rather than thrown.
TEST_F(ResolvePalPath, ANameTooLongForTheSystemIsFoundNowhere) {
    EXPECT_EQ(k.resolvePalPath(root / "p/anims/walk", "pal/" + std::string(5000, 'n') + ".pal"), fs::path());
}

// Destroying the KivF empties the frames but keeps info and palette, so another holder of the
// shared data keeps a usable object.
TEST(KivFLifetime, DestructionEmptiesFramesOfSharedData) {
    std::shared_ptr<zaviv::KivData> d;
    {
        KivF k;
        d = k.data();
        EXPECT_EQ(d, k.data());
        d->frames.resize(3);
        d->info.frame_count = 3;
    }
    EXPECT_TRUE(d->frames.empty());
    EXPECT_EQ(d->info.frame_count, 3u);
    ASSERT_NE(d->palette, nullptr);
}

// A directory is refused: load returns nullptr and the data keeps no frames.
TEST(KivFLoad, OnlyARegularFileIsRead) {
    // A directory, like a FIFO or a device, is no file to read: nothing changes.
    KivF k;
    EXPECT_EQ(k.load(::testing::TempDir()), nullptr);
    EXPECT_TRUE(k.data()->frames.empty());
}

// Only the first frame_count frames are counted, and each run counts color_count indices, not
// colors.size(). Frame 0: 14 + 2 + 2 × (2 + 3) = 26; shadow frame 1: 14 + 2 + 2 × 2 = 20; total
// 46.
TEST(CheckWritable, GivesTheBytesThatTheFramesTake) {
    zaviv::KivData d;
    d.frames.resize(3);
    d.info.frame_count = 2;  // the third frame is not written
    for (zaviv::KivFrame& f : d.frames) {
        f.height = 2;
        f.pixel_sets.resize(2);
        f.pixel_sets[0].block_count = 2;
        zaviv::KivPixelBlock run;
        run.color_count = 3;
        run.colors = {1, 2, 3, 4};  // one index more than written
        f.pixel_sets[0].blocks.push_back(run);
        f.pixel_sets[0].blocks.push_back(run);
    }
    d.frames[1].is_shadow = 1;  // its runs carry no indices
    // Frame 0: header, two block counts, two runs of 2 + 3 bytes; frame 1 without indices.
    const uint64_t expected = (14 + 2 + 2 * 5) + (14 + 2 + 2 * 2);
    EXPECT_EQ(zaviv::checkWritable(d), expected);
    // encode adds 14 header bytes to the counted 46, giving 60.
    EXPECT_EQ(zaviv::encode(d, "p").size(), 4 + 4 + 2 + 4 + expected);  // without the magic header
}

// Row counts that a height word cannot carry back: Python cannot make these (a file's
// height word never gives an ordinary frame more than 32767 rows), the core can.
TEST(CheckWritable, RefusesRowCountsThatWouldReadBackDifferently) {
    // An empty message means the row count must pass.
    struct Case {
        uint16_t rows;
        uint8_t shadow;
        const char* message;
    };
    const Case cases[] = {
        {32767, 0, ""},
        {32768, 0, "frame 0: 32768 rows; a frame holds at most 32767"},
        {65535, 0, "frame 0: 65535 rows; a frame holds at most 32767"},
        {255, 1, ""},
        {256, 1, "frame 0: a shadow frame of 256 rows; a shadow frame holds at most 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        zaviv::KivData d;
        d.frames.resize(1);
        d.info.frame_count = 1;
        d.frames[0].height = c.rows;
        d.frames[0].is_shadow = c.shadow;
        // One pixel set per row, so only the row count varies between cases.
        d.frames[0].pixel_sets.resize(c.rows);
        if (*c.message == '\0')
            EXPECT_NO_THROW(zaviv::checkWritable(d));
        else
            EXPECT_THROW_MSG(zaviv::checkWritable(d), std::invalid_argument, c.message);
    }
}
