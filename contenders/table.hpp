/*
 * Pairs a compile-time description of each library sort with a binding that names its algorithm
 * template, and passes both to a visitor. The bindings are empty values, so walking the table
 * sorts nothing; a sort is instantiated only when a visitor asks a binding for algorithm<T,
 * Compare>. Some of those aliases drop out by enable_if for types they cannot take, and the entry
 * then carries the text that explains why. Thread counts are not in the entries: the parallel
 * sorts read contender_threads when called, so it must be set beforehand.
 */
#ifndef KURABE_CONTENDERS_TABLE_HPP
#define KURABE_CONTENDERS_TABLE_HPP

// The library contenders the lab measures the fourteen algorithms against,
// one table entry each, marked as references: the lab runs them, the report
// programs never see them. They are a group of the lab's algorithms of
// their own, compiled only into the lab program that asks for them.

#include <cstddef>

#include "contenders/boost_sort.hpp"
#include "contenders/gnu_parallel.hpp"
#include "contenders/ips4o_sort.hpp"
#include "contenders/pdqsort.hpp"
#include "contenders/tbb_sort.hpp"
#include "contenders/vqsort.hpp"
#include "core/algorithms.hpp"

namespace contenders_detail {

// The two flags are neighbouring bools, so swapping them compiles silently: false, true means
// unstable and parallel.
constexpr algorithm_info reference(const char* id, const char* label, bool stable, bool parallel,
                                   const char* unavailable = nullptr) {
    // lab_entry fills in slot 99, every row, and the id again as the implementation.
    algorithm_info info = lab_entry(id, label, stable);
    info.reference = true;
    info.parallel = parallel;
    // Only the pointer is kept, so the text must outlive the entry, as string literals do.
    info.unavailable = unavailable;
    return info;
}

// Decided by the build, not the element type: null where the bindings take every type, a reason
// where they take none.
constexpr const char* gnu_parallel_unavailable =
    gnu_parallel_available ? nullptr : "the GNU parallel mode is libstdc++'s own (on OpenMP)";

constexpr const char* std_parallel_unavailable =
    std_parallel_sort_available ? nullptr
                                : "this standard library has no parallel backend for "
                                  "std::execution::par";

} // namespace contenders_detail

// Calls visit(info, binding) for every library contender, sequential first.
template <class Visitor>
void for_each_reference(Visitor&& visit) {
    using namespace contenders_detail;
    visit(reference("boost_pdqsort", "boost pdqsort", false, false),
          reference_binding<boost_pdqsort_test>());
    visit(reference("boost_spinsort", "boost spinsort", true, false),
          reference_binding<boost_spinsort_test>());
    visit(reference("boost_flat_stable_sort", "boost flat_stable_sort", true, false),
          reference_binding<boost_flat_stable_sort_test>());
    // Takes a type with a radix key image, or a plain key under std::less; std::string under
    // another comparator has neither and is refused.
    visit(reference("boost_spreadsort", "boost spreadsort", false, false,
                    "spreadsort needs an integer or float or string key"),
          reference_binding<boost_spreadsort_test>());
    visit(reference("ips4o", "ips4o", false, false), reference_binding<ips4o_test>());
    visit(reference("pdqsort", "pdqsort", false, false), reference_binding<pdqsort_test>());
    visit(reference("pdqsort_branchless", "pdqsort branchless", false, false),
          reference_binding<pdqsort_branchless_test>());
    // The comparator counts too: double under anything but std::less<double> is refused.
    visit(reference("hwy_vqsort", "hwy vqsort", false, false,
                    "vqsort sorts only double and uint32 and uint64 keys"),
          reference_binding<vqsort_test>());
    visit(reference("boost_block_indirect_sort", "boost block_indirect_sort", false, true),
          reference_binding<boost_block_indirect_sort_test>());
    visit(reference("boost_sample_sort", "boost sample_sort", false, true),
          reference_binding<boost_sample_sort_test>());
    // The alias tests for a trivial destructor, so double is taken and std::string is not.
    visit(reference("boost_parallel_stable_sort", "boost parallel_stable_sort", true, true,
                    "Boost 1.74 parallel_stable_sort reuses destroyed elements; it crashes on "
                    "types with a destructor"),
          reference_binding<boost_parallel_stable_sort_test>());
    visit(reference("tbb_parallel_sort", "tbb parallel_sort", false, true),
          reference_binding<tbb_parallel_sort_test>());
    visit(reference("std_sort_par", "std::sort(par)", false, true, std_parallel_unavailable),
          reference_binding<std_sort_par_test>());
    visit(reference("std_stable_sort_par", "std::stable_sort(par)", true, true,
                    std_parallel_unavailable),
          reference_binding<std_stable_sort_par_test>());
    visit(reference("ips4o_parallel", "ips4o parallel", false, true),
          reference_binding<ips4o_parallel_test>());
    visit(reference("gnu_parallel_sort", "__gnu_parallel::sort", false, true,
                    gnu_parallel_unavailable),
          reference_binding<gnu_parallel_sort_test>());
    visit(reference("gnu_parallel_stable_sort", "__gnu_parallel::stable_sort", true, true,
                    gnu_parallel_unavailable),
          reference_binding<gnu_parallel_stable_sort_test>());
}

// The contenders as a group of the lab's algorithms (see lab/group.hpp).
struct contender_table {
    template <class Visitor>
    static void visit(Visitor&& visitor) {
        // Passed on as an lvalue, so one visitor object receives every call and can gather state.
        for_each_reference(visitor);
    }
};

#endif
