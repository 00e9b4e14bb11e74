#pragma once
// Animation file bytes to the model. Decoding is a pure function of the bytes: bytes
// past the end read as zero, a file decodes the same whatever was decoded before, and
// nothing but a frame count that the file cannot back is refused.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/KivData.h"
#include "report/Error.h"

namespace zaviv {

// Frames that may lie wholly past the end of a file, read as zero frames. A file whose
// frame count asks for more is refused (Error::kDamagedFrameCount) before the frames are
// allocated.
inline constexpr uint64_t kMaxFramesPastEnd = 65536;

// A decoded animation file: everything of a KivData but its palette, and the palette
// reference as stored.
struct DecodedAnimation {
    bool magic = false;     // the file opens with the magic header
    uint32_t reserved = 0;  // the 4 bytes after the magic, as a little-endian value
    KivInfo info;  // frame_count counts the background frame
    uint32_t stored_count = 0;  // the frame count as stored: the background frame left out
    bool has_background = false;
    uint32_t reference_size = 0;  // as stored; it counts a terminating zero
    std::string reference_bytes;  // those of the reference_size bytes that the file holds
    std::shared_ptr<Arena> arena;  // the runs and indices of frames; outlives them
    std::vector<KivFrame> frames;
    // What tells a damaged file: the bytes that the header and frames ask for past the end
    // of the file (read as zero), and of the frames, those that begin at or past it.
    uint64_t bytes_missing = 0;
    uint64_t frames_past_end = 0;

    // The palette reference: the stored bytes up to the first zero byte.
    std::string reference() const;
};

// Raises the failure that decodeInto returns.
DecodedAnimation decode(const uint8_t* bytes, size_t size);
// decode into out; a frame count that the file cannot back is returned, with out
// holding the fields in front of the frames.
Failure decodeInto(const uint8_t* bytes, size_t size, DecodedAnimation& out);
// The fields in front of the frames only (no frames, no arena, info.frame_count 0): what
// the first bytes of a file say, however few of them there are.
DecodedAnimation decodeHeader(const uint8_t* bytes, size_t size);

}  // namespace zaviv
