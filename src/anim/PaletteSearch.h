#pragma once
#include <filesystem>

#include "report/Error.h"

namespace zaviv {

// Sets found to the palette file for an animation at start whose stored reference is
// reference: the first candidate that exists below start's folder or one of its
// ancestors, nearest first, in canonical form; the empty path when there is none. A
// failed query other than "not found" (or a name too long to exist) is returned as
// Error::kFileSystem, its value the error in the system's words and the path (found
// empty).
Failure findPaletteFile(const std::filesystem::path& start, const std::filesystem::path& reference,
                        std::filesystem::path& found);

}  // namespace zaviv
