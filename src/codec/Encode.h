#pragma once
// The model to animation file bytes, in the layout that decode reads.
#include <cstdint>
#include <string>
#include <vector>

#include "model/KivData.h"

namespace zaviv {

// What encoding relies on, checked before anything is written, so that no file is
// written that reads back as something else: the writer reads frame_count frames and
// color_count indices of every run of an ordinary frame, writes a row count only as
// the height word and a run count only as block_count; a height word holds 32767 rows
// (bit 15 marks a shadow frame), and a shadow frame, or any frame after the first
// one, 255; a palette file holds 256 colours; and a background flag with no frames
// would store the frame count 0xFFFFFFFF. Throws std::invalid_argument naming what is
// wrong and where. Otherwise gives the number of bytes that the frames take in the file.
uint64_t checkWritable(const KivData& data);

// The parts of checkWritable that a writer of new data (the builder) shares, with the
// same messages. The row counts of frames, given in file order, that a reader takes
// back as they are: check throws std::invalid_argument naming frame f.
class RowLimits {
public:
    void check(size_t f, size_t rows, bool shadow);

private:
    bool shadow_seen_ = false;
    size_t first_shadow_ = 0;  // after which every frame's row count is one byte
};
// Throws std::invalid_argument for more colours than a palette file holds.
void checkPaletteSize(size_t colors);
// How the messages name a frame and a row.
std::string frameName(size_t frame);
std::string rowName(size_t frame, size_t row);

// The bytes of the animation file for data that passes checkWritable, naming its
// palette by reference. Sets unk1 and unk2 of every frame written to the values that
// every written file holds. frame_bytes, checkWritable's result when known, sizes the
// buffer once.
std::vector<uint8_t> encode(KivData& data, const std::string& reference, uint64_t frame_bytes = 0);

}  // namespace zaviv
