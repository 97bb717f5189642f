#ifndef KURABE_CORE_ALGORITHMS_HPP
#define KURABE_CORE_ALGORITHMS_HPP

// The algorithms the benchmark times, one table entry each: report slot,
// ASCII id, label, the rows of the size schedule it runs on, and the
// algorithm object that hands a run to its routine. The report, the manifest
// the runner reads and the tests all derive from this table.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#ifdef KURABE_PLANT_SLOWDOWN
#include <chrono>
#endif

#include "baselines/library_tests.hpp"
#include "core/text.hpp"
#include "core/variant.hpp"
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

// Which rows an algorithm runs on.
enum class slot_rows {
    quadratic,   // rows below the quadratic-row limit, not under -fast
    every,       // every row walked
    one_more,    // one row beyond the quadratic ones, not under -fast
    small_batch, // quadratic rows with at most 100000 iterations, not under -fast
};

struct algorithm_info {
    std::size_t slot;       // column of the report's result table
    const char* id;         // ASCII name for files, scripts and options
    const char* label;      // Shift_JIS, label_size bytes
    const char* label_utf8; // the same label in UTF-8
    slot_rows rows;
    bool stable;                       // keeps equal keys in input order
    const char* implementation;        // id of the routine that actually sorts
    bool needs_radix_key;              // orders by key image rather than comparator
    bool reference = false;            // a library contender: the lab's, not the report's
    bool parallel = false;             // runs on as many threads as a cell is given
    const char* unavailable = nullptr; // why a type it cannot sort is not applicable
};

// The slot of an algorithm the lab alone runs: it has no column in the report.
constexpr std::size_t no_report_slot = 99;

// The entry of an algorithm the lab alone runs (a library contender, a
// user's sort): no column in the report, a cell at every count, its id the
// routine that sorts.
constexpr algorithm_info lab_entry(const char* id, const char* label, bool stable) {
    return {no_report_slot, id, label, label, slot_rows::every, stable, id, false};
}

// An algorithm object template as a value: Test<T, Compare> sorts a run of T.
// Nothing is instantiated until a caller asks for algorithm<T, Compare>.
template <template <class, class> class Test>
struct binding {
    template <class T, class Compare>
    using algorithm = Test<T, Compare>;
};

// A library contender's binding: as binding, and known as a reference where
// it is instantiated, so that the lab's counted cells never compile it.
template <template <class, class> class Test>
struct reference_binding : binding<Test> {};

template <class Binding>
constexpr bool is_reference_binding = false;

template <template <class, class> class Test>
constexpr bool is_reference_binding<reference_binding<Test>> = true;

namespace algorithms_detail {

template <class T, class C>
using bubble_sort_test = count_form_test<T, C, bubble_sort<T, C>>;
template <class T, class C>
using insertion_sort_test = count_form_test<T, C, insertion_sort<T, C>>;
template <class T, class C>
using insertion_sort_kiri_test = count_form_test<T, C, insertion_sort_kiri<T, C>>;
template <class T, class C>
using shell_sort_test = count_form_test<T, C, shell_sort<T, C>>;
template <class T, class C>
using comb_sort_test = count_form_test<T, C, comb_sort<T, C>>;
template <class T, class C>
using quick_sort_simple_test = count_form_test<T, C, quick_sort_simple<T, C>>;
template <class T, class C>
using quick_sort_insertion_test = range_form_test<T, C, quick_sort_insertion<T, C>>;
template <class T, class C>
using quick_sort_kiri_test = range_form_test<T, C, quick_sort_kiri<T, C>>;
template <class T, class C>
using merge_sort_test = range_form_test<T, C, merge_sort<T, C>>;
template <class T, class C>
using radix_sort_test = count_form_test<T, C, radix_sort<T, C>>;

// The stable-sort line hands its run to the variant's routine; a type of
// its own, so its error count stays apart from the merge sort line's.
template <class T, class C>
struct stable_sort_line_test
    : basic_stable_sort_test<T, C,
                             std::conditional_t<stable_sort_is_merge_sort, merge_sort_stable_sort,
                                                library_stable_sort>> {};

constexpr const char* stable_sort_implementation = stable_sort_routine.data();

template <std::size_t N>
constexpr algorithm_info entry(std::size_t slot, const char* id, const sjis_text<N>& label,
                               slot_rows rows, bool stable, const char* implementation = nullptr,
                               bool needs_radix_key = false) {
    return {slot,
            id,
            label.c_str(),
            label.utf8,
            rows,
            stable,
            implementation ? implementation : id,
            needs_radix_key};
}

} // namespace algorithms_detail

#ifdef KURABE_PLANT_SLOWDOWN
namespace algorithms_detail {

// A calibration build's planted slowdown: after each sort, a spin for
// KURABE_PLANT_SLOWDOWN percent of the time the sort took, so that the
// change grows with the algorithm's own time, as a real one would.
template <class Sort, class Clock = std::chrono::steady_clock>
struct planted_sort {
    template <class T>
    void operator()(T* first, std::uint32_t count) const {
        using clock = Clock;
        const typename clock::time_point start = clock::now();
        Sort()(first, count);
        const typename clock::duration took = clock::now() - start;
        const typename clock::time_point until =
            start + took +
            std::chrono::duration_cast<typename clock::duration>(took *
                                                                 (KURABE_PLANT_SLOWDOWN / 100.0));
        while (clock::now() < until) {}
    }
};

template <class Binding>
struct planted_binding {
    template <class T, class Compare>
    using algorithm = planted_sort<typename Binding::template algorithm<T, Compare>>;
};

constexpr bool same_id(const char* left, const char* right) {
    while (*left != '\0' && *left == *right) {
        ++left;
        ++right;
    }
    return *left == *right;
}

} // namespace algorithms_detail
#endif

// Calls visit(info, binding) for every algorithm, in the order a row of the
// report runs them.
template <class Visitor>
void for_each_algorithm(Visitor&& visit_one) {
    using namespace algorithms_detail;
#ifdef KURABE_PLANT_SLOWDOWN
    auto visit = [&visit_one](const algorithm_info& info, auto binding) {
        if (same_id(info.id, KURABE_PLANT_ALGORITHM)) {
            visit_one(info, planted_binding<decltype(binding)>());
        } else {
            visit_one(info, binding);
        }
    };
#else
    auto& visit = visit_one;
#endif
    using r = slot_rows;
    visit(entry(0, "bubble_sort", text::bubble_sort_label, r::quadratic, true),
          binding<bubble_sort_test>());
    visit(entry(1, "insertion_sort", text::insertion_sort_label, r::quadratic, true),
          binding<insertion_sort_test>());
    visit(entry(2, "insertion_sort_kiri", text::insertion_sort_kiri_label, r::quadratic, true),
          binding<insertion_sort_kiri_test>());
    visit(entry(5, "shell_sort", text::shell_sort_label, r::every, false),
          binding<shell_sort_test>());
    visit(entry(6, "comb_sort", text::comb_sort_label, r::every, false), binding<comb_sort_test>());
    visit(entry(7, "quick_sort_simple", text::quick_sort_simple_label, r::every, false),
          binding<quick_sort_simple_test>());
    visit(entry(9, "quick_sort_insertion", text::quick_sort_insertion_label, r::every, false),
          binding<quick_sort_insertion_test>());
    visit(entry(10, "quick_sort_kiri", text::quick_sort_kiri_label, r::every, false),
          binding<quick_sort_kiri_test>());
    visit(entry(11, "std_sort", text::std_sort_label, r::every, false), binding<std_sort_test>());
    visit(entry(12, "stable_sort", text::stable_sort_label, r::every, true,
                stable_sort_implementation),
          binding<stable_sort_line_test>());
    visit(entry(13, "merge_sort", text::merge_sort_label, r::every, true),
          binding<merge_sort_test>());
    visit(entry(14, "radix_sort", text::radix_sort_label, r::every, true, nullptr, true),
          binding<radix_sort_test>());
    visit(entry(16, "multiset_insert", text::multiset_insert_label, r::one_more, true),
          binding<multiset_insert_test>());
    visit(entry(17, "vector_insert", text::vector_insert_label, r::small_batch, true),
          binding<vector_insert_test>());
}

// The report's algorithms as a group of the lab's algorithms (see
// lab/group.hpp).
struct report_table {
    template <class Visitor>
    static void visit(Visitor&& visitor) {
        for_each_algorithm(visitor);
    }
};

#endif
