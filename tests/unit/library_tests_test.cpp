// Unit tests of the standard-library baselines and of the
// toolchain-variant binding of the stable-sort test.

#include "baselines/library_tests.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "bench/element_types.hpp"
#include "tests/support/counting_element.hpp"
#include "tests/support/elements.hpp"
#include "tests/support/patterns.hpp"

namespace {

using library_stable_sort_test =
    basic_stable_sort_test<counting_element, counting_less, library_stable_sort>;
using merge_sort_stable_sort_test =
    basic_stable_sort_test<counting_element, counting_less, merge_sort_stable_sort>;

// A total order on elements (records by key, then id; numbers by value,
// pointers by address) to compare the element sets of two runs whatever the
// order of equal keys.
template <class T>
std::vector<T> canonical(std::vector<T> elements) {
    std::sort(elements.begin(), elements.end(), [](const T& a, const T& b) {
        if constexpr (std::is_arithmetic<T>::value || std::is_pointer<T>::value) {
            return std::less<T>()(a, b);
        } else {
            return std::tie(a.key, a.id) < std::tie(b.key, b.id);
        }
    });
    return elements;
}

// Whether an algorithm object must keep equal keys in input order.
enum class stability { stable, unstable };

// One algorithm object on one run: the result is ascending under Compare and
// holds the same elements; for stable algorithms it equals std::stable_sort's
// result exactly. The records a pointer run designates never change.
template <class Algorithm, class T, class Compare>
void check_run(const std::vector<float>& keys, stability kind) {
    std::vector<LargeSmpClass> records;
    std::vector<T> run = elements_from_keys<T>(keys, records);
    const std::vector<LargeSmpClass> records_before = records;
    std::vector<T> expected = run;
    std::stable_sort(expected.begin(), expected.end(), Compare());

    Algorithm()(run.data(), static_cast<std::uint32_t>(run.size()));

    if (kind == stability::stable) {
        expect_same_elements(run, expected);
    } else {
        ASSERT_TRUE(std::is_sorted(run.begin(), run.end(), Compare()));
        expect_same_elements(canonical(run), canonical(expected));
    }
    ASSERT_EQ(records.size(), records_before.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        ASSERT_TRUE(same_element(records[i], records_before[i])) << "record " << i << " changed";
    }
}

// Every key pattern at the awkward sizes from `min_count` upwards, plus
// the benchmark's generated data of a few sizes.
template <class Algorithm, class Config>
void check_algorithm(stability kind, std::uint32_t min_count) {
    using T = typename Config::element_type;
    using Compare = typename Config::compare_type;
    for (const key_pattern& pattern : key_patterns()) {
        for (std::uint32_t count : awkward_sizes()) {
            if (count < min_count) continue;
            SCOPED_TRACE(testing::Message()
                         << Config::type_name << " " << pattern.name << " " << count);
            check_run<Algorithm, T, Compare>(pattern.make(count), kind);
        }
    }
    for (std::uint32_t count : {10u, 1000u, 5000u}) {
        SCOPED_TRACE(testing::Message() << Config::type_name << " generated " << count);
        std::vector<float> keys;
        Xorshift128 generator;
        for (std::uint32_t i = 0; i < count; ++i) {
            keys.push_back(static_cast<float>(generator.next() >> 1));
        }
        check_run<Algorithm, T, Compare>(keys, kind);
    }
}

template <template <class, class> class Algorithm>
void check_all_configs(stability kind, std::uint32_t min_count) {
    for_each_report_element_type([&](auto config) {
        using Config = decltype(config);
        using T = typename Config::element_type;
        using C = typename Config::compare_type;
        check_algorithm<Algorithm<T, C>, Config>(kind, min_count);
    });
}

template <class T, class Compare>
using library_stable = basic_stable_sort_test<T, Compare, library_stable_sort>;
template <class T, class Compare>
using merge_sort_stable = basic_stable_sort_test<T, Compare, merge_sort_stable_sort>;

// Runs an algorithm object on counting elements with the given keys and
// returns the run afterwards; counts are reset before the call and left for
// the caller to read.
template <class Algorithm>
std::vector<counting_element> run_counted(const std::vector<float>& keys) {
    std::vector<counting_element> run = counting_elements(keys);
    counting_element::reset_counts();
    Algorithm()(run.data(), static_cast<std::uint32_t>(run.size()));
    return run;
}

} // namespace

TEST(StdSortTest, SortsEveryConfiguration) {
    check_all_configs<std_sort_test>(stability::unstable, 0);
}

TEST(StableSortTest, LibraryBindingIsStableInEveryConfiguration) {
    check_all_configs<library_stable>(stability::stable, 0);
}

TEST(StableSortTest, MergeSortBindingIsStableInEveryConfiguration) {
    check_all_configs<merge_sort_stable>(stability::stable, 0);
}

TEST(MultisetInsertTest, KeepsEqualKeysInInputOrderInEveryConfiguration) {
    check_all_configs<multiset_insert_test>(stability::stable, 0);
}

TEST(VectorInsertTest, KeepsEqualKeysInInputOrderInEveryConfiguration) {
    check_all_configs<vector_insert_test>(stability::stable, 1);
}

namespace {

// The counts of one stable-sort test of 100 shuffled counting elements.
template <template <class, class> class Test>
element_counts stable_sort_counts() {
    std::vector<counting_element> run = counting_elements(patterns_detail::shuffled(100));
    counting_element::reset_counts();
    Test<counting_element, counting_less>()(run.data(), 100);
    const element_counts counts = counting_element::counts();
    EXPECT_TRUE(std::is_sorted(run.begin(), run.end()));
    return counts;
}

} // namespace

TEST(StableSortTest, BindingsHandTheRunToTheirRoutine) {
    // merge_sort allocates its work memory of n / 2 records with new T[]
    // in every call; the library's stable sort takes a raw temporary buffer.
    const element_counts merge = stable_sort_counts<merge_sort_stable>();
    EXPECT_EQ(merge.array_allocations, 1u);
    EXPECT_EQ(merge.default_constructions, 50u);
    const element_counts library = stable_sort_counts<library_stable>();
    EXPECT_EQ(library.array_allocations, 0u);
    EXPECT_EQ(library.default_constructions, 0u);
}

TEST(LibraryTests, CountZeroLeavesTheRunUntouched) {
    const std::vector<float> keys = {3.0f, 1.0f};
    const auto untouched = [&keys](auto algorithm) {
        std::vector<counting_element> run = counting_elements(keys);
        counting_element::reset_counts();
        algorithm(run.data(), 0);
        EXPECT_EQ(counting_element::counts().copy_assignments, 0u);
        EXPECT_EQ(counting_element::counts().swaps, 0u);
        EXPECT_EQ(run[0].id, 0u);
        EXPECT_EQ(run[1].id, 1u);
    };
    untouched(std_sort_test<counting_element, counting_less>());
    untouched(library_stable_sort_test());
    untouched(merge_sort_stable_sort_test());
    untouched(multiset_insert_test<counting_element, counting_less>());
}

TEST(LibraryTests, CountOneLeavesTheElementInPlace) {
    const auto stays = [](auto algorithm) {
        std::vector<counting_element> run = counting_elements({7.0f, 1.0f});
        algorithm(run.data(), 1);
        EXPECT_EQ(run[0].key, 7.0f);
        EXPECT_EQ(run[0].id, 0u);
        EXPECT_EQ(run[1].id, 1u) << "outside the run";
    };
    stays(std_sort_test<counting_element, counting_less>());
    stays(library_stable_sort_test());
    stays(merge_sort_stable_sort_test());
    stays(multiset_insert_test<counting_element, counting_less>());
    stays(vector_insert_test<counting_element, counting_less>());

    double value = 2.5;
    vector_insert_test<double, std::less<double>>()(&value, 1);
    multiset_insert_test<double, std::less<double>>()(&value, 1);
    EXPECT_EQ(value, 2.5);
}

TEST(VectorInsertTest, NeverReallocates) {
    // The vector reserves count once: push_back of first[0] constructs the
    // element at the start of that storage, and every later insertion
    // constructs exactly one new last element, so the constructions inside
    // the block are slots 0, 1, ..., count - 1 in that order. A reallocation
    // would construct the elements again in a new block. (Other copy
    // constructions, the library's temporaries, happen outside the block.)
    using pattern_maker = std::vector<float> (*)(std::uint32_t);
    for (pattern_maker make :
         {pattern_maker(patterns_detail::ascending), pattern_maker(patterns_detail::descending),
          pattern_maker(patterns_detail::shuffled), pattern_maker(patterns_detail::few_distinct)}) {
        for (std::uint32_t count : {1u, 2u, 3u, 17u, 100u, 1000u}) {
            SCOPED_TRACE(testing::Message() << "count " << count);
            std::vector<counting_element> run = counting_elements(make(count));
            std::vector<const counting_element*> log;
            counting_element::copy_construction_log() = &log;
            vector_insert_test<counting_element, counting_less>()(run.data(), count);
            counting_element::copy_construction_log() = nullptr;

            ASSERT_FALSE(log.empty());
            const counting_element* const block = log.front();
            std::vector<const counting_element*> in_block;
            std::vector<const counting_element*> slots;
            for (const counting_element* address : log) {
                if (std::less_equal<const counting_element*>()(block, address) &&
                    std::less<const counting_element*>()(address, block + count)) {
                    in_block.push_back(address);
                }
            }
            for (std::uint32_t i = 0; i < count; ++i) slots.push_back(block + i);
            EXPECT_EQ(in_block, slots);
            ASSERT_TRUE(std::is_sorted(run.begin(), run.end()));
        }
    }
}

TEST(VectorInsertTest, AscendingInputInsertsAtTheEndDescendingAtTheFront) {
    const std::uint32_t count = 200;

    // Ascending: no element is shifted; one construction per element, and the
    // only assignments are the copy back.
    std::vector<counting_element> run =
        run_counted<vector_insert_test<counting_element, counting_less>>(
            patterns_detail::ascending(count));
    EXPECT_EQ(counting_element::counts().copy_constructions, count);
    EXPECT_EQ(counting_element::counts().copy_assignments, count);
    for (std::uint32_t i = 0; i < count; ++i) ASSERT_EQ(run[i].id, i);

    // Descending: insertion i shifts all i elements already in the vector (one
    // of them into a newly constructed last slot, i - 1 by assignment) and
    // assigns the new element at the front.
    run = run_counted<vector_insert_test<counting_element, counting_less>>(
        patterns_detail::descending(count));
    EXPECT_EQ(counting_element::counts().copy_assignments, count * (count - 1) / 2 + count);
    for (std::uint32_t i = 0; i < count; ++i) ASSERT_EQ(run[i].id, count - 1 - i);
}

TEST(MultisetInsertTest, AscendingAndDescendingInput) {
    std::vector<counting_element> run =
        run_counted<multiset_insert_test<counting_element, counting_less>>(
            patterns_detail::ascending(300));
    EXPECT_EQ(counting_element::counts().copy_constructions, 300u) << "one node per element";
    EXPECT_EQ(counting_element::counts().copy_assignments, 300u) << "copied back";
    for (std::uint32_t i = 0; i < 300; ++i) ASSERT_EQ(run[i].id, i);

    run = run_counted<multiset_insert_test<counting_element, counting_less>>(
        patterns_detail::descending(300));
    for (std::uint32_t i = 0; i < 300; ++i) ASSERT_EQ(run[i].id, 299 - i);
}

TEST(LibraryTests, AlgorithmObjectsAreStateless) {
    static_assert(std::is_empty<std_sort_test<double, std::less<double>>>::value, "");
    static_assert(std::is_empty<basic_stable_sort_test<SmallSmpClass, std::less<SmallSmpClass>,
                                                       library_stable_sort>>::value,
                  "");
    static_assert(std::is_empty<multiset_insert_test<LargeSmpClass*, Cmp<LargeSmpClass*>>>::value,
                  "");
    static_assert(std::is_empty<vector_insert_test<LargeSmpClass, std::less<LargeSmpClass>>>::value,
                  "");
}
