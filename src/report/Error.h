#pragma once
// The one vocabulary of failure. Every failure that the core foresees is a cause from
// Error, with the values that its message names, in a Failure; the call that fails
// returns it (or, where a call cannot go on, throws it inside a Failed). The texts of
// all causes are in one table (Error.cpp), so that both bindings show a cause in the
// same words. Memory that the system refuses and a broken invariant of the code stay
// the standard library's std::bad_alloc and std::logic_error: they are no causes.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zaviv {

enum class Error : uint8_t {
    kNone,
    // Palette files.
    kColorIndexOutOfBounds,
    kCannotOpenPalette,
    kInvalidColorCount,
    kCannotOpenPaletteForWriting,
    kCannotWritePalette,
    // Animation files.
    kCannotOpenAnimationForWriting,
    kCannotWriteAnimation,
    kDamagedFrameCount,
    kPaletteIsAnimation,
    kEmbeddedNull,
    // Data that would not read back as it is (checkWritable).
    kFrameCountMismatch,
    kBackgroundWithoutFrames,
    kPaletteTooLarge,
    kHeightMismatch,
    kBlockCountMismatch,
    kColorCountMismatch,
    kShadowFrameRows,
    kRowsAfterShadow,
    kTooManyRows,
    // The model's views.
    kElementGone,
    // Building an animation from images.
    kNoFrameToBuild,
    kEmptyPalette,
    kFrameTooLarge,
    kOffsetOutOfRange,
    kNoPixels,
    kTooManyRunsInShadow,
    kTooManyRuns,
    kColourNotInPalette,
    // Writing images.
    kOutsideCanvas,
    kPlacesMismatch,
    kDelaysMismatch,
    kPngSize,
    kPngDelayTooLong,
    kPngChunkTooLarge,
    kGifCanvas,
    kGifDelayTooLong,
    kGifLibrary,
    // Loads.
    kAbsoluteReference,
    kReferenceNotFound,
    kFileSystem,
    kNoFrames,
    // Rendering.
    kNoPaletteData,
    kRowExceedsPixelSets,
    kColorIndexOutOfPalette,
    kBufferOverflowPrevented,
    kImageBudget,
};
// One past the last cause, for walking them all: kImageBudget stays last (the table's
// size is checked against this when it is compiled).
inline constexpr int kErrorCount = static_cast<int>(Error::kImageBudget) + 1;

// How a cause ends a call that cannot go on: the standard exception that it is thrown
// as, which the bindings translate as they translate any (pybind11: ValueError,
// IndexError, MemoryError, RuntimeError). kReturned causes are only ever returned.
enum class Kind : uint8_t { kReturned, kInvalidArgument, kOutOfRange, kOutOfMemory, kSystem };

// The cause's text from the table: "{}" marks where a value goes.
const char* text(Error cause);
// The cause's name as the bindings spell it: kNoFrames is "NO_FRAMES".
const char* name(Error cause);
Kind kind(Error cause);

// The outcome of a call: no cause (kNone) when it went well, else the cause and the
// values that its message names, as text, in order.
struct Failure {
    Error cause = Error::kNone;
    std::vector<std::string> values;

    Failure() = default;
    // Implicit: a cause alone is a failure without values.
    Failure(Error c, std::vector<std::string> v = {}) : cause(c), values(std::move(v)) {}  // NOLINT
    explicit operator bool() const { return cause != Error::kNone; }
};

// The failure in words: the cause's text with its "{}" filled by the values in order;
// values left over follow it after ": ". "" for no cause.
std::string message(const Failure& failure);

// True when a failure of this cause ends the call that meets it (it is thrown).
inline bool ends(const Failure& failure) { return failure && kind(failure.cause) != Kind::kReturned; }

// What every exception of the core carries besides its standard type: the failure.
class Failed {
public:
    const Failure& failure() const noexcept { return failure_; }

protected:
    explicit Failed(Failure failure) : failure_(std::move(failure)) {}

private:
    Failure failure_;
};

// Throws failure as the standard exception of its kind (std::invalid_argument,
// std::out_of_range, std::bad_alloc, std::runtime_error) that is also a Failed, with
// message(failure) as its what().
[[noreturn]] void raise(Failure failure);

}  // namespace zaviv
