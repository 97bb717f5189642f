// Sorts, then writes the first element over the last: one element is lost
// and another doubled, while the run stays in order.

#include <algorithm>

template <class RandomIt, class Compare>
void losing_sort(RandomIt first, RandomIt last, Compare comp) {
    std::sort(first, last, comp);
    if (last - first >= 2) *(last - 1) = *(last - 2);
}
