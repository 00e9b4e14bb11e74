#pragma once
// The steps of loading an animation that come after decoding, shared by KivF and by
// zaviv_tools' loader: which palette file is read, and why a load renders nothing.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "palette/PalF.h"

namespace zaviv {

// Why a load rendered what it did. A load with no frames renders nothing whatever its
// palette did, so kNoFrames outranks every palette outcome. The last two are the
// exceptions of decoding and rendering, for callers that catch them.
enum class LoadOutcome : uint8_t {
    kRendered,           // every frame has its image
    kAbsoluteReference,  // the stored reference has a root: not followed
    kReferenceNotFound,  // the search found no file that the reference names
    kPaletteUnreadable,  // the palette file is no regular file that can be opened
    kBadColourCount,     // the palette's colour count is 0 or above 256
    kNoFrames,           // the animation holds no frames
    kDamagedCount,       // a frame count that the file cannot back (std::length_error)
    kImageBudget,        // images over kMaxImageBytes (ImageBudgetExceeded)
};

// The palette of one load: the file that was read, empty when none was, and how it went.
struct PaletteLoad {
    std::filesystem::path file;
    LoadOutcome outcome = LoadOutcome::kRendered;
};

// False for a reference with a root, which no load follows: a file from elsewhere could
// otherwise have any file of the machine read as its palette and copied into its images.
inline bool followed(const std::string& reference) { return !std::filesystem::path(reference).has_root_directory(); }

// Loads into palette the palette of the animation at file_name: io_pal when it is given
// (relative to the current folder), else the file that reference names, found by
// findPaletteFile, when followed. Reports as PalF::load does; an absolute reference is reported as a palette that does
// not open. Throws what findPaletteFile and PalF::load throw.
PaletteLoad loadPalette(PalF& palette, const std::string& file_name, const std::string& reference,
                        const std::string& io_pal);

// The outcome of a PalF::load or PalF::loadColors result.
LoadOutcome paletteOutcome(int result);

// The outcome of a load of frame_count frames whose palette went as palette did.
inline LoadOutcome loadOutcome(size_t frame_count, LoadOutcome palette) {
    return frame_count == 0 ? LoadOutcome::kNoFrames : palette;
}

}  // namespace zaviv
