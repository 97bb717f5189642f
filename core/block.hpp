#ifndef KURABE_CORE_BLOCK_HPP
#define KURABE_CORE_BLOCK_HPP

// The block of runs a batch sorts: `iterations` runs of `count` elements side
// by side, and a few spare elements beyond the last run that are never
// filled, sorted or checked.

#include <cstddef>
#include <cstdint>
#include <new>

#include "core/perf_counter.hpp"

constexpr std::uint64_t spare_elements = 16;

// Elements of the guard zone a checked block (the lab's) keeps before its
// first run and after its last: a stray write of a few elements, or of a
// few dozen, beyond the outer runs lands in the zone, where the check sees
// it, instead of outside the block, where nothing would.
constexpr std::uint32_t block_edge_guard_elements = 256;

// Owns one block. By-value records are default-constructed by the array
// allocation; pointers and numbers are left as raw storage. data() is null
// when the block could not be had.
template <class T>
class run_block {
public:
    explicit run_block(std::uint64_t size) {
        if (size <= static_cast<std::uint64_t>(PTRDIFF_MAX) / sizeof(T)) {
            elements_ = new (std::nothrow) T[static_cast<std::size_t>(size)];
        }
    }
    run_block(const run_block&) = delete;
    run_block& operator=(const run_block&) = delete;
    ~run_block() { delete[] elements_; }

    T* data() const { return elements_; }

private:
    T* elements_ = nullptr;
};

// Elements for `iterations` runs of `count` and the spare ones.
inline std::uint64_t block_size(std::uint32_t count, std::uint32_t iterations) {
    return static_cast<std::uint64_t>(count) * iterations + spare_elements;
}

// Sorts the `iterations` runs of the block one after another, each as
// algorithm(first, count), in one timed stretch; returns its ticks.
template <class T, class Algorithm>
std::uint64_t sort_batch(const Algorithm& algorithm, T* elements, std::uint32_t count,
                         std::uint32_t iterations) {
    const std::uint64_t start = read_perf_counter();
    for (std::uint32_t k = 0; k < iterations; ++k) {
        algorithm(elements + static_cast<std::size_t>(k) * count, count);
    }
    return read_perf_counter() - start;
}

// The same for runs apart, the k-th at elements + k * stride. Not the
// report's loop with a stride of count: the report's timed code stays as
// the compiler has always made it.
template <class T, class Algorithm>
std::uint64_t sort_batch(const Algorithm& algorithm, T* elements, std::uint32_t count,
                         std::uint32_t iterations, std::size_t stride) {
    const std::uint64_t start = read_perf_counter();
    for (std::uint32_t k = 0; k < iterations; ++k) {
        algorithm(elements + static_cast<std::size_t>(k) * stride, count);
    }
    return read_perf_counter() - start;
}

#endif
