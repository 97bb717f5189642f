#ifndef KURABE_SORTS_QUICK_SORT_HPP
#define KURABE_SORTS_QUICK_SORT_HPP

// Three recursive quick sorts around a copy of the middle element:
// the simple one down to single elements, and two that leave ranges of at
// most 32 elements to one of the two insertion sorts.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "sorts/insertion_sort.hpp"

namespace quick_sort_detail {

// Ranges of at most this many elements are never partitioned but finished by
// an insertion sort (a count of elements, the same for every element type).
constexpr std::size_t insertion_threshold = 32;

// The small-range sorts that tell quick_sort_insertion and quick_sort_kiri apart.
struct finish_by_insertion {
    template <class T, class Compare>
    void operator()(T* first, T* last, Compare comp) const {
        insertion_sort_range(first, last, comp);
    }
};

struct finish_by_kiri {
    template <class T, class Compare>
    void operator()(T* first, T* last, Compare comp) const {
        insertion_sort_kiri_range(first, last, comp);
    }
};

// Sorts [first, last): ranges above the threshold are partitioned around a
// copy of a[n / 2] (exchanges through a temporary; the right index always
// moves first) and both parts recursed into; shorter ranges go to Finish.
template <class Finish, class T, class Compare>
void quick_sort_with(T* first, T* last, Compare comp) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n > insertion_threshold) {
        T* l = first;
        {
            const T pivot(first[n / 2]);
            T* r = last;
            // No bound tests: each scan meets the pivot's value or the element
            // that the last exchange put on its far side.
            for (;;) {
                while (comp(*l, pivot)) ++l;
                do --r;
                while (comp(pivot, *r));
                if (l >= r) break;
                T tmp(*l);
                *l = *r;
                *r = tmp;
                ++l;
            }
        }
        quick_sort_with<Finish>(first, l, comp);
        quick_sort_with<Finish>(l, last, comp);
    } else if (n >= 2) {
        Finish()(first, last, comp);
    }
}

} // namespace quick_sort_detail

// Sorts [first, first + count), not stably, recursing down to single
// elements; exchanges with the element type's swap and does not move the
// right index after an exchange, so a range of all-equal keys splits off one
// element per step and costs quadratic time (kept: the report shows it).
template <class T, class Compare>
void quick_sort_simple(T* first, std::uint32_t count, Compare comp) {
    if (count <= 1) return;
    using std::swap;
    std::uint32_t l = 0;
    {
        // For an even count, the upper of the two middle elements.
        const T pivot(first[count / 2]);
        std::uint32_t r = count - 1;
        for (;;) {
            while (comp(first[l], pivot)) ++l;
            while (comp(pivot, first[r])) --r;
            if (r <= l) break;
            swap(first[l], first[r]);
            ++l;
        }
    }
    quick_sort_simple(first, l, comp);
    quick_sort_simple(first + l, count - l, comp);
}

// Sorts [first, last), not stably; ranges of at most 32 elements by
// insertion_sort_range.
template <class T, class Compare>
void quick_sort_insertion(T* first, T* last, Compare comp) {
    quick_sort_detail::quick_sort_with<quick_sort_detail::finish_by_insertion>(first, last, comp);
}

// Sorts [first, last), not stably; ranges of at most 32 elements by
// insertion_sort_kiri_range.
template <class T, class Compare>
void quick_sort_kiri(T* first, T* last, Compare comp) {
    quick_sort_detail::quick_sort_with<quick_sort_detail::finish_by_kiri>(first, last, comp);
}

#endif
