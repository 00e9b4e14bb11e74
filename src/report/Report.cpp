/*
 * Each reported line goes to the calling thread's innermost Collector, or else to the process-wide
 * sink, which starts as standard error; a null sink drops it.
 */
#include "report/Report.h"

#include <iostream>
#include <utility>

namespace zaviv::report {
namespace {

Sink g_sink = &toStandardError;
thread_local Collector* t_collector = nullptr;

}  // namespace

void deliver(const std::string& line) {
    if (t_collector)
        t_collector->lines_.push_back(line);
    else if (g_sink)
        g_sink(line);
}

// Each collector saves the one it covers and puts it back when it is destroyed, so nested
// collectors must end in reverse order.
Collector::Collector() : outer_(t_collector) { t_collector = this; }
Collector::~Collector() { t_collector = outer_; }

Sink setSink(Sink sink) {
    const Sink previous = g_sink;
    g_sink = sink;
    return previous;
}

void toStandardError(const std::string& line) { std::cerr << line << std::endl; }

Failure error(Failure failure) {
    deliver("ERROR: " + message(failure));
    return failure;
}

}  // namespace zaviv::report
