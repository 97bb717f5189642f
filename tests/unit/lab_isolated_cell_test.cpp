// Unit tests of cells run in child processes: a result comes back from the
// child field for field, bytes that are not one whole result are refused
// rather than read as one, and a child is shared by the cells that may
// share it, of one element type, until one of them does not pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "lab/cell.hpp"
#include "lab/counted.hpp"
#include "lab/isolated_cell.hpp"
#include "tests/support/lab_patterns.hpp"

namespace {

void expect_same_result(const cell_result& got, const cell_result& expected) {
    EXPECT_EQ(got.status, expected.status);
    EXPECT_EQ(got.check, expected.check);
    EXPECT_EQ(got.seconds_per_sort, expected.seconds_per_sort);
    EXPECT_EQ(got.counts.comparisons, expected.counts.comparisons);
    EXPECT_EQ(got.counts.copy_constructions, expected.counts.copy_constructions);
    EXPECT_EQ(got.counts.copy_assignments, expected.counts.copy_assignments);
    EXPECT_EQ(got.counts.move_constructions, expected.counts.move_constructions);
    EXPECT_EQ(got.counts.move_assignments, expected.counts.move_assignments);
    EXPECT_EQ(got.counts.swaps, expected.counts.swaps);
    EXPECT_EQ(got.counts.key_reads, expected.counts.key_reads);
    EXPECT_EQ(got.slowest_sort_seconds, expected.slowest_sort_seconds);
    EXPECT_EQ(got.note, expected.note);
}

std::vector<cell_result> sample_results() {
    cell_result timed;
    timed.seconds_per_sort = {1.5e-6, 2.25e-6, 1.75e-6};
    timed.slowest_sort_seconds = 2.25e-6;

    cell_result with_counts;
    // Seven different values, so that two counters exchanged or dropped on the way through the
    // bytes cannot go unnoticed.
    with_counts.counts = {11, 22, 33, 44, 55, 66, 77};
    with_counts.seconds_per_sort = {0.125};

    cell_result failed;
    failed.status = cell_status::failed;
    failed.check = check_result::not_stable;
    failed.slowest_sort_seconds = 0.5;
    // The null byte is appended as a char because a literal holding one would end there when
    // converted to std::string. An encoding that took the note for a C string would lose the tail.
    failed.note = std::string("run 3 of 10, \"quoted\"\n") + '\0' + "tail";

    cell_result skipped;
    skipped.status = cell_status::skipped;
    skipped.note = "projected 3.2 s per batch over the budget of 1 s";
    return {cell_result(), timed, with_counts, failed, skipped};
}

TEST(LabIsolatedCell, AResultSurvivesEncodingFieldForField) {
    for (const cell_result& result : sample_results()) {
        SCOPED_TRACE(result.note);
        cell_result decoded;
        // Decoding has to replace what the target holds. Were the timings appended, the sample
        // with three of them would come back with four, 9.0 first.
        decoded.note = "left over";
        decoded.seconds_per_sort = {9.0};
        ASSERT_TRUE(decode_cell_result(encode_cell_result(result), decoded));
        expect_same_result(decoded, result);
    }
}

TEST(LabIsolatedCell, BytesCutShortOrWithMoreAfterThemAreRefused) {
    for (const cell_result& result : sample_results()) {
        SCOPED_TRACE(result.note);
        const std::string bytes = encode_cell_result(result);
        // Tries each proper prefix, from no bytes at all to one byte short of the whole.
        for (std::size_t size = 0; size < bytes.size(); ++size) {
            cell_result decoded;
            EXPECT_FALSE(decode_cell_result(bytes.substr(0, size), decoded)) << size;
        }
        cell_result decoded;
        EXPECT_FALSE(decode_cell_result(bytes + "x", decoded));
    }
}

struct sorts_doubles {
    void operator()(counted<double>* first, std::uint32_t count) const {
        // Comparing through counting_compare is what makes the comparisons show up in the result;
        // a plain std::less would leave them at zero.
        std::sort(first, first + count, counting_compare<std::less<double>>());
    }
};

TEST(LabIsolatedCell, ACellInItsOwnProcessGivesWhatItGivesInThisOne) {
    cell_plan plan;
    plan.pattern = &lab_pattern_named("few-unique");
    plan.count = 300;
    plan.iterations = 4;
    // The same runner and plan serve both processes, so the input and therefore the operation
    // counts must agree exactly.
    const auto run = run_cell<counted<double>, counting_compare<std::less<double>>, sorts_doubles>;
    const cell_result here = run(plan);
    cell_processes processes;
    const cell_result there = processes.run({run, plan, 1}, true, "double", 60);
    ASSERT_EQ(there.status, cell_status::ok) << there.note;
    // Without this, two results that counted nothing would compare equal and the test would prove
    // little.
    EXPECT_GT(there.counts.comparisons, 0u);
    EXPECT_EQ(there.seconds_per_sort.size(), 1u);
    // Clock readings differ between two runs, so the local ones are copied over before the
    // comparison. That hides the child's own timings, which is why their number is checked
    // separately above.
    cell_result same_times = there;
    same_times.seconds_per_sort = here.seconds_per_sort;
    same_times.slowest_sort_seconds = here.slowest_sort_seconds;
    expect_same_result(same_times, here);
}

// Cells that say which process ran them, in its note. The cells a process
// has run are counted, so that one that runs out of memory can do so only
// where it is not the first.
int cells_in_this_process = 0;

cell_result passes(const cell_plan&) {
    // The increment stays in the memory of the process that runs the cell, so the parent's count
    // does not grow with a child's and a fresh child starts over.
    ++cells_in_this_process;
    cell_result result;
    result.note = std::to_string(::getpid());
    return result;
}

cell_result fails(const cell_plan& plan) {
    cell_result result = passes(plan);
    result.status = cell_status::failed;
    return result;
}

cell_result out_of_memory_unless_first(const cell_plan& plan) {
    cell_result result = passes(plan);
    // passes has already counted this cell, so 1 means it is the first here and it succeeds. After
    // one earlier cell the count is 2 and it reports no memory; run again in a fresh child it is
    // back at 1 and comes out ok.
    if (cells_in_this_process > 1) result.status = cell_status::no_memory;
    return result;
}

struct shared_cell {
    const char* name;
    cell_runner run_one;
    bool shares_child;
    const char* element_type;
    cell_status status;
    bool same_child; // as the cell before it
};

TEST(LabIsolatedCell, CellsOfOneTypeShareAChildUntilOneDoesNotPass) {
    // Each row's last value depends on the rows above it. The failing cell still runs in the
    // shared child, and only the next one gets a new child; the cell that shares none also leaves
    // none behind for the row after it.
    const std::vector<shared_cell> cells = {
        {"first", passes, true, "double", cell_status::ok, false},
        {"same type", passes, true, "double", cell_status::ok, true},
        {"another type", passes, true, "pointer", cell_status::ok, false},
        {"a cell that shares no child", passes, false, "pointer", cell_status::ok, false},
        {"after it", passes, true, "pointer", cell_status::ok, false},
        {"shared again", passes, true, "pointer", cell_status::ok, true},
        {"fails", fails, true, "pointer", cell_status::failed, true},
        {"after the failure", passes, true, "pointer", cell_status::ok, false},
        {"out of memory where it is not the first, so run again in a fresh child",
         out_of_memory_unless_first, true, "pointer", cell_status::ok, false},
        {"after the cell run again", passes, true, "pointer", cell_status::ok, true},
    };
    cell_plan plan;
    plan.pattern = &lab_pattern_named("random");
    cell_processes processes;
    std::string child_before;
    for (const shared_cell& cell : cells) {
        SCOPED_TRACE(cell.name);
        const cell_result result =
            processes.run({cell.run_one, plan, 1}, cell.shares_child, cell.element_type, 60);
        EXPECT_EQ(result.status, cell.status);
        // A cell run in the test's own process would report this id.
        EXPECT_NE(result.note, std::to_string(::getpid()));
        // child_before starts empty, which no process id equals, so the first row expects false.
        // After a cell that was run again it holds the id of the second child, the one the next
        // row joins.
        EXPECT_EQ(result.note == child_before, cell.same_child) << result.note;
        child_before = result.note;
    }
}

} // namespace
