/*
 * Tests run_sort_test, which runs an algorithm over a batch of runs, checks the order of each and
 * returns the time in seconds, or 0 once it gives up. Small algorithm types sort correctly, fail
 * in known ways or record what they are handed. Errors appear on standard output and verbose lines
 * on standard error, so the tests capture these streams and compare the text. Error counts are
 * static and belong to the algorithm's type, so they last from one call to the next. The last
 * tests check the clock that the times are read from.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "bench/harness.hpp"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

const char label[] = "test label        ";

// Counts occurrences of a piece of text anywhere, not only whole lines, so a fragment such as "<0>
// [" can be counted too.
std::size_t count_lines(const std::string& text, const std::string& line) {
    std::size_t found = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++found;
    }
    return found;
}

// Each algorithm below is its own type, so each keeps its own error count.
struct sorts_ascending {
    void operator()(double* first, std::uint32_t count) const { std::sort(first, first + count); }
};

struct sorts_descending {
    void operator()(double* first, std::uint32_t count) const {
        std::sort(first, first + count, std::greater<double>());
    }
};

// Overwrites the input with 0, 1, 2, 4, 3, 5 and so on, so exactly one neighbouring pair is out of
// order whatever the input was. It is reported at the lower position, 3.
struct swaps_positions_3_and_4 {
    void operator()(double* first, std::uint32_t count) const {
        first[0] = 0;
        for (std::uint32_t i = 1; i < count; ++i) first[i] = i;
        std::swap(first[3], first[4]);
    }
};

struct makes_all_keys_equal {
    void operator()(double* first, std::uint32_t count) const {
        std::fill(first, first + count, 1.0);
    }
};

TEST(Harness, SortedRunsGiveAPositiveTimeAndNoOutput) {
    CaptureStdout();
    const double seconds = run_sort_test<double>(sorts_ascending(), 100, 50, 0, label);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_GT(seconds, 0.0);
}

TEST(Harness, ReportsEveryPairOutOfOrderWithRunAndPosition) {
    CaptureStdout();
    const double seconds = run_sort_test<double>(swaps_positions_3_and_4(), 10, 3, 0, label);
    EXPECT_EQ(GetCapturedStdout(),
              "test label         : <0> [3] : error\n"
              "test label         : <1> [3] : error\n"
              "test label         : <2> [3] : error\n");
    EXPECT_GT(seconds, 0.0);
    // One error in each of three runs. The count is kept after the call returns.
    EXPECT_EQ((harness_detail::error_count<double, swaps_positions_3_and_4>::value), 3);
}

// Only a falling pair is an error. Equal neighbours pass, and a run of one element has no pair to
// check.
TEST(Harness, EqualKeysAndSingleElementRunsAreInOrder) {
    CaptureStdout();
    run_sort_test<double>(makes_all_keys_equal(), 10, 10, 0, label);
    run_sort_test<double>(swaps_positions_3_and_4(), 1, 10, 0, label);
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(Harness, GivesUpAfterTheRunThatReachesOneHundredErrorsAndStaysFailed) {
    CaptureStdout();
    const double first = run_sort_test<double>(sorts_descending(), 10, 20, 0, label);
    const std::string first_output = GetCapturedStdout();
    // Nine errors a run: the twelfth run brings the count to 108.
    EXPECT_EQ(count_lines(first_output, " : error\n"), 108u);
    // Run 11 is still checked to its last pair at position 8 although the hundredth error came
    // earlier; giving up happens between runs.
    EXPECT_EQ(count_lines(first_output, "<11> [8] : error\n"), 1u);
    EXPECT_EQ(count_lines(first_output, "<12>"), 0u);
    // The message with its newline is 17 characters long and must be the last output.
    EXPECT_EQ(first_output.substr(first_output.size() - 17), "too many errors.\n");
    EXPECT_EQ(first, 0.0);

    CaptureStdout();
    const double later = run_sort_test<double>(sorts_descending(), 10, 20, 0, label);
    const std::string later_output = GetCapturedStdout();
    // The count still stands at 108, so the first run already ends the test, after its own nine
    // errors have been reported.
    EXPECT_EQ(count_lines(later_output, "<0> ["), 9u);
    EXPECT_EQ(count_lines(later_output, " : error\n"), 9u);
    EXPECT_EQ(count_lines(later_output, "too many errors.\n"), 1u);
    EXPECT_EQ(later, 0.0);
    // Another algorithm has its own count.
    CaptureStdout();
    EXPECT_GT(run_sort_test<double>(sorts_ascending(), 10, 20, 0, label), 0.0);
    EXPECT_EQ(GetCapturedStdout(), "");
}

// A derived type behaves the same but has an error count of its own, starting at zero. It reaches
// the error limit within 20 runs, which makes the returned time exactly 0 and the verbose end line
// predictable.
struct fails_in_verbose_test : sorts_descending {};

TEST(Harness, VerboseLinesCarryTheWholeLabel) {
    CaptureStderr();
    CaptureStdout();
    run_sort_test<double>(fails_in_verbose_test(), 10, 20, verbose_flag, label);
    // Ends the capture and drops the error lines, which are not the subject here.
    GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(),
              "\ttest label        :start\n"
              "\ttest label        :end (0.000000)\n");
}

// Sees the two runs of a batch and the spare elements after them.
struct spare_watcher {
    // Static, because the call operator is const and the algorithm is passed as a temporary; the
    // test reads these after the run.
    static inline std::vector<SmallSmpClass> spare;
    static inline std::vector<std::uint32_t> first_ids;

    void operator()(SmallSmpClass* first, std::uint32_t count) const {
        // Read before sorting, which may move another record to the front.
        first_ids.push_back(first[0].id);
        std::sort(first, first + count);
        // Only behind the second and last run do the spare elements begin. Behind the first run
        // lie the elements of the second.
        if (first_ids.size() == 2) spare.assign(first + count, first + count + 16);
    }
};

TEST(Harness, LeavesTheSpareElementsUntouchedAndNumbersRecordsAcrossTests) {
    const std::uint32_t first_id = smp_class_mgr.next_id;
    CaptureStdout();
    run_sort_test<SmallSmpClass>(spare_watcher(), 5, 2, 0, label);
    // The spare records hold key 0, which would be out of order after the
    // last run if the check looked at them.
    EXPECT_EQ(GetCapturedStdout(), "");
    ASSERT_EQ(spare_watcher::spare.size(), 16u);
    for (const SmallSmpClass& record : spare_watcher::spare) {
        EXPECT_EQ(record.key, 0.0f);
        EXPECT_EQ(record.id, 0u);
    }
    // The whole batch is numbered through, so the second run of 5 starts at first_id + 5. The
    // spare elements take no ids, which leaves the counter at first_id + 10.
    EXPECT_EQ(spare_watcher::first_ids, (std::vector<std::uint32_t>{first_id, first_id + 5}));
    EXPECT_EQ(smp_class_mgr.next_id, first_id + 10);
}

struct pointer_sorter {
    static inline std::vector<std::uint32_t> ids_in_manager;

    void operator()(LargeSmpClass** first, std::uint32_t count) const {
        // The comparator looks at the records; without it the pointers would be sorted by address.
        std::sort(first, first + count, Cmp<LargeSmpClass*>());
        ids_in_manager.clear();
        for (const LargeSmpClass& record : smp_class_mgr.objects) {
            ids_in_manager.push_back(record.id);
        }
    }
};

TEST(Harness, PointerTestsSortPointersAndKeepRecordsOnlyForTheTest) {
    // A leftover record that the test must clear away before it makes its own. The id counter is
    // read after this.
    smp_class_mgr.add(LargeSmpClass(1.0f, 1));
    const std::uint32_t first_id = smp_class_mgr.next_id;
    CaptureStdout();
    EXPECT_GT(run_sort_test<LargeSmpClass*>(pointer_sorter(), 6, 1, 0, label), 0.0);
    EXPECT_EQ(GetCapturedStdout(), "");
    // During the test the manager held exactly this test's records, in
    // creation order; afterwards none.
    std::vector<std::uint32_t> expected(6);
    for (std::uint32_t i = 0; i < 6; ++i) expected[i] = first_id + i;
    EXPECT_EQ(pointer_sorter::ids_in_manager, expected);
    EXPECT_TRUE(smp_class_mgr.objects.empty());
}

struct runs_out_of_memory {
    void operator()(double*, std::uint32_t) const { throw std::bad_alloc(); }
};

// The exception must be turned into an orderly exit. If it escaped, the child would abort by a
// signal and the exit code check would fail.
TEST(HarnessDeathTest, AnAllocationFailureInsideATestEndsTheProgramWithStatusOne) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The message goes to standard output, which the child sends to standard
    // error for the death test to read.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            run_sort_test<double>(runs_out_of_memory(), 10, 10, 0, label);
        },
        testing::ExitedWithCode(1), "not enough memory\\.\n$");
}

TEST(PerfCounter, HasOneFixedPositiveFrequencyAndNeverGoesBack) {
    const std::uint64_t frequency = read_perf_frequency();
    EXPECT_GT(frequency, 0u);
    std::uint64_t previous = read_perf_counter();
    for (int i = 0; i < 10000; ++i) {
        // Ticks are turned into seconds with a single frequency, so it may not change between
        // readings.
        ASSERT_EQ(read_perf_frequency(), frequency);
        const std::uint64_t now = read_perf_counter();
        // Equal readings are allowed, since two reads can fall within the same tick.
        ASSERT_GE(now, previous);
        previous = now;
    }
}

// Ticks divided by the frequency must give seconds: a sleep of 20 ms may not
// read as less. The 10 s bound is no timing requirement; it only catches a
// frequency that is off by orders of magnitude.
TEST(PerfCounter, ASleepConvertsToSecondsOfTheRightOrder) {
    const std::uint64_t frequency = read_perf_frequency();
    timespec remaining = {0, 20000000};
    const std::uint64_t before = read_perf_counter();
    // A signal can cut the sleep short. nanosleep then stores the time left, and the loop sleeps
    // on for just that, so the total never falls below 20 ms.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {}
    const std::uint64_t ticks = read_perf_counter() - before;
    // Multiplying avoids the rounding of an integer division: ticks * 50 >= frequency means at
    // least 1/50 s. At a frequency of 1000000000, 20 ms are 20000000 ticks, which just meets the
    // bound.
    EXPECT_GE(ticks * 50, frequency) << ticks << " ticks at " << frequency << " per second";
    EXPECT_LT(ticks, frequency * 10) << ticks << " ticks at " << frequency << " per second";
}

} // namespace
