#ifndef KURABE_SORTS_INSERTION_SORT_HPP
#define KURABE_SORTS_INSERTION_SORT_HPP

// The plain shifting insertion sort and the "kiri" variant, which
// leaves an element that is already in place alone; each in a count form (the
// harness's) and a range form (used by the quick sorts and the merge sort).
// The range forms make the same comparisons and assignments as the count forms.

#include <cstdint>

// Sorts [first, first + count) stably. Every element is copied into a
// temporary and written back, also onto its own place when it does not move.
template <class T, class Compare>
void insertion_sort(T* first, std::uint32_t count, Compare comp) {
    for (std::uint32_t i = 1; i < count; ++i) {
        T tmp(first[i]);
        std::uint32_t j = i;
        while (j > 0 && comp(tmp, first[j - 1])) {
            first[j] = first[j - 1];
            --j;
        }
        first[j] = tmp;
    }
}

// Sorts [first, first + count) stably. Every element is copied into a
// temporary, but an element not less than its predecessor is not written.
template <class T, class Compare>
void insertion_sort_kiri(T* first, std::uint32_t count, Compare comp) {
    for (std::uint32_t i = 1; i < count; ++i) {
        T tmp(first[i]);
        if (!comp(tmp, first[i - 1])) continue;
        // The test above has shown the first shift to be needed; the front
        // bound is tested after each shift, before the next comparison.
        std::uint32_t j = i;
        do {
            first[j] = first[j - 1];
            --j;
        } while (j > 0 && comp(tmp, first[j - 1]));
        first[j] = tmp;
    }
}

// Sorts [first, last) stably, as insertion_sort does.
template <class T, class Compare>
void insertion_sort_range(T* first, T* last, Compare comp) {
    if (first == last) return;
    for (T* p = first + 1; p != last; ++p) {
        T tmp(*p);
        T* hole = p;
        while (comp(tmp, hole[-1])) {
            *hole = hole[-1];
            if (--hole == first) break;
        }
        *hole = tmp;
    }
}

// Sorts [first, last) stably, as insertion_sort_kiri does, except that the
// temporary is made only for an element that has to move.
template <class T, class Compare>
void insertion_sort_kiri_range(T* first, T* last, Compare comp) {
    if (first == last) return;
    for (T* p = first + 1; p != last; ++p) {
        if (!comp(*p, p[-1])) continue;
        T tmp(*p);
        T* hole = p;
        do {
            *hole = hole[-1];
            --hole;
        } while (hole != first && comp(tmp, hole[-1]));
        *hole = tmp;
    }
}

#endif
