// radix_bandwidth: how close the radix sort of 10^7 doubles runs to the
// machine's memory bandwidth. Not a deliverable; a measuring tool.
//
// Measures, best of several interleaved rounds each:
//   - streaming copy bandwidth: memcpy between two buffers of the run's size
//     (which a large last-level cache may partly hold) and between two
//     buffers eight times larger (main memory only), counting the bytes read
//     plus the bytes written;
//   - streaming read bandwidth: summing one buffer of the run's size;
//   - radix_sort of 10^7 doubles of the benchmark's test data,
//     the whole call (work array allocation included) and the pass loop
//     alone on a work array already touched.
// The radix sort's logical traffic per pass is one read of the run for
// counting plus one read and one scattered write for distribution, 3 x 8
// bytes per element; all 8 passes run on this data, so 192 bytes per element.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/element_types.hpp"
#include "sorts/radix_sort.hpp"

namespace {

// Elements sorted, as in the double deliverables' 10000000-element row.
constexpr std::uint32_t element_count = 10000000;
// Rounds of measurements, interleaved so that a busy moment of the machine
// hits all of them alike; the best time of each is reported.
constexpr int rounds = 7;
// The large copy is this many times the run's size, to get past every cache.
constexpr std::size_t large_copy_factor = 8;
// Passes of a 64-bit image, and bytes one pass moves per element: a read for
// counting, a read and a scattered write for distribution.
constexpr double passes = 8;
constexpr double bytes_per_element_per_pass = 3 * sizeof(double);

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point start) {
    return std::chrono::duration<double>(steady::now() - start).count();
}

double copy_seconds(std::vector<double>& target, const std::vector<double>& source) {
    const auto start = steady::now();
    std::memcpy(target.data(), source.data(), sizeof(double) * source.size());
    return seconds_since(start);
}

} // namespace

int main() {
    const std::size_t bytes = sizeof(double) * element_count;

    std::vector<double> original(element_count);
    Xorshift128 generator;
    for (double& value : original) make_test_element(value, generator.next());

    std::vector<double> source = original;
    std::vector<double> target(element_count, 0.0);
    std::vector<double> large_source(element_count * large_copy_factor, 1.0);
    std::vector<double> large_target(element_count * large_copy_factor, 0.0);
    std::vector<double> run(element_count);
    std::vector<double> work(element_count, 0.0);

    double best_copy = 1e300, best_large_copy = 1e300, best_read = 1e300;
    double best_radix = 1e300, best_passes = 1e300;
    double checksum = 0.0;
    bool sorted = true;
    for (int round = 0; round < rounds; ++round) {
        best_copy = std::min(best_copy, copy_seconds(target, source));
        if (std::memcmp(target.data(), source.data(), bytes) != 0) sorted = false;
        best_large_copy = std::min(best_large_copy, copy_seconds(large_target, large_source));
        checksum += large_target[large_target.size() / 2];

        // Streaming read; the sum keeps the loop from being optimised away.
        auto start = steady::now();
        double partial[4] = {0.0, 0.0, 0.0, 0.0};
        for (std::size_t i = 0; i < element_count; i += 4) {
            for (std::size_t j = 0; j < 4; ++j) partial[j] += source[i + j];
        }
        best_read = std::min(best_read, seconds_since(start));
        checksum += partial[0] + partial[1] + partial[2] + partial[3];

        // The radix sort as the harness calls it: allocation inside the time.
        run = original;
        start = steady::now();
        radix_sort(run.data(), element_count, std::less<double>());
        best_radix = std::min(best_radix, seconds_since(start));
        sorted = sorted && std::is_sorted(run.begin(), run.end());

        // The pass loop alone, on a work array whose pages are mapped.
        run = original;
        start = steady::now();
        radix_sort_detail::radix_sort_passes(run.data(), element_count, work.data());
        best_passes = std::min(best_passes, seconds_since(start));
        sorted = sorted && std::is_sorted(run.begin(), run.end());
    }

    const double gb = 1e9;
    const double copy_bandwidth = 2.0 * static_cast<double>(bytes) / best_copy / gb;
    const double large_copy_bandwidth =
        2.0 * static_cast<double>(bytes * large_copy_factor) / best_large_copy / gb;
    const double read_bandwidth = static_cast<double>(bytes) / best_read / gb;
    const double radix_bytes = passes * bytes_per_element_per_pass * element_count;

    std::printf("elements           %u doubles, %.0f MB per array; best of %d rounds\n",
                element_count, static_cast<double>(bytes) / 1e6, rounds);
    std::printf("memcpy %4.0f MB     %8.2f ms  %6.2f GB/s read + write\n",
                static_cast<double>(bytes) / 1e6, best_copy * 1e3, copy_bandwidth);
    std::printf("memcpy %4.0f MB     %8.2f ms  %6.2f GB/s read + write\n",
                static_cast<double>(bytes * large_copy_factor) / 1e6, best_large_copy * 1e3,
                large_copy_bandwidth);
    std::printf("read   %4.0f MB     %8.2f ms  %6.2f GB/s\n", static_cast<double>(bytes) / 1e6,
                best_read * 1e3, read_bandwidth);
    std::printf(
        "radix traffic      %.0f MB: 8 passes x (8 read to count + 8 read + 8 written)"
        " per element\n",
        radix_bytes / 1e6);
    const auto report = [&](const char* name, double seconds) {
        const double bandwidth = radix_bytes / seconds / gb;
        std::printf(
            "%-18s %8.2f ms  %6.2f GB/s  %3.0f%% of memcpy %.0f MB, %3.0f%% of memcpy"
            " %.0f MB  %.2f ns/element/pass\n",
            name, seconds * 1e3, bandwidth, 100.0 * bandwidth / copy_bandwidth,
            static_cast<double>(bytes) / 1e6, 100.0 * bandwidth / large_copy_bandwidth,
            static_cast<double>(bytes * large_copy_factor) / 1e6,
            seconds * 1e9 / element_count / passes);
    };
    report("radix_sort", best_radix);
    report("radix_sort_passes", best_passes);
    std::printf("result             %s (checksum %.0f)\n", sorted ? "sorted" : "NOT SORTED",
                checksum);
    return sorted ? 0 : 1;
}
