#ifndef KURABE_LAB_STATISTICS_HPP
#define KURABE_LAB_STATISTICS_HPP

// The summary of one cell's repeated measurements: median, extremes and the
// interquartile range as a percentage of the median, a spread that one
// outlying run does not widen.

#include <algorithm>
#include <cstddef>
#include <vector>

struct sample_summary {
    double median = 0.0;
    double min = 0.0;
    double max = 0.0;
    double iqr_percent = 0.0; // 0 for a single sample
};

namespace statistics_detail {

// The quantile q of sorted values by linear interpolation between closest
// ranks (Hyndman and Fan's definition 7, the default of R, NumPy and
// Python's statistics.quantiles with method="inclusive").
inline double quantile(const std::vector<double>& sorted, double q) {
    const double position = q * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(position);
    if (below + 1 >= sorted.size()) return sorted.back();
    const double fraction = position - static_cast<double>(below);
    return sorted[below] + fraction * (sorted[below + 1] - sorted[below]);
}

} // namespace statistics_detail

// Summarises at least one sample.
inline sample_summary summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    sample_summary summary;
    summary.median = statistics_detail::quantile(samples, 0.5);
    summary.min = samples.front();
    summary.max = samples.back();
    const double iqr =
        statistics_detail::quantile(samples, 0.75) - statistics_detail::quantile(samples, 0.25);
    summary.iqr_percent = summary.median > 0.0 ? iqr / summary.median * 100.0 : 0.0;
    return summary;
}

#endif
