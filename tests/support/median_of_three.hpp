#ifndef KURABE_TESTS_SUPPORT_MEDIAN_OF_THREE_HPP
#define KURABE_TESTS_SUPPORT_MEDIAN_OF_THREE_HPP

// Textbook quick sorts that take the median of the first, middle and last
// elements as the pivot, written here apart from the project's sorts, for
// tests of inputs made to defeat such a pivot; and a comparator that counts
// its calls.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace median_of_three_detail {

template <class T, class Compare>
const T& median(const T& a, const T& b, const T& c, Compare& comp) {
    if (comp(a, b)) {
        if (comp(b, c)) return b;
        return comp(a, c) ? c : a;
    }
    if (comp(a, c)) return a;
    return comp(b, c) ? c : b;
}

template <class T, class Compare>
void insertion_sort(T* first, T* last, Compare& comp) {
    for (T* i = first + (first != last); i < last; ++i) {
        T value = std::move(*i);
        T* j = i;
        for (; j != first && comp(value, *(j - 1)); --j) *j = std::move(*(j - 1));
        *j = std::move(value);
    }
}

} // namespace median_of_three_detail

// The classic library form: a copy of the median as the pivot, Hoare's
// partition with no bound checks (the pivot's value stops each scan), the
// right part sorted by recursion, the left by the loop, and runs of 16 or
// fewer left to one insertion sort at the end.
template <class T, class Compare>
void hoare_median_of_three_sort(T* first, T* last, Compare comp) {
    using median_of_three_detail::median;
    struct loop {
        static void sort(T* first, T* last, Compare& comp) {
            while (last - first > 16) {
                const T pivot = median(*first, first[(last - first) / 2], *(last - 1), comp);
                T* l = first;
                T* r = last;
                for (;;) {
                    while (comp(*l, pivot)) ++l;
                    --r;
                    while (comp(pivot, *r)) --r;
                    if (!(l < r)) break;
                    using std::swap;
                    swap(*l, *r);
                    ++l;
                }
                sort(l, last, comp);
                last = l;
            }
        }
    };
    loop::sort(first, last, comp);
    median_of_three_detail::insertion_sort(first, last, comp);
}

// The textbook form: the median of three moved to the front, Lomuto's
// partition around it, both parts sorted by recursion.
template <class T, class Compare>
void lomuto_median_of_three_sort(T* first, T* last, Compare comp) {
    using std::swap;
    if (last - first < 2) return;
    T* a = first;
    T* b = first + (last - first) / 2;
    T* c = last - 1;
    if (comp(*b, *a)) swap(*a, *b);
    if (comp(*c, *b)) {
        swap(*b, *c);
        if (comp(*b, *a)) swap(*a, *b);
    }
    swap(*first, *b);
    T* split = first;
    for (T* i = first + 1; i != last; ++i) {
        if (comp(*i, *first)) swap(*++split, *i);
    }
    swap(*first, *split);
    lomuto_median_of_three_sort(first, split, comp);
    lomuto_median_of_three_sort(split + 1, last, comp);
}

// Orders by <, counting its calls in *calls.
struct counting_less_than {
    std::uint64_t* calls;

    template <class T>
    bool operator()(const T& a, const T& b) const {
        ++*calls;
        return a < b;
    }
};

#endif
