// Unit tests of a lab run's bookkeeping: every row goes to the sink its
// caller hands it, in order, the exit status tells whether a cell failed its
// check, crashed, timed out or ran out of memory, and a sort that crashes or
// hangs ends its own cell only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lab/cell.hpp"
#include "lab/options.hpp"
#include "lab/patterns.hpp"
#include "lab/row.hpp"
#include "lab/run.hpp"

namespace {

class kept_rows final : public row_sink {
public:
    void write(const cell_row& row) override { rows.push_back(row); }

    std::vector<cell_row> rows;
};

struct statuses_and_exit {
    std::vector<cell_status> statuses;
    int exit_status;
};

TEST(LabRun, HandsEveryRowToItsSinkAndExitsOneAfterAFailureACrashATimeoutOrNoMemory) {
    using s = cell_status;
    const std::vector<statuses_and_exit> cases = {
        {{}, 0},
        {{s::ok, s::skipped, s::not_applicable}, 0},
        {{s::ok, s::failed, s::ok}, 1},
        {{s::ok, s::no_memory}, 1},
        {{s::no_memory, s::skipped}, 1},
        {{s::failed, s::no_memory}, 1},
        {{s::ok, s::crashed, s::ok}, 1},
        {{s::timed_out, s::skipped}, 1},
    };
    for (const statuses_and_exit& expected : cases) {
        SCOPED_TRACE(testing::Message() << expected.statuses.size() << " rows, exit "
                                        << expected.exit_status);
        const lab_options options;
        const lab_names names;
        kept_rows sink;
        lab_run run{options, names, sink};
        for (std::size_t i = 0; i < expected.statuses.size(); ++i) {
            cell_row row;
            row.count = static_cast<std::uint32_t>(i);
            row.result.status = expected.statuses[i];
            run.emit(row);
        }
        ASSERT_EQ(sink.rows.size(), expected.statuses.size());
        for (std::size_t i = 0; i < sink.rows.size(); ++i) {
            EXPECT_EQ(sink.rows[i].count, i);
            EXPECT_EQ(sink.rows[i].result.status, expected.statuses[i]);
        }
        EXPECT_EQ(run.exit_status(), expected.exit_status);
    }
}

// Planted sorts of doubles: one that sorts, one that reads through a null
// pointer the compiler cannot see is null (left alone by the sanitizers, so
// that the hardware faults, as it would in a real sort), one that never ends.
struct sorts_planted {
    void operator()(double* first, std::uint32_t count) const { std::sort(first, first + count); }
};

struct reads_through_null_planted {
    __attribute__((no_sanitize("null"))) void operator()(double* first,
                                                         std::uint32_t count) const {
        double* volatile nowhere = nullptr;
        first[0] = *nowhere;
        std::sort(first, first + count);
    }
};

struct spins_forever_planted {
    void operator()(double* first, std::uint32_t count) const {
        volatile bool done = false;
        while (!done) {
        }
        std::sort(first, first + count);
    }
};

using double_less = std::less<double>;

struct planted_run {
    const char* name;
    lab_detail::cell_runner run;
    std::uint32_t count;  // above 1024 a pilot runs first
    cell_status status;
    std::string note;     // what the note holds, for a cell that ended early
};

TEST(LabRun, ACrashOrAHangEndsItsOwnCellAndTheNextCellsStillRun) {
    const lab_detail::cell_runner sorts = run_cell<double, double_less, sorts_planted>;
    const lab_detail::cell_runner crashes = run_cell<double, double_less, reads_through_null_planted>;
    const lab_detail::cell_runner hangs = run_cell<double, double_less, spins_forever_planted>;
    const std::vector<planted_run> runs = {
        {"sorts", sorts, 1000, cell_status::ok, ""},
        {"crashes", crashes, 1000, cell_status::crashed, "signal 11 (SIGSEGV)"},
        {"sorts after a crash", sorts, 1000, cell_status::ok, ""},
        {"hangs", hangs, 1000, cell_status::timed_out, "limit of 2 s"},
        {"sorts after a hang", sorts, 1000, cell_status::ok, ""},
        {"crashes in its pilot", crashes, 5000, cell_status::crashed,
         "signal 11 (SIGSEGV) in a pilot of 1024 elements"},
        {"hangs in its pilot", hangs, 5000, cell_status::timed_out, "in a pilot of 1024"},
        {"sorts after its pilot", sorts, 5000, cell_status::ok, ""},
    };
    lab_options options;
    options.patterns.assign(std::size(lab_patterns), false);
    options.patterns.at(0) = true;
    options.cell_limit = 2;
    const lab_names names;
    kept_rows sink;
    lab_run run{options, names, sink};
    for (const planted_run& planted : runs) {
        cell_row base;
        base.algorithm_id = planted.name;
        base.count = planted.count;
        base.iterations = 1;
        std::vector<std::vector<size_sample>> samples(std::size(lab_patterns));
        lab_detail::run_algorithm(run, base, false, planted.run, samples);
    }
    ASSERT_EQ(sink.rows.size(), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i].name);
        const cell_result& result = sink.rows[i].result;
        EXPECT_EQ(sink.rows[i].algorithm_id, runs[i].name);
        EXPECT_EQ(result.status, runs[i].status) << result.note;
        EXPECT_NE(result.note.find(runs[i].note), std::string::npos) << result.note;
        EXPECT_EQ(result.seconds_per_sort.size(), runs[i].status == cell_status::ok ? 1u : 0u);
    }
    EXPECT_EQ(run.exit_status(), 1);
}

} // namespace
