/*
 * Checks three pieces: ByteReader reading past its end, report Collectors taking reported lines,
 * and PalF reading, writing and taking colours. ByteReader cases ask for six bytes, then one more,
 * and check both the values and the count of bytes that were not there. The Collector test nests
 * two collectors and reports from a second thread to see where each line lands. The PalF tests
 * share a fixture that writes raw bytes to a temporary file, has PalF load or save it, and reads
 * the bytes back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "expect.h"
#include "io/ByteReader.h"
#include "palette/PalF.h"

using zaviv::ByteReader;
using zaviv::Error;
using zaviv::PalF;

// Fields cut by the end keep the bytes that exist and read zero for the rest.
struct ReaderCase {
    std::vector<uint8_t> bytes;
    // Expected from the first four bytes, little-endian, with missing high bytes as zero.
    uint32_t u32;
    // Expected from bytes five and six, read after the u32.
    uint16_t then_u16;
    uint64_t missing;  // of the six bytes asked for
};

// Names each parameter in test output by its byte count instead of dumping the struct.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.bytes.size() << " bytes"; }

class ByteReaderPastEnd : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ByteReaderPastEnd, MissingBytesReadAsZero) {
    const ReaderCase& c = GetParam();
    ByteReader r(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(r.u32(), c.u32);
    EXPECT_EQ(r.u16(), c.then_u16);
    // No case has more than six bytes, so after u32 and u16 nothing is left in any of them.
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(r.missing(), c.missing);
    // A read with nothing left gives zero and adds one to the missing count.
    EXPECT_EQ(r.u8(), 0);
    EXPECT_EQ(r.missing(), c.missing + 1);
}

// For {1, 2, 3}, u32 gives 0x030201 with one byte short, and the u16 lacks both of its bytes: 1 +
// 2 = 3 missing.
INSTANTIATE_TEST_SUITE_P(Table, ByteReaderPastEnd,
                         ::testing::Values(ReaderCase{{}, 0, 0, 6}, ReaderCase{{0xFF}, 0xFF, 0, 5},
                                           ReaderCase{{0x01, 0x02, 0x03}, 0x030201, 0, 3},
                                           ReaderCase{{0xFF, 0xFF, 0xFF, 0xFF, 0x34}, 0xFFFFFFFF, 0x34, 1},
                                           ReaderCase{{1, 0, 0, 0, 0xFF, 0xFF}, 1, 65535, 0}));

TEST(ByteReader, SpanGivesOnlyTheBytesThatExist) {
    const uint8_t bytes[] = {'a', 'b', 'c'};
    ByteReader r(bytes, sizeof bytes);
    size_t have = 99;
    // Asks for 2^32 - 1 bytes; the pointer is to the three that exist, and the rest count as
    // missing.
    const uint8_t* p = r.span(0xFFFFFFFFu, &have);
    EXPECT_EQ(have, 3u);
    EXPECT_EQ(p, bytes);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(r.missing(), uint64_t{0xFFFFFFFF} - 3);
    // Span and skip past the end each add their whole length to missing: 5 and then 2.
    r.span(5, &have);
    EXPECT_EQ(have, 0u);
    r.skip(2);
    EXPECT_EQ(r.missing(), uint64_t{0xFFFFFFFF} - 3 + 5 + 2);
}

TEST(ReportCollector, TakesItsThreadsLinesInnermostFirstAndLeavesOtherThreadsToTheSink) {
    zaviv::test::CapturedReports sink;
    std::vector<std::string> outer_lines, inner_lines;
    {
        zaviv::report::Collector outer;
        // Taken by outer, the only collector on this thread so far.
        zaviv::report::error({Error::kCannotOpenPalette, {"a"}});
        {
            zaviv::report::Collector inner;
            zaviv::report::error(Error::kNoPaletteData);
            // A line from another thread passes both collectors and reaches the sink.
            std::thread([] { zaviv::report::error({Error::kCannotOpenPalette, {"other thread"}}); }).join();
            inner_lines = inner.take();
        }
        // With inner gone, lines of this thread go to outer again.
        zaviv::report::error({Error::kCannotOpenPalette, {"b"}});
        outer_lines = outer.take();
    }
    // With both collectors gone, this line reaches the sink.
    zaviv::report::error({Error::kCannotOpenPalette, {"after"}});
    EXPECT_EQ(outer_lines, (std::vector<std::string>{"ERROR: Could not open palette file: a",
                                                     "ERROR: Could not open palette file: b"}));
    EXPECT_EQ(inner_lines, std::vector<std::string>{"ERROR: No palette data available!"});
    EXPECT_EQ(sink.get(), (std::vector<std::string>{"ERROR: Could not open palette file: other thread",
                                                    "ERROR: Could not open palette file: after"}));
}

class PalFFile : public ::testing::Test {
protected:
    // One file per process: CTest runs the tests of several builds side by side.
    std::string path = ::testing::TempDir() + "zaviv_palf_test_" + std::to_string(::getpid()) + ".pal";
    // Removes the file, so no test sees bytes that another one wrote.
    ~PalFFile() override { std::remove(path.c_str()); }
    void write(const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> read() {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(PalFFile, RecordsCutByTheEndReadAsZeroAndArePadded) {
    // Count 3, little-endian: record 0 is whole, record 1 has only r and g, and record 2 is
    // absent.
    write({3, 0, 0, 0, 10, 20, 30, 40, 50, 60});  // three records announced, one and a half present
    PalF p;
    EXPECT_FALSE(p.load(path));
    const std::vector<PalF::Color> c = p.colors();
    ASSERT_EQ(c.size(), 256u);
    EXPECT_EQ((std::vector<int>{c[0].r, c[0].g, c[0].b, c[0].a}), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ((std::vector<int>{c[1].r, c[1].g, c[1].b, c[1].a}), (std::vector<int>{50, 60, 0, 0}));
    EXPECT_EQ((std::vector<int>{c[2].r, c[2].g, c[2].b, c[2].a}), (std::vector<int>{0, 0, 0, 0}));
    // Entries past the announced count are opaque black, up to 256 in all.
    EXPECT_EQ((std::vector<int>{c[3].r, c[3].g, c[3].b, c[3].a}), (std::vector<int>{0, 0, 0, 255}));
}

TEST_F(PalFFile, SaveWritesCountModelAndRecordsInRgbaOrder) {
    PalF p;
    // Only the low 16 bits, 0x2345, reach the file.
    p.colorModel(0x12345);
    p.colors({{1, 2, 3, 4}, {5, 6, 7, 8}});
    p.save(path);
    // Count and model are each written as 16-bit little-endian words, followed by r, g, b, a per
    // colour.
    EXPECT_EQ(read(), (std::vector<uint8_t>{2, 0, 0x45, 0x23, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(PalFFile, LoadDoesNotTouchLocationOrModel) {
    // Count 1, model 1, then one record.
    write({1, 0, 1, 0, 10, 20, 30, 40});
    PalF p;
    p.location("x/y.pal");
    p.locationSize(9);
    p.colorModel(1);
    EXPECT_FALSE(p.load(path));
    EXPECT_EQ(p.location(), "x/y.pal");
    EXPECT_EQ(p.locationSize(), 9u);
    EXPECT_EQ(p.colorModel(), 1);
    // The model read from the file sets this record's order, although colorModel() still reports
    // the value set earlier.
    EXPECT_EQ(p.getColor(0).r, 30);  // model 1: records are b, g, r, a
}

// Given colours follow the count rule of a file: 1 to 256 are taken and padded with
// opaque black; none or more are refused, reported, and leave the entries alone.
TEST(PalFLoadColors, TakesOneTo256ColoursAsALoadTakesRecords) {
    const PalF::Color red{255, 0, 0, 255};
    // The edges 1 and 256 and one value past each.
    for (const size_t count : {size_t{0}, size_t{1}, size_t{256}, size_t{257}}) {
        SCOPED_TRACE(count);
        zaviv::test::CapturedReports reports;
        PalF palette;
        // The one red colour is what a refused call must leave.
        palette.colors({red});
        const bool valid = count >= 1 && count <= 256;
        EXPECT_EQ(palette.loadColors(std::vector<PalF::Color>(count, PalF::Color{1, 2, 3, 4})).cause,
                  valid ? Error::kNone : Error::kInvalidColorCount);
        const std::vector<PalF::Color> colors = palette.colors();
        ASSERT_EQ(colors.size(), valid ? PalF::kLoadedColors : 1u);
        if (valid) {
            EXPECT_EQ(colors[count - 1].a, 4);
            // For count 1 the last entry is padding, alpha 255; for 256 every entry is a given
            // colour.
            EXPECT_EQ(colors.back().a, count == 256 ? 4 : 255);
        }
        EXPECT_EQ(reports.get(), valid ? std::vector<std::string>{}
                                       : std::vector<std::string>{"ERROR: Invalid color count: " +
                                                                  std::to_string(count)});
    }
}
