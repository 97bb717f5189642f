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

// Drives a lab run with rows collected in memory, so that a test can read back what was emitted.
// The first test emits hand-made rows and compares the sink and the exit status with a table. The
// next two call the cell ordering and the sample keeping directly, without a run. The last sends
// planted sorts through the job path, where crashes and hangs are real, and reads one row per job
// from the same kind of sink.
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
    // A run without rows exits 0, and skipped or not applicable cells do not raise the status. Bad
    // statuses stand first, in the middle and last, so a later ok or skipped row must not reset
    // the 1.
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
        SCOPED_TRACE(testing::Message()
                     << expected.statuses.size() << " rows, exit " << expected.exit_status);
        const lab_options options;
        const lab_names names;
        kept_rows sink;
        // Each case gets its own run and sink, since the exit status builds up over the rows of a
        // run.
        lab_run run{options, names, sink};
        for (std::size_t i = 0; i < expected.statuses.size(); ++i) {
            cell_row row;
            // The count carries the row's position, so the check below notices rows that arrive
            // swapped, even when their statuses are equal.
            row.count = static_cast<std::uint32_t>(i);
            row.result.status = expected.statuses[i];
            run.emit(row);
        }
        // Stops here on a mismatch, because the loop below indexes the expected statuses by the
        // sink's size.
        ASSERT_EQ(sink.rows.size(), expected.statuses.size());
        for (std::size_t i = 0; i < sink.rows.size(); ++i) {
            EXPECT_EQ(sink.rows[i].count, i);
            EXPECT_EQ(sink.rows[i].result.status, expected.statuses[i]);
        }
        EXPECT_EQ(run.exit_status(), expected.exit_status);
    }
}

TEST(LabRun, TheCellOrderIsThePlannedOneOrAPermutationThatItsSeedRepeats) {
    struct order_case {
        std::size_t cells;
        bool shuffled;
        std::uint32_t seed;
    };
    const std::vector<order_case> cases = {
        {0, false, 0}, {1, true, 5}, {2, true, 0}, {40, false, 3}, {40, true, 3}, {1000, true, 9},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.cells << " cells, shuffled " << c.shuffled << ", seed " << c.seed);
        const std::vector<std::size_t> order = cell_order(c.cells, c.shuffled, c.seed);
        std::vector<std::size_t> planned(c.cells);
        for (std::size_t i = 0; i < c.cells; ++i) planned[i] = i;
        std::vector<std::size_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        // Sorting a permutation of 0 to cells - 1 gives back the planned order; a lost or repeated
        // index would not.
        EXPECT_EQ(sorted, planned);
        EXPECT_EQ(cell_order(c.cells, c.shuffled, c.seed), order);
        if (!c.shuffled) {
            EXPECT_EQ(order, planned);
        }
        // A shuffle of one or two cells can well come out in planned order, so only the cases of
        // 40 and 1000 cells must differ from it and from the next seed's order.
        if (c.shuffled && c.cells >= 40) {
            EXPECT_NE(order, planned);
            EXPECT_NE(cell_order(c.cells, true, c.seed + 1), order);
        }
    }
}

TEST(LabRun, ASampleIsKeptInCountOrderOncePerCount) {
    std::vector<size_sample> samples;
    // The counts arrive as 1000, 10, 100000, 1000 and must end as 10, 1000, 100000. The second
    // sample of 1000 replaces the first, so 4.0 seconds stays and 3.0 goes.
    for (const size_sample sample : {size_sample{1000, 3.0}, size_sample{10, 1.0},
                                     size_sample{100000, 5.0}, size_sample{1000, 4.0}}) {
        lab_detail::keep_sample(samples, sample);
    }
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].count, 10u);
    EXPECT_EQ(samples[1].count, 1000u);
    EXPECT_EQ(samples[1].seconds_per_sort, 4.0);
    EXPECT_EQ(samples[2].count, 100000u);
}

// Planted sorts of doubles: one that sorts, one that reads through a null
// pointer the compiler cannot see is null (left alone by the sanitizers, so
// that the hardware faults, as it would in a real sort), one that never ends.
struct sorts_planted {
    void operator()(double* first, std::uint32_t count) const { std::sort(first, first + count); }
};

struct reads_through_null_planted {
    __attribute__((no_sanitize("null"))) void operator()(double* first, std::uint32_t count) const {
        // The pointer itself is volatile, not the double it points to, so its value has to be
        // loaded at run time.
        double* volatile nowhere = nullptr;
        // Storing the value in the run gives the read a use, so it is not dropped as dead.
        first[0] = *nowhere;
        std::sort(first, first + count);
    }
};

struct spins_forever_planted {
    void operator()(double* first, std::uint32_t count) const {
        // Reading a volatile is a side effect, so the compiler may not assume that the loop ends
        // and remove it.
        volatile bool done = false;
        while (!done) {}
        std::sort(first, first + count);
    }
};

using double_less = std::less<double>;

struct planted_run {
    const char* name;
    cell_runner run;
    std::uint32_t count; // above 1024 a pilot runs first
    cell_status status;
    std::string note; // what the note holds, for a cell that ended early
};

TEST(LabRun, ACrashOrAHangEndsItsOwnCellAndTheNextCellsStillRun) {
    const cell_runner sorts = run_cell<double, double_less, sorts_planted>;
    const cell_runner crashes = run_cell<double, double_less, reads_through_null_planted>;
    const cell_runner hangs = run_cell<double, double_less, spins_forever_planted>;
    // Sorting cells stand between and after the ones that end early, to show that the run goes on.
    // A count of 1000 goes without a pilot; 5000 is above 1024, so the planted sort already fails
    // in the pilot and the note must say so.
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
    // The expected note "limit of 2 s" in the table depends on this value; change them together.
    options.cell_limit = 2;
    const lab_names names;
    kept_rows sink;
    lab_run run{options, names, sink};
    for (const planted_run& planted : runs) {
        lab_detail::cell_job job;
        job.row.algorithm_id = planted.name;
        job.row.element_type = "double";
        job.row.pattern = lab_patterns[0].name;
        job.row.count = planted.count;
        // One iteration is why an ok cell must hold exactly one time in the checks below.
        job.row.iterations = 1;
        job.run_one = planted.run;
        job.shares_child = true;
        // Fresh for each job, so no sample of one planted sort reaches the next.
        std::vector<size_sample> kept;
        lab_detail::run_job(run, job, kept);
    }
    ASSERT_EQ(sink.rows.size(), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i].name);
        const cell_result& result = sink.rows[i].result;
        EXPECT_EQ(sink.rows[i].algorithm_id, runs[i].name);
        EXPECT_EQ(result.status, runs[i].status) << result.note;
        EXPECT_NE(result.note.find(runs[i].note), std::string::npos) << result.note;
        // A cell that crashed or timed out reports no times at all.
        EXPECT_EQ(result.seconds_per_sort.size(), runs[i].status == cell_status::ok ? 1u : 0u);
    }
    // The last cell is ok, yet the earlier crashes and timeouts still decide the status.
    EXPECT_EQ(run.exit_status(), 1);
}

} // namespace
