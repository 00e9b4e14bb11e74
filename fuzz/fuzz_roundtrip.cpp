// Loads one input, writes what was loaded and loads the written bytes again: the
// second load must give the same data as the first.
#include <cstdint>
#include <cstdio>

#include "harness.h"
#include "report/Report.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zaviv::report::setSink(nullptr);  // the loader's "ERROR: " lines would drown libFuzzer's output
    zaviv::fuzz::paths();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string diff = zaviv::fuzz::roundTripDifference(data, size);
    if (!diff.empty()) {
        std::fprintf(stderr, "written and loaded again, the data differs in %s\n", diff.c_str());
        __builtin_trap();
    }
    return 0;
}
