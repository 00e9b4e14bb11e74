#pragma once
// The decoded animation: plain aggregates whose field names are also the Python
// attribute names. Nothing here enforces the counts against the vectors beside them;
// the loader makes them agree and the writer checks what it relies on.
//
// A row's runs and a run's indices are ArenaVectors: the loader places those of a whole
// file in one Arena (KivData::arena). Copies of them take their memory from the heap,
// so only a move can carry an arena's memory elsewhere, and nothing moves rows out of
// the KivData that holds their arena.
#include <cstdint>
#include <memory>
#include <vector>

#include "model/Arena.h"
#include "palette/PalF.h"

namespace zaviv {

struct KivInfo {
    uint32_t speed = 0;
    // Counts the background frame too when has_background is set.
    uint32_t frame_count = 0;
};

// One run of pixels in a row.
struct KivPixelBlock {
    uint8_t offset = 0;  // pixels skipped after the previous run (or the row start)
    uint8_t color_count = 0;
    ArenaVector<uint8_t> colors;  // palette indices; empty in a shadow frame
};

// One row of a frame.
struct KivPixelSet {
    uint8_t block_count = 0;
    ArenaVector<KivPixelBlock> blocks;
};

struct KivFrame {
    uint32_t frame_size = 0;  // carried as stored, never computed
    uint16_t height = 0;
    uint8_t is_shadow = 0;  // any non-zero value marks a shadow frame
    uint16_t width = 0;
    int16_t y_offset = 0;
    int16_t x_offset = 0;
    uint8_t unk1 = 0;
    uint8_t unk2 = 0;
    std::vector<KivPixelSet> pixel_sets;
};

// Always held through std::shared_ptr: a KivF and Python share one KivData.
struct KivData {
    // Holds the runs and indices of the frames that the last load read; declared before
    // frames so that it outlives them.
    std::shared_ptr<Arena> arena;
    KivInfo info;
    std::vector<KivFrame> frames;  // the background frame, when there is one, is last
    std::shared_ptr<PalF> palette = std::make_shared<PalF>();
    bool has_background = false;
};

}  // namespace zaviv
