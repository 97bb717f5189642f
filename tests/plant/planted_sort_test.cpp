// Built with a slowdown planted in std::sort at 50 percent, as a
// calibration build plants one: only that algorithm is wrapped, it still
// sorts, and its spin lasts half the time the sort took, on a clock that
// moves only when asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "core/algorithms.hpp"

namespace {

struct stepping_clock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::duration<rep, period>;
    using time_point = std::chrono::time_point<stepping_clock>;
    static inline rep ticks = 0;
    static inline int calls = 0;

    // Each reading moves the clock one tick on.
    static time_point now() {
        ++calls;
        return time_point(duration(ticks++));
    }
};

// A sort that takes 1,000 ticks.
struct thousand_tick_sort {
    template <class T>
    void operator()(T*, std::uint32_t) const {
        stepping_clock::ticks += 1000;
    }
};

template <class Binding>
struct is_planted : std::false_type {};
template <class Binding>
struct is_planted<algorithms_detail::planted_binding<Binding>> : std::true_type {};

TEST(PlantedSlowdown, SpinsForItsShareOfTheSortsOwnTime) {
    stepping_clock::ticks = 0;
    stepping_clock::calls = 0;
    double element = 0.0;
    algorithms_detail::planted_sort<thousand_tick_sort, stepping_clock>()(&element, 1);
    // Start and end of the sort, 1,001 ticks apart; then a reading per tick
    // until 50 percent of that (500 whole ticks) more have passed.
    EXPECT_EQ(stepping_clock::calls, 2 + 500);
}

TEST(PlantedSlowdown, WrapsOnlyTheAlgorithmNamedAndItStillSorts) {
    std::vector<std::string> planted;
    for_each_algorithm([&planted](const algorithm_info& info, auto binding) {
        if (is_planted<decltype(binding)>::value) planted.push_back(info.id);
    });
    EXPECT_EQ(planted, std::vector<std::string>{"std_sort"});
    using planted_std_sort =
        algorithms_detail::planted_binding<binding<std_sort_test>>::algorithm<double,
                                                                              std::less<double>>;
    std::vector<double> values = {3.0, 1.0, 2.0, 0.5};
    planted_std_sort()(values.data(), static_cast<std::uint32_t>(values.size()));
    EXPECT_EQ(values, (std::vector<double>{0.5, 1.0, 2.0, 3.0}));
}

} // namespace
