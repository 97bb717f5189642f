// Unit tests of work run in a child process: what it returns arrives whole,
// however large, and every other way the child can end is told apart, the
// fault signals by name even where a sanitizer would catch them first.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/isolated.hpp"

namespace {

// Reads through a pointer the compiler cannot see is null; left alone by
// the sanitizers, so that the fault is the hardware's, as in a real sort.
__attribute__((no_sanitize("null"))) int read_through_null() {
    int* volatile nowhere = nullptr;
    return *nowhere;
}

void spin_forever() {
    volatile bool done = false;
    while (!done) {
    }
}

struct isolated_case {
    const char* name;
    std::function<std::string()> work;
    double limit_seconds;
    isolated_end end;
    std::string bytes;  // when delivered
    int signal;         // when signalled
    int exit_status;    // when exited
};

TEST(Isolated, EachWayTheChildEndsIsToldApart) {
    // More than a pipe holds, so the parent must read while the child writes.
    const std::string large(3 * 1024 * 1024 + 7, 'x');
    const std::vector<isolated_case> cases = {
        {"returns bytes", [] { return std::string("a\0b,c\n", 6); }, 60, isolated_end::delivered,
         std::string("a\0b,c\n", 6), 0, 0},
        {"returns nothing", [] { return std::string(); }, 60, isolated_end::delivered, "", 0, 0},
        {"returns more than a pipe holds", [large] { return large; }, 60, isolated_end::delivered,
         large, 0, 0},
        {"reads through null",
         [] { return std::to_string(read_through_null()); }, 60, isolated_end::signalled, "",
         SIGSEGV, 0},
        {"aborts", []() -> std::string { std::abort(); }, 60, isolated_end::signalled, "",
         SIGABRT, 0},
        {"exits with a status", []() -> std::string { ::_exit(3); }, 60, isolated_end::exited,
         "", 0, 3},
        {"exits cleanly without returning", []() -> std::string { std::exit(0); }, 60,
         isolated_end::exited, "", 0, 0},
        {"loops forever",
         [] {
             spin_forever();
             return std::string("never");
         },
         0.3, isolated_end::timed_out, "", 0, 0},
    };
    for (const isolated_case& expected : cases) {
        SCOPED_TRACE(expected.name);
        const isolated_outcome outcome = run_isolated(expected.limit_seconds, expected.work);
        EXPECT_EQ(outcome.end, expected.end);
        EXPECT_EQ(outcome.bytes, expected.bytes);
        if (expected.end == isolated_end::signalled) {
            EXPECT_EQ(outcome.signal, expected.signal);
        }
        if (expected.end == isolated_end::exited) {
            EXPECT_EQ(outcome.exit_status, expected.exit_status);
        }
    }
}

TEST(Isolated, SignalsAreNamedByNumberAndName) {
    EXPECT_EQ(signal_text(SIGSEGV), "signal 11 (SIGSEGV)");
    EXPECT_EQ(signal_text(SIGKILL), "signal 9 (SIGKILL)");
    EXPECT_EQ(signal_text(SIGABRT), "signal 6 (SIGABRT)");
}

} // namespace
