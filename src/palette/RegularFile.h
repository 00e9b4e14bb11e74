#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zaviv {

// Reads up to max bytes of path into out when path is a regular file once symbolic
// links are followed. Anything else (a FIFO, a terminal, a device, a directory) gives
// false without a byte read: the file is opened without blocking and checked before it
// is read, since a path taken from a damaged file may name any of them.
bool readRegularFile(const std::string& path, std::vector<uint8_t>& out, size_t max = SIZE_MAX);

}  // namespace zaviv
