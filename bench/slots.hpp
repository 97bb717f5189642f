#ifndef KURABE_BENCH_SLOTS_HPP
#define KURABE_BENCH_SLOTS_HPP

// The algorithms the benchmark times: each bound to its report slot, its
// label and the rows of the size schedule it runs on.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "baselines/library_tests.hpp"
#include "bench/harness.hpp"
#include "bench/text.hpp"
#include "sorts/bubble_sort.hpp"
#include "sorts/comb_sort.hpp"
#include "sorts/insertion_sort.hpp"
#include "sorts/merge_sort.hpp"
#include "sorts/quick_sort.hpp"
#include "sorts/radix_sort.hpp"
#include "sorts/shell_sort.hpp"

// Algorithm objects for routines called as sort(first, count, comparator)
// and sort(first, first + count, comparator). The routine is a template
// argument, so each binding is a type of its own (with its own error count)
// and the call is as direct as writing it out.
template <class T, class Compare, void (*Sort)(T*, std::uint32_t, Compare)>
struct count_form_test {
    void operator()(T* first, std::uint32_t count) const { Sort(first, count, Compare()); }
};

template <class T, class Compare, void (*Sort)(T*, T*, Compare)>
struct range_form_test {
    void operator()(T* first, std::uint32_t count) const { Sort(first, first + count, Compare()); }
};

// Which rows an algorithm slot runs on.
enum class slot_rows {
    quadratic,   // rows below the quadratic-row limit, not under -fast
    every,       // every row walked
    one_more,    // one row beyond the quadratic ones, not under -fast
    small_batch, // quadratic rows with at most 100000 iterations, not under -fast
};

using slot_test = double (*)(std::uint32_t count, std::uint32_t iterations, int flags,
                             const char* label);

struct algorithm_slot {
    std::size_t slot;
    const char* label;
    slot_rows rows;
    slot_test test;
};

template <class T, class Algorithm>
double run_slot_test(std::uint32_t count, std::uint32_t iterations, int flags,
                     const char* label) {
    return run_sort_test<T>(Algorithm(), count, iterations, flags, label);
}

// The algorithms in the order a row runs them.
template <class Config>
std::vector<algorithm_slot> benchmark_slots() {
    using T = typename Config::element_type;
    using C = typename Config::compare_type;
    using count_form = void (*)(T*, std::uint32_t, C);
    using range_form = void (*)(T*, T*, C);
    constexpr count_form bubble = bubble_sort<T, C>;
    constexpr count_form insertion = insertion_sort<T, C>;
    constexpr count_form insertion_kiri = insertion_sort_kiri<T, C>;
    constexpr count_form shell = shell_sort<T, C>;
    constexpr count_form comb = comb_sort<T, C>;
    constexpr count_form quick_simple = quick_sort_simple<T, C>;
    constexpr range_form quick_insertion = quick_sort_insertion<T, C>;
    constexpr range_form quick_kiri = quick_sort_kiri<T, C>;
    constexpr range_form merge = merge_sort<T, C>;
    constexpr count_form radix = radix_sort<T, C>;
    return {
        {0, text::bubble_sort_label.c_str(), slot_rows::quadratic,
         run_slot_test<T, count_form_test<T, C, bubble>>},
        {1, text::insertion_sort_label.c_str(), slot_rows::quadratic,
         run_slot_test<T, count_form_test<T, C, insertion>>},
        {2, text::insertion_sort_kiri_label.c_str(), slot_rows::quadratic,
         run_slot_test<T, count_form_test<T, C, insertion_kiri>>},
        {5, text::shell_sort_label.c_str(), slot_rows::every,
         run_slot_test<T, count_form_test<T, C, shell>>},
        {6, text::comb_sort_label.c_str(), slot_rows::every,
         run_slot_test<T, count_form_test<T, C, comb>>},
        {7, text::quick_sort_simple_label.c_str(), slot_rows::every,
         run_slot_test<T, count_form_test<T, C, quick_simple>>},
        {9, text::quick_sort_insertion_label.c_str(), slot_rows::every,
         run_slot_test<T, range_form_test<T, C, quick_insertion>>},
        {10, text::quick_sort_kiri_label.c_str(), slot_rows::every,
         run_slot_test<T, range_form_test<T, C, quick_kiri>>},
        {11, text::std_sort_label.c_str(), slot_rows::every,
         run_slot_test<T, std_sort_test<T, C>>},
        {12, text::stable_sort_label.c_str(), slot_rows::every,
         run_slot_test<T, stable_sort_test<T, C>>},
        {13, text::merge_sort_label.c_str(), slot_rows::every,
         run_slot_test<T, range_form_test<T, C, merge>>},
        {14, text::radix_sort_label.c_str(), slot_rows::every,
         run_slot_test<T, count_form_test<T, C, radix>>},
        {16, text::multiset_insert_label.c_str(), slot_rows::one_more,
         run_slot_test<T, multiset_insert_test<T, C>>},
        {17, text::vector_insert_label.c_str(), slot_rows::small_batch,
         run_slot_test<T, vector_insert_test<T, C>>},
    };
}

#endif
