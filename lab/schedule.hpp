#ifndef KURABE_LAB_SCHEDULE_HPP
#define KURABE_LAB_SCHEDULE_HPP

// How many runs a lab cell sorts per timed batch, and how long a cell is
// projected to take from the cells of the same algorithm, type and pattern at
// smaller counts.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/schedule.hpp"

namespace schedule_detail {

// Up to this many elements a batch sorts about this many elements in all,
// as the report's schedule does.
constexpr std::uint32_t elements_per_batch = 100000;

// The growth exponent assumed with a single earlier count, and the range an
// estimated one is held to: no algorithm here is slower than quadratic, and
// none is faster than linear once the batch overhead is gone.
constexpr double slowest_growth = 2.0;
constexpr double fastest_growth = 1.0;

} // namespace schedule_detail

// Runs per batch at count: the report's iterations at the counts of its
// schedule, so that those cells time the very batch the report times, and
// the same rule elsewhere (the total of about 100000 elements, at least one).
inline std::uint32_t lab_iterations(std::uint32_t count) {
    for (const SizeRow& row : size_schedule) {
        if (static_cast<std::uint32_t>(row.count) == count) {
            return static_cast<std::uint32_t>(row.iterations);
        }
    }
    return std::max<std::uint32_t>(1, schedule_detail::elements_per_batch / count);
}

// One earlier measurement: the seconds one sort took at a count.
struct size_sample {
    std::uint32_t count;
    double seconds_per_sort;
};

// Seconds per sort at count, extrapolated from the samples (ascending
// counts, all below count) as a power of the count: the exponent is that of
// the last two samples, held between linear and quadratic; with one sample,
// quadratic. No samples project nothing (0).
inline double project_seconds_per_sort(const std::vector<size_sample>& samples,
                                       std::uint32_t count) {
    using namespace schedule_detail;
    if (samples.empty()) return 0.0;
    const size_sample& last = samples.back();
    double growth = slowest_growth;
    if (samples.size() >= 2) {
        const size_sample& before = samples[samples.size() - 2];
        if (before.seconds_per_sort > 0.0 && last.seconds_per_sort > 0.0) {
            growth = std::log(last.seconds_per_sort / before.seconds_per_sort) /
                     std::log(static_cast<double>(last.count) / before.count);
            growth = std::clamp(growth, fastest_growth, slowest_growth);
        }
    }
    return last.seconds_per_sort * std::pow(static_cast<double>(count) / last.count, growth);
}

#endif
