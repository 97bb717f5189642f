#ifndef KURABE_EXAMPLES_BINARY_INSERTION_SORT_HPP
#define KURABE_EXAMPLES_BINARY_INSERTION_SORT_HPP

// Binary insertion sort, as a sort brought to the lab from outside:
//
//     scripts/lab --sort examples/binary_insertion_sort.hpp:binary_insertion_sort:stable
//
// Each element is placed after the last one not greater than it, found by
// halving the sorted prefix, so equal keys keep their input order. The
// search saves comparisons over a plain insertion sort (about n log2 n in
// all), but the elements still move one place at a time: quadratic, as the
// lab's heat map shows from a few thousand elements on.

#include <algorithm>
#include <utility>

namespace binary_insertion_sort_detail {

// The first position in [first, last) whose element is greater than value.
template <class RandomIt, class T, class Compare>
RandomIt upper_position(RandomIt first, RandomIt last, const T& value, Compare comp) {
    auto count = last - first;
    while (count > 0) {
        const auto half = count / 2;
        const RandomIt middle = first + half;
        if (comp(value, *middle)) {
            count = half;
        } else {
            first = middle + 1;
            count -= half + 1;
        }
    }
    return first;
}

} // namespace binary_insertion_sort_detail

template <class RandomIt, class Compare>
void binary_insertion_sort(RandomIt first, RandomIt last, Compare comp) {
    if (last - first < 2) return;
    for (RandomIt next = first + 1; next != last; ++next) {
        const RandomIt place =
            binary_insertion_sort_detail::upper_position(first, next, *next, comp);
        if (place == next) continue;
        auto value = std::move(*next);
        std::move_backward(place, next, next + 1);
        *place = std::move(value);
    }
}

#endif
