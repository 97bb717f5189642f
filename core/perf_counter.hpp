#ifndef KURABE_CORE_PERF_COUNTER_HPP
#define KURABE_CORE_PERF_COUNTER_HPP

// The high-resolution performance counter: a monotonic tick count and its
// fixed number of ticks per second, here the monotonic clock in nanoseconds.

#include <cstdint>
#include <ctime>

namespace perf_counter_detail {

constexpr std::uint64_t nanoseconds_per_second = 1000000000;

// Ticks per second once queried; 0 until then.
inline std::uint64_t frequency_cache = 0;

inline std::uint64_t query_perf_frequency() {
    return nanoseconds_per_second;
}

} // namespace perf_counter_detail

// Current counter value in ticks.
inline std::uint64_t read_perf_counter() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * perf_counter_detail::nanoseconds_per_second +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// Ticks per second; asks the clock layer once per process.
inline std::uint64_t read_perf_frequency() {
    if (perf_counter_detail::frequency_cache == 0) {
        perf_counter_detail::frequency_cache = perf_counter_detail::query_perf_frequency();
    }
    return perf_counter_detail::frequency_cache;
}

#endif
