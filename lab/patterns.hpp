#ifndef KURABE_LAB_PATTERNS_HPP
#define KURABE_LAB_PATTERNS_HPP

// The input shapes of the lab. Each fills one run with keys in [0, 2^31),
// drawing whatever randomness it needs from the generator it is handed, so
// that one seeded generator reproduces every run of a batch exactly. The
// element types turn keys into elements. `adversary` is made against the
// algorithm that sorts it, from what that algorithm compared.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/random.hpp"
#include "lab/adversary.hpp"

namespace lab_patterns_detail {

// Keys stay below 2^31, as the report's do (it keeps the top 31 bits of each
// generator output), so every element type holds them without a sign.
constexpr std::uint64_t key_range = std::uint64_t{1} << 31;

// Distinct keys of few-unique; spread over the whole range so that they stay
// distinct in a float.
constexpr std::uint32_t few_unique_keys = 16;

// One position in [0, count), from the generator's output.
inline std::uint32_t random_position(Xorshift128& random, std::uint32_t count) {
    return random.next() % count;
}

// The key of rank i of count evenly spaced keys: strictly ascending for any
// count up to 2^31, and exact in a float for counts up to several million.
inline std::uint32_t spaced_key(std::uint32_t i, std::uint32_t count) {
    return static_cast<std::uint32_t>((std::uint64_t{i} * key_range) / count);
}

inline void fill_random(std::uint32_t* keys, std::uint32_t count, Xorshift128& random) {
    // The report's test data: each generator output shifted down by one bit.
    for (std::uint32_t i = 0; i < count; ++i) keys[i] = random.next() >> 1;
}

inline void fill_sorted(std::uint32_t* keys, std::uint32_t count, Xorshift128&) {
    for (std::uint32_t i = 0; i < count; ++i) keys[i] = spaced_key(i, count);
}

inline void fill_reversed(std::uint32_t* keys, std::uint32_t count, Xorshift128&) {
    for (std::uint32_t i = 0; i < count; ++i) keys[i] = spaced_key(count - 1 - i, count);
}

inline void fill_equal(std::uint32_t* keys, std::uint32_t count, Xorshift128& random) {
    const std::uint32_t key = random.next() >> 1;
    for (std::uint32_t i = 0; i < count; ++i) keys[i] = key;
}

inline void fill_few_unique(std::uint32_t* keys, std::uint32_t count, Xorshift128& random) {
    // The top bits of each output pick the key; xorshift's low bits are its
    // weakest.
    constexpr unsigned shift = 28;
    static_assert((std::uint64_t{1} << (32 - shift)) == few_unique_keys, "one key per pick");
    for (std::uint32_t i = 0; i < count; ++i) {
        keys[i] = spaced_key(random.next() >> shift, few_unique_keys);
    }
}

inline void fill_organ_pipe(std::uint32_t* keys, std::uint32_t count, Xorshift128&) {
    // Mirror images meet in the middle: every key but the middle one of an
    // odd count appears twice.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t rank = i < count - 1 - i ? i : count - 1 - i;
        keys[i] = spaced_key(rank, count);
    }
}

// Length of each ascending run of sawtooth: the rounded square root.
inline std::uint32_t sawtooth_run(std::uint32_t count) {
    const auto run = static_cast<std::uint32_t>(std::lround(std::sqrt(static_cast<double>(count))));
    return run == 0 ? 1 : run;
}

inline void fill_sawtooth(std::uint32_t* keys, std::uint32_t count, Xorshift128&) {
    const std::uint32_t run = sawtooth_run(count);
    for (std::uint32_t i = 0; i < count; ++i) keys[i] = spaced_key(i % run, run);
}

// Exchanges of nearly-sorted: 1% of the positions, two per exchange, and at
// least one exchange once there are two elements.
inline std::uint32_t nearly_sorted_exchanges(std::uint32_t count) {
    if (count < 2) return 0;
    const std::uint32_t exchanges = count / 200;
    return exchanges == 0 ? 1 : exchanges;
}

inline void fill_nearly_sorted(std::uint32_t* keys, std::uint32_t count, Xorshift128& random) {
    fill_sorted(keys, count, random);
    const std::uint32_t exchanges = nearly_sorted_exchanges(count);
    for (std::uint32_t k = 0; k < exchanges; ++k) {
        const std::uint32_t a = random_position(random, count);
        const std::uint32_t b = random_position(random, count);
        std::swap(keys[a], keys[b]);
    }
}

// Length of the random tail of sorted-tail: the last tenth.
inline std::uint32_t sorted_tail_length(std::uint32_t count) {
    return count / 10;
}

inline void fill_sorted_tail(std::uint32_t* keys, std::uint32_t count, Xorshift128& random) {
    const std::uint32_t head = count - sorted_tail_length(count);
    fill_sorted(keys, head, random);
    fill_random(keys + head, count - head, random);
}

// The median-of-three killer: the keys of ranks 1, k + 1, 3, k + 3, ...,
// 2k - 3, k - 1, 2k - 1, then 2, 4, ..., 2k, for a run of 2k with k even. A
// quick sort that takes the median of its first, middle and last elements
// splits off only two elements per partition on it, down to the end.
// Counts that are not a multiple of four end in their largest keys,
// ascending, after the killer of the multiple below: still quadratic for
// such a sort, if less sharply.
inline void fill_median_of_3_killer(std::uint32_t* keys, std::uint32_t count, Xorshift128&) {
    const std::uint32_t killer = count - count % 4;
    const std::uint32_t k = killer / 2;
    // Ranks from 0: the sequence above, one lower.
    for (std::uint32_t i = 0; i < k; ++i) {
        const std::uint32_t rank = i % 2 == 0 ? i : k + i - 1;
        keys[i] = spaced_key(rank, count);
    }
    for (std::uint32_t i = k; i < killer; ++i) keys[i] = spaced_key(2 * (i - k) + 1, count);
    for (std::uint32_t i = killer; i < count; ++i) keys[i] = spaced_key(i, count);
}

// A double uniform in [0, 1), from the top 53 bits of two outputs.
inline double random_unit(Xorshift128& random) {
    const std::uint64_t high = random.next() >> 5;
    const std::uint64_t low = random.next() >> 6;
    return static_cast<double>((high << 26) | low) * 0x1p-53;
}

// A number in [0, bound), from the top bits of one output.
inline std::uint32_t random_below(Xorshift128& random, std::uint32_t bound) {
    return static_cast<std::uint32_t>((std::uint64_t{random.next()} * bound) >> 32);
}

// Zipf's law with exponent 1 over the ranks 1 to count, the key of rank k
// the k-th smallest: rank k comes up in proportion to 1/k. Drawn by
// rejection-inversion (Hörmann and Derflinger, 1996), which needs no table
// of the count's harmonic numbers; with exponent 1 its integral of 1/x is
// the logarithm.
inline void fill_zipf(std::uint32_t* keys, std::uint32_t count, Xorshift128& random) {
    if (count == 0) return;
    const double top = std::log(count + 0.5);
    const double bottom = std::log(1.5) - 1.0;
    const double slack = 2.0 - std::exp(std::log(2.5) - 0.5);
    for (std::uint32_t i = 0; i < count; ++i) {
        for (;;) {
            const double u = top + random_unit(random) * (bottom - top);
            const double x = std::exp(u);
            double k = std::floor(x + 0.5);
            k = std::min(std::max(k, 1.0), static_cast<double>(count));
            if (k - x <= slack || u >= std::log(k + 0.5) - 1.0 / k) {
                keys[i] = spaced_key(static_cast<std::uint32_t>(k) - 1, count);
                break;
            }
        }
    }
}

// Distinct keys of distinct-20.
constexpr std::uint32_t distinct_20_keys = 20;

inline void fill_distinct_20(std::uint32_t* keys, std::uint32_t count, Xorshift128& random) {
    for (std::uint32_t i = 0; i < count; ++i) {
        keys[i] = spaced_key(random_below(random, distinct_20_keys), distinct_20_keys);
    }
}

// The distinct keys of root-dup: the square root, rounded down.
inline std::uint32_t root_dup_keys(std::uint32_t count) {
    const auto root = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(count)));
    return root == 0 ? 1 : root;
}

inline void fill_root_dup(std::uint32_t* keys, std::uint32_t count, Xorshift128&) {
    const std::uint32_t distinct = root_dup_keys(count);
    for (std::uint32_t i = 0; i < count; ++i) keys[i] = spaced_key(i % distinct, distinct);
}

// (i^power + count / 2) mod count, power a power of two: squared modulo the
// count as often as it takes, in 64 bits since the count is below 2^32.
inline void fill_power_dup(std::uint32_t* keys, std::uint32_t count, unsigned squarings) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t value = i;
        for (unsigned s = 0; s < squarings; ++s) value = value * value % count;
        keys[i] = spaced_key(static_cast<std::uint32_t>((value + count / 2) % count), count);
    }
}

inline void fill_two_dup(std::uint32_t* keys, std::uint32_t count, Xorshift128&) {
    fill_power_dup(keys, count, 1);
}

inline void fill_eight_dup(std::uint32_t* keys, std::uint32_t count, Xorshift128&) {
    fill_power_dup(keys, count, 3);
}

// The classes of exponential: [2^i, 2^(i + 1)) for i below the count's
// binary logarithm, rounded up, and below 31 so that keys stay in range.
inline std::uint32_t exponential_classes(std::uint32_t count) {
    std::uint32_t classes = 0;
    while (classes < 30 && (std::uint64_t{1} << classes) < count) ++classes;
    return classes == 0 ? 1 : classes;
}

inline void fill_exponential(std::uint32_t* keys, std::uint32_t count, Xorshift128& random) {
    const std::uint32_t classes = exponential_classes(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t e = random_below(random, classes);
        keys[i] = (std::uint32_t{1} << e) | random_below(random, std::uint32_t{1} << e);
    }
}

// Sorts one saw of random keys ascending or descending, by a coin from
// random.
inline void sort_saw(std::uint32_t* first, std::uint32_t* last, Xorshift128& random) {
    if (random.next() >> 31) {
        std::sort(first, last, std::greater<std::uint32_t>());
    } else {
        std::sort(first, last);
    }
}

// Saws of saws-long: as many as the count's binary logarithm, rounded, of
// equal length but the last.
inline std::uint32_t long_saw_length(std::uint32_t count) {
    const auto saws = static_cast<std::uint32_t>(std::lround(std::log2(std::max(count, 1u))));
    const std::uint32_t length = count / std::max(saws, 1u);
    return length == 0 ? 1 : length;
}

inline void fill_saws_long(std::uint32_t* keys, std::uint32_t count, Xorshift128& random) {
    fill_random(keys, count, random);
    const std::uint32_t length = long_saw_length(count);
    for (std::uint32_t start = 0; start < count; start += length) {
        sort_saw(keys + start, keys + std::min(count, start + length), random);
    }
}

// The lengths of the saws of saws-short, drawn from [first, last).
constexpr std::uint32_t short_saw_first = 20;
constexpr std::uint32_t short_saw_last = 70;

inline void fill_saws_short(std::uint32_t* keys, std::uint32_t count, Xorshift128& random) {
    for (std::uint32_t start = 0; start < count;) {
        const std::uint32_t length =
            short_saw_first + random_below(random, short_saw_last - short_saw_first);
        const std::uint32_t end = std::min(count, start + length);
        fill_random(keys + start, end - start, random);
        sort_saw(keys + start, keys + end, random);
        start = end;
    }
}

// The share of p5 that is random and of s95 that is sorted, in percent, and
// its length at a count, rounded to nearest.
inline std::uint32_t percent_of(std::uint32_t count, std::uint32_t percent) {
    return static_cast<std::uint32_t>((std::uint64_t{count} * percent + 50) / 100);
}

constexpr std::uint32_t p5_random_percent = 5;
constexpr std::uint32_t s95_sorted_percent = 95;

inline void fill_p5(std::uint32_t* keys, std::uint32_t count, Xorshift128& random) {
    const std::uint32_t zeros = count - percent_of(count, p5_random_percent);
    std::fill(keys, keys + zeros, 0u);
    fill_random(keys + zeros, count - zeros, random);
    // Fisher-Yates with the run's own generator: the library's shuffle is
    // each library's own.
    for (std::uint32_t i = count; i > 1; --i) std::swap(keys[i - 1], keys[random_below(random, i)]);
}

inline void fill_s95(std::uint32_t* keys, std::uint32_t count, Xorshift128& random) {
    fill_random(keys, count, random);
    std::sort(keys, keys + percent_of(count, s95_sorted_percent));
}

// The adversary's input from the values it gave (lab/adversary.hpp): each
// value's key, the unvalued places taking the rest in an order drawn from
// random.
inline void complete_adversary(const std::uint32_t* values, std::uint32_t* keys,
                               std::uint32_t count, Xorshift128& random) {
    complete_adversary_values(values, keys, count, random);
    for (std::uint32_t i = 0; i < count; ++i) keys[i] = spaced_key(keys[i], count);
}

// The adversary's input against an algorithm that compares nothing: no
// value given, every order as good as another.
inline void fill_adversary(std::uint32_t* keys, std::uint32_t count, Xorshift128& random) {
    const std::vector<std::uint32_t> values(count, adversary_unassigned);
    complete_adversary(values.data(), keys, count, random);
}

} // namespace lab_patterns_detail

// Whether a pattern runs when --patterns does not name the patterns: the
// default run has to stay short, and the others are there on request.
enum class pattern_run { by_default, on_request };

struct pattern_info {
    const char* name;
    pattern_run run;
    // Fills keys[0 .. count) and draws from random only what the pattern needs.
    void (*fill)(std::uint32_t* keys, std::uint32_t count, Xorshift128& random);
    // Set for a pattern made against the algorithm that sorts it: fills
    // keys[0 .. count) from the values the adversary gave while the algorithm
    // sorted (adversary_values). fill is then the input against an algorithm
    // that compares nothing.
    void (*complete)(const std::uint32_t* values, std::uint32_t* keys, std::uint32_t count,
                     Xorshift128& random) = nullptr;
};

// Every pattern the lab knows, in the order it runs them.
inline constexpr pattern_info lab_patterns[] = {
    {"random", pattern_run::by_default, lab_patterns_detail::fill_random},
    {"sorted", pattern_run::by_default, lab_patterns_detail::fill_sorted},
    {"reversed", pattern_run::by_default, lab_patterns_detail::fill_reversed},
    {"equal", pattern_run::by_default, lab_patterns_detail::fill_equal},
    {"few-unique", pattern_run::by_default, lab_patterns_detail::fill_few_unique},
    {"organ-pipe", pattern_run::by_default, lab_patterns_detail::fill_organ_pipe},
    {"sawtooth", pattern_run::by_default, lab_patterns_detail::fill_sawtooth},
    {"nearly-sorted", pattern_run::by_default, lab_patterns_detail::fill_nearly_sorted},
    {"sorted-tail", pattern_run::by_default, lab_patterns_detail::fill_sorted_tail},
    {"median-of-3-killer", pattern_run::by_default, lab_patterns_detail::fill_median_of_3_killer},
    {"zipf", pattern_run::by_default, lab_patterns_detail::fill_zipf},
    {"distinct-20", pattern_run::on_request, lab_patterns_detail::fill_distinct_20},
    {"root-dup", pattern_run::on_request, lab_patterns_detail::fill_root_dup},
    {"two-dup", pattern_run::on_request, lab_patterns_detail::fill_two_dup},
    {"eight-dup", pattern_run::on_request, lab_patterns_detail::fill_eight_dup},
    {"exponential", pattern_run::on_request, lab_patterns_detail::fill_exponential},
    {"saws-long", pattern_run::on_request, lab_patterns_detail::fill_saws_long},
    {"saws-short", pattern_run::on_request, lab_patterns_detail::fill_saws_short},
    {"p5", pattern_run::on_request, lab_patterns_detail::fill_p5},
    {"s95", pattern_run::on_request, lab_patterns_detail::fill_s95},
    {"adversary", pattern_run::by_default, lab_patterns_detail::fill_adversary,
     lab_patterns_detail::complete_adversary},
};

#endif
