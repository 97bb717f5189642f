#ifndef KURABE_LAB_COLD_HPP
#define KURABE_LAB_COLD_HPP

// Cold runs: each sort timed alone, after the caches and the branch
// predictor have been made to forget it, as a sort in a larger program
// finds them. Before each sort, untimed, a buffer larger than the data
// caches is written line by line, and a body of unrelated branchy code,
// larger than the instruction cache, is run on random bits, which also
// overwrites the predictor's history and its branch target entries.

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/perf_counter.hpp"
#include "core/random.hpp"

namespace lab_cold_detail {

// The runs of a cold batch at most: each costs a walk over the buffer.
constexpr std::uint32_t cold_runs = 100;

// Twice the last-level cache, as the system reports it, within bounds: a
// virtual machine may report the cache of a whole package, far more than
// its cores see.
constexpr std::size_t least_buffer_bytes = std::size_t{8} << 20;
constexpr std::size_t most_buffer_bytes = std::size_t{64} << 20;
constexpr std::size_t line_bytes = 64;

inline std::size_t buffer_bytes() {
    long reported = -1;
#ifdef _SC_LEVEL3_CACHE_SIZE
    reported = ::sysconf(_SC_LEVEL3_CACHE_SIZE);
#endif
    std::size_t bytes = reported > 0 ? 2 * static_cast<std::size_t>(reported) : 0;
    if (bytes < least_buffer_bytes) bytes = least_buffer_bytes;
    if (bytes > most_buffer_bytes) bytes = most_buffer_bytes;
    return bytes;
}

// One of many functions, each its own code: what it does with the bits
// depends on N, so that no two fold into one.
template <unsigned N>
[[gnu::noinline]] std::uint32_t branchy(std::uint32_t bits) {
    std::uint32_t x = bits ^ (N * 0x9e3779b9u);
    for (unsigned i = 0; i < 4 + N % 5; ++i) {
        if (x & (1u << (N % 29))) {
            x = x * (2 * N + 3) + i;
        } else if (x & (1u << ((N + 7) % 31))) {
            x ^= x >> (1 + N % 13);
        } else {
            x += (N << 3) | i;
        }
    }
    return x;
}

using branchy_function = std::uint32_t (*)(std::uint32_t);

template <unsigned... N>
constexpr auto branchy_table(std::integer_sequence<unsigned, N...>) {
    return std::array<branchy_function, sizeof...(N)>{&branchy<N>...};
}

// Enough functions to be several times the instruction cache.
inline constexpr auto branchy_functions =
    branchy_table(std::make_integer_sequence<unsigned, 2048>());

// The state of a cold batch: the buffer, and the generator that picks the
// branchy functions and feeds them.
class cold_state {
public:
    cold_state() : bytes_(buffer_bytes()), buffer_(new unsigned char[bytes_]()) {}

    // Evicts what the last sort left in the caches and the predictor.
    [[gnu::noinline]] void forget() {
        for (std::size_t i = 0; i < bytes_; i += line_bytes) buffer_[i] += 1;
        std::uint32_t sink = 0;
        for (std::size_t i = 0; i < 4 * branchy_functions.size(); ++i) {
            const std::uint32_t bits = random_.next();
            sink += branchy_functions[bits % branchy_functions.size()](bits);
        }
        sink_ = sink;
    }

private:
    std::size_t bytes_;
    std::unique_ptr<unsigned char[]> buffer_;
    Xorshift128 random_{0x636f6c64u};
    volatile std::uint32_t sink_ = 0;
};

} // namespace lab_cold_detail

// The runs of a cold batch of `iterations` runs.
inline std::uint32_t cold_iterations(std::uint32_t iterations) {
    return iterations < lab_cold_detail::cold_runs ? iterations : lab_cold_detail::cold_runs;
}

// Sorts the runs as sort_batch does, the k-th at elements + k * stride,
// each after the state forgot the one before, and each timed alone;
// returns the sum of their ticks.
template <class T, class Algorithm>
std::uint64_t sort_cold_batch(const Algorithm& algorithm, T* elements, std::uint32_t count,
                              std::uint32_t iterations, std::size_t stride,
                              lab_cold_detail::cold_state& state) {
    std::uint64_t ticks = 0;
    for (std::uint32_t k = 0; k < iterations; ++k) {
        state.forget();
        const std::uint64_t start = read_perf_counter();
        algorithm(elements + static_cast<std::size_t>(k) * stride, count);
        ticks += read_perf_counter() - start;
    }
    return ticks;
}

#endif
