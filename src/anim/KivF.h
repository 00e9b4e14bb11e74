#pragma once
// The animation file class: it owns one KivData for its whole life, fills it in place
// at every load, renders every frame once per load and writes the animation back.
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "anim/Load.h"
#include "model/KivData.h"
#include "render/KivFrameBuffer.h"

namespace zaviv {

class KivF {
public:
    KivF();
    KivF(const KivF&) = delete;
    KivF& operator=(const KivF&) = delete;
    // Empties the frames of the KivData, which lives on for its other holders.
    virtual ~KivF();

    std::shared_ptr<KivData> data() { return anim_data; }
    // Copies of the images of the last load; they share the pixels, which no one can change.
    std::vector<KivFrameBufferObject> getFrameBuffer() { return frame_buffers; }

    // True when the next four bytes are the magic. Leaves the stream cleared and at offset 0.
    static bool hasMagic(std::istream& stream);

    // Reads file_name into data(), loads its palette (io_pal, or the one that the file
    // names, found by resolvePalPath; a reference with a root is not followed) and
    // renders every frame. Gives data(), or null when file_name is no regular file that
    // can be opened (nothing changes then) or no image was made. color_profile has no
    // effect. A load that raises (a frame count that the file cannot back, images over
    // the budget, a failed file-system query, a path with a zero byte) changes nothing.
    std::shared_ptr<KivData> load(std::string file_name, int color_profile = 0, std::string io_pal = "");
    // load, reading the animation from a stream that the caller opened; file_name is
    // only used to find the palette.
    std::shared_ptr<KivData> loadFrom(std::istream& stream, const std::string& file_name, int color_profile,
                                      const std::string& io_pal);

    // Writes the animation to file_name and its palette to palette_path, each replaced
    // in one go; the animation names its palette relative to project_root. Gives the
    // first failure of writing (reported): the animation file's when it cannot be
    // opened (nothing is written then), else the palette's, else the animation's write.
    // Throws std::invalid_argument, before any file is touched, when the data would not
    // read back as it is (checkWritable), when palette_path names the animation file
    // (kPaletteIsAnimation), or for a path with a zero byte.
    Failure save(std::string file_name, std::string project_root, std::string palette_path);

    // Why the last load that returned rendered nothing (none when it rendered, and
    // before any load): kNoFrames or the palette's failure (loadPalette).
    const Failure& failure() const { return failure_; }

    // findPaletteFile (anim/PaletteSearch.h), its failure raised; it uses nothing of the object.
    std::filesystem::path resolvePalPath(const std::filesystem::path& start,
                                         const std::filesystem::path& reference);

private:
    // The load of a file whose bytes, all of them from offset 0, have been read.
    std::shared_ptr<KivData> loadBytes(std::vector<uint8_t> bytes, const std::string& file_name,
                                       const std::string& io_pal);

    std::vector<KivFrameBufferObject> frame_buffers;
    std::shared_ptr<KivData> anim_data;
    Failure failure_;
};

}  // namespace zaviv
