#pragma once
// Test helpers: an exception's type and exact message in one assertion, and the
// diagnostic lines that the code under test reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/Report.h"

// Runs statement and expects it to throw type with exactly the message message.
#define EXPECT_THROW_MSG(statement, type, message)                                     \
    do {                                                                               \
        std::string zaviv_thrown_ = "<nothing thrown>";                                \
        try {                                                                          \
            statement;                                                                 \
        } catch (const type& e) {                                                      \
            zaviv_thrown_ = e.what();                                                  \
        }                                                                              \
        EXPECT_EQ(zaviv_thrown_, std::string(message)) << "from: " #statement;         \
    } while (0)

namespace zaviv::test {

// Keeps every line reported while it lives, instead of writing it to standard error.
class CapturedReports {
public:
    CapturedReports() : previous_(report::setSink(&keep)) { lines().clear(); }
    ~CapturedReports() { report::setSink(previous_); }
    CapturedReports(const CapturedReports&) = delete;
    CapturedReports& operator=(const CapturedReports&) = delete;

    const std::vector<std::string>& get() const { return lines(); }

private:
    static std::vector<std::string>& lines() {
        static std::vector<std::string> kept;
        return kept;
    }
    static void keep(const std::string& line) { lines().push_back(line); }

    report::Sink previous_;
};

}  // namespace zaviv::test
