// Writes through a null pointer once the run has more than one element,
// as a sort that follows a link it never set would. The pointer is read
// from a volatile, so that the compiler cannot see it is null and make the
// write something else.

template <class RandomIt, class Compare>
void crashing_sort(RandomIt first, RandomIt last, Compare) {
    static int* volatile nowhere = nullptr;
    if (last - first > 1) *nowhere = 1;
}
