#ifndef KURABE_BENCH_SLOTS_HPP
#define KURABE_BENCH_SLOTS_HPP

// The algorithms the benchmark times: each bound to its report slot, its
// label and the rows of the size schedule it runs on.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/harness.hpp"
#include "bench/text.hpp"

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
    return {};
}

#endif
