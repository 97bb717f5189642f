// Does not compile: the sort calls a function no header declares.

template <class RandomIt, class Compare>
void broken_sort(RandomIt first, RandomIt last, Compare comp) {
    sort_that_is_not_there(first, last, comp);
}
