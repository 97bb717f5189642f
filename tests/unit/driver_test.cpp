/*
 * Tests the benchmark driver from its command-line switches to its printed report, and the stack
 * that benchmarks run on. The first tests call single steps: reading switches, checking the
 * multiplier's range, admitting a slot to a row and printing a report into memory. The driver
 * tests then run whole benchmarks, split the captured output into lines, and tell from labels and
 * "---" cells which slots ran on which rows. For the real algorithm table the lines become pairs
 * of label and dash count, compared with pairs worked out from the table's own row rules. Reports
 * are bytes in code page 932, so text is converted before it is compared with UTF-8 literals.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/driver.hpp"
#include "tests/support/report_element_types.hpp"
#include "tests/support/report_lines.hpp"
#include "tests/support/sjis.hpp"

namespace {

// The args leave out the program name, which the test puts in front. The expected settings are
// positional: row count, quadratic limit, verbose, multiplier, fast.
struct switch_case {
    std::vector<const char*> args;
    driver_settings expected;
};

// Googletest finds this by argument-dependent lookup and uses it to name a failing case. The
// quotes keep an argument with a blank in it, such as "-m 12", recognisable as one argument.
void PrintTo(const switch_case& c, std::ostream* out) {
    for (const char* arg : c.args) *out << '"' << arg << "\" ";
}

class Switches : public testing::TestWithParam<switch_case> {};

// Each case starts from the defaults, so an expected value is the default as changed by the
// switches in order. -low takes one from both row count and limit, each stopping at 0: thirteen of
// them turn 15 and 12 into 2 and 0. -high raises only the row count, so -high followed by -low
// ends at 15 rows with limit 11. The multiplier accepts decimal, octal and hexadecimal; text
// without a number, or a value of 0, leaves 1. Numbers too large saturate at the 32-bit signed
// limits, while -1 becomes 4294967295.
TEST_P(Switches, SetTheDriverAsTheyAreRead) {
    const switch_case& c = GetParam();
    // The program name fills argv[0], so the switches start at index 1 as they do in main.
    std::vector<const char*> argv = {"kurabe"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    driver_settings settings = default_settings<small_element>();
    apply_switches(settings, static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(settings.row_count, c.expected.row_count);
    EXPECT_EQ(settings.quadratic_limit, c.expected.quadratic_limit);
    EXPECT_EQ(settings.verbose, c.expected.verbose);
    EXPECT_EQ(settings.multiplier, c.expected.multiplier);
    EXPECT_EQ(settings.fast, c.expected.fast);
}

// Defaults of the small record type: 15 rows, limit 12.
INSTANTIATE_TEST_SUITE_P(
    Table, Switches,
    testing::Values(
        switch_case{{}, {15, 12, 0, 1, false}}, switch_case{{"-low"}, {14, 11, 0, 1, false}},
        switch_case{{"-low", "-low"}, {13, 10, 0, 1, false}},
        switch_case{{"-high"}, {16, 12, 0, 1, false}},
        // The schedule has 16 rows; further -high and -low stop at its ends.
        switch_case{{"-high", "-high", "-high"}, {16, 12, 0, 1, false}},
        switch_case{std::vector<const char*>(13, "-low"), {2, 0, 0, 1, false}},
        switch_case{std::vector<const char*>(20, "-low"), {0, 0, 0, 1, false}},
        switch_case{{"-v"}, {15, 12, 2, 1, false}}, switch_case{{"-fast"}, {15, 12, 0, 1, true}},
        switch_case{{"-m20"}, {15, 12, 0, 20, false}}, switch_case{{"-m"}, {15, 12, 0, 1, false}},
        switch_case{{"-max"}, {15, 12, 0, 1, false}}, switch_case{{"-m0"}, {15, 12, 0, 1, false}},
        switch_case{{"-m0x10"}, {15, 12, 0, 16, false}},
        switch_case{{"-m0X1f"}, {15, 12, 0, 31, false}},
        switch_case{{"-m010"}, {15, 12, 0, 8, false}},
        switch_case{{"-m 12"}, {15, 12, 0, 12, false}},
        switch_case{{"-m+7x"}, {15, 12, 0, 7, false}},
        switch_case{{"-m-1"}, {15, 12, 0, 4294967295u, false}},
        switch_case{{"-m99999999999"}, {15, 12, 0, 2147483647u, false}},
        switch_case{{"-m-99999999999"}, {15, 12, 0, 2147483648u, false}},
        switch_case{{"-m5", "-m7"}, {15, 12, 0, 7, false}},
        switch_case{{"-x", "-V", "-LOW", "-low2", "-fastest", "low", "-"}, {15, 12, 0, 1, false}},
        switch_case{{"-fast", "-v", "-high", "-m3", "-low"}, {15, 11, 2, 3, true}}));

// Row 0 runs 10000 iterations, so 214748 is the largest multiplier that fits: 214749 gives
// 2147490000, above 2147483647.
TEST(Multiplier, FitsWhileEveryRowThatRunsStaysWithinThe32BitSignedRange) {
    driver_settings settings = default_settings<double_element>();
    settings.multiplier = 214748; // row 0: 2147480000 iterations
    EXPECT_TRUE(multiplier_fits(settings));
    settings.multiplier = 214749;
    EXPECT_FALSE(multiplier_fits(settings));
    // In 32 bits this product wraps to -10000 when read as signed, which would pass a plain
    // upper-bound check. The product has to be judged at its full width.
    settings.multiplier = 4294967295u; // -m-1
    EXPECT_FALSE(multiplier_fits(settings));
    // With no rows there is no product to exceed the range, so even the largest multiplier fits.
    settings.row_count = 0;
    EXPECT_TRUE(multiplier_fits(settings));
}

// The iterations are those after scaling by the multiplier, because the batch-size rule looks at
// the work really done. The quadratic limit is not part of a case; it comes from the small type's
// defaults and is 12.
struct admission_case {
    slot_rows rows;
    std::uint32_t row;
    std::uint32_t iterations;
    bool fast;
    bool runs;
};

TEST(SlotRows, AdmitRowsByTheQuadraticLimitTheBatchSizeAndFast) {
    // The cases sit on both sides of each boundary. With limit 12, quadratic slots run up to row
    // 11 and one_more slots up to row 12. A small_batch slot needs a row below 12 and also at most
    // 100000 iterations, so 100000 runs and 100001 does not. Fast shuts out these three kinds even
    // on row 0, and leaves the every kind running.
    const admission_case cases[] = {
        {slot_rows::quadratic, 11, 10, false, true},
        {slot_rows::quadratic, 12, 1, false, false},
        {slot_rows::quadratic, 0, 10000, true, false},
        {slot_rows::every, 15, 1, true, true},
        {slot_rows::one_more, 12, 1, false, true},
        {slot_rows::one_more, 13, 1, false, false},
        {slot_rows::one_more, 0, 10000, true, false},
        {slot_rows::small_batch, 0, 100000, false, true},
        {slot_rows::small_batch, 0, 100001, false, false},
        {slot_rows::small_batch, 11, 10, false, true},
        {slot_rows::small_batch, 12, 1, false, false},
        {slot_rows::small_batch, 1, 5000, true, false},
    };
    for (const admission_case& c : cases) {
        driver_settings settings = default_settings<small_element>();
        settings.fast = c.fast;
        EXPECT_EQ(slot_runs_on_row(c.rows, c.row, c.iterations, settings), c.runs)
            << "rows kind " << static_cast<int>(c.rows) << ", row " << c.row << ", iterations "
            << c.iterations << ", fast " << c.fast;
    }
}

// Prints a report into memory and returns its bytes. The labels array is indexed by slot and needs
// slot_count entries; a null entry marks a slot that gets no line.
std::string report_of(const SizeRow* rows, std::uint32_t row_count, std::uint32_t multiplier,
                      const char* const* labels) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    print_report(out, "double", 8, rows, row_count, multiplier, labels);
    // Closing flushes the stream and settles buffer and size, so the string may be built only
    // after this.
    std::fclose(out);
    std::string report(buffer, size);
    // The memory stream allocates the buffer with malloc and leaves it to the caller to free.
    std::free(buffer);
    return report;
}

TEST(Report, HasItsExactBytesInCodePage932) {
    // The multiplier 2 passed below turns 10000 and 5000 iterations into the printed 20000 and
    // 10000. The third row lies beyond the row count of 2, so it must leave no column.
    SizeRow rows[3] = {{10, 10000, {}}, {20, 5000, {}}, {100000, 1, {}}};
    // Results are in seconds and are printed in microseconds with three decimals: this one appears
    // as 1.234, and 0.25 as 250000.000.
    rows[0].results[5] = 0.0000012345;
    rows[1].results[5] = 0.25;
    rows[0].results[31] = 1.0;
    // A negative result marks a row the slot did not run on and is printed as "---".
    rows[1].results[31] = -1.0;
    const char* labels[slot_count] = {};
    labels[5] = text::shell_sort_label.c_str();
    labels[31] = text::vector_insert_label.c_str();
    // Row 2 is walked but not printed, and slot 0 ran on no row.
    rows[2].results[0] = 1.0;

    const std::string expected_utf8 =
        "\n*** double (8bytes) の SORT テスト\n"
        "\n"
        ",              個数 ,        10個,        20個,\n"
        ",  回数(結果は平均) ,   (20000回),   (10000回),\n"
        ",シェル SORT        ,       1.234,  250000.000,\n"
        ",vector insert      , 1000000.000,         ---,\n"
        "\n";
    // The literal is converted to code page 932, rather than the report to UTF-8, so that the
    // comparison covers the very bytes that are written.
    EXPECT_EQ(report_of(rows, 2, 2, labels), utf8_to_cp932(expected_utf8));
}

// 10000 iterations times 20 give 200000, one digit more than the field holds. The column must grow
// and not cut the number, so the three leading blanks stay and the line gets longer.
TEST(Report, PrintsIterationProductsWiderThanTheirField) {
    const SizeRow rows[1] = {{10, 10000, {}}};
    const char* labels[slot_count] = {};
    const std::string report = cp932_to_utf8(report_of(rows, 1, 20, labels));
    EXPECT_NE(report.find(",  回数(結果は平均) ,   (200000回),\n"), std::string::npos) << report;
}

// Stands in for an algorithm in driver runs: sorts and is never slow.
struct quick_enough {
    void operator()(double* first, std::uint32_t count) const { std::sort(first, first + count); }
};

// Labels are padded to 18 characters. The report adds a comma before and a blank and a comma
// after, which is why the expected prefixes below have one more blank than the labels.
const char quadratic_label[] = "quadratic         ";
const char every_label[] = "every             ";
const char one_more_label[] = "one more          ";
const char small_batch_label[] = "small batch       ";

// One slot for each kind of row rule, all with the same measuring function, so differences between
// their report lines come from the rules alone. The tests expect the lines in this order.
std::vector<algorithm_slot> sample_slots() {
    const slot_measure measure = measure_slot<double, quick_enough>;
    return {{0, quadratic_label, slot_rows::quadratic, measure},
            {5, every_label, slot_rows::every, measure},
            {16, one_more_label, slot_rows::one_more, measure},
            {17, small_batch_label, slot_rows::small_batch, measure}};
}

// Runs the driver with the given algorithms and returns its report's lines.
template <class Config>
std::vector<std::string> report_lines(const driver_settings& settings,
                                      const std::vector<algorithm_slot>& slots) {
    // The driver writes its report to standard output. Standard error is captured too and thrown
    // away, so that it does not mix with the test program's own output. Each capture has to be
    // ended before another one of the same stream can start.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = run_benchmark<Config>(settings, slots);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    std::vector<std::string> lines;
    // Splits at newlines, so an empty line becomes an empty string and text after the last newline
    // is dropped. In a report, entries 0 to 4 are a blank, the title, a blank, the element counts
    // and the iterations. Algorithm lines start at entry 5, and a blank line closes the report:
    // the size is 6 plus the number of algorithm lines.
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(out.substr(start, end - start));
    }
    return lines;
}

std::vector<std::string> report_lines(const driver_settings& settings) {
    return report_lines<double_element>(settings, sample_slots());
}

std::size_t cells_with_dashes(const std::string& line) {
    std::size_t found = 0;
    // The search goes on behind the three dashes just found, so no dash is counted twice.
    for (auto at = line.find("---"); at != std::string::npos; at = line.find("---", at + 3)) {
        ++found;
    }
    return found;
}

// With 4 rows and limit 2, the quadratic and small batch slots run on rows 0 and 1 and show two
// dash cells. The one_more slot also runs on row 2 and shows one, and the every slot shows none.
TEST(Driver, LabelsOnlySlotsThatRanAndDashesTheRowsTheySkipped) {
    driver_settings settings = default_settings<double_element>();
    settings.row_count = 4;
    settings.quadratic_limit = 2;
    const std::vector<std::string> lines = report_lines(settings);
    // An assertion, not an expectation, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 10u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lines[5].rfind(",quadratic          ,", 0), 0u);
    EXPECT_EQ(cells_with_dashes(lines[5]), 2u);
    EXPECT_EQ(lines[6].rfind(",every              ,", 0), 0u);
    EXPECT_EQ(cells_with_dashes(lines[6]), 0u);
    EXPECT_EQ(lines[7].rfind(",one more           ,", 0), 0u);
    EXPECT_EQ(cells_with_dashes(lines[7]), 1u);
    EXPECT_EQ(lines[8].rfind(",small batch        ,", 0), 0u);
    EXPECT_EQ(cells_with_dashes(lines[8]), 2u);
    EXPECT_EQ(lines[9], "");
}

// A slot that ran on no row gets no line at all, not a line full of dashes. Of the four sample
// slots only one is left, so the report has 6 + 1 lines.
TEST(Driver, FastLeavesOutTheSlowSlotsAltogether) {
    driver_settings settings = default_settings<double_element>();
    settings.row_count = 2;
    settings.fast = true;
    const std::vector<std::string> lines = report_lines(settings);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[5].rfind(",every              ,", 0), 0u);
}

// Row 0 scales to 10000 * 20 = 200000 iterations and is skipped. Row 1 scales to 5000 * 20 =
// 100000, exactly the bound, and still runs. The dash cell must therefore be the first one.
TEST(Driver, SkipsVectorInsertWhileTheScaledIterationsExceedOneHundredThousand) {
    driver_settings settings = default_settings<double_element>();
    settings.row_count = 2;
    settings.multiplier = 20;
    const std::vector<std::string> lines = report_lines(settings);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[8].rfind(",small batch        ,         ---,", 0), 0u) << lines[8];
    EXPECT_EQ(cells_with_dashes(lines[8]), 1u);
}

TEST(Driver, ZeroRowsPrintsTheFrameOnly) {
    driver_settings settings = default_settings<double_element>();
    settings.row_count = 0;
    const std::vector<std::string> lines = report_lines(settings);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(cp932_to_utf8(lines[3]), ",              個数 ,");
    EXPECT_EQ(lines[5], "");
}

} // namespace

namespace {

// The labels of a report's algorithm lines and how many "---" cells each has.
std::vector<std::pair<std::string, std::size_t>> algorithm_lines(
    const std::vector<std::string>& lines) {
    std::vector<std::pair<std::string, std::size_t>> found;
    // Writing i + 1 < size() leaves out the closing blank line without subtracting from the size,
    // which would wrap around for an empty vector.
    for (std::size_t i = 5; i + 1 < lines.size(); ++i) {
        // The 18 bytes are cut out before the conversion, because the label's width is counted in
        // code page 932. In UTF-8 a kana takes three bytes instead of two, and the cut would fall
        // short.
        found.emplace_back(cp932_to_utf8(lines[i].substr(1, 18)), cells_with_dashes(lines[i]));
    }
    return found;
}

// Instantiated once for each element type in the list below. The type parameter serves as the
// driver's configuration and selects defaults and slots.
template <class Config>
class BenchmarkSlots : public testing::Test {};

TYPED_TEST_SUITE(BenchmarkSlots, report_element_gtest_types);

// The report lines the algorithm table makes for this schedule: its labels
// in table order with their "---" cells, lines that never ran left out.
std::vector<std::pair<std::string, std::size_t>> expected_lines(std::uint32_t row_count,
                                                                std::uint32_t quadratic_limit,
                                                                bool fast) {
    std::vector<std::pair<std::string, std::size_t>> lines;
    for_each_algorithm([&](const algorithm_info& info, auto) {
        // The shared rule decides from the slot's kind alone whether a line is printed and how
        // many cells it dashes, so no benchmark has to run to get the expected value.
        const expected_line line =
            expected_report_line(info.rows, row_count, quadratic_limit, fast);
        if (line.printed) lines.emplace_back(info.label_utf8, line.dash_cells);
    });
    return lines;
}

// Three rows (10 to 30 elements) with the quadratic limit at 1: the slow
// sorts run on row 0, multiset insert on rows 0 and 1, the rest everywhere.
TYPED_TEST(BenchmarkSlots, RunTheTableInOrderOnTheirRows) {
    driver_settings settings = default_settings<TypeParam>();
    settings.row_count = 3;
    // On three rows this leaves two dash cells for a quadratic line and one for a one_more line.
    settings.quadratic_limit = 1;
    EXPECT_EQ(algorithm_lines(report_lines<TypeParam>(settings, benchmark_slots<TypeParam>())),
              expected_lines(3, 1, false));
}

TYPED_TEST(BenchmarkSlots, FastRunsOnlyTheAlgorithmsWithoutARowLimit) {
    driver_settings settings = default_settings<TypeParam>();
    settings.row_count = 1;
    settings.fast = true;
    EXPECT_EQ(algorithm_lines(report_lines<TypeParam>(settings, benchmark_slots<TypeParam>())),
              expected_lines(1, settings.quadratic_limit, true));
}

// Checks at the type level which routine the stable sort line is bound to. The doubled parentheses
// keep the commas of the template arguments from splitting the macro's argument.
TEST(BenchmarkSlots, StableSortLineTimesTheVariantsRoutineWithItsOwnErrorCount) {
    using T = double;
    using C = std::less<double>;
    using stable_line = algorithms_detail::stable_sort_line_test<T, C>;
    using merge_line = algorithms_detail::merge_sort_test<T, C>;
    using merge_binding = basic_stable_sort_test<T, C, merge_sort_stable_sort>;
    using library_binding = basic_stable_sort_test<T, C, library_stable_sort>;
    // The preset names the routine: the benchmark's merge sort or the library's.
    if (std::string(KURABE_STABLE_SORT) == "merge_sort") {
        EXPECT_TRUE((std::is_base_of_v<merge_binding, stable_line>));
    } else {
        EXPECT_TRUE((std::is_base_of_v<library_binding, stable_line>));
    }
    // Error counts belong to the algorithm object's type.
    EXPECT_FALSE((std::is_same_v<stable_line, merge_line>));
    // The addresses are compared, not the counts, since both counts may be equal. With a shared
    // counter, errors in one line would make the other give up as well.
    const std::int32_t* stable_errors = &harness_detail::error_count<T, stable_line>::value;
    const std::int32_t* merge_errors = &harness_detail::error_count<T, merge_line>::value;
    EXPECT_NE(stable_errors, merge_errors);
}

} // namespace

namespace {

// Filled in by the function that runs on the benchmark stack and read after run_on_benchmark_stack
// returns. The zeros stay if the function never ran.
struct stack_seen {
    std::size_t size = 0;
    std::size_t guard = 0;
};

void* measure_own_stack(void* arg) {
    pthread_attr_t attr;
    // Reads the attributes of the running thread, so the sizes are those really in force and not
    // merely the ones asked for. It is a GNU extension, and the attributes it fills in have to be
    // destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    auto* seen = static_cast<stack_seen*>(arg);
    pthread_attr_getstacksize(&attr, &seen->size);
    pthread_attr_getguardsize(&attr, &seen->guard);
    pthread_attr_destroy(&attr);
    return nullptr;
}

TEST(BenchmarkStack, HasTheVariantsSizeAndAGuard) {
    stack_seen seen;
    ASSERT_TRUE(run_on_benchmark_stack(measure_own_stack, &seen));
    EXPECT_EQ(seen.size, std::size_t{KURABE_STACK_BYTES});
    EXPECT_EQ(seen.guard, stack_guard_bytes);
}

// Recursion that uses a kilobyte of stack per level and cannot be folded away.
int deep(volatile char* previous, int levels) {
    volatile char frame[1024];
    // Reading the caller's frame through a volatile pointer forces each frame to exist in memory.
    frame[0] = previous == nullptr ? 1 : previous[0];
    frame[1023] = frame[0];
    // The frame is read again after the recursive call returns, so the call is no tail call and
    // the frames pile up.
    return levels == 0 ? frame[0] : deep(frame, levels - 1) + frame[1023];
}

void* overflow_stack(void*) {
    // Twice as many levels as the stack has kilobytes: a stack of 1 MiB would get 2048 levels and
    // need at least 2 MiB. Printing the result keeps the recursion from being dropped as unused.
    std::printf("%d\n", deep(nullptr, static_cast<int>(benchmark_stack_bytes / 1024) * 2));
    return nullptr;
}

TEST(BenchmarkStackDeathTest, OverflowFaultsInsteadOfRunningOn) {
    // In this style the child process starts the test program afresh instead of going on from a
    // fork, which suits code that works with threads.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(run_on_benchmark_stack(overflow_stack, nullptr), "");
}

} // namespace
