#include "anim/KivF.h"

#include <istream>
#include <utility>

#include "anim/Load.h"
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
    fs::path found;
    if (Failure failure = findPaletteFile(start, reference, found)) raise(std::move(failure));
    return found;
}

std::shared_ptr<KivData> KivF::load(std::string file_name, int /*color_profile*/, std::string io_pal) {
    checkPath(file_name);
    checkPath(io_pal);
    // Only a regular file is read: a FIFO would block and a device never end.
    std::vector<uint8_t> bytes;
    if (!readRegularFile(file_name, bytes)) return nullptr;
    return loadBytes(std::move(bytes), file_name, io_pal);
}

std::shared_ptr<KivData> KivF::loadFrom(std::istream& stream, const std::string& file_name, int /*color_profile*/,
                                        const std::string& io_pal) {
    return loadBytes(readStream(stream), file_name, io_pal);
}

namespace {

// True when writing to a and to b would write one file: the same existing file (by
// any link), or the same path once normalised.
bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(b, ec)) return fs::equivalent(a, b, ec);
    return a == fs::weakly_canonical(b);
}

}  // namespace

std::shared_ptr<KivData> KivF::loadBytes(std::vector<uint8_t> bytes, const std::string& file_name,
                                         const std::string& io_pal) {
    // Everything that can throw happens before the first change to this object: the new
    // animation is decoded, its palette read and its frames rendered on the side, and
    // only then put in place.
    DecodedAnimation decoded = decode(bytes.data(), bytes.size());  // raises a damaged frame count
    std::vector<uint8_t>().swap(bytes);  // a load's peak holds the model and the images only

    const std::string location = io_pal.empty() ? decoded.reference() : io_pal;
    PalF& palette = *anim_data->palette;
    // The colours are the new file's or none: a palette that does not load leaves no
    // colours of an earlier load behind.
    PalF loaded;
    loaded.colorModel(palette.colorModel());
    const PaletteLoad found = loadPalette(loaded, file_name, decoded.reference(), io_pal);
    if (ends(found.failure)) raise(found.failure);
    std::vector<KivFrameBufferObject> images = renderFrames(decoded.frames, &loaded);

    KivData& data = *anim_data;
    data.info = decoded.info;
    data.has_background = decoded.has_background;
    palette.locationSize(decoded.reference_size);
    palette.location(location);
    palette.colors(loaded.colorTable());
    data.frames = std::move(decoded.frames);  // the previous frames go before their arena
    data.arena = std::move(decoded.arena);
    frame_buffers = std::move(images);
    failure_ = loadFailure(data.frames.size(), found.failure);
    if (frame_buffers.empty()) return nullptr;
    return anim_data;
}

Failure KivF::save(std::string file_name, std::string project_root, std::string palette_path) {
    checkPath(file_name);
    checkPath(project_root);
    checkPath(palette_path);
    KivData& data = *anim_data;
    const uint64_t frame_bytes = checkWritable(data);

    // The reference is formed before the animation file is opened, so that a failing
    // path operation leaves an existing file as it was.
    const fs::path root = fs::weakly_canonical(project_root);
    const fs::path pal = fs::weakly_canonical(palette_path);
    // Both are weakly canonical already, which is all that relative() would add.
    const std::string reference = pal.lexically_relative(root).generic_string();
    // The palette written over the animation would lose the animation, and the
    // animation over the palette would make the file its own palette.
    if (sameFile(pal, file_name)) raise({Error::kPaletteIsAnimation, {palette_path}});

    // Opened before the palette is written: no animation file, no palette file either.
    OutputFile file;
    if (!file.open(file_name)) return report::error({Error::kCannotOpenAnimationForWriting, {file_name}});
    const std::vector<uint8_t> bytes = encode(data, reference, frame_bytes);
    // The animation is written even when its palette was not; the first failure is given.
    Failure failure = data.palette->save(pal.string());
    if (!file.writeAndClose(bytes)) {
        Failure animation = report::error({Error::kCannotWriteAnimation, {file_name}});
        if (!failure) failure = std::move(animation);
    }
    return failure;
}

}  // namespace zaviv
