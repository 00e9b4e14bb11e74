#pragma once
// Every constant and layout fact of the two file formats, in one place. Multi-byte
// fields are little-endian in both.
//
// Animation file: [magic header] speed:u32, reference size N:u32, N reference bytes,
// stored frame count C:u32, then C frames (one more when the background flag is set).
// Frame: frame_size:u32, height word:u16, width:u16, y_offset:i16, x_offset:i16,
// unk1:u8, unk2:u8, then one row per row count: run count:u8, then per run offset:u8,
// color_count:u8 and, in ordinary frames, color_count index bytes.
//
// Palette file: count:u16, colour model:u16, then count records of 4 bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zaviv::format {

// --- Animation files

// The four bytes that open a file with the magic header; then 4 reserved bytes and the
// background flag.
inline constexpr uint8_t kMagic[4] = {'F', 'A', 'T', 'Z'};
inline constexpr size_t kBackgroundFlagOffset = 8;
inline constexpr size_t kMagicHeaderBytes = kBackgroundFlagOffset + 1;
inline constexpr size_t kFrameHeaderBytes = 14;
inline constexpr uint64_t kRunHeaderBytes = 2;  // offset and color_count

// The height word: bit 15 marks a shadow frame, whose row count is the low byte. Once
// a file has shown a shadow frame, every later frame's row count is the low byte too.
inline constexpr uint16_t kShadowBit = 0x8000;
inline constexpr uint16_t kShadowRowMask = 0x00FF;
// Written by every writer, read by no reader.
inline constexpr uint8_t kWrittenUnk1 = 0;
inline constexpr uint8_t kWrittenUnk2 = 1;

// The magic read as a little-endian 32-bit value: a file without the magic header whose
// speed is this would read back as having one.
inline constexpr uint32_t kSpeedSpellingMagic = uint32_t{kMagic[0]} | uint32_t{kMagic[1]} << 8 |
                                                uint32_t{kMagic[2]} << 16 | uint32_t{kMagic[3]} << 24;

// True when the size bytes at bytes start with kMagic.
inline bool isMagic(const uint8_t* bytes, size_t size) {
    return size >= sizeof kMagic && std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}

// Bytes before the first frame of a written file: the magic header when there is one,
// speed, reference size, the reference and its terminating zero, frame count.
constexpr uint64_t headerBytes(bool magic, uint64_t reference_size) {
    return (magic ? kMagicHeaderBytes : 0) + 4 + 4 + reference_size + 1 + 4;
}

// --- Palette files

inline constexpr size_t kPaletteHeaderBytes = 4;
inline constexpr size_t kPaletteRecordBytes = 4;
// Counts from 1 to this are valid.
inline constexpr uint16_t kMaxPaletteColors = 256;
// A file longer than this holds nothing that a reader reads.
inline constexpr size_t kMaxPaletteFileBytes = kPaletteHeaderBytes + kPaletteRecordBytes * kMaxPaletteColors;

}  // namespace zaviv::format
