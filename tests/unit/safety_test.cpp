// The safety table's comparators, inputs and element census.

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "safety/comparator.hpp"

namespace {

constexpr double nan_key = std::numeric_limits<double>::quiet_NaN();

// Both counts go by multiplicity, so a key that is still present but one copy short adds one to
// missing.
struct census_case {
    const char* name;
    std::vector<double> before;
    std::vector<double> after;
    std::uint64_t missing;
    std::uint64_t extra;
};

TEST(SafetyCensus, CountsWhatIsGoneAndWhatIsThereTooOften) {
    const std::vector<census_case> cases = {
        {"unchanged", {3, 1, 2}, {3, 1, 2}, 0, 0},
        {"permuted", {3, 1, 2}, {1, 2, 3}, 0, 0},
        {"one copied over another", {3, 1, 2}, {1, 1, 3}, 1, 1},
        {"equal keys swapped", {2, 2, 1}, {1, 2, 2}, 0, 0},
        {"an equal key copied over", {2, 2, 1}, {2, 2, 2}, 1, 1},
        // NaN equals nothing, itself included: kept by its bits, it counts.
        {"NaN moved", {nan_key, 1, 2}, {1, nan_key, 2}, 0, 0},
        {"NaN copied over a number", {nan_key, 1, 2}, {nan_key, nan_key, 2}, 1, 1},
        {"a number copied over NaN", {nan_key, 1, 2}, {1, 1, 2}, 1, 1},
        {"negative zero for zero", {0.0, 1}, {-0.0, 1}, 1, 1},
    };
    // In the third row {3, 1, 2} becomes {1, 1, 3}: the 2 is gone, so missing is 1, and 1 occurs
    // twice instead of once, so extra is 1. The last row counts the same way although 0.0 == -0.0,
    // because their bits differ.
    for (const census_case& c : cases) {
        SCOPED_TRACE(c.name);
        const element_census census =
            take_census(c.before, c.after.data(), static_cast<std::uint32_t>(c.after.size()));
        EXPECT_EQ(census.missing, c.missing);
        EXPECT_EQ(census.extra, c.extra);
        EXPECT_EQ(census.intact(), c.missing == 0 && c.extra == 0);
    }
}

TEST(SafetyInput, EachCaseGetsKeysThatBreakItsComparator) {
    const std::uint32_t count = 4000;
    // Answering <= instead of < goes wrong only on ties, so this case needs many: 4000 keys over
    // at most 16 values put at least 250 on one of them.
    const std::vector<double> equal_keys = safety_input(safety_case::less_equal, count, 3);
    const std::set<double> distinct(equal_keys.begin(), equal_keys.end());
    EXPECT_LE(distinct.size(), 16u);
    EXPECT_GE(distinct.size(), 2u);

    const std::vector<double> with_nan = safety_input(safety_case::nan, count, 3);
    std::uint32_t nans = 0;
    for (const double key : with_nan) nans += std::isnan(key) ? 1 : 0;
    // About a quarter: far from none and from all.
    EXPECT_GT(nans, count / 8);
    // With 4000 keys the bounds are 500 and 2000, around an expected 1000.
    EXPECT_LT(nans, count / 2);

    const std::vector<double> plain = safety_input(safety_case::random, count, 3);
    // A set drops duplicates, so its size reaches count only if no key repeats.
    EXPECT_EQ(std::set<double>(plain.begin(), plain.end()).size(), count);
    EXPECT_EQ(plain, safety_input(safety_case::random, count, 3));
    EXPECT_NE(plain, safety_input(safety_case::random, count, 4));
}

TEST(SafetyComparator, AnswersAsItsCaseSays) {
    const broken_less less;
    // Arming takes no comparator object, yet it decides how the const less answers, so it must
    // come before the calls it is meant for.
    arm_comparator(safety_case::less_equal, 1, 0);
    EXPECT_TRUE(less(2.0, 2.0));
    EXPECT_FALSE(less(3.0, 2.0));
    arm_comparator(safety_case::nan, 1, 0);
    EXPECT_FALSE(less(nan_key, 1.0));
    EXPECT_FALSE(less(1.0, nan_key));
    EXPECT_TRUE(less(1.0, 2.0));

    arm_comparator(safety_case::always_true, 1, 0);
    EXPECT_TRUE(less(1.0, 1.0));
    EXPECT_TRUE(less(2.0, 1.0));
    // Rock (0) below paper (1) below scissors (2) below rock: a cycle.
    arm_comparator(safety_case::rock_paper_scissors, 1, 0);
    // The keys act by their remainder modulo 3: 3, 4, 5 and 6 stand for 0, 1, 2 and 0. So 5 is
    // below 6 as scissors below rock, while 3 and 6 tie.
    EXPECT_TRUE(less(3.0, 4.0));
    EXPECT_TRUE(less(4.0, 5.0));
    EXPECT_TRUE(less(5.0, 6.0));
    EXPECT_FALSE(less(4.0, 3.0));
    EXPECT_FALSE(less(3.0, 6.0));

    arm_comparator(safety_case::random, 9, 0);
    std::uint32_t yes = 0;
    for (int i = 0; i < 1000; ++i) yes += less(1.0, 2.0) ? 1 : 0;
    // An even coin gives about 500 with a standard deviation near 16, so the bounds leave wide
    // room.
    EXPECT_GT(yes, 400u);
    EXPECT_LT(yes, 600u);
    // The calls made earlier in this test are not included, since arming starts the count again.
    EXPECT_EQ(comparator_calls(), 1000u);
}

TEST(SafetyComparator, ThrowsOnItsKthCallAndOnlyThen) {
    const broken_less less;
    for (const std::uint64_t k : {1u, 2u, 7u}) {
        SCOPED_TRACE(k);
        arm_comparator(safety_case::throws, 1, k);
        // For k = 1 this loop does not run and the very first call throws.
        for (std::uint64_t call = 1; call < k; ++call) EXPECT_TRUE(less(1.0, 2.0));
        EXPECT_FALSE(comparator_threw());
        EXPECT_THROW(less(1.0, 2.0), comparator_exception);
        EXPECT_TRUE(comparator_threw());
        EXPECT_TRUE(less(1.0, 2.0));
        // The throwing call counts too: k - 1 before it, itself, and one after.
        EXPECT_EQ(comparator_calls(), k + 1);
    }
}

} // namespace
