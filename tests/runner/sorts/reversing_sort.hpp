// Sorts, then reverses every run of equal keys: in order, the same
// elements, but equal keys in the opposite of their input order.

#include <algorithm>

template <class RandomIt, class Compare>
void reversing_sort(RandomIt first, RandomIt last, Compare comp) {
    std::stable_sort(first, last, comp);
    for (RandomIt run = first; run != last;) {
        RandomIt end = run + 1;
        while (end != last && !comp(*run, *end)) ++end;
        std::reverse(run, end);
        run = end;
    }
}
