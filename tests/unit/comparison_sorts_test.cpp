// Unit tests of the benchmark's own comparison sorts: results against
// std::sort for every element type with a report, and the exact element
// operations of each routine, counted on an instrumented element.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/element_types.hpp"
#include "sorts/bubble_sort.hpp"
#include "sorts/comb_sort.hpp"
#include "sorts/insertion_sort.hpp"
#include "sorts/merge_sort.hpp"
#include "sorts/quick_sort.hpp"
#include "sorts/shell_sort.hpp"
#include "tests/support/counting_element.hpp"
#include "tests/support/elements.hpp"
#include "tests/support/patterns.hpp"
#include "tests/support/report_element_types.hpp"

namespace {

// ---------------------------------------------------------------------------
// The routines under test, all called through the count form.

template <class T, class Compare>
struct sort_routine {
    const char* name;
    bool stable;
    void (*sort)(T* first, std::uint32_t count, Compare comp);
};

template <class T, class C>
const std::vector<sort_routine<T, C>>& sort_routines() {
    static const std::vector<sort_routine<T, C>> all = {
        {"bubble_sort", true, [](T* f, std::uint32_t n, C c) { bubble_sort(f, n, c); }},
        {"insertion_sort", true, [](T* f, std::uint32_t n, C c) { insertion_sort(f, n, c); }},
        {"insertion_sort_kiri", true,
         [](T* f, std::uint32_t n, C c) { insertion_sort_kiri(f, n, c); }},
        {"insertion_sort_range", true,
         [](T* f, std::uint32_t n, C c) { insertion_sort_range(f, f + n, c); }},
        {"insertion_sort_kiri_range", true,
         [](T* f, std::uint32_t n, C c) { insertion_sort_kiri_range(f, f + n, c); }},
        {"shell_sort", false, [](T* f, std::uint32_t n, C c) { shell_sort(f, n, c); }},
        {"comb_sort", false, [](T* f, std::uint32_t n, C c) { comb_sort(f, n, c); }},
        {"quick_sort_simple", false,
         [](T* f, std::uint32_t n, C c) { quick_sort_simple(f, n, c); }},
        {"quick_sort_insertion", false,
         [](T* f, std::uint32_t n, C c) { quick_sort_insertion(f, f + n, c); }},
        {"quick_sort_kiri", false,
         [](T* f, std::uint32_t n, C c) { quick_sort_kiri(f, f + n, c); }},
        {"merge_sort", true, [](T* f, std::uint32_t n, C c) { merge_sort(f, f + n, c); }},
    };
    return all;
}

template <class T, class C>
const sort_routine<T, C>& routine_named(const std::string& name) {
    for (const auto& routine : sort_routines<T, C>()) {
        if (name == routine.name) return routine;
    }
    throw std::invalid_argument("no sort routine named " + name);
}

// ---------------------------------------------------------------------------
// Every routine against std::sort (std::stable_sort for the stable ones), on
// every pattern and awkward size, for all four element types with a report.

template <class Config>
class comparison_sorts_by_element : public ::testing::Test {};

TYPED_TEST_SUITE(comparison_sorts_by_element, report_element_gtest_types);

TYPED_TEST(comparison_sorts_by_element, agree_with_std_sort_on_every_pattern_and_size) {
    using T = typename TypeParam::element_type;
    using C = typename TypeParam::compare_type;
    constexpr bool has_ids = has_element_id<T>;
    for (const auto& routine : sort_routines<T, C>()) {
        for (const key_pattern& pattern : key_patterns()) {
            for (const std::uint32_t n : awkward_sizes()) {
                std::vector<LargeSmpClass> records;
                const std::vector<T> input = elements_from_keys<T>(pattern.make(n), records);
                std::vector<T> got = input;
                routine.sort(got.data(), n, C());

                std::vector<T> want = input;
                if (routine.stable) {
                    std::stable_sort(want.begin(), want.end(), C());
                } else {
                    std::sort(want.begin(), want.end(), C());
                }
                auto got_sorted = keys_and_ids(got);
                auto want_sorted = keys_and_ids(want);
                std::sort(got_sorted.begin(), got_sorted.end());
                std::sort(want_sorted.begin(), want_sorted.end());

                const std::string where =
                    std::string(routine.name) + " on " + pattern.name + " " + std::to_string(n);
                EXPECT_EQ(keys_of(got), keys_of(want)) << where;
                EXPECT_EQ(got_sorted, want_sorted) << where << ": not a permutation";
                if (routine.stable && has_ids) {
                    EXPECT_TRUE(ids_ascend_within_equal_keys(got)) << where << ": not stable";
                    EXPECT_EQ(keys_and_ids(got), keys_and_ids(want)) << where;
                }
            }
        }
    }
}

TYPED_TEST(comparison_sorts_by_element, merge_sort_rec_needs_only_half_the_range_as_buffer) {
    using T = typename TypeParam::element_type;
    using C = typename TypeParam::compare_type;
    for (const key_pattern& pattern : key_patterns()) {
        for (const std::uint32_t n : awkward_sizes()) {
            std::vector<LargeSmpClass> records;
            const std::vector<T> input = elements_from_keys<T>(pattern.make(n), records);
            std::vector<T> got = input;
            // Exactly (last - first) / 2 elements, so that the sanitizer build
            // catches any use beyond them.
            const std::unique_ptr<T[]> buffer(new T[n / 2]);
            merge_sort_detail::merge_sort_rec(got.data(), got.data() + n, C(), buffer.get());

            std::vector<T> want = input;
            std::stable_sort(want.begin(), want.end(), C());
            EXPECT_EQ(keys_and_ids(got), keys_and_ids(want)) << pattern.name << " " << n;
        }
    }
}

TEST(comparison_sorts, sort_every_permutation_up_to_eight_elements) {
    using C = std::less<double>;
    for (std::uint32_t n = 0; n <= 8; ++n) {
        std::vector<double> sorted(n);
        std::iota(sorted.begin(), sorted.end(), 0.0);
        for (const auto& routine : sort_routines<double, C>()) {
            std::vector<double> permutation = sorted;
            do {
                std::vector<double> got = permutation;
                routine.sort(got.data(), n, C());
                if (got != sorted) {
                    ADD_FAILURE() << routine.name << " fails on a permutation of " << n;
                    break;
                }
            } while (std::next_permutation(permutation.begin(), permutation.end()));
        }
    }
}

// ---------------------------------------------------------------------------
// Exact element operations, on counting_element.

using counting_routine = sort_routine<counting_element, counting_less>;

const counting_routine& counting_routine_named(const std::string& name) {
    return routine_named<counting_element, counting_less>(name);
}

// Runs one routine on the keys and returns what it did to the elements.
element_counts count_operations(const counting_routine& routine, const std::vector<float>& keys,
                                std::vector<comparison_record>* log = nullptr) {
    std::vector<counting_element> elements = counting_elements(keys);
    counting_element::reset_counts();
    routine.sort(elements.data(), static_cast<std::uint32_t>(keys.size()), counting_less{log});
    element_counts counts = counting_element::counts();
    EXPECT_TRUE(std::is_sorted(elements.begin(), elements.end())) << routine.name;
    return counts;
}

// The operations one call makes. Every temporary and the buffer
// are destroyed again before the call returns, and nothing else is made.
struct figures {
    std::uint64_t comparisons;
    std::uint64_t swaps;
    std::uint64_t copy_constructions;
    std::uint64_t copy_assignments;
    std::uint64_t redundant_assignments;
    std::uint64_t default_constructions; // the merge sort's buffer
    std::uint64_t array_allocations;

    element_counts as_counts() const {
        element_counts c;
        c.comparisons = comparisons;
        c.swaps = swaps;
        c.copy_constructions = copy_constructions;
        c.copy_assignments = copy_assignments;
        c.redundant_assignments = redundant_assignments;
        c.default_constructions = default_constructions;
        c.array_allocations = array_allocations;
        c.array_deallocations = array_allocations;
        c.destructions = copy_constructions + default_constructions;
        return c;
    }
};

std::vector<float> ascending_keys(std::uint32_t n) {
    return patterns_detail::ascending(n);
}
std::vector<float> descending_keys(std::uint32_t n) {
    return patterns_detail::descending(n);
}
std::vector<float> equal_keys(std::uint32_t n) {
    return patterns_detail::all_equal(n);
}

struct figure_case {
    const char* routine;
    const char* input;
    std::vector<float> keys;
    figures expected;
};

// comparisons, swaps, copy constructions, copy assignments (of them
// redundant), default constructions, array allocations.
const std::vector<figure_case>& figure_cases() {
    static const std::vector<figure_case> all = {
        // Bubble sort: no early exit; only exchanges.
        {"bubble_sort", "one", {5}, {0, 0, 0, 0, 0, 0, 0}},
        {"bubble_sort", "two in order", {1, 2}, {1, 0, 0, 0, 0, 0, 0}},
        {"bubble_sort", "two reversed", {2, 1}, {1, 1, 0, 0, 0, 0, 0}},
        {"bubble_sort", "10 ascending", ascending_keys(10), {45, 0, 0, 0, 0, 0, 0}},
        {"bubble_sort", "10 descending", descending_keys(10), {45, 45, 0, 0, 0, 0, 0}},
        // Insertion sorts: the plain sort writes every element back, the kiri sort
        // none that stays; the kiri count form copies every element into its
        // temporary, the kiri range form only those that move.
        {"insertion_sort", "one", {5}, {0, 0, 0, 0, 0, 0, 0}},
        {"insertion_sort", "two in order", {1, 2}, {1, 0, 1, 1, 1, 0, 0}},
        {"insertion_sort", "two reversed", {2, 1}, {1, 0, 1, 2, 0, 0, 0}},
        {"insertion_sort", "10 ascending", ascending_keys(10), {9, 0, 9, 9, 9, 0, 0}},
        {"insertion_sort", "10 descending", descending_keys(10), {45, 0, 9, 54, 0, 0, 0}},
        {"insertion_sort_range", "one", {5}, {0, 0, 0, 0, 0, 0, 0}},
        {"insertion_sort_range", "two in order", {1, 2}, {1, 0, 1, 1, 1, 0, 0}},
        {"insertion_sort_range", "two reversed", {2, 1}, {1, 0, 1, 2, 0, 0, 0}},
        {"insertion_sort_range", "10 ascending", ascending_keys(10), {9, 0, 9, 9, 9, 0, 0}},
        {"insertion_sort_range", "10 descending", descending_keys(10), {45, 0, 9, 54, 0, 0, 0}},
        {"insertion_sort_kiri", "one", {5}, {0, 0, 0, 0, 0, 0, 0}},
        {"insertion_sort_kiri", "two in order", {1, 2}, {1, 0, 1, 0, 0, 0, 0}},
        {"insertion_sort_kiri", "two reversed", {2, 1}, {1, 0, 1, 2, 0, 0, 0}},
        {"insertion_sort_kiri", "10 ascending", ascending_keys(10), {9, 0, 9, 0, 0, 0, 0}},
        {"insertion_sort_kiri", "10 descending", descending_keys(10), {45, 0, 9, 54, 0, 0, 0}},
        {"insertion_sort_kiri_range", "one", {5}, {0, 0, 0, 0, 0, 0, 0}},
        {"insertion_sort_kiri_range", "two in order", {1, 2}, {1, 0, 0, 0, 0, 0, 0}},
        {"insertion_sort_kiri_range", "two reversed", {2, 1}, {1, 0, 1, 2, 0, 0, 0}},
        {"insertion_sort_kiri_range", "10 ascending", ascending_keys(10), {9, 0, 0, 0, 0, 0, 0}},
        {"insertion_sort_kiri_range",
         "10 descending",
         descending_keys(10),
         {45, 0, 9, 54, 0, 0, 0}},
        // Shell sort.
        {"shell_sort", "one", {5}, {0, 0, 0, 0, 0, 0, 0}},
        {"shell_sort", "two in order", {1, 2}, {1, 0, 0, 0, 0, 0, 0}},
        {"shell_sort", "two reversed", {2, 1}, {1, 1, 0, 0, 0, 0, 0}},
        // Comb sort: a count of 1 compares its element with itself (gap 0); two
        // reversed need a second gap-1 pass.
        {"comb_sort", "one", {5}, {1, 0, 0, 0, 0, 0, 0}},
        {"comb_sort", "two in order", {1, 2}, {1, 0, 0, 0, 0, 0, 0}},
        {"comb_sort", "two reversed", {2, 1}, {2, 1, 0, 0, 0, 0, 0}},
        // Quick sorts: one pivot copy per partition step. All-equal keys:
        // quick_sort_simple splits off one element per step (2m comparisons
        // and m - 1 exchanges for m elements, m = 100 ... 2); the others split
        // 50 + 50, then 25 + 25 (m + 2 comparisons, m / 2 exchanges through a
        // temporary) and finish four runs of 25 by insertion.
        {"quick_sort_simple", "one", {5}, {0, 0, 0, 0, 0, 0, 0}},
        {"quick_sort_simple", "two in order", {1, 2}, {3, 0, 1, 0, 0, 0, 0}},
        {"quick_sort_simple", "two reversed", {2, 1}, {5, 1, 1, 0, 0, 0, 0}},
        {"quick_sort_simple", "100 equal", equal_keys(100), {10098, 4950, 99, 0, 0, 0, 0}},
        {"quick_sort_insertion", "one", {5}, {0, 0, 0, 0, 0, 0, 0}},
        {"quick_sort_insertion",
         "32 ascending (no partition)",
         ascending_keys(32),
         {31, 0, 31, 31, 31, 0, 0}},
        {"quick_sort_insertion",
         "33 ascending (17 + 17 to split 16 + 17)",
         ascending_keys(33),
         {65, 0, 32, 31, 31, 0, 0}},
        {"quick_sort_insertion", "100 equal", equal_keys(100), {302, 0, 199, 296, 96, 0, 0}},
        {"quick_sort_kiri", "one", {5}, {0, 0, 0, 0, 0, 0, 0}},
        {"quick_sort_kiri",
         "32 ascending (no partition)",
         ascending_keys(32),
         {31, 0, 0, 0, 0, 0, 0}},
        {"quick_sort_kiri",
         "33 ascending (17 + 17 to split 16 + 17)",
         ascending_keys(33),
         {65, 0, 1, 0, 0, 0, 0}},
        {"quick_sort_kiri", "100 equal", equal_keys(100), {302, 0, 103, 200, 0, 0, 0}},
        // Merge sort: insertion alone below 48; every merge copies its left part
        // to the buffer; a merge whose buffer runs out first stops at once
        // (ascending), one whose right part runs out first copies the rest of
        // the buffer (descending).
        {"merge_sort", "one", {5}, {0, 0, 0, 0, 0, 0, 0}},
        {"merge_sort", "47 ascending", ascending_keys(47), {46, 0, 46, 46, 46, 0, 0}},
        {"merge_sort", "48 ascending", ascending_keys(48), {70, 0, 46, 94, 70, 24, 1}},
        {"merge_sort", "48 descending", descending_keys(48), {576, 0, 46, 670, 0, 24, 1}},
        {"merge_sort",
         "63 ascending (31 + 32, 16 + 16)",
         ascending_keys(63),
         {107, 0, 60, 154, 107, 31, 1}},
        {"merge_sort",
         "64 ascending (32 + 32, 16 + 16 each)",
         ascending_keys(64),
         {124, 0, 60, 188, 124, 32, 1}},
    };
    return all;
}

TEST(comparison_sort_figures, match_the_parts_exactly) {
    for (const figure_case& c : figure_cases()) {
        EXPECT_EQ(count_operations(counting_routine_named(c.routine), c.keys),
                  c.expected.as_counts())
            << c.routine << " on " << c.input;
    }
}

TEST(comparison_sort_figures, count_zero_touches_nothing) {
    for (const counting_routine& routine : sort_routines<counting_element, counting_less>()) {
        counting_element sentinel(7.0f, 7);
        counting_element::reset_counts();
        routine.sort(&sentinel, 0, counting_less{});
        EXPECT_EQ(counting_element::counts(), element_counts()) << routine.name;
        EXPECT_EQ(sentinel.key, 7.0f) << routine.name;
    }
}

// The insertion sorts' figures per element: with s_i the number of earlier keys
// strictly greater than key i (how far element i moves), s_i + 1 comparisons
// when s_i < i, else s_i; the plain sort writes s_i + 1 elements, the kiri
// sort s_i + 1 when s_i > 0 and none otherwise. Bubble sort makes
// n(n-1)/2 comparisons and one exchange per inversion, the sum of the s_i.
figures quadratic_figures(const std::string& routine, const std::vector<float>& keys) {
    const bool kiri = routine.find("kiri") != std::string::npos;
    const bool copies_all = routine == "insertion_sort" || routine == "insertion_sort_range" ||
                            routine == "insertion_sort_kiri";
    figures f{};
    const std::uint64_t n = keys.size();
    std::uint64_t inversions = 0;
    for (std::size_t i = 1; i < keys.size(); ++i) {
        std::uint64_t s = 0;
        for (std::size_t j = 0; j < i; ++j) s += keys[i] < keys[j] ? 1 : 0;
        inversions += s;
        f.comparisons += s < i ? s + 1 : s;
        if (copies_all || s > 0) ++f.copy_constructions;
        if (!kiri || s > 0) f.copy_assignments += s + 1;
        if (!kiri && s == 0) ++f.redundant_assignments;
    }
    if (routine == "bubble_sort") {
        f = figures{};
        f.comparisons = n < 2 ? 0 : n * (n - 1) / 2;
        f.swaps = inversions;
    }
    return f;
}

TEST(comparison_sort_figures, quadratic_sorts_follow_their_per_element_counts) {
    for (const char* name : {"bubble_sort", "insertion_sort", "insertion_sort_kiri",
                             "insertion_sort_range", "insertion_sort_kiri_range"}) {
        for (const key_pattern& pattern : key_patterns()) {
            for (const std::uint32_t n : awkward_sizes()) {
                const std::vector<float> keys = pattern.make(n);
                EXPECT_EQ(count_operations(counting_routine_named(name), keys),
                          quadratic_figures(name, keys).as_counts())
                    << name << " on " << pattern.name << " " << n;
            }
        }
    }
}

// Which kinds of element operation each routine may make at all.
struct operation_kinds {
    const char* routine;
    bool swaps;
    bool copy_constructions;
    bool copy_assignments;
};

TEST(comparison_sort_figures, routines_make_only_their_kinds_of_operation) {
    const operation_kinds table[] = {
        {"shell_sort", true, false, false},       {"comb_sort", true, false, false},
        {"quick_sort_simple", true, true, false}, {"quick_sort_insertion", false, true, true},
        {"quick_sort_kiri", false, true, true},   {"merge_sort", false, true, true},
    };
    for (const operation_kinds& kinds : table) {
        for (const key_pattern& pattern : key_patterns()) {
            for (const std::uint32_t n : awkward_sizes()) {
                const element_counts c =
                    count_operations(counting_routine_named(kinds.routine), pattern.make(n));
                const bool buffered = std::string(kinds.routine) == "merge_sort" && n >= 48;
                const std::string where =
                    std::string(kinds.routine) + " on " + pattern.name + " " + std::to_string(n);
                if (!kinds.swaps) {
                    EXPECT_EQ(c.swaps, 0u) << where;
                }
                if (!kinds.copy_constructions) {
                    EXPECT_EQ(c.copy_constructions, 0u) << where;
                }
                if (!kinds.copy_assignments) {
                    EXPECT_EQ(c.copy_assignments, 0u) << where;
                }
                EXPECT_EQ(c.default_constructions, buffered ? n / 2 : 0u) << where;
                EXPECT_EQ(c.array_allocations, buffered ? 1u : 0u) << where;
                EXPECT_EQ(c.array_deallocations, c.array_allocations) << where;
                EXPECT_EQ(c.destructions, c.copy_constructions + c.default_constructions) << where;
                EXPECT_EQ(c.value_constructions, 0u) << where;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Gap sequences, read off the distance between the two elements of each
// comparison (a[j] against a[j - gap], a[i + gap] against a[i]).

std::vector<std::uint32_t> gaps_compared(const std::vector<comparison_record>& log) {
    std::vector<std::uint32_t> gaps;
    for (const comparison_record& r : log) {
        const auto gap = static_cast<std::uint32_t>(r.lhs - r.rhs);
        if (gaps.empty() || gaps.back() != gap) gaps.push_back(gap);
    }
    return gaps;
}

struct gap_case {
    const char* routine;
    std::uint32_t count;
    std::vector<std::uint32_t> gaps; // in the order used
};

TEST(comparison_sort_figures, shell_and_comb_sorts_use_the_parts_gap_sequences) {
    const std::vector<gap_case> table = {
        {"shell_sort", 0, {1}},
        {"shell_sort", 1, {1}},
        {"shell_sort", 2, {1}},
        {"shell_sort", 10, {1}},
        {"shell_sort", 17, {1}},
        {"shell_sort", 18, {4, 1}},
        {"shell_sort", 20, {4, 1}},
        {"shell_sort", 40, {4, 1}},
        {"shell_sort", 50, {13, 4, 1}},
        {"shell_sort", 100, {13, 4, 1}},
        {"shell_sort", 128, {40, 13, 4, 1}},
        {"shell_sort", 256, {40, 13, 4, 1}},
        {"shell_sort", 512, {121, 40, 13, 4, 1}},
        {"shell_sort", 1024, {121, 40, 13, 4, 1}},
        {"shell_sort", 10000, {3280, 1093, 364, 121, 40, 13, 4, 1}},
        {"comb_sort", 0, {0}},
        {"comb_sort", 1, {0}},
        {"comb_sort", 2, {1}},
        {"comb_sort", 3, {2, 1}},
        {"comb_sort", 10, {7, 5, 3, 2, 1}},
        {"comb_sort", 12, {9, 6, 4, 3, 2, 1}},
        {"comb_sort", 13, {10, 7, 5, 3, 2, 1}},
        {"comb_sort", 20, {15, 11, 8, 6, 4, 3, 2, 1}},
        {"comb_sort", 100, {76, 58, 44, 33, 25, 19, 14, 10, 7, 5, 3, 2, 1}},
    };
    for (const gap_case& c : table) {
        const counting_routine& routine = counting_routine_named(c.routine);
        const std::string where = std::string(c.routine) + " " + std::to_string(c.count);
        // A gap not below the count makes no comparison, so leaves no trace.
        std::vector<std::uint32_t> visible;
        std::uint64_t sorted_comparisons = 0;
        for (const std::uint32_t gap : c.gaps) {
            if (gap < c.count) visible.push_back(gap);
            if (gap <= c.count) sorted_comparisons += c.count - gap;
        }

        std::vector<comparison_record> log;
        count_operations(routine, patterns_detail::shuffled(c.count), &log);
        EXPECT_EQ(gaps_compared(log), visible) << where << " shuffled";

        // Sorted input: one pass per gap, count - gap comparisons each, and
        // no exchange.
        const element_counts sorted = count_operations(routine, ascending_keys(c.count));
        EXPECT_EQ(sorted.comparisons, sorted_comparisons) << where << " ascending";
        EXPECT_EQ(sorted.swaps, 0u) << where << " ascending";
    }
}

// ---------------------------------------------------------------------------
// The order of comparisons. An operand inside the array reads "a<index>", a
// temporary (pivot or insertion temporary) "t<id>", the id being the index
// the element started at.

std::vector<std::string> describe(const std::vector<comparison_record>& log,
                                  const counting_element* first, std::size_t count) {
    const auto name = [&](const counting_element* p, std::uint32_t id) {
        const std::less<const counting_element*> before;
        if (!before(p, first) && before(p, first + count)) {
            return "a" + std::to_string(p - first);
        }
        return "t" + std::to_string(id);
    };
    std::vector<std::string> out;
    for (const comparison_record& r : log) {
        out.push_back(name(r.lhs, r.lhs_id) + "<" + name(r.rhs, r.rhs_id));
    }
    return out;
}

struct comparison_order_case {
    const char* routine;
    const char* input;
    std::vector<float> keys;
    std::vector<std::string> first_comparisons; // the log must start with these
    bool whole;                                 // ... and hold nothing else
};

TEST(comparison_sort_figures, comparisons_come_in_the_parts_order) {
    const std::vector<comparison_order_case> table = {
        {"comb_sort", "one", {5}, {"a0<a0"}, true},
        {"insertion_sort", "two in order", {1, 2}, {"t1<a0"}, true},
        {"insertion_sort_kiri", "two in order", {1, 2}, {"t1<a0"}, true},
        {"insertion_sort_range", "two in order", {1, 2}, {"t1<a0"}, true},
        {"insertion_sort_kiri_range", "two in order", {1, 2}, {"a1<a0"}, true},
        // The pivot is a copy of the second element; the right index stays
        // put after the exchange, so a[1] is examined again.
        {"quick_sort_simple", "two in order", {1, 2}, {"a0<t1", "a1<t1", "t1<a1"}, true},
        {"quick_sort_simple",
         "two reversed",
         {2, 1},
         {"a0<t1", "t1<a1", "a1<t1", "t1<a1", "t1<a0"},
         true},
        // 32 elements go straight to the insertion sort; 33 are partitioned
        // around a copy of a[16] first.
        {"quick_sort_insertion", "32 ascending", ascending_keys(32), {"t1<a0"}, false},
        {"quick_sort_kiri", "32 ascending", ascending_keys(32), {"a1<a0"}, false},
        {"quick_sort_insertion", "33 ascending", ascending_keys(33), {"a0<t16"}, false},
        {"quick_sort_kiri", "33 ascending", ascending_keys(33), {"a0<t16"}, false},
    };
    for (const comparison_order_case& c : table) {
        std::vector<counting_element> elements = counting_elements(c.keys);
        std::vector<comparison_record> log;
        counting_routine_named(c.routine).sort(elements.data(),
                                               static_cast<std::uint32_t>(elements.size()),
                                               counting_less{&log});
        std::vector<std::string> seen = describe(log, elements.data(), elements.size());
        if (!c.whole && seen.size() > c.first_comparisons.size()) {
            seen.resize(c.first_comparisons.size());
        }
        EXPECT_EQ(seen, c.first_comparisons) << c.routine << " on " << c.input;
    }
}

// ---------------------------------------------------------------------------
// Merge sort's work memory.

TEST(merge_sort_work_memory, allocation_failure_propagates_before_anything_moves) {
    std::vector<counting_element> elements = counting_elements(descending_keys(48));
    counting_element::reset_counts();
    counting_element::fail_array_allocations() = true;
    EXPECT_THROW(merge_sort(elements.data(), elements.data() + elements.size(), counting_less{}),
                 std::bad_alloc);
    counting_element::fail_array_allocations() = false;
    EXPECT_EQ(counting_element::counts(), element_counts());
    for (std::uint32_t i = 0; i < elements.size(); ++i) EXPECT_EQ(elements[i].id, i);
}

TEST(merge_sort_work_memory, equal_keys_from_the_left_part_are_written_first) {
    // 48 records, keys 0 0 1 1 2 2 ... split into two runs of 24 that hold
    // one of each pair of equal keys each after the insertion sorts.
    std::vector<float> keys(48);
    for (std::uint32_t i = 0; i < 48; ++i) keys[i] = static_cast<float>(i % 24);
    std::vector<counting_element> elements = counting_elements(keys);
    merge_sort(elements.data(), elements.data() + elements.size(), counting_less{});
    for (std::uint32_t i = 0; i < 48; ++i) {
        EXPECT_EQ(elements[i].key, static_cast<float>(i / 2));
        EXPECT_EQ(elements[i].id, i / 2 + (i % 2 == 0 ? 0 : 24)) << i;
    }
}

} // namespace
