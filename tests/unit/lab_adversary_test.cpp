// Unit tests of the inputs made to defeat a sort: the adversary drives a
// median-of-three quick sort it has never seen to quadratic comparisons on
// the input it leaves, that input is a seeded permutation, and the
// median-of-three killer does the same to the classic library quick sort.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "lab/adversary.hpp"
#include "lab/patterns.hpp"
#include "tests/support/lab_patterns.hpp"
#include "tests/support/median_of_three.hpp"

namespace {

using keys_sort = void (*)(std::uint32_t* first, std::uint32_t* last, counting_less_than comp);
using items_sort = void (*)(adversary_item* first, adversary_item* last, adversary_compare comp);

struct quick_sort_case {
    const char* name;
    keys_sort on_keys;
    items_sort on_items;
};

const std::vector<quick_sort_case> median_of_three_sorts = {
    {"Hoare partition", hoare_median_of_three_sort<std::uint32_t, counting_less_than>,
     hoare_median_of_three_sort<adversary_item, adversary_compare>},
    {"Lomuto partition", lomuto_median_of_three_sort<std::uint32_t, counting_less_than>,
     lomuto_median_of_three_sort<adversary_item, adversary_compare>},
};

// Comparisons of one sort of keys, which it must leave sorted.
std::uint64_t comparisons_sorting(keys_sort sort, std::vector<std::uint32_t> keys) {
    std::uint64_t calls = 0;
    sort(keys.data(), keys.data() + keys.size(), counting_less_than{&calls});
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    return calls;
}

// The adversary's input against one sort, as the lab's pattern makes it.
std::vector<std::uint32_t> adversary_input(items_sort sort, std::uint32_t count,
                                           std::uint32_t seed) {
    const std::vector<std::uint32_t> values =
        adversary_values(count, [sort](adversary_item* first, std::uint32_t n) {
            sort(first, first + n, adversary_compare());
        });
    std::vector<std::uint32_t> keys(count);
    Xorshift128 random(seed);
    lab_pattern_named("adversary").complete(values.data(), keys.data(), count, random);
    return keys;
}

std::vector<std::uint32_t> filled(const char* pattern, std::uint32_t count, std::uint32_t seed) {
    std::vector<std::uint32_t> keys(count);
    Xorshift128 random(seed);
    lab_pattern_named(pattern).fill(keys.data(), count, random);
    return keys;
}

// Keys of ranks 0 .. count - 1, each once, as the patterns space them.
bool spaced_permutation(std::vector<std::uint32_t> keys) {
    const auto count = static_cast<std::uint32_t>(keys.size());
    std::sort(keys.begin(), keys.end());
    for (std::uint32_t i = 0; i < count; ++i) {
        if (keys[i] != lab_patterns_detail::spaced_key(i, count)) return false;
    }
    return true;
}

TEST(LabAdversary, DrivesAMedianOfThreeQuickSortToQuadraticComparisons) {
    constexpr std::uint32_t n = 1000;
    for (const quick_sort_case& sort : median_of_three_sorts) {
        SCOPED_TRACE(sort.name);
        const std::vector<std::uint32_t> keys = adversary_input(sort.on_items, n, 0);
        ASSERT_TRUE(spaced_permutation(keys));
        EXPECT_GT(comparisons_sorting(sort.on_keys, keys), std::uint64_t{n} * n / 8);
        // The same sort on random keys stays near n log n: the input does it.
        EXPECT_LT(comparisons_sorting(sort.on_keys, filled("random", n, 0)),
                  std::uint64_t{n} * n / 32);
    }
}

// Only the items no comparison forced a value on change with the seed.
TEST(LabAdversary, TheSeedOrdersOnlyTheItemsTheSortNeverTold) {
    // Values 0 and 1 given; the other four never compared with each other.
    const std::vector<std::uint32_t> values = {adversary_unassigned, 1, adversary_unassigned,
                                               adversary_unassigned, 0, adversary_unassigned};
    std::vector<std::vector<std::uint32_t>> seen;
    for (std::uint32_t seed = 0; seed < 8; ++seed) {
        std::vector<std::uint32_t> ranks(values.size());
        Xorshift128 random(seed);
        complete_adversary_values(values.data(), ranks.data(),
                                  static_cast<std::uint32_t>(values.size()), random);
        Xorshift128 again(seed);
        std::vector<std::uint32_t> repeated(values.size());
        complete_adversary_values(values.data(), repeated.data(),
                                  static_cast<std::uint32_t>(values.size()), again);
        EXPECT_EQ(ranks, repeated);
        EXPECT_EQ(ranks[1], 1u);
        EXPECT_EQ(ranks[4], 0u);
        std::vector<std::uint32_t> sorted = ranks;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::uint32_t> all(values.size());
        std::iota(all.begin(), all.end(), 0u);
        EXPECT_EQ(sorted, all);
        seen.push_back(ranks);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 1);
}

struct killer_case {
    std::uint32_t count;
    std::uint64_t more_than; // comparisons
};

// Musser's sequence is for multiples of four; the others end in their
// largest keys and stay quadratic, less sharply.
TEST(LabMedianOfThreeKiller, DrivesTheClassicQuickSortToQuadraticComparisons) {
    const keys_sort classic = median_of_three_sorts[0].on_keys;
    const std::vector<killer_case> cases = {
        {1000, 1000 * 1000 / 8},  {1001, 1001 * 1001 / 8}, {1002, 1002 * 1002 / 16},
        {1003, 1003 * 1003 / 16}, {4096, 4096 * 4096 / 8},
    };
    for (const killer_case& killer : cases) {
        SCOPED_TRACE(killer.count);
        const std::vector<std::uint32_t> keys = filled("median-of-3-killer", killer.count, 0);
        ASSERT_TRUE(spaced_permutation(keys));
        EXPECT_GT(comparisons_sorting(classic, keys), killer.more_than);
        EXPECT_LT(comparisons_sorting(classic, filled("random", killer.count, 0)),
                  std::uint64_t{killer.count} * killer.count / 32);
        EXPECT_EQ(filled("median-of-3-killer", killer.count, 5), keys);
    }
}

// The sequence itself, 1-based as it is usually written, for k = 4.
TEST(LabMedianOfThreeKiller, IsMussersSequence) {
    const std::vector<std::uint32_t> ranks = {1, 5, 3, 7, 2, 4, 6, 8};
    const std::vector<std::uint32_t> keys = filled("median-of-3-killer", 8, 0);
    for (std::size_t i = 0; i < ranks.size(); ++i) {
        EXPECT_EQ(keys[i], lab_patterns_detail::spaced_key(ranks[i] - 1, 8)) << "at " << i;
    }
}

} // namespace
