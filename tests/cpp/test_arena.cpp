#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "model/Arena.h"
#include "anim/KivF.h"
#include "io/File.h"
#include "codec/Encode.h"

using zaviv::Arena;
using zaviv::ArenaAllocator;
using zaviv::ArenaVector;
using zaviv::KivF;

TEST(Arena, AllocationsAreAlignedAndDisjointAcrossBlocks) {
    Arena arena(4096);
    struct Piece {
        size_t bytes, align;
    };
    // Sizes around and far beyond the first block, so that blocks are added, some larger
    // than the doubling alone would make.
    const std::vector<Piece> pieces = {{1, 1}, {40, 8}, {3, 1}, {4095, 1}, {1, 8}, {4096, 16}, {70000, 8}, {0, 1}, {2, 2}};
    std::vector<std::pair<uintptr_t, size_t>> got;
    for (const Piece& piece : pieces) {
        auto* p = static_cast<uint8_t*>(arena.allocate(piece.bytes, piece.align));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % piece.align, 0u) << piece.bytes;
        for (size_t i = 0; i < piece.bytes; ++i) p[i] = 0xAB;  // every byte writable (ASan)
        got.emplace_back(reinterpret_cast<uintptr_t>(p), piece.bytes);
    }
    for (size_t i = 0; i < got.size(); ++i)
        for (size_t j = i + 1; j < got.size(); ++j)
            EXPECT_TRUE(got[i].first + got[i].second <= got[j].first || got[j].first + got[j].second <= got[i].first)
                << i << " and " << j << " overlap";
}

TEST(Arena, RefusesWhatNoBlockCouldHold) {
    Arena arena(4096);
    for (size_t bytes : {SIZE_MAX, SIZE_MAX / 2, SIZE_MAX / 4 + 1})
        EXPECT_THROW(arena.allocate(bytes, 1), std::bad_alloc) << bytes;
    EXPECT_NE(arena.allocate(1, 1), nullptr);
}

TEST(Arena, UnderAddressSanitizerOnlyWhatIsHandedOutIsAddressable) {
#ifdef ZAVIV_ARENA_POISONS
    Arena arena(4096);
    auto* a = static_cast<uint8_t*>(arena.allocate(3, 1));
    auto* b = static_cast<uint8_t*>(arena.allocate(1, 1));
    EXPECT_FALSE(__asan_address_is_poisoned(a + 2));
    EXPECT_TRUE(__asan_address_is_poisoned(a + 3));  // one past the end of a piece
    EXPECT_FALSE(__asan_address_is_poisoned(b));
    arena.retire(a, 3);
    EXPECT_TRUE(__asan_address_is_poisoned(a));  // let go
    EXPECT_FALSE(__asan_address_is_poisoned(b));
#else
    GTEST_SKIP() << "built without AddressSanitizer";
#endif
}

TEST(ArenaAllocator, OnlyAMoveCarriesArenaMemory) {
    Arena arena(4096);
    const ArenaAllocator<uint8_t> fromArena(&arena);
    ArenaVector<uint8_t> v({1, 2, 3}, fromArena);

    const ArenaVector<uint8_t> copy = v;
    EXPECT_EQ(copy.get_allocator().arena(), nullptr);
    EXPECT_EQ(copy, v);

    ArenaVector<uint8_t> assigned;
    assigned = std::move(v);  // keeps its own allocator and copies the elements
    EXPECT_EQ(assigned.get_allocator().arena(), nullptr);
    EXPECT_EQ(assigned, copy);

    ArenaVector<uint8_t> w({4, 5}, fromArena);
    const ArenaVector<uint8_t> moved = std::move(w);
    EXPECT_EQ(moved.get_allocator().arena(), &arena);
}

namespace {

// The file of one frame of one row holding one run of the given indices, as the writer
// writes it.
std::vector<uint8_t> animation(const std::vector<uint8_t>& indices) {
    zaviv::KivData d;
    zaviv::KivFrame& frame = d.frames.emplace_back();
    frame.height = 1;
    frame.width = static_cast<uint16_t>(indices.size());
    zaviv::KivPixelBlock run;
    run.color_count = static_cast<uint8_t>(indices.size());
    run.colors.assign(indices.begin(), indices.end());
    frame.pixel_sets.emplace_back().blocks.push_back(run);
    frame.pixel_sets[0].block_count = 1;
    d.info.frame_count = 1;
    return zaviv::encode(d, "");
}

}  // namespace

TEST(ArenaInLoad, EachLoadReplacesTheArenaThatItsRunsUse) {
    // One file per process: CTest runs the tests of several builds side by side.
    const std::string path = ::testing::TempDir() + "zaviv_arena_test_" + std::to_string(::getpid());
    KivF k;
    const std::shared_ptr<zaviv::KivData> d = k.data();
    std::weak_ptr<Arena> previous;
    for (const std::vector<uint8_t>& indices : {std::vector<uint8_t>{1, 2, 3}, std::vector<uint8_t>{9}}) {
        zaviv::OutputFile file;
        ASSERT_TRUE(file.open(path) && file.writeAndClose(animation(indices)));
        k.load(path);
        ASSERT_NE(d->arena, nullptr);
        EXPECT_TRUE(previous.expired());  // no model of the previous load is left to use it
        const zaviv::KivPixelBlock& run = d->frames.at(0).pixel_sets.at(0).blocks.at(0);
        EXPECT_EQ(std::vector<uint8_t>(run.colors.begin(), run.colors.end()), indices);
        EXPECT_EQ(run.colors.get_allocator().arena(), d->arena.get());
        EXPECT_EQ(d->frames[0].pixel_sets[0].blocks.get_allocator().arena(), d->arena.get());
        previous = d->arena;
    }
    std::remove(path.c_str());
}
