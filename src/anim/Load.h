#pragma once
// The palette step of loading an animation, shared by KivF and by zaviv_tools' loader:
// which palette file is read, and how it went.
#include <filesystem>
#include <string>

#include "palette/PalF.h"
#include "report/Error.h"

namespace zaviv {

// The palette of one load: the file that was read, empty when none was, and the
// failure, none when the colours loaded.
struct PaletteLoad {
    std::filesystem::path file;
    Failure failure;
};

// False for a reference with a root, which no load follows: a file from elsewhere could
// otherwise have any file of the machine read as its palette and copied into its images.
inline bool followed(const std::string& reference) { return !std::filesystem::path(reference).has_root_directory(); }

// Loads into palette the palette of the animation at file_name: io_pal when it is given
// (relative to the current folder), else the file that reference names, found by
// findPaletteFile, when followed. The failure is PalF::load's (reported), except for
// a reference with a root (kAbsoluteReference, reported as a palette that does not
// open), a search that found nothing (kReferenceNotFound, reported as PalF::load
// reports the empty path) and a failed search (kFileSystem, not reported).
PaletteLoad loadPalette(PalF& palette, const std::string& file_name, const std::string& reference,
                        const std::string& io_pal);

// The failure of a load of frame_count frames whose palette went as palette did: an
// animation without frames (kNoFrames) outranks every palette failure.
inline Failure loadFailure(size_t frame_count, Failure palette) {
    if (frame_count == 0) return Error::kNoFrames;
    return palette;
}

}  // namespace zaviv
