#pragma once
// The one place that speaks. Every diagnostic line of the system is built here, from a
// failure's message (report/Error.h), and handed to the sink: by default standard
// error, one line each, "ERROR: " first, a line end after it and flushed at once. Tests
// install a sink that keeps the lines; the fuzz targets install one that drops them. A
// Collector takes the lines of its own thread for as long as it lives, whatever the sink.
#include <string>
#include <utility>
#include <vector>

#include "report/Error.h"

namespace zaviv::report {

// Receives one whole line, "ERROR: " included, without its line end.
using Sink = void (*)(const std::string& line);

// Sends every later line to sink (nullptr drops them); gives the sink it replaces.
Sink setSink(Sink sink);
// The default sink.
void toStandardError(const std::string& line);

// Hands one whole line to this thread's collector, or else to the sink.
void deliver(const std::string& line);

// Keeps every line that this thread reports while it lives, in order, in place of the
// sink; the lines of other threads go on to the sink. The innermost of nested
// collectors takes the lines. Lives on the stack of the thread that made it.
class Collector {
public:
    Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;
    ~Collector();

    const std::vector<std::string>& lines() const { return lines_; }
    std::vector<std::string> take() { return std::move(lines_); }

private:
    friend void deliver(const std::string& line);
    std::vector<std::string> lines_;
    Collector* outer_;
};

// Reports failure as one line, "ERROR: " and its message, and gives it back, so that a
// call that reports its failure can return it in one statement.
Failure error(Failure failure);

}  // namespace zaviv::report
