#pragma once
#include <filesystem>

namespace zaviv {

// The palette file for an animation at start whose stored reference is reference: the
// first candidate that exists below start's folder or one of its ancestors, nearest
// first, in canonical form; the empty path when there is none. A failed query other
// than "not found" throws std::filesystem::filesystem_error.
std::filesystem::path findPaletteFile(const std::filesystem::path& start, const std::filesystem::path& reference);

}  // namespace zaviv
