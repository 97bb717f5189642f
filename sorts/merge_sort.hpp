#ifndef KURABE_SORTS_MERGE_SORT_HPP
#define KURABE_SORTS_MERGE_SORT_HPP

// Top-down stable merge sort that copies only the left half of each
// range into one work buffer of half the array's size and merges back in place.

#include <cstddef>

#include "sorts/insertion_sort.hpp"

namespace merge_sort_detail {

// merge_sort sorts shorter ranges by insertion alone, allocating nothing.
constexpr std::size_t entry_insertion_limit = 48;
// Inside the recursion, shorter ranges are finished by insertion sort.
constexpr std::size_t recursion_insertion_limit = 32;

// Owns the work buffer of one merge_sort call: an array made by new T[count]
// (records default-constructed; pointers and doubles left uninitialised).
template <class T>
class merge_sort_work_mem_ {
public:
    explicit merge_sort_work_mem_(std::size_t count) : data_(new T[count]) {}
    ~merge_sort_work_mem_() { delete[] data_; }

    merge_sort_work_mem_(const merge_sort_work_mem_&) = delete;
    merge_sort_work_mem_& operator=(const merge_sort_work_mem_&) = delete;

    T* data() const { return data_; }

private:
    T* data_;
};

// Sorts [first, last) stably, using buffer[0 .. (last - first) / 2) as scratch.
// Every merge copies its left part into the buffer, also when the two parts
// are already in order, and merges back from first upwards.
template <class T, class Compare>
void merge_sort_rec(T* first, T* last, Compare comp, T* buffer) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n < recursion_insertion_limit) {
        if (n >= 2) insertion_sort_range(first, last, comp);
        return;
    }
    // For odd n the right part is the longer one.
    const std::size_t half = n / 2;
    T* const mid = first + half;
    merge_sort_rec(first, mid, comp, buffer);
    merge_sort_rec(mid, last, comp, buffer);

    for (std::size_t k = 0; k < half; ++k) buffer[k] = first[k];

    T* out = first;
    T* right = mid;
    T* left = buffer;
    T* const left_end = buffer + half;
    // Both parts hold at least 16 elements here, so the loop runs at least
    // once. Ties go to the left part, which keeps the sort stable. (Written
    // with post-increments so that clang turns it into a branch-free select
    // for doubles and pointers, as it does for the same loop over double *.)
    do {
        if (comp(*right, *left)) {
            *out++ = *right++;
        } else {
            *out++ = *left++;
        }
    } while (right != last && left != left_end);
    // What is left of the right part is already in place.
    while (left != left_end) *out++ = *left++;
}

} // namespace merge_sort_detail

// Sorts [first, last) stably. Ranges under 48 elements go to insertion sort
// without a buffer; longer ones allocate one buffer of n / 2 elements for the
// whole recursion and release it on return (an allocation failure propagates
// as std::bad_alloc before any element has moved).
template <class T, class Compare>
void merge_sort(T* first, T* last, Compare comp) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n < merge_sort_detail::entry_insertion_limit) {
        insertion_sort_range(first, last, comp);
        return;
    }
    merge_sort_detail::merge_sort_work_mem_<T> work(n / 2);
    merge_sort_detail::merge_sort_rec(first, last, comp, work.data());
}

#endif
