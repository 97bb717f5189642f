#ifndef KURABE_SORTS_SHELL_SORT_HPP
#define KURABE_SORTS_SHELL_SORT_HPP

// Shell sort over the gaps 1, 4, 13, 40, 121, ... (3 * gap + 1).

#include <cstdint>
#include <utility>

namespace shell_sort_detail {

// The first gap is the smallest of the sequence not below count / 9.
constexpr std::uint32_t first_gap_divisor = 9;
// Each gap is this times the next smaller one, plus one.
constexpr std::uint32_t gap_factor = 3;

} // namespace shell_sort_detail

// Sorts [first, first + count) by comp, not stably: one insertion pass per gap,
// largest gap first, exchanging elements gap apart with the element type's swap.
template <class T, class Compare>
void shell_sort(T* first, std::uint32_t count, Compare comp) {
    using shell_sort_detail::first_gap_divisor;
    using shell_sort_detail::gap_factor;
    using std::swap;
    std::uint32_t gap = 1;
    while (gap < count / first_gap_divisor) gap = gap_factor * gap + 1;
    // Dividing by 3 walks the sequence back down; 1 / 3 = 0 ends the sort.
    for (; gap > 0; gap /= gap_factor) {
        for (std::uint32_t i = gap; i < count; ++i) {
            for (std::uint32_t j = i; j >= gap && comp(first[j], first[j - gap]); j -= gap) {
                swap(first[j], first[j - gap]);
            }
        }
    }
}

#endif
