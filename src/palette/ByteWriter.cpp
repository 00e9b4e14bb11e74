#include "palette/ByteWriter.h"

namespace zaviv {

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
