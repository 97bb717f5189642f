// Unit tests of the lab's input patterns: each has its defining shape at
// awkward sizes, every pattern in the table has a test here, a seed
// reproduces its input, and `random` is the report's own data.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/element_types.hpp"
#include "core/element_types.hpp"
#include "lab/patterns.hpp"
#include "tests/support/lab_patterns.hpp"

namespace {

std::vector<std::uint32_t> fill(const pattern_info& pattern, std::uint32_t count,
                                std::uint32_t seed = 0) {
    std::vector<std::uint32_t> keys(count);
    Xorshift128 random(seed);
    pattern.fill(keys.data(), count, random);
    return keys;
}

bool strictly_ascending(const std::vector<std::uint32_t>& keys, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i + 1 < to; ++i) {
        if (!(keys[i] < keys[i + 1])) return false;
    }
    return true;
}

std::size_t distinct(const std::vector<std::uint32_t>& keys) {
    return std::set<std::uint32_t>(keys.begin(), keys.end()).size();
}

std::map<std::uint32_t, std::size_t> frequencies(const std::vector<std::uint32_t>& keys) {
    std::map<std::uint32_t, std::size_t> counted;
    for (const std::uint32_t key : keys) ++counted[key];
    return counted;
}

// Each maximal stretch that only rises or only falls, as [start, end).
std::vector<std::pair<std::size_t, std::size_t>> monotone_runs(
    const std::vector<std::uint32_t>& keys) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t start = 0;
    while (start < keys.size()) {
        std::size_t end = start + 1;
        int direction = 0;
        while (end < keys.size()) {
            const int step = keys[end] > keys[end - 1] ? 1 : keys[end] < keys[end - 1] ? -1 : 0;
            if (direction != 0 && step != 0 && step != direction) break;
            if (direction == 0) direction = step;
            ++end;
        }
        runs.emplace_back(start, end);
        start = end;
    }
    return runs;
}

// The report's generator output from position `from` on, shifted as the
// lab's random keys are.
std::vector<std::uint32_t> report_keys(std::size_t from, std::size_t to) {
    Xorshift128 report;
    std::vector<std::uint32_t> keys;
    for (std::size_t i = 0; i < to; ++i) {
        const std::uint32_t key = report.next() >> 1;
        if (i >= from) keys.push_back(key);
    }
    return keys;
}

// Where a count of draws is checked against what it is expected to be, it
// is allowed five standard deviations of a binomial count either way: a
// seed that misses by that much is one in a few million, and a shape that
// is wrong misses by far more at the sizes it is checked at.
void expect_binomial(std::size_t observed, double draws, double probability, const char* what) {
    const double mean = draws * probability;
    const double spread = 5.0 * std::sqrt(draws * probability * (1.0 - probability));
    EXPECT_NEAR(static_cast<double>(observed), mean, spread) << what;
}

// The defining property of each pattern, checked on one filled run.
struct pattern_property {
    const char* name;
    std::function<void(const std::vector<std::uint32_t>& keys)> check;
};

const std::vector<pattern_property>& pattern_properties() {
    static const std::vector<pattern_property> all = {
        {"random",
         [](const std::vector<std::uint32_t>& keys) {
             Xorshift128 report;
             for (std::size_t i = 0; i < keys.size(); ++i) {
                 ASSERT_EQ(keys[i], report.next() >> 1) << "at " << i;
             }
         }},
        {"sorted",
         [](const std::vector<std::uint32_t>& keys) {
             EXPECT_TRUE(strictly_ascending(keys, 0, keys.size()));
         }},
        {"reversed",
         [](const std::vector<std::uint32_t>& keys) {
             EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend()));
             EXPECT_EQ(distinct(keys), keys.size());
         }},
        {"equal", [](const std::vector<std::uint32_t>& keys) { EXPECT_LE(distinct(keys), 1u); }},
        {"few-unique",
         [](const std::vector<std::uint32_t>& keys) {
             EXPECT_LE(distinct(keys), 16u);
             // Enough picks to draw every one of the 16 keys.
             if (keys.size() >= 1000) {
                 EXPECT_EQ(distinct(keys), 16u);
             }
         }},
        {"organ-pipe",
         [](const std::vector<std::uint32_t>& keys) {
             const auto peak = std::max_element(keys.begin(), keys.end());
             EXPECT_TRUE(std::is_sorted(keys.begin(), peak + (peak != keys.end())));
             EXPECT_TRUE(std::is_sorted(keys.rbegin(), std::make_reverse_iterator(peak)));
             // The peak sits in the middle: as many elements rise as fall.
             if (!keys.empty()) {
                 const auto rising = static_cast<std::size_t>(peak - keys.begin());
                 EXPECT_EQ(rising, (keys.size() - 1) / 2);
             }
         }},
        {"sawtooth",
         [](const std::vector<std::uint32_t>& keys) {
             const std::size_t run =
                 lab_patterns_detail::sawtooth_run(static_cast<std::uint32_t>(keys.size()));
             // Ascending runs of about the square root, each starting low.
             EXPECT_LE(run * run, keys.size() + run);
             EXPECT_GE((run + 1) * (run + 1), keys.size());
             for (std::size_t start = 0; start < keys.size(); start += run) {
                 EXPECT_TRUE(strictly_ascending(keys, start, std::min(start + run, keys.size())));
                 if (start > 0 && run > 1) {
                     EXPECT_LT(keys[start], keys[start - 1]);
                 }
             }
         }},
        {"nearly-sorted",
         [](const std::vector<std::uint32_t>& keys) {
             const auto count = static_cast<std::uint32_t>(keys.size());
             const std::vector<std::uint32_t> sorted = fill(lab_pattern_named("sorted"), count);
             std::vector<std::uint32_t> same = keys;
             std::sort(same.begin(), same.end());
             EXPECT_EQ(same, sorted);
             std::size_t moved = 0;
             for (std::size_t i = 0; i < keys.size(); ++i) moved += keys[i] != sorted[i];
             // One percent of the positions, at least one exchange.
             EXPECT_LE(moved, std::max<std::size_t>(2, keys.size() / 100));
             if (keys.size() >= 10000) {
                 EXPECT_GE(moved, keys.size() / 200);
             }
         }},
        {"sorted-tail",
         [](const std::vector<std::uint32_t>& keys) {
             const std::size_t head = keys.size() - keys.size() / 10;
             EXPECT_TRUE(strictly_ascending(keys, 0, head));
             // The tail is the generator's output right after the head, which
             // drew nothing from it.
             Xorshift128 report;
             for (std::size_t i = head; i < keys.size(); ++i) {
                 ASSERT_EQ(keys[i], report.next() >> 1) << "at " << i;
             }
         }},
        {"median-of-3-killer",
         [](const std::vector<std::uint32_t>& keys) {
             // Every key once; what it does to a quick sort is tested in
             // lab_adversary_test.cpp.
             EXPECT_EQ(distinct(keys), keys.size());
             std::vector<std::uint32_t> sorted = keys;
             std::sort(sorted.begin(), sorted.end());
             EXPECT_EQ(sorted,
                       fill(lab_pattern_named("sorted"), static_cast<std::uint32_t>(keys.size())));
         }},
        {"zipf",
         [](const std::vector<std::uint32_t>& keys) {
             if (keys.empty()) return;
             const auto count = static_cast<std::uint32_t>(keys.size());
             // Rank k is the k-th smallest key of the count's spaced keys,
             // drawn in proportion to 1/k.
             const std::vector<std::uint32_t> ranked = fill(lab_pattern_named("sorted"), count);
             const std::map<std::uint32_t, std::size_t> counted = frequencies(keys);
             for (const auto& [key, times] : counted) {
                 ASSERT_TRUE(std::binary_search(ranked.begin(), ranked.end(), key)) << key;
             }
             if (count < 1000) return;
             double harmonic = 0.0;
             for (std::uint32_t k = 1; k <= count; ++k) harmonic += 1.0 / k;
             for (const std::uint32_t rank : {1u, 2u, 3u, 10u, 100u}) {
                 const auto found = counted.find(ranked[rank - 1]);
                 expect_binomial(found == counted.end() ? 0 : found->second, count,
                                 1.0 / (rank * harmonic), ("rank " + std::to_string(rank)).c_str());
             }
         }},
        {"distinct-20",
         [](const std::vector<std::uint32_t>& keys) {
             EXPECT_LE(distinct(keys), 20u);
             if (keys.size() < 1000) return;
             EXPECT_EQ(distinct(keys), 20u);
             for (const auto& [key, times] : frequencies(keys)) {
                 expect_binomial(times, static_cast<double>(keys.size()), 1.0 / 20, "a key");
             }
         }},
        {"root-dup",
         [](const std::vector<std::uint32_t>& keys) {
             const auto root = static_cast<std::size_t>(std::sqrt(keys.size()));
             EXPECT_EQ(distinct(keys),
                       std::max<std::size_t>(std::min<std::size_t>(root, keys.size()),
                                             keys.empty() ? 0 : 1));
             // The same ascending block of keys over and over.
             for (std::size_t i = root; i < keys.size(); ++i) ASSERT_EQ(keys[i], keys[i - root]);
         }},
        {"two-dup",
         [](const std::vector<std::uint32_t>& keys) {
             // i^2 and (n - i)^2 are the same modulo n: a mirror from 1 on,
             // so no more than about half the keys are distinct.
             for (std::size_t i = 1; i < keys.size(); ++i) {
                 ASSERT_EQ(keys[i], keys[keys.size() - i]) << "at " << i;
             }
             EXPECT_LE(distinct(keys), keys.size() / 2 + 1);
         }},
        {"eight-dup",
         [](const std::vector<std::uint32_t>& keys) {
             for (std::size_t i = 1; i < keys.size(); ++i) {
                 ASSERT_EQ(keys[i], keys[keys.size() - i]) << "at " << i;
             }
             // Eighth powers are squares of squares: no more keys than
             // two-dup has at the count, and far fewer where the count has
             // many factors of two (at a prime p they are as many when
             // gcd(8, p - 1) is 2).
             const auto count = static_cast<std::uint32_t>(keys.size());
             const std::size_t squares = distinct(fill(lab_pattern_named("two-dup"), count));
             EXPECT_LE(distinct(keys), squares);
             if (count >= 1000 && count % 16 == 0) {
                 EXPECT_LT(distinct(keys), squares / 2);
             }
         }},
        {"exponential",
         [](const std::vector<std::uint32_t>& keys) {
             // log2(n), rounded up, classes [2^i, 2^(i+1)), each about as
             // full as the others.
             const auto count = static_cast<std::uint32_t>(keys.size());
             std::uint32_t classes = 1;
             while ((std::uint64_t{1} << classes) < count) ++classes;
             std::vector<std::size_t> in_class(32, 0);
             for (const std::uint32_t key : keys) {
                 ASSERT_GT(key, 0u);
                 const auto i = static_cast<std::size_t>(std::floor(std::log2(key)));
                 ASSERT_LT(i, classes) << key;
                 ++in_class[i];
             }
             if (count < 1000) return;
             for (std::uint32_t i = 0; i < classes; ++i) {
                 expect_binomial(in_class[i], count, 1.0 / classes,
                                 ("class " + std::to_string(i)).c_str());
             }
         }},
        {"saws-long",
         [](const std::vector<std::uint32_t>& keys) {
             // log2(n) saws, rounded, of equal length but the last, each
             // rising or falling; a saw that goes on in the same direction
             // as the one before can join it.
             const std::size_t length =
                 lab_patterns_detail::long_saw_length(static_cast<std::uint32_t>(keys.size()));
             for (std::size_t start = 0; start < keys.size(); start += length) {
                 const auto first = keys.begin() + static_cast<std::ptrdiff_t>(start);
                 const auto last =
                     first + static_cast<std::ptrdiff_t>(std::min(length, keys.size() - start));
                 EXPECT_TRUE(std::is_sorted(first, last) ||
                             std::is_sorted(first, last, std::greater<std::uint32_t>()))
                     << "the saw at " << start;
             }
             if (keys.size() >= 1000) {
                 const double saws = std::round(std::log2(keys.size()));
                 EXPECT_LE(monotone_runs(keys).size(), saws + 1);
                 EXPECT_GE(monotone_runs(keys).size(), saws / 4);
             }
         }},
        {"saws-short",
         [](const std::vector<std::uint32_t>& keys) {
             // Saws of 20 to 69 keys: no more stretches than saws, and each
             // no longer than a few saws that happened to join.
             const auto runs = monotone_runs(keys);
             EXPECT_LE(runs.size(), keys.size() / 20 + 1);
             if (keys.size() >= 1000) {
                 EXPECT_GE(runs.size(), keys.size() / 70 / 4);
                 std::size_t longest = 0;
                 for (const auto& [start, end] : runs) longest = std::max(longest, end - start);
                 EXPECT_LT(longest, 20 * 69u);
             }
         }},
        {"p5",
         [](const std::vector<std::uint32_t>& keys) {
             // 95% zeros, rounded, and the rest random, spread through the run.
             const std::size_t random = (keys.size() * 5 + 50) / 100;
             const auto zeros = static_cast<std::size_t>(std::count(keys.begin(), keys.end(), 0u));
             EXPECT_GE(zeros, keys.size() - random);
             EXPECT_LE(zeros, keys.size() - random + 1);
             if (keys.size() >= 1000) {
                 const auto half = keys.begin() + static_cast<std::ptrdiff_t>(keys.size() / 2);
                 expect_binomial(static_cast<std::size_t>(std::count(keys.begin(), half, 0u)),
                                 static_cast<double>(zeros), 0.5, "zeros in the first half");
             }
         }},
        {"s95",
         [](const std::vector<std::uint32_t>& keys) {
             // The report's random keys with the first 95%, rounded, sorted.
             const std::size_t head = (keys.size() * 95 + 50) / 100;
             const std::vector<std::uint32_t> expected_head = [&] {
                 std::vector<std::uint32_t> drawn = report_keys(0, head);
                 std::sort(drawn.begin(), drawn.end());
                 return drawn;
             }();
             EXPECT_TRUE(std::equal(expected_head.begin(), expected_head.end(), keys.begin()));
             EXPECT_TRUE(std::equal(keys.begin() + static_cast<std::ptrdiff_t>(head), keys.end(),
                                    report_keys(head, keys.size()).begin()));
         }},
        {"adversary",
         [](const std::vector<std::uint32_t>& keys) {
             // With no algorithm to answer: every key once, in a seeded order.
             std::vector<std::uint32_t> sorted = keys;
             std::sort(sorted.begin(), sorted.end());
             EXPECT_EQ(sorted,
                       fill(lab_pattern_named("sorted"), static_cast<std::uint32_t>(keys.size())));
         }},
    };
    return all;
}

const std::vector<std::uint32_t> sizes = {0, 1, 2, 3, 10, 31, 100, 257, 1000, 10007, 100000};

TEST(LabPatterns, EveryPatternHasItsDefiningPropertyAtEverySize) {
    for (const pattern_property& property : pattern_properties()) {
        for (const std::uint32_t count : sizes) {
            SCOPED_TRACE(std::string(property.name) + " at " + std::to_string(count));
            const std::vector<std::uint32_t> keys = fill(lab_pattern_named(property.name), count);
            property.check(keys);
            for (const std::uint32_t key : keys) ASSERT_LT(key, 1u << 31);
        }
    }
}

TEST(LabPatterns, EveryPatternInTheTableIsTestedHere) {
    std::set<std::string> tested;
    for (const pattern_property& property : pattern_properties()) tested.insert(property.name);
    for (const pattern_info& pattern : lab_patterns) {
        EXPECT_EQ(tested.count(pattern.name), 1u) << pattern.name;
    }
    EXPECT_EQ(tested.size(), std::size(lab_patterns));
}

TEST(LabPatterns, TheSameSeedGivesTheSameInputAndAnotherSeedAnotherOne) {
    for (const pattern_info& pattern : lab_patterns) {
        SCOPED_TRACE(pattern.name);
        EXPECT_EQ(fill(pattern, 1000, 7), fill(pattern, 1000, 7));
    }
    // The patterns that draw from the generator change with the seed.
    for (const char* name :
         {"random", "equal", "few-unique", "nearly-sorted", "sorted-tail", "adversary", "zipf",
          "distinct-20", "exponential", "saws-long", "saws-short", "p5", "s95"}) {
        const pattern_info& pattern = lab_pattern_named(name);
        EXPECT_NE(fill(pattern, 1000, 7), fill(pattern, 1000, 8)) << name;
    }
}

// Consecutive runs of a batch continue one generator, so the runs of
// `random` laid end to end are the report's block, output for output.
TEST(LabPatterns, RandomRunsContinueTheReportsSequence) {
    Xorshift128 lab;
    std::vector<std::uint32_t> keys(10);
    Xorshift128 report;
    for (int run = 0; run < 5; ++run) {
        lab_pattern_named("random").fill(keys.data(), 10, lab);
        for (std::uint32_t key : keys) ASSERT_EQ(key, report.next() >> 1);
    }
}

// The report makes its elements from raw generator outputs, the lab from
// keys; for the report's types the two give the same key.
TEST(LabPatterns, RandomKeysMakeTheReportsElements) {
    Xorshift128 report;
    const std::vector<std::uint32_t> keys = fill(lab_pattern_named("random"), 1000);
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
        const std::uint32_t output = report.next();
        double expected_double;
        make_test_element(expected_double, output);
        double lab_double;
        make_element(lab_double, keys[i], i);
        ASSERT_EQ(lab_double, expected_double);
        SmallSmpClass expected_record;
        make_test_element(expected_record, output);
        SmallSmpClass lab_record;
        make_element(lab_record, keys[i], i);
        ASSERT_EQ(lab_record.key, expected_record.key);
    }
}

// Keys order the lab's own element types as they order the keys.
TEST(LabElementTypes, ElementsOrderAndTieAsTheirKeys) {
    const std::vector<std::uint32_t> keys = {0, 1, 9, 10, 99, 100, 65535, 65536, 2147483647u};
    for (std::size_t a = 0; a < keys.size(); ++a) {
        for (std::size_t b = 0; b < keys.size(); ++b) {
            std::uint64_t wide_a, wide_b;
            std::int64_t signed_a, signed_b;
            key_value64 pair_a, pair_b;
            std::string text_a, text_b;
            make_element(wide_a, keys[a], 0);
            make_element(wide_b, keys[b], 0);
            make_element(signed_a, keys[a], 0);
            make_element(signed_b, keys[b], 0);
            make_element(pair_a, keys[a], 0);
            make_element(pair_b, keys[b], 1);
            make_element(text_a, keys[a], 0);
            make_element(text_b, keys[b], 0);
            EXPECT_EQ(wide_a < wide_b, keys[a] < keys[b]);
            EXPECT_EQ(signed_a < signed_b, keys[a] < keys[b]);
            EXPECT_EQ(signed_a == signed_b, keys[a] == keys[b]);
            EXPECT_EQ(pair_a < pair_b, keys[a] < keys[b]);
            EXPECT_EQ(pair_b < pair_a, keys[b] < keys[a]);
            EXPECT_EQ(text_a < text_b, keys[a] < keys[b]);
            EXPECT_EQ(text_a == text_b, keys[a] == keys[b]);
        }
    }
    // Half the keys make negative values.
    std::int64_t low, high;
    make_element(low, (1u << 30) - 1, 0);
    make_element(high, 1u << 30, 0);
    EXPECT_LT(low, 0);
    EXPECT_GE(high, 0);
    std::string text;
    make_element(text, 42, 0);
    // Too long for the inline buffer of either standard library.
    EXPECT_GT(text.size(), 22u);
    EXPECT_GT(text.size(), std::string().capacity());
}

} // namespace
