#include "anim/KivF.h"

#include <fstream>
#include <istream>
#include <utility>

#include "anim/PaletteSearch.h"
#include "codec/Decode.h"
#include "codec/Encode.h"
#include "format/Layout.h"
#include "io/File.h"
#include "report/Report.h"

namespace zaviv {

namespace fs = std::filesystem;

KivF::KivF() : anim_data(std::make_shared<KivData>()) {}

KivF::~KivF() {
    std::vector<KivFrame>().swap(anim_data->frames);
    anim_data->arena.reset();  // its last user was a frame
}

bool KivF::hasMagic(std::istream& stream) {
    uint8_t first[sizeof format::kMagic] = {};
    stream.read(reinterpret_cast<char*>(first), sizeof first);
    const bool found = format::isMagic(first, static_cast<size_t>(stream.gcount()));
    stream.clear();
    stream.seekg(0, std::ios::beg);
    return found;
}

fs::path KivF::resolvePalPath(const fs::path& start, const fs::path& reference) {
    return findPaletteFile(start, reference);
}

std::shared_ptr<KivData> KivF::load(std::string file_name, int color_profile, std::string io_pal) {
    // A regular file is read straight into memory; anything else (a directory, a FIFO,
    // a device) through a stream, as any stream is read.
    std::vector<uint8_t> bytes;
    if (!readRegularFile(file_name, bytes)) {
        std::ifstream in(file_name, std::ios::binary);
        if (!in.is_open()) return nullptr;
        return loadFrom(in, file_name, color_profile, io_pal);
    }
    return loadBytes(std::move(bytes), file_name, io_pal);
}

std::shared_ptr<KivData> KivF::loadFrom(std::istream& stream, const std::string& file_name, int /*color_profile*/,
                                        const std::string& io_pal) {
    return loadBytes(readStream(stream), file_name, io_pal);
}

std::shared_ptr<KivData> KivF::loadBytes(std::vector<uint8_t> bytes, const std::string& file_name,
                                         const std::string& io_pal) {
    // Everything that can throw happens before the first change to this object: the new
    // animation is decoded, its palette read and its frames rendered on the side, and
    // only then put in place.
    DecodedAnimation decoded = decode(bytes.data(), bytes.size());
    std::vector<uint8_t>().swap(bytes);  // a load's peak holds the model and the images only

    const std::string location = io_pal.empty() ? decoded.reference() : io_pal;
    fs::path palette_file;
    if (io_pal.empty()) {
        palette_file = findPaletteFile(file_name, location);
    } else {
        palette_file = io_pal;
        if (!palette_file.has_root_directory()) palette_file = fs::current_path() / palette_file;
    }
    PalF& palette = *anim_data->palette;
    PalF loaded;
    loaded.colorModel(palette.colorModel());
    // A palette that does not load leaves the colours that the palette had.
    const bool found = loaded.load(palette_file.string()) == 1;
    std::vector<KivFrameBufferObject> images = renderFrames(decoded.frames, found ? &loaded : &palette);

    KivData& data = *anim_data;
    data.info = decoded.info;
    data.has_background = decoded.has_background;
    palette.locationSize(decoded.reference_size);
    palette.location(location);
    if (found) palette.colors(loaded.colorTable());
    data.frames = std::move(decoded.frames);  // the previous frames go before their arena
    data.arena = std::move(decoded.arena);
    frame_buffers = std::move(images);
    if (frame_buffers.empty()) return nullptr;
    return anim_data;
}

void KivF::save(std::string file_name, std::string project_root, std::string palette_path) {
    KivData& data = *anim_data;
    const uint64_t frame_bytes = checkWritable(data);

    // The reference is formed before the animation file is opened, so that a failing
    // path operation leaves an existing file as it was.
    const fs::path root = fs::weakly_canonical(project_root);
    const fs::path pal = fs::weakly_canonical(palette_path);
    // Both are weakly canonical already, which is all that relative() would add.
    const std::string reference = pal.lexically_relative(root).generic_string();

    // Opened before the palette is written: no animation file, no palette file either.
    OutputFile file;
    if (!file.open(file_name)) {
        report::cannotOpenAnimationForWriting(file_name);
        return;
    }
    const std::vector<uint8_t> bytes = encode(data, reference, frame_bytes);
    data.palette->save(pal.string());
    if (!file.writeAndClose(bytes)) report::cannotWriteAnimation(file_name);
}

}  // namespace zaviv
