#ifndef KURABE_SORTS_COMB_SORT_HPP
#define KURABE_SORTS_COMB_SORT_HPP

// Comb sort, bubble passes over a gap that shrinks by 10/13, then
// gap-1 passes until one pass exchanges nothing.

#include <cstdint>
#include <utility>

namespace comb_sort_detail {

// The gap shrinks by the factor 10/13 in unsigned 32-bit integer arithmetic;
// count * 10 fits for every count up to 429,496,729.
constexpr std::uint32_t shrink_numerator = 10;
constexpr std::uint32_t shrink_denominator = 13;

constexpr std::uint32_t shrink(std::uint32_t gap) {
    return gap * shrink_numerator / shrink_denominator;
}

} // namespace comb_sort_detail

// Sorts [first, first + count) by comp, not stably, exchanging with the
// element type's swap. The full length is never a gap; counts 0 and 1 give
// gap 0, so a count of 1 compares its element with itself once.
template <class T, class Compare>
void comb_sort(T* first, std::uint32_t count, Compare comp) {
    using std::swap;
    std::uint32_t gap = comb_sort_detail::shrink(count);
    for (;;) {
        bool exchanged = false;
        for (std::uint32_t i = 0; i + gap < count; ++i) {
            if (comp(first[i + gap], first[i])) {
                swap(first[i], first[i + gap]);
                exchanged = true;
            }
        }
        // Above gap 1 the gap shrinks whatever the pass did; at gap 1 (or 0)
        // passes repeat until one exchanges nothing.
        if (gap > 1) {
            gap = comb_sort_detail::shrink(gap);
        } else if (!exchanged) {
            break;
        }
    }
}

#endif
