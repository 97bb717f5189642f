// Unit tests of the lab's input patterns: each has its defining shape at
// awkward sizes, every pattern in the table has a test here, a seed
// reproduces its input, and `random` is the report's own data.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <set>
#include <string>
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
        {"equal",
         [](const std::vector<std::uint32_t>& keys) { EXPECT_LE(distinct(keys), 1u); }},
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
             const std::size_t run = lab_patterns_detail::sawtooth_run(
                 static_cast<std::uint32_t>(keys.size()));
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
             EXPECT_EQ(sorted, fill(lab_pattern_named("sorted"),
                                    static_cast<std::uint32_t>(keys.size())));
         }},
        {"adversary",
         [](const std::vector<std::uint32_t>& keys) {
             // With no algorithm to answer: every key once, in a seeded order.
             std::vector<std::uint32_t> sorted = keys;
             std::sort(sorted.begin(), sorted.end());
             EXPECT_EQ(sorted, fill(lab_pattern_named("sorted"),
                                    static_cast<std::uint32_t>(keys.size())));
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
         {"random", "equal", "few-unique", "nearly-sorted", "sorted-tail", "adversary"}) {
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
            std::string text_a, text_b;
            make_element(wide_a, keys[a], 0);
            make_element(wide_b, keys[b], 0);
            make_element(text_a, keys[a], 0);
            make_element(text_b, keys[b], 0);
            EXPECT_EQ(wide_a < wide_b, keys[a] < keys[b]);
            EXPECT_EQ(text_a < text_b, keys[a] < keys[b]);
            EXPECT_EQ(text_a == text_b, keys[a] == keys[b]);
        }
    }
    std::string text;
    make_element(text, 42, 0);
    // Too long for the inline buffer of either standard library.
    EXPECT_GT(text.size(), 22u);
    EXPECT_GT(text.size(), std::string().capacity());
}

} // namespace
