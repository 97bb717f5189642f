// Unit tests of the lab's operation counts: one sort of a small input on the
// counted element gives exactly the operations the routine's steps make,
// and the rows carry them per element, with radix sort's passes in place of
// comparisons.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lab/output.hpp"
#include "lab/run.hpp"
#include "tests/support/lab_patterns.hpp"

namespace {

// One counted sort of `count` elements of T by the table's algorithm `id`.
template <class T, class Compare>
cell_result count_one_sort(const std::string& id, const std::string& pattern, std::uint32_t count) {
    cell_plan plan;
    plan.pattern = &lab_pattern_named(pattern);
    plan.count = count;
    cell_result result;
    result.note = "no such algorithm";
    for_each_algorithm([&](const algorithm_info& info, auto binding) {
        using Binding = decltype(binding);
        using counted_t = counted<T>;
        using counting_c = counting_compare<Compare>;
        if constexpr (binding_takes<Binding, counted_t, counting_c>) {
            if (id == info.id) {
                plan.stable = info.stable;
                using algorithm = typename Binding::template algorithm<counted_t, counting_c>;
                result = run_cell<counted_t, counting_c, algorithm>(plan);
            }
        }
    });
    return result;
}

struct pinned_counts {
    const char* id;
    const char* pattern;
    std::uint32_t count;
    std::uint64_t comparisons;
    std::uint64_t copy_constructions;
    std::uint64_t copy_assignments;
    std::uint64_t swaps;
    const char* why;
};

// n = 16 unless stated; n(n-1)/2 = 120.
const std::vector<pinned_counts> comparison_sorts = {
    {"bubble_sort", "sorted", 16, 120, 0, 0, 0, "every pair once, no early exit"},
    {"bubble_sort", "reversed", 16, 120, 0, 0, 120, "one exchange per inversion"},
    {"insertion_sort", "sorted", 16, 15, 15, 15, 0, "each element copied out and written back"},
    {"insertion_sort", "reversed", 16, 120, 15, 135, 0,
     "element i shifts i places: i comparisons, i + 1 writes"},
    {"insertion_sort_kiri", "sorted", 16, 15, 15, 0, 0, "an element in place is not written"},
    {"insertion_sort_kiri", "reversed", 16, 120, 15, 135, 0, "as the shifting sort"},
    {"merge_sort", "sorted", 16, 15, 15, 15, 0, "below 48 elements: insertion sort"},
    {"shell_sort", "sorted", 100, 87 + 96 + 99, 0, 0, 0, "gaps 13, 4, 1: n - gap each"},
    {"comb_sort", "sorted", 16, 4 + 7 + 10 + 12 + 13 + 14 + 15, 0, 0, 0,
     "gaps 12, 9, 6, 4, 3, 2, 1: n - gap each, one pass at gap 1"},
    {"quick_sort_simple", "equal", 16, 16 * 17 - 2, 15, 0, 120,
     "one element split off per level: 2c comparisons and c - 1 exchanges at c elements"},
};

TEST(LabCounts, ComparisonSortsMakeExactlyTheOperationsOfTheirSteps) {
    for (const pinned_counts& pinned : comparison_sorts) {
        SCOPED_TRACE(std::string(pinned.id) + " on " + pinned.pattern + ": " + pinned.why);
        const cell_result result =
            count_one_sort<double, std::less<double>>(pinned.id, pinned.pattern, pinned.count);
        ASSERT_EQ(result.status, cell_status::ok) << result.note;
        EXPECT_EQ(result.counts.comparisons, pinned.comparisons);
        EXPECT_EQ(result.counts.copy_constructions, pinned.copy_constructions);
        EXPECT_EQ(result.counts.copy_assignments, pinned.copy_assignments);
        EXPECT_EQ(result.counts.moves(), 0u);
        EXPECT_EQ(result.counts.swaps, pinned.swaps);
    }
}

// The counts follow the comparator's answers, not the element type: a
// record, a string and a double with the same key order give the same.
TEST(LabCounts, CountsDependOnTheKeyOrderOnly) {
    for (const pinned_counts& pinned : comparison_sorts) {
        SCOPED_TRACE(pinned.id);
        const cell_result record =
            count_one_sort<LargeSmpClass, std::less<LargeSmpClass>>(pinned.id, pinned.pattern,
                                                                    pinned.count);
        const cell_result text =
            count_one_sort<std::string, std::less<std::string>>(pinned.id, pinned.pattern,
                                                                pinned.count);
        EXPECT_EQ(record.counts.comparisons, pinned.comparisons);
        EXPECT_EQ(text.counts.comparisons, pinned.comparisons);
        EXPECT_EQ(record.counts.copies(), text.counts.copies());
        EXPECT_EQ(record.counts.swaps, text.counts.swaps);
    }
}

// Every pass reads each image twice and writes each element once; the keys
// below 2^31 fill every byte of a 32-bit image, and a double's exponent the
// top bytes of its 64-bit one, so no pass is left out.
TEST(LabCounts, RadixSortMakesOnePassPerByteOfTheImage) {
    constexpr std::uint32_t n = 50;
    const cell_result narrow =
        count_one_sort<std::uint32_t, std::less<std::uint32_t>>("radix_sort", "random", n);
    const cell_result wide = count_one_sort<double, std::less<double>>("radix_sort", "random", n);
    ASSERT_EQ(narrow.status, cell_status::ok);
    ASSERT_EQ(wide.status, cell_status::ok);
    EXPECT_EQ(narrow.counts.key_reads, 4 * 2 * n);
    EXPECT_EQ(narrow.counts.copy_assignments, 4 * n);
    EXPECT_EQ(wide.counts.key_reads, 8 * 2 * n);
    EXPECT_EQ(wide.counts.copy_assignments, 8 * n);
    EXPECT_EQ(narrow.counts.comparisons + wide.counts.comparisons, 0u);
}

nlohmann::ordered_json count_row(const std::string& id, bool radix, std::uint32_t count,
                                 const operation_counts& counts) {
    run_context context;
    context.counting = true;
    cell_row row;
    row.algorithm_id = id;
    row.radix = radix;
    row.count = count;
    row.iterations = 1;
    row.result.counts = counts;
    return make_row(context, row);
}

TEST(LabCounts, RowsGiveCountsPerElementAndRadixPassesInsteadOfComparisons) {
    operation_counts counts;
    counts.comparisons = 64;
    counts.copy_constructions = 3;
    counts.copy_assignments = 5;
    counts.move_constructions = 7;
    counts.move_assignments = 9;
    counts.swaps = 32;
    const nlohmann::ordered_json row = count_row("x", false, 16, counts);
    EXPECT_EQ(row["comparisons"], 64);
    EXPECT_DOUBLE_EQ(row["comparisons_per_element"].get<double>(), 4.0);
    EXPECT_DOUBLE_EQ(row["comparisons_per_nlog2n"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(row["copies_per_element"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(row["moves_per_element"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(row["swaps_per_element"].get<double>(), 2.0);
    EXPECT_TRUE(row["radix_passes"].is_null());

    // Three passes over 16 elements, then a look that finds nothing left.
    operation_counts radix;
    radix.key_reads = 3 * 2 * 16 + 16;
    const nlohmann::ordered_json radix_row = count_row("radix", true, 16, radix);
    EXPECT_EQ(radix_row["radix_passes"], 3);
    EXPECT_TRUE(radix_row["comparisons"].is_null());
    EXPECT_TRUE(radix_row["comparisons_per_nlog2n"].is_null());
}

struct bound_case {
    const char* id;
    std::uint32_t count;
    std::uint64_t comparisons; // by hand, on sorted input
    double log2_factorial;     // of count
};

// Sorted input, so the comparisons can be counted by hand: insertion sort
// compares each element once with the one before, bubble sort every pair.
TEST(LabCounts, RowsGiveComparisonsAgainstLog2OfNFactorial) {
    const std::vector<bound_case> cases = {
        {"insertion_sort", 2, 1, 1.0},
        {"insertion_sort", 4, 3, std::log2(24.0)},
        {"bubble_sort", 3, 3, std::log2(6.0)},
        {"bubble_sort", 5, 10, std::log2(120.0)},
    };
    for (const bound_case& bound : cases) {
        SCOPED_TRACE(std::string(bound.id) + " at " + std::to_string(bound.count));
        const cell_result result =
            count_one_sort<double, std::less<double>>(bound.id, "sorted", bound.count);
        ASSERT_EQ(result.status, cell_status::ok);
        ASSERT_EQ(result.counts.comparisons, bound.comparisons);
        const nlohmann::ordered_json row = count_row(bound.id, false, bound.count, result.counts);
        EXPECT_DOUBLE_EQ(row["comparisons_per_log2_factorial"].get<double>(),
                         static_cast<double>(bound.comparisons) / bound.log2_factorial);
    }
    // One element: no order to find, no bound to divide by.
    EXPECT_TRUE(
        count_row("x", false, 1, operation_counts())["comparisons_per_log2_factorial"].is_null());
    operation_counts radix;
    radix.key_reads = 4 * 2 * 16;
    EXPECT_TRUE(count_row("radix", true, 16, radix)["comparisons_per_log2_factorial"].is_null());
}

} // namespace
