#ifndef KURABE_LAB_PATTERNS_HPP
#define KURABE_LAB_PATTERNS_HPP

// The input shapes of the lab. Each fills one run with keys in [0, 2^31),
// drawing whatever randomness it needs from the generator it is handed, so
// that one seeded generator reproduces every run of a batch exactly. The
// element types turn keys into elements. `adversary` is made against the
// algorithm that sorts it, from what that algorithm compared.

#include <cmath>
#include <cstddef>
#include <cstdint>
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
inline std::uint32_t sorted_tail_length(std::uint32_t count) { return count / 10; }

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

struct pattern_info {
    const char* name;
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
    {"random", lab_patterns_detail::fill_random},
    {"sorted", lab_patterns_detail::fill_sorted},
    {"reversed", lab_patterns_detail::fill_reversed},
    {"equal", lab_patterns_detail::fill_equal},
    {"few-unique", lab_patterns_detail::fill_few_unique},
    {"organ-pipe", lab_patterns_detail::fill_organ_pipe},
    {"sawtooth", lab_patterns_detail::fill_sawtooth},
    {"nearly-sorted", lab_patterns_detail::fill_nearly_sorted},
    {"sorted-tail", lab_patterns_detail::fill_sorted_tail},
    {"median-of-3-killer", lab_patterns_detail::fill_median_of_3_killer},
    {"adversary", lab_patterns_detail::fill_adversary, lab_patterns_detail::complete_adversary},
};

#endif
