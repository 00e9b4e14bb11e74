#include "report/Report.h"

#include <iostream>
#include <utility>

namespace zaviv::report {
namespace {

Sink g_sink = &toStandardError;
thread_local Collector* t_collector = nullptr;

void error(const std::string& text) { deliver("ERROR: " + text); }

}  // namespace

void deliver(const std::string& line) {
    if (t_collector)
        t_collector->lines_.push_back(line);
    else if (g_sink)
        g_sink(line);
}

Collector::Collector() : outer_(t_collector) { t_collector = this; }
Collector::~Collector() { t_collector = outer_; }

Sink setSink(Sink sink) {
    const Sink previous = g_sink;
    g_sink = sink;
    return previous;
}

void toStandardError(const std::string& line) { std::cerr << line << std::endl; }

void colorIndexOutOfBounds(int32_t index) { error("Color index out of bounds: " + std::to_string(index)); }
void cannotOpenPalette(const std::string& path) { error("Could not open palette file: " + path); }
void invalidColorCount(uint64_t count) { error("Invalid color count: " + std::to_string(count)); }
void cannotOpenPaletteForWriting(const std::string& path) { error("Could not open palette file for writing: " + path); }
void cannotWritePalette(const std::string& path) { error("Could not write palette file: " + path); }

void cannotOpenAnimationForWriting(const std::string& path) {
    error("Could not open animation file for writing: " + path);
}
void cannotWriteAnimation(const std::string& path) { error("Could not write animation file: " + path); }

void noPaletteData() { error("No palette data available!"); }
void rowExceedsPixelSets(uint32_t row) { error("Row " + std::to_string(row) + " exceeds KivPixelSet count!"); }
void colorIndexOutOfPalette(uint8_t index) { error("Out-of-bounds color index! (" + std::to_string(index) + ")"); }
void bufferOverflowPrevented(uint64_t position) {
    error("Buffer overflow prevented at position " + std::to_string(position));
}

}  // namespace zaviv::report
