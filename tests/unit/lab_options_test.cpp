// Unit tests of what the lab makes of a good command line, of its batch
// sizes and budget projection, and of its per-cell statistics. (Bad command
// lines are tested end to end, on the program's exit status and output.)

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lab/options.hpp"
#include "lab/schedule.hpp"
#include "lab/statistics.hpp"

namespace {

// Turns argument lists into options and checks the selections, sizes and limits that come out,
// then checks iteration counts, projected times and timing summaries against values worked out by
// hand. No sort is run. Selections are flags in the order of a lab_names table, so with this one
// {true, false, true} for the algorithms means bubble_sort and radix_sort. Tests that use this
// table go through parse, which also requires an empty error; those that need other names or marks
// build argv themselves.
const lab_names names = {{"bubble_sort", "std_sort", "radix_sort"},
                         {"double", "string"},
                         {"random", "sorted", "few-unique"}};

lab_options parse(std::vector<std::string> arguments) {
    std::vector<const char*> argv = {"kurabe-lab"};
    // argv keeps pointers into the strings of arguments, which must stay alive and unchanged until
    // parsing is done. The program name comes first, as in main.
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    const parsed_options parsed =
        parse_lab_options(static_cast<int>(argv.size()), argv.data(), names);
    // A fatal ASSERT cannot be used in a function that returns a value, so after a refused command
    // line the test is marked failed but goes on with whatever options came back.
    EXPECT_EQ(parsed.error, "");
    return parsed.options;
}

TEST(LabOptions, NoOptionsSelectEverythingAtTheDefaultSizes) {
    const lab_options options = parse({});
    EXPECT_EQ(options.algorithms, std::vector<bool>(3, true));
    EXPECT_EQ(options.types, std::vector<bool>(2, true));
    EXPECT_EQ(options.patterns, std::vector<bool>(3, true));
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ(options.sizes, (std::vector<std::uint32_t>{10, 100, 1000, 10000, 100000, 1000000}));
    EXPECT_EQ(options.repeat, 1u);
    EXPECT_EQ(options.seed, 0u);
    EXPECT_EQ(options.format, output_format::csv);
    EXPECT_FALSE(options.count);
    EXPECT_EQ(options.max_cell_seconds, 1.0);
    EXPECT_TRUE(options.threads.empty());
}

// A cell under the budget never meets the default limit: a cell times up to
// --repeat batches, each projected under --max-cell-seconds, and fills and
// checks them besides.
TEST(LabOptions, TheDefaultCellLimitLeavesRoomForEveryBudgetedBatch) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--repeat", "50"},
        {"--max-cell-seconds", "30"},
        {"--max-cell-seconds", "0.01", "--repeat", "10000"},
        {"--max-cell-seconds", "20", "--repeat", "20"},
    };
    for (const std::vector<std::string>& args : cases) {
        const lab_options options = parse(args);
        const double budgeted = options.max_cell_seconds * options.repeat;
        // The limit must be at least twice the budgeted time plus 30 seconds: 32 for the defaults
        // (1 s, one batch), 230 for 0.01 s with 10000 batches, 830 for 20 s with 20.
        EXPECT_GE(cell_limit_seconds(options), 2 * budgeted + 30) << budgeted;
    }
}

// The library contenders run only when asked for, by id or group.
TEST(LabOptions, LibraryContendersAreAskedForByIdOrGroup) {
    // The last list marks the second and fourth algorithms as the library contenders, the ones
    // that `references` stands for.
    const lab_names with_references = {{"std_sort", "boost_pdqsort", "merge_sort",
                                        "tbb_parallel_sort"},
                                       {"double"},
                                       {"random"},
                                       {false, true, false, true}};
    struct selection_case {
        std::vector<std::string> arguments;
        std::vector<bool> selected;
    };
    // With no option the unmarked algorithms are chosen. A group and an id in one list add up, so
    // references,merge_sort gives the second, third and fourth.
    const selection_case cases[] = {
        {{}, {true, false, true, false}},
        {{"--algorithms", "references"}, {false, true, false, true}},
        {{"--algorithms", "all"}, {true, true, true, true}},
        {{"--algorithms=references,merge_sort"}, {false, true, true, true}},
        {{"--algorithms", "boost_pdqsort"}, {false, true, false, false}},
    };
    for (const selection_case& test : cases) {
        std::vector<const char*> argv = {"kurabe-lab"};
        for (const std::string& argument : test.arguments) argv.push_back(argument.c_str());
        const parsed_options parsed =
            parse_lab_options(static_cast<int>(argv.size()), argv.data(), with_references);
        EXPECT_EQ(parsed.error, "");
        // back() on an empty vector is undefined, so the case without arguments prints an empty
        // string.
        EXPECT_EQ(parsed.options.algorithms, test.selected)
            << (test.arguments.empty() ? "" : test.arguments.back());
    }
    const char* unknown[] = {"kurabe-lab", "--algorithms", "references,nonesuch"};
    // A valid group in the list does not excuse an unknown name beside it, and the message names
    // only the unknown one.
    EXPECT_EQ(parse_lab_options(3, unknown, with_references).error,
              "unknown algorithm 'nonesuch' in --algorithms");
}

TEST(LabOptions, ValuesFollowTheOptionOrAnEqualsSign) {
    const lab_options options = parse(
        {"--algorithms", "radix_sort,bubble_sort", "--types=string", "--patterns", "few-unique",
         "--repeat=5", "--seed", "4294967295", "--format", "json", "--max-cell-seconds=0.25",
         "--threads", "3", "--count", "--progress", "--cell-limit", "7.5"});
    // The flags keep the table's order, not the order of the request: radix_sort,bubble_sort sets
    // the third and the first.
    EXPECT_EQ(options.algorithms, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(options.types, (std::vector<bool>{false, true}));
    EXPECT_EQ(options.patterns, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(options.repeat, 5u);
    EXPECT_EQ(options.seed, 4294967295u);
    EXPECT_EQ(options.format, output_format::json);
    // 0.25 and 7.5 have exact binary forms, so plain equality is enough here and for the cell
    // limit below.
    EXPECT_EQ(options.max_cell_seconds, 0.25);
    EXPECT_EQ(options.threads, std::vector<std::uint32_t>{3});
    // A given --cell-limit replaces the computed one, even when lower: 0.25 s times 5 batches
    // would otherwise call for at least 32.5 s.
    EXPECT_EQ(cell_limit_seconds(options), 7.5);
    EXPECT_TRUE(options.count);
    EXPECT_TRUE(options.progress);
}

// The default run has the patterns marked for it; `all` asks for every one,
// also beside names.
TEST(LabOptions, TheDefaultRunHasItsPatternsAndAllHasEveryOne) {
    lab_names marked = names;
    // The shared table has no such marks, and there a run without options takes every pattern.
    // Marks are set on a copy so that the other tests keep that behaviour.
    marked.default_patterns = {true, false, true};
    const struct {
        std::vector<std::string> arguments;
        std::vector<bool> patterns;
    } cases[] = {
        {{}, {true, false, true}},
        {{"--patterns", "sorted"}, {false, true, false}},
        {{"--patterns", "all"}, {true, true, true}},
        {{"--patterns=random,all"}, {true, true, true}},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"kurabe-lab"};
        for (const std::string& argument : c.arguments) argv.push_back(argument.c_str());
        const parsed_options parsed =
            parse_lab_options(static_cast<int>(argv.size()), argv.data(), marked);
        EXPECT_EQ(parsed.error, "");
        EXPECT_EQ(parsed.options.patterns, c.patterns) << testing::PrintToString(c.arguments);
    }
}

TEST(LabOptions, SizesTakeExponentsAndComeOutAscendingWithoutRepeats) {
    // Seven sizes go in and six come out, as 1E2 is 100 again. The last is the largest a 32-bit
    // count can hold.
    EXPECT_EQ(parse({"--sizes", "1e6,10,100,1e3,2.5e3,1E2,4294967295"}).sizes,
              (std::vector<std::uint32_t>{10, 100, 1000, 2500, 1000000, 4294967295u}));
}

// Counts above any core count of this machine are taken: oversubscription
// is measured, not refused.
TEST(LabOptions, ThreadCountsComeOutAscendingWithoutRepeats) {
    EXPECT_EQ(parse({"--threads", "8,1,2,8,4096"}).threads,
              (std::vector<std::uint32_t>{1, 2, 8, 4096}));
    EXPECT_EQ(parse({"--threads=1"}).threads, std::vector<std::uint32_t>{1});
}

TEST(LabSchedule, ReportCountsKeepTheReportsIterationsAndOthersFollowItsRule) {
    for (const SizeRow& row : size_schedule) {
        EXPECT_EQ(lab_iterations(static_cast<std::uint32_t>(row.count)),
                  static_cast<std::uint32_t>(row.iterations));
    }
    // These three fit 100000 divided by the count, but at least 1: 1000 elements give 100
    // iterations, while 250000 would give 0 and is raised to 1.
    EXPECT_EQ(lab_iterations(1000), 100u);
    EXPECT_EQ(lab_iterations(1), 100000u);
    EXPECT_EQ(lab_iterations(250000), 1u);
}

TEST(LabSchedule, ProjectionGrowsWithTheMeasuredExponentHeldBetweenLinearAndQuadratic) {
    struct projection_case {
        const char* name;
        std::vector<size_sample> samples;
        std::uint32_t count;
        double seconds;
    };
    // The exponent is the slope between the last two samples on log scales. From 10 to 100
    // elements, 1e-6 to 1e-4 s is a hundredfold rise, exponent 2, so 1000 elements take 1e-4 *
    // 10^2 = 1e-2 s. A mere doubling gives about 0.3, held at 1, and a thousandfold rise gives 3,
    // held at 2.
    const std::vector<projection_case> cases = {
        {"no samples", {}, 1000, 0.0},
        {"one sample: quadratic", {{100, 1e-3}}, 1000, 1e-1},
        {"quadratic samples", {{10, 1e-6}, {100, 1e-4}}, 1000, 1e-2},
        {"linear samples", {{10, 1e-6}, {100, 1e-5}}, 1000, 1e-4},
        {"faster than linear: held at linear", {{10, 1e-5}, {100, 2e-5}}, 1000, 2e-4},
        {"slower than quadratic: held at quadratic", {{10, 1e-6}, {100, 1e-3}}, 1000, 1e-1},
        {"only the last two samples count", {{1, 1.0}, {10, 1e-6}, {100, 1e-5}}, 1000, 1e-4},
    };
    for (const projection_case& c : cases) {
        // The tolerance is relative, so with no samples it is zero and the projection must be
        // exactly 0.
        EXPECT_NEAR(project_seconds_per_sort(c.samples, c.count), c.seconds, c.seconds * 1e-9)
            << c.name;
    }
}

TEST(LabStatistics, MedianExtremesAndInterquartileRangeAsAPercentOfTheMedian) {
    const sample_summary four = summarise({4.0, 1.0, 3.0, 2.0});
    // The input is unsorted on purpose; with an even number of samples the median is the mean of
    // the middle two, 2 and 3.
    EXPECT_DOUBLE_EQ(four.median, 2.5);
    EXPECT_DOUBLE_EQ(four.min, 1.0);
    EXPECT_DOUBLE_EQ(four.max, 4.0);
    // Quartiles 1.75 and 3.25 by interpolation between closest ranks.
    EXPECT_DOUBLE_EQ(four.iqr_percent, 1.5 / 2.5 * 100.0);

    const sample_summary one = summarise({7.0});
    EXPECT_DOUBLE_EQ(one.median, 7.0);
    // A single sample is its own quartiles, so the spread is zero rather than undefined.
    EXPECT_DOUBLE_EQ(one.iqr_percent, 0.0);

    // One wild run moves the extremes, not the spread.
    const sample_summary outlier = summarise({10.0, 10.0, 11.0, 10.0, 40.0});
    EXPECT_DOUBLE_EQ(outlier.max, 40.0);
    // Sorted, the runs are 10, 10, 10, 11, 40; the quartiles fall on the second and fourth, 10 and
    // 11, so the range is 1 over a median of 10.
    EXPECT_DOUBLE_EQ(outlier.iqr_percent, 10.0);
}

} // namespace
