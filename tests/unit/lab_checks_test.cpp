// Unit tests of the lab's result checks: planted faults in a sorted run are
// caught and named, for every element type, and a correct run passes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/element_types.hpp"
#include "lab/checks.hpp"
#include "lab/counted.hpp"

namespace {

// Keys with repeats, so that equal keys have an input order to keep.
const std::vector<std::uint32_t> keys = {5, 1, 3, 1, 5, 2, 3, 1, 4, 2};

struct planted_fault {
    const char* name;
    // Changes a stably sorted run of the keys above (1 1 1 2 2 3 3 4 5 5).
    void (*plant)(std::vector<std::uint32_t>& order);
    check_result with_ids;    // expected for a type whose equal keys differ
    check_result without_ids; // expected for a type whose equal keys are equal values
};

// Faults are planted on positions, so that one table serves every type: the
// run is rebuilt from the element at each listed position.
const std::vector<planted_fault>& faults() {
    static const std::vector<planted_fault> all = {
        {"none", [](std::vector<std::uint32_t>&) {}, check_result::passed, check_result::passed},
        {"two unequal neighbours exchanged",
         [](std::vector<std::uint32_t>& order) { std::swap(order[4], order[5]); },
         check_result::out_of_order, check_result::out_of_order},
        {"last two unequal elements exchanged",
         [](std::vector<std::uint32_t>& order) { std::swap(order[7], order[8]); },
         check_result::out_of_order, check_result::out_of_order},
        {"an element lost to a copy of its neighbour, order kept",
         [](std::vector<std::uint32_t>& order) { order[3] = order[2]; },
         check_result::elements_changed, check_result::elements_changed},
        {"equal keys exchanged",
         [](std::vector<std::uint32_t>& order) { std::swap(order[0], order[2]); },
         check_result::not_stable, check_result::passed},
    };
    return all;
}

template <class T>
class LabChecks : public testing::Test {
protected:
    void TearDown() override { smp_class_mgr.clear(); }
};

using element_types =
    testing::Types<SmallSmpClass, LargeSmpClass, LargeSmpClass*, double, std::uint32_t,
                   std::uint64_t, std::string, std::int64_t, key_value64>;
TYPED_TEST_SUITE(LabChecks, element_types);

template <class T>
using compare_for = std::conditional_t<std::is_pointer_v<T>, Cmp<T>, std::less<T>>;

TYPED_TEST(LabChecks, PlantedFaultsAreCaughtAndNamed) {
    using T = TypeParam;
    std::vector<T> input(keys.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i) make_element(input[i], keys[i], i);
    const std::uint64_t checksum =
        run_checksum(input.data(), static_cast<std::uint32_t>(input.size()));

    std::vector<std::uint32_t> sorted_order(keys.size());
    for (std::uint32_t i = 0; i < sorted_order.size(); ++i) sorted_order[i] = i;
    std::stable_sort(sorted_order.begin(), sorted_order.end(),
                     [](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });

    for (const planted_fault& fault : faults()) {
        SCOPED_TRACE(fault.name);
        std::vector<std::uint32_t> order = sorted_order;
        fault.plant(order);
        std::vector<T> run;
        for (const std::uint32_t from : order) run.push_back(input[from]);
        const auto count = static_cast<std::uint32_t>(run.size());
        EXPECT_EQ(check_run(run.data(), count, checksum, true, compare_for<T>()),
                  has_element_id<T> ? fault.with_ids : fault.without_ids);
        // An algorithm that is not stable may reorder equal keys.
        EXPECT_EQ(check_run(run.data(), count, checksum, false, compare_for<T>()),
                  fault.without_ids);
    }
}

// An element whose key changed is caught even where the order still holds.
TYPED_TEST(LabChecks, AnAlteredElementChangesTheChecksum) {
    using T = TypeParam;
    std::vector<T> run(4);
    for (std::uint32_t i = 0; i < run.size(); ++i) make_element(run[i], 10 * i, i);
    const std::uint64_t checksum = run_checksum(run.data(), 4);
    make_element(run[3], 31, 3);
    EXPECT_EQ(check_run(run.data(), 4, checksum, true, compare_for<T>()),
              check_result::elements_changed);
}

TEST(LabChecks, CountedElementsAreCheckedAsTheElementsTheyWrap) {
    std::vector<counted<SmallSmpClass>> run(3);
    for (std::uint32_t i = 0; i < 3; ++i) make_element(run[i], 7, i);
    const std::uint64_t checksum = run_checksum(run.data(), 3);
    using std::swap;
    swap(run[0], run[2]);
    EXPECT_EQ(check_run(run.data(), 3, checksum, true,
                        counting_compare<std::less<SmallSmpClass>>()),
              check_result::not_stable);
}

} // namespace
