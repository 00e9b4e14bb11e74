/*
 * Gives every Error cause its name, its Kind and its message text from one constant table, which
 * compile-time checks keep at one row per cause, in the enum's order, so a cause's value is its
 * row. message fills a text's "{}" markers with a Failure's values and adds any values left over
 * at the end. raise builds the words first, then throws the standard exception that the cause's
 * Kind selects, carrying the Failure through Failed so a handler can read the cause as well as
 * what().
 */
#include "report/Error.h"

#include <new>
#include <stdexcept>

namespace zaviv {
namespace {

// One row of the table; cause is kept only so that inOrder can check that each row stands at its
// cause's value.
struct Entry {
    Error cause;
    const char* name;
    Kind kind;
    const char* text;
};

// In the enum's order, one row per cause; the texts that the module shows are its own
// words, kept as they have always been.
constexpr Entry kTable[] = {
    {Error::kNone, "NONE", Kind::kReturned, ""},
    {Error::kColorIndexOutOfBounds, "COLOR_INDEX_OUT_OF_BOUNDS", Kind::kOutOfRange, "Color index out of bounds"},
    {Error::kCannotOpenPalette, "CANNOT_OPEN_PALETTE", Kind::kReturned, "Could not open palette file"},
    {Error::kInvalidColorCount, "INVALID_COLOR_COUNT", Kind::kReturned, "Invalid color count"},
    {Error::kCannotOpenPaletteForWriting, "CANNOT_OPEN_PALETTE_FOR_WRITING", Kind::kReturned,
     "Could not open palette file for writing"},
    {Error::kCannotWritePalette, "CANNOT_WRITE_PALETTE", Kind::kReturned, "Could not write palette file"},
    {Error::kCannotOpenAnimationForWriting, "CANNOT_OPEN_ANIMATION_FOR_WRITING", Kind::kReturned,
     "Could not open animation file for writing"},
    {Error::kCannotWriteAnimation, "CANNOT_WRITE_ANIMATION", Kind::kReturned, "Could not write animation file"},
    {Error::kDamagedFrameCount, "DAMAGED_FRAME_COUNT", Kind::kInvalidArgument,
     "frame_count {} is more than the file holds: at least {} frames would lie past its end, and at most {} may"},
    {Error::kPaletteIsAnimation, "PALETTE_IS_ANIMATION", Kind::kInvalidArgument,
     "palette_path names the animation file itself"},
    {Error::kEmbeddedNull, "EMBEDDED_NULL", Kind::kInvalidArgument, "embedded null byte"},
    {Error::kFrameCountMismatch, "FRAME_COUNT_MISMATCH", Kind::kInvalidArgument,
     "frame_count is {} but the animation holds {} frames"},
    {Error::kBackgroundWithoutFrames, "BACKGROUND_WITHOUT_FRAMES", Kind::kInvalidArgument,
     "has_background is set on an animation without frames"},
    {Error::kPaletteTooLarge, "PALETTE_TOO_LARGE", Kind::kInvalidArgument,
     "the palette holds {} colours; a palette file holds at most {}"},
    {Error::kHeightMismatch, "HEIGHT_MISMATCH", Kind::kInvalidArgument, "{}: height is {} but the frame holds {} rows"},
    {Error::kBlockCountMismatch, "BLOCK_COUNT_MISMATCH", Kind::kInvalidArgument,
     "{}: block_count is {} but the row holds {} runs"},
    {Error::kColorCountMismatch, "COLOR_COUNT_MISMATCH", Kind::kInvalidArgument,
     "{}: color_count is {} but the run holds {} colours"},
    {Error::kShadowFrameRows, "SHADOW_FRAME_ROWS", Kind::kInvalidArgument,
     "{}: a shadow frame of {} rows; a shadow frame holds at most {}"},
    {Error::kRowsAfterShadow, "ROWS_AFTER_SHADOW", Kind::kInvalidArgument,
     "{}: {} rows after the shadow frame {}; a frame after a shadow frame holds at most {}"},
    {Error::kTooManyRows, "TOO_MANY_ROWS", Kind::kInvalidArgument, "{}: {} rows; a frame holds at most {}"},
    {Error::kElementGone, "ELEMENT_GONE", Kind::kOutOfRange, "{} no longer exists"},
    {Error::kNoFrameToBuild, "NO_FRAME_TO_BUILD", Kind::kInvalidArgument, "an animation needs at least one frame"},
    {Error::kEmptyPalette, "EMPTY_PALETTE", Kind::kInvalidArgument, "the palette has no colours"},
    {Error::kFrameTooLarge, "FRAME_TOO_LARGE", Kind::kInvalidArgument,
     "{}: {} x {} pixels; a frame holds at most {} x {}"},
    {Error::kOffsetOutOfRange, "OFFSET_OUT_OF_RANGE", Kind::kInvalidArgument, "{}: offset {} is outside -32768..32767"},
    {Error::kNoPixels, "NO_PIXELS", Kind::kInvalidArgument, "{}: no pixels"},
    {Error::kTooManyRunsInShadow, "TOO_MANY_RUNS_IN_SHADOW", Kind::kInvalidArgument,
     "{}: the row needs {} runs; a row holds at most {} (gaps of a shadow frame cannot be bridged)"},
    {Error::kTooManyRuns, "TOO_MANY_RUNS", Kind::kInvalidArgument,
     "{}: the row needs {} runs; a row holds at most {} (the palette has no transparent colour to bridge its gaps "
     "with)"},
    {Error::kColourNotInPalette, "COLOUR_NOT_IN_PALETTE", Kind::kInvalidArgument,
     "{}, x {}, y {}: colour ({}, {}, {}, {}) is not in the palette"},
    {Error::kOutsideCanvas, "OUTSIDE_CANVAS", Kind::kInvalidArgument,
     "an image of {} x {} at ({}, {}) lies outside the canvas"},
    {Error::kPlacesMismatch, "PLACES_MISMATCH", Kind::kInvalidArgument, "{} places for {} cells"},
    {Error::kDelaysMismatch, "DELAYS_MISMATCH", Kind::kInvalidArgument, "{} delays for {} frames"},
    {Error::kPngSize, "PNG_SIZE", Kind::kInvalidArgument, "a PNG image cannot be {} x {} pixels"},
    {Error::kPngDelayTooLong, "PNG_DELAY_TOO_LONG", Kind::kInvalidArgument,
     "a frame of an animated PNG lasts at most 65535 ms"},
    {Error::kPngChunkTooLarge, "PNG_CHUNK_TOO_LARGE", Kind::kInvalidArgument,
     "a PNG chunk holds at most 2^31 - 1 bytes"},
    {Error::kGifCanvas, "GIF_CANVAS", Kind::kInvalidArgument,
     "a GIF canvas is 1 to 65535 pixels wide and high, not {} x {}"},
    {Error::kGifDelayTooLong, "GIF_DELAY_TOO_LONG", Kind::kInvalidArgument, "a frame of a GIF lasts at most 655.35 s"},
    // The value is giflib's own text for its error.
    {Error::kGifLibrary, "GIF_LIBRARY", Kind::kSystem, "GIF: {}"},
    {Error::kAbsoluteReference, "ABSOLUTE_REFERENCE", Kind::kReturned,
     "the palette reference has a root, which is not followed"},
    {Error::kReferenceNotFound, "REFERENCE_NOT_FOUND", Kind::kReturned,
     "the palette reference names no file beside the animation or above it"},
    // The value is the file-system query's error in the system's words, then the path.
    {Error::kFileSystem, "FILE_SYSTEM", Kind::kSystem, "{}"},
    {Error::kNoFrames, "NO_FRAMES", Kind::kReturned, "the animation holds no frames"},
    {Error::kNoPaletteData, "NO_PALETTE_DATA", Kind::kReturned, "No palette data available!"},
    {Error::kRowExceedsPixelSets, "ROW_EXCEEDS_PIXEL_SETS", Kind::kReturned, "Row {} exceeds KivPixelSet count!"},
    {Error::kColorIndexOutOfPalette, "COLOR_INDEX_OUT_OF_PALETTE", Kind::kReturned,
     "Out-of-bounds color index! ({})"},
    {Error::kBufferOverflowPrevented, "BUFFER_OVERFLOW_PREVENTED", Kind::kReturned,
     "Buffer overflow prevented at position {}"},
    {Error::kImageBudget, "IMAGE_BUDGET", Kind::kOutOfMemory,
     "frame images need {} bytes, more than the limit of {}"},
};
// A cause added to the enum without a row, or a row without a cause, stops the build here.
static_assert(sizeof kTable / sizeof kTable[0] == kErrorCount, "one row per cause");

// Runs at compile time: row i must hold the cause whose value is i, which is what lets entry index
// the table directly.
constexpr bool inOrder() {
    for (int i = 0; i < kErrorCount; ++i)
        if (static_cast<int>(kTable[i].cause) != i) return false;
    return true;
}
static_assert(inOrder(), "the rows in the enum's order");

// Direct lookup by the cause's underlying value; the cause must be one of the enumerators, since
// only those are below kErrorCount.
const Entry& entry(Error cause) { return kTable[static_cast<uint8_t>(cause)]; }

// A standard exception of type Base that carries failure.
template <class Base>
class FailedAs final : public Base, public Failed {
public:
    // Base receives the text as its what(), and Failed keeps the failure, so the exception can be
    // caught either as the standard type or as Failed.
    FailedAs(Failure failure, std::string text) : Base(text), Failed(std::move(failure)) {}
};

// std::bad_alloc has no constructor that takes a message, so this version keeps the text itself
// and returns it from what().
template <>
class FailedAs<std::bad_alloc> final : public std::bad_alloc, public Failed {
public:
    FailedAs(Failure failure, std::string text) : Failed(std::move(failure)), text_(std::move(text)) {}
    // The pointer stays valid for as long as the exception lives, because text_ is its own member.
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

}  // namespace

const char* text(Error cause) { return entry(cause).text; }
const char* name(Error cause) { return entry(cause).name; }
Kind kind(Error cause) { return entry(cause).kind; }

// For example, "{}: height is {} but the frame holds {} rows" with the values "frame 2", "5" and
// "3" gives "frame 2: height is 5 but the frame holds 3 rows". A marker with no value left is
// simply dropped.
std::string message(const Failure& failure) {
    const std::string form = text(failure.cause);
    std::string out;
    size_t used = 0;
    size_t from = 0;
    // The search runs over the form, never over out, so a value that itself contains "{}" is
    // copied as it is and never filled.
    for (size_t at = form.find("{}"); at != std::string::npos; at = form.find("{}", from)) {
        out.append(form, from, at - from);
        if (used < failure.values.size()) out += failure.values[used++];
        // Skips the two characters of the marker, so the next literal stretch starts just after
        // it.
        from = at + 2;
    }
    // Copies whatever text follows the last marker; for a form with no markers, such as kNone's
    // "", this is the whole form.
    out.append(form, from, std::string::npos);
    // Values beyond the markers follow the text, the first after ": " and each later one after ",
    // ". For example, kFileSystem's "{}" with the values "No such file" and "a.kiv" gives "No such
    // file: a.kiv".
    for (const char* separator = ": "; used < failure.values.size(); separator = ", ")
        out += separator + failure.values[used++];
    return out;
}

void raise(Failure failure) {
    // The words are built before the switch, since each throw moves the failure into the exception
    // and it cannot be read afterwards.
    std::string words = message(failure);
    switch (kind(failure.cause)) {
        case Kind::kInvalidArgument:
            throw FailedAs<std::invalid_argument>(std::move(failure), std::move(words));
        case Kind::kOutOfRange:
            throw FailedAs<std::out_of_range>(std::move(failure), std::move(words));
        case Kind::kOutOfMemory:
            throw FailedAs<std::bad_alloc>(std::move(failure), std::move(words));
        // kReturned and kSystem both leave the switch, so a returned cause that is raised anyway
        // becomes a std::runtime_error, like a system one.
        case Kind::kReturned:
        case Kind::kSystem:
            break;
    }
    throw FailedAs<std::runtime_error>(std::move(failure), std::move(words));
}

}  // namespace zaviv
