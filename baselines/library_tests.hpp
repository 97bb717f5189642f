#ifndef KURABE_BASELINES_LIBRARY_TESTS_HPP
#define KURABE_BASELINES_LIBRARY_TESTS_HPP

// The standard-library baselines: algorithm objects that hand a
// run to the library's sort or stable sort, or order it by insertion into a
// multiset or a sorted vector and copy the result back over the run.

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "sorts/merge_sort.hpp"

// The routines a stable-sort test can hand its run to; stateless, called
// with (first, last, comparator) like the library's stable sort.
struct library_stable_sort {
    template <class T, class Compare>
    void operator()(T* first, T* last, Compare comp) const {
        std::stable_sort(first, last, comp);
    }
};

struct merge_sort_stable_sort {
    template <class T, class Compare>
    void operator()(T* first, T* last, Compare comp) const {
        merge_sort(first, last, comp);
    }
};

// Hands the run to std::sort; adds nothing to the library call.
template <class T, class Compare>
struct std_sort_test {
    void operator()(T* first, std::uint32_t count) const {
        std::sort(first, first + count, Compare());
    }
};

// A stable-sort test bound to an explicit routine; the toolchain variant
// picks which one the report's stable-sort line times.
template <class T, class Compare, class StableSort>
struct basic_stable_sort_test {
    void operator()(T* first, std::uint32_t count) const {
        StableSort()(first, first + count, Compare());
    }
};

// Inserts every element into a multiset without a position hint (equal keys
// land after those present, so input order is kept) and copies it back.
template <class T, class Compare>
struct multiset_insert_test {
    void operator()(T* first, std::uint32_t count) const {
        std::multiset<T, Compare> ordered;
        for (std::uint32_t i = 0; i < count; ++i) ordered.insert(first[i]);
        std::copy(ordered.begin(), ordered.end(), first);
    }
};

// Builds a sorted vector by insertion at the upper bound of each element
// (equal keys keep input order) and copies it back. Reserves count once, so
// no insertion reallocates. Requires count >= 1: first[0] is read unchecked.
template <class T, class Compare>
struct vector_insert_test {
    void operator()(T* first, std::uint32_t count) const {
        std::vector<T> ordered;
        ordered.reserve(count);
        ordered.push_back(first[0]);
        for (std::uint32_t i = 1; i < count; ++i) {
            const auto position =
                std::upper_bound(ordered.begin(), ordered.end(), first[i], Compare());
            ordered.insert(position, first[i]);
        }
        std::copy(ordered.begin(), ordered.end(), first);
    }
};

#endif
