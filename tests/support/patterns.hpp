/*
 * Makes runs of float keys that depend on nothing but the requested count, so a shape and size
 * that fail can be built again. A caller walks the table from key_patterns(), calls make with a
 * count, such as one from awkward_sizes(), and owns the vector returned. A count of 0 gives an
 * empty run in every shape.
 */
#ifndef KURABE_TESTS_SUPPORT_PATTERNS_HPP
#define KURABE_TESTS_SUPPORT_PATTERNS_HPP

// Named input shapes for sort tests, as keys; test code turns the keys into
// whatever element type it sorts.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct key_pattern {
    const char* name;
    std::vector<float> (*make)(std::uint32_t count);
};

namespace patterns_detail {

inline std::vector<float> shuffled(std::uint32_t count) {
    // Seeded from the count alone: the product wraps modulo 2^32, and each count gets the same
    // order on every run with one standard library.
    std::mt19937 rng(count * 2654435761u + 1);
    std::vector<float> keys(count);
    // Keys are distinct only up to 2^24, past which float no longer holds every integer.
    for (std::uint32_t i = 0; i < count; ++i) keys[i] = static_cast<float>(i);
    std::shuffle(keys.begin(), keys.end(), rng);
    return keys;
}

inline std::vector<float> few_distinct(std::uint32_t count) {
    std::mt19937 rng(count + 7);
    std::vector<float> keys(count);
    for (float& key : keys) key = static_cast<float>(rng() % 4);
    return keys;
}

inline std::vector<float> all_equal(std::uint32_t count) {
    return std::vector<float>(count, 42.0f);
}

inline std::vector<float> ascending(std::uint32_t count) {
    std::vector<float> keys(count);
    for (std::uint32_t i = 0; i < count; ++i) keys[i] = static_cast<float>(i);
    return keys;
}

inline std::vector<float> descending(std::uint32_t count) {
    std::vector<float> keys(count);
    // Runs from count down to 1, so 4 gives 4, 3, 2, 1.
    for (std::uint32_t i = 0; i < count; ++i) keys[i] = static_cast<float>(count - i);
    return keys;
}

inline std::vector<float> organ_pipe(std::uint32_t count) {
    std::vector<float> keys(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // i stays below count, so the subtraction cannot wrap. A count of 5 gives 0, 1, 2, 1, 0,
        // and 4 gives 0, 1, 1, 0.
        keys[i] = static_cast<float>(std::min(i, count - 1 - i));
    }
    return keys;
}

inline std::vector<float> sawtooth(std::uint32_t count) {
    std::vector<float> keys(count);
    // Up to 16 keys this is the same run as ascending; the first drop comes at index 16.
    for (std::uint32_t i = 0; i < count; ++i) keys[i] = static_cast<float>(i % 16);
    return keys;
}

} // namespace patterns_detail

inline const std::vector<key_pattern>& key_patterns() {
    static const std::vector<key_pattern> all = {
        {"shuffled", patterns_detail::shuffled},
        {"few_distinct", patterns_detail::few_distinct},
        {"all_equal", patterns_detail::all_equal},
        {"ascending", patterns_detail::ascending},
        {"descending", patterns_detail::descending},
        {"organ_pipe", patterns_detail::organ_pipe},
        {"sawtooth", patterns_detail::sawtooth},
    };
    return all;
}

// Sizes around the thresholds the sorts switch strategy at.
inline const std::vector<std::uint32_t>& awkward_sizes() {
    static const std::vector<std::uint32_t> all = {0,  1,  2,  3,  17,  18,  31,  32,  33,  47,
                                                   48, 49, 63, 64, 100, 255, 256, 257, 1000};
    return all;
}

#endif
