#include "palette/ByteWriter.h"

namespace zaviv {

void copyBytes(uint8_t* to, const uint8_t* from, size_t n) {
    if (n != 0) std::memcpy(to, from, n);
}

bool OutputFile::open(const std::string& path) {
    out_.open(path, std::ios::binary | std::ios::trunc);
    return out_.is_open();
}

bool OutputFile::writeAndClose(const std::vector<uint8_t>& bytes) {
    out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out_.close();
    return static_cast<bool>(out_);
}

}  // namespace zaviv
