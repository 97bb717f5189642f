#ifndef KURABE_SORTS_BUBBLE_SORT_HPP
#define KURABE_SORTS_BUBBLE_SORT_HPP

// The plain bubble sort, carrying the smallest remaining element to
// the front on every pass.

#include <cstdint>
#include <utility>

// Sorts [first, first + count) stably by comp, exchanging neighbours with the
// element type's swap. No early exit: always count * (count - 1) / 2
// comparisons, whatever the input order.
template <class T, class Compare>
void bubble_sort(T* first, std::uint32_t count, Compare comp) {
    using std::swap;
    // i + 1 < count rather than i < count - 1, so that a count of 0 touches
    // nothing instead of wrapping round.
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        for (std::uint32_t j = count - 1; j > i; --j) {
            if (comp(first[j], first[j - 1])) swap(first[j], first[j - 1]);
        }
    }
}

#endif
