#ifndef KURABE_BENCH_HARNESS_HPP
#define KURABE_BENCH_HARNESS_HPP

// Measures one algorithm at one element count: fills a block of runs with the
// test data, times sorting every run once as one batch, checks the order of
// every run and returns the average time of one sort.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "bench/element_types.hpp"
#include "core/block.hpp"
#include "core/perf_counter.hpp"

// Bit of the flags argument that asks for progress lines on standard error.
constexpr int verbose_flag = 2;

// Every allocation failure during a test ends the program this way, so that
// a run that needs more memory than the machine has says so plainly.
[[noreturn]] inline void exit_out_of_memory() {
    std::fputs("not enough memory.\n", stdout);
    std::exit(1);
}

namespace harness_detail {

// An algorithm's results turn to 0.0 once its order errors reach this many.
constexpr std::int32_t error_limit = 100;

// Order errors of one algorithm, kept for the life of the process.
template <class T, class Algorithm>
struct error_count {
    static inline std::int32_t value = 0;
};

// The element order the results are checked against; a pointer orders by
// the record it addresses.
template <class T>
bool orders_before(const T& a, const T& b) {
    if constexpr (std::is_pointer_v<T>) {
        return *a < *b;
    } else {
        return a < b;
    }
}

template <class T>
void clear_records() {
    if constexpr (std::is_pointer_v<T>) smp_class_mgr.clear();
}

} // namespace harness_detail

// Sorts `iterations` runs of `count` elements each with `algorithm`, called as
// algorithm(first, count) once per run, and returns seconds per sort, or 0.0
// once the algorithm has made too many order errors.
template <class T, class Algorithm>
double run_sort_test(Algorithm algorithm, std::uint32_t count, std::uint32_t iterations, int flags,
                     const char* label) {
    using harness_detail::error_count;
    const bool verbose = (flags & verbose_flag) != 0;
    const std::uint64_t filled = static_cast<std::uint64_t>(count) * iterations;

    run_block<T> block(block_size(count, iterations));
    T* const elements = block.data();
    if (elements == nullptr) exit_out_of_memory();

    double result = 0.0;
    try {
        if (verbose) std::fprintf(stderr, "\t%s:start\n", label);

        harness_detail::clear_records<T>();
        Xorshift128 generator;
        for (std::uint64_t i = 0; i < filled; ++i) {
            make_test_element(elements[i], generator.next());
        }

        const std::uint64_t elapsed = sort_batch(algorithm, elements, count, iterations);

        bool failed = false;
        std::int32_t& errors = error_count<T, Algorithm>::value;
        for (std::uint32_t k = 0; k < iterations && !failed; ++k) {
            const T* run = elements + static_cast<std::size_t>(k) * count;
            for (std::uint32_t j = 0; j + 1 < count; ++j) {
                if (harness_detail::orders_before(run[j + 1], run[j])) {
                    std::printf("%s : <%d> [%d] : error\n", label, static_cast<int>(k),
                                static_cast<int>(j));
                    ++errors;
                }
            }
            if (errors >= harness_detail::error_limit) {
                std::fputs("too many errors.\n", stdout);
                failed = true;
            }
        }

        harness_detail::clear_records<T>();

        const std::uint64_t ticks_per_batch = read_perf_frequency() * iterations;
        result = failed ? 0.0 : static_cast<double>(elapsed) / static_cast<double>(ticks_per_batch);
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    }

    if (verbose) std::fprintf(stderr, "\t%s:end (%f)\n", label, result * 1000000);
    return result;
}

#endif
