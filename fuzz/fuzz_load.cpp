// Loads and renders one input, renders it again as index images and writes those as
// PNG, animated PNG, GIF and sheet. Built twice: with ZAVIV_FUZZ_PALETTE the palette is a
// valid file named by io_pal, so every frame is rendered; without it the palette is
// searched from the reference that the input stores, starting in an empty folder, so
// hostile references are followed and nearly every input loads without colours.
#include <cstdint>
#include <cstdio>

#include "harness.h"
#include "report/Report.h"

using namespace zaviv;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    report::setSink(nullptr);  // the loader's "ERROR: " lines would drown libFuzzer's output
    fuzz::paths();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Paths& p = fuzz::paths();
    KivF k;
#ifdef ZAVIV_FUZZ_PALETTE
    if (!fuzz::loadBytes(k, data, size, p.animation, p.palette)) return 0;
#else
    if (!fuzz::loadBytes(k, data, size, p.animation, "", true)) return 0;
#endif
    const std::string wrong = fuzz::imageMismatch(k);
    if (!wrong.empty()) {
        std::fprintf(stderr, "rendered images do not match the frames: %s\n", wrong.c_str());
        __builtin_trap();
    }
    const std::string indexed = fuzz::indexMismatch(k);
    if (!indexed.empty()) {
        std::fprintf(stderr, "the index images do not match the RGBA images: %s\n", indexed.c_str());
        __builtin_trap();
    }
    return 0;
}
