#pragma once
// The animation file class: it owns one KivData for its whole life, fills it in place
// at every load, renders every frame once per load and writes the animation back.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "anim/KivData.h"
#include "render/KivFrameBuffer.h"

namespace zaviv {

class KivF {
public:
    // Frames that may lie wholly past the end of a file, read as zero frames. A file
    // whose frame count asks for more fails to load with std::length_error before
    // the frames are allocated.
    static constexpr uint64_t kMaxFramesPastEnd = 65536;

    KivF();
    KivF(const KivF&) = delete;
    KivF& operator=(const KivF&) = delete;
    // Empties the frames of the KivData, which lives on for its other holders.
    virtual ~KivF();

    std::shared_ptr<KivData> data() { return anim_data; }
    std::vector<KivFrameBufferObject> getFrameBuffer() { return frame_buffers; }

    // The file layout's fixed sizes: the magic header (the magic, 4 reserved bytes and
    // the background flag) and a frame's header.
    static constexpr size_t kMagicHeaderBytes = 9;
    static constexpr size_t kFrameHeaderBytes = 14;
    // Bytes before the first frame: the magic header when there is one, speed,
    // reference size, the reference and its terminating zero, frame count.
    static constexpr uint64_t headerBytes(bool magic, uint64_t reference_size) {
        return (magic ? kMagicHeaderBytes : 0) + 4 + 4 + reference_size + 1 + 4;
    }

    // The four bytes that open a file with the magic header.
    static constexpr uint8_t kMagic[4] = {'F', 'A', 'T', 'Z'};
    // True when the size bytes at bytes start with kMagic.
    static bool isMagic(const uint8_t* bytes, size_t size) {
        return size >= sizeof kMagic && std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
    }
    // True when the next four bytes are kMagic. Leaves the stream cleared and at offset 0.
    static bool hasMagic(std::istream& stream);

    // Reads file_name into data(), loads its palette (io_pal, or the one that the file
    // names, found by resolvePalPath) and renders every frame. Gives data(), or null
    // when the file cannot be opened or no image was made. color_profile has no effect.
    std::shared_ptr<KivData> load(std::string file_name, int color_profile = 0, std::string io_pal = "");
    // load, reading the animation from a stream that the caller opened; file_name is
    // only used to find the palette.
    std::shared_ptr<KivData> loadFrom(std::istream& stream, const std::string& file_name, int color_profile,
                                      const std::string& io_pal);

    // Writes the animation to file_name and its palette to palette_path; the animation
    // names its palette relative to project_root. Throws std::invalid_argument, before
    // any file is touched, when the data cannot be written as a readable file.
    void save(std::string file_name, std::string project_root, std::string palette_path);

    // What save checks first: the writer reads frame_count frames and color_count
    // indices of every run of an ordinary frame, so data that holds less cannot be
    // written, nor a background flag that would store the frame count 0xFFFFFFFF.
    // Throws std::invalid_argument naming the frame, row and run. Otherwise gives the
    // number of bytes that the frames take in the file.
    static uint64_t checkWritable(const KivData& data);
    // The bytes of the animation file for data that passes checkWritable, naming its
    // palette by reference. Sets unk1 and unk2 of every frame written to 0 and 1.
    // frame_bytes, checkWritable's result when known, sizes the buffer once.
    static std::vector<uint8_t> encode(KivData& data, const std::string& reference, uint64_t frame_bytes = 0);

    // The palette file for an animation at start whose stored reference is reference:
    // the first existing reference below start's directory or one of its ancestors,
    // canonical; the empty path when there is none.
    std::filesystem::path resolvePalPath(const std::filesystem::path& start,
                                         const std::filesystem::path& reference);

private:
    // The load of a file whose bytes, all of them from offset 0, have been read.
    std::shared_ptr<KivData> loadBytes(std::vector<uint8_t> bytes, const std::string& file_name,
                                       const std::string& io_pal);

    std::vector<KivFrameBufferObject> frame_buffers;
    std::shared_ptr<KivData> anim_data;
    bool shadow_mode = false;
};

}  // namespace zaviv
