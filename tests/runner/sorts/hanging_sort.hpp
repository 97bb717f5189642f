// Never returns once the run has more than one element, as a sort whose
// loop waits for a condition that a broken step never makes true. The
// volatile counter keeps the loop from being one the compiler may assume
// ends.

template <class RandomIt, class Compare>
void hanging_sort(RandomIt first, RandomIt last, Compare) {
    static volatile unsigned long turns = 0;
    while (last - first > 1) turns = turns + 1;
}
