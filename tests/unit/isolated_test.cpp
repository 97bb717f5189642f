// Unit tests of work run in a child process: what it returns arrives whole,
// however large, and every other way the child can end is told apart, the
// fault signals by name even where a sanitizer would catch them first. A
// child kept for further work keeps its state until a piece of work ends
// it, and a child gone between two pieces is replaced.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <fstream>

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
    while (!done) {}
}

struct isolated_case {
    const char* name;
    std::function<std::string()> work;
    double limit_seconds;
    isolated_end end;
    std::string bytes; // when delivered
    int signal;        // when signalled
    int exit_status;   // when exited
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
        {"reads through null", [] { return std::to_string(read_through_null()); }, 60,
         isolated_end::signalled, "", SIGSEGV, 0},
        {"aborts", []() -> std::string { std::abort(); }, 60, isolated_end::signalled, "", SIGABRT,
         0},
        {"exits with a status", []() -> std::string { ::_exit(3); }, 60, isolated_end::exited, "",
         0, 3},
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

// A worker's handler for the tests below: "count" returns how many requests
// this child has served, "pid" its process id; the others end it.
std::string count_or_fail(int& served, const std::string& request) {
    ++served;
    if (request == "crash") return std::to_string(read_through_null());
    if (request == "hang") spin_forever();
    if (request == "exit") ::_exit(4);
    if (request == "pid") return std::to_string(::getpid());
    return std::to_string(served);
}

struct worker_step {
    const char* request; // "retire": the test retires the child instead
    double limit_seconds;
    isolated_end end;
    std::string bytes; // when delivered
};

TEST(IsolatedWorker, AChildKeepsItsStateUntilAPieceOfWorkOrTheCallerEndsIt) {
    isolated_worker worker([served = 0](const std::string& request) mutable {
        return count_or_fail(served, request);
    });
    EXPECT_FALSE(worker.running());
    const std::vector<worker_step> steps = {
        {"count", 60, isolated_end::delivered, "1"}, {"count", 60, isolated_end::delivered, "2"},
        {"crash", 60, isolated_end::signalled, ""},  {"count", 60, isolated_end::delivered, "1"},
        {"hang", 0.3, isolated_end::timed_out, ""},  {"count", 60, isolated_end::delivered, "1"},
        {"count", 60, isolated_end::delivered, "2"}, {"exit", 60, isolated_end::exited, ""},
        {"count", 60, isolated_end::delivered, "1"}, {"retire", 0, isolated_end::delivered, ""},
        {"count", 60, isolated_end::delivered, "1"},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const worker_step& step = steps[i];
        SCOPED_TRACE(std::to_string(i) + ": " + step.request);
        if (std::string(step.request) == "retire") {
            worker.retire();
            EXPECT_FALSE(worker.running());
            continue;
        }
        const isolated_outcome outcome = worker.call(step.request, step.limit_seconds);
        EXPECT_EQ(outcome.end, step.end);
        EXPECT_EQ(outcome.bytes, step.bytes);
        EXPECT_EQ(worker.running(), step.end == isolated_end::delivered);
    }
}

// The state letter of a process, from /proc: 'Z' once it has ended and
// waits to be reaped.
char process_state(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name_end = line.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= line.size() ? '?' : line[name_end + 2];
}

TEST(IsolatedWorker, AChildKilledBetweenTwoCallsIsReplacedForTheSecond) {
    isolated_worker worker([served = 0](const std::string& request) mutable {
        return count_or_fail(served, request);
    });
    ASSERT_EQ(worker.call("count", 60).bytes, "1");
    const isolated_outcome pid = worker.call("pid", 60);
    ASSERT_EQ(pid.end, isolated_end::delivered);
    ASSERT_EQ(::kill(std::stoi(pid.bytes), SIGKILL), 0);
    while (process_state(pid.bytes) != 'Z') ::usleep(1000);

    const isolated_outcome after = worker.call("count", 60);
    EXPECT_EQ(after.end, isolated_end::delivered);
    EXPECT_EQ(after.bytes, "1");
    EXPECT_NE(worker.call("pid", 60).bytes, pid.bytes);
}

TEST(Isolated, SignalsAreNamedByNumberAndName) {
    EXPECT_EQ(signal_text(SIGSEGV), "signal 11 (SIGSEGV)");
    EXPECT_EQ(signal_text(SIGKILL), "signal 9 (SIGKILL)");
    EXPECT_EQ(signal_text(SIGABRT), "signal 6 (SIGABRT)");
}

} // namespace
