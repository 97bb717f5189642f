// A safety program over sorts planted for the safety table's tests, each
// with one known fault that only a broken comparator brings out, and one
// sort that stays safe whatever its comparator says.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "core/algorithms.hpp"
#include "safety/run.hpp"

namespace planted_detail {

// Insertion by exchange of neighbours, the front bound checked before each
// comparison: whatever the answers, every step is a swap inside the run
// and the loops are bounded.
template <class T, class Compare>
void defensive_sort(T* first, std::uint32_t count, Compare comp) {
    using std::swap;
    for (std::uint32_t i = 1; i < count; ++i) {
        for (std::uint32_t j = i; j > 0 && comp(first[j], first[j - 1]); --j) {
            swap(first[j], first[j - 1]);
        }
    }
}

// Puts the largest element last and then scans right for each element's
// place without a bound, trusting the largest to stop the scan. A
// comparator that calls the largest less than or equal to an element walks
// the scan off the end. It only reads there: the exchanges stay inside.
template <class T, class Compare>
void sentinel_scan_sort(T* first, std::uint32_t count, Compare comp) {
    using std::swap;
    if (count < 2) return;
    std::uint32_t largest = 0;
    for (std::uint32_t i = 1; i < count; ++i) {
        if (comp(first[largest], first[i])) largest = i;
    }
    swap(first[largest], first[count - 1]);
    for (std::uint32_t i = count - 1; i-- > 0;) {
        std::uint32_t place = i;
        while (comp(first[place + 1], first[i])) ++place;
        for (std::uint32_t j = i; j < place && j + 1 < count; ++j) swap(first[j], first[j + 1]);
    }
}

// Exchanges neighbours that are out of order, and where neither is less
// than the other copies one over the other, as if equal meant identical.
template <class T, class Compare>
void copying_sort(T* first, std::uint32_t count, Compare comp) {
    using std::swap;
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        for (std::uint32_t j = count - 1; j > i; --j) {
            if (comp(first[j], first[j - 1])) {
                swap(first[j], first[j - 1]);
            } else if (!comp(first[j - 1], first[j])) {
                first[j] = first[j - 1];
            }
        }
    }
}

// Bubble passes until one exchanges nothing: a comparator that never
// settles never lets it end.
template <class T, class Compare>
void until_settled_sort(T* first, std::uint32_t count, Compare comp) {
    using std::swap;
    bool exchanged = true;
    while (exchanged) {
        exchanged = false;
        for (std::uint32_t j = 1; j < count; ++j) {
            if (comp(first[j], first[j - 1])) {
                swap(first[j], first[j - 1]);
                exchanged = true;
            }
        }
    }
}

// An insertion sort that takes two elements each less than the other for
// a state it cannot be in, and aborts there: a crash, and no access out of
// bounds, which a raised SIGSEGV would be taken for under the sanitizer.
template <class T, class Compare>
void trusting_sort(T* first, std::uint32_t count, Compare comp) {
    using std::swap;
    for (std::uint32_t i = 1; i < count; ++i) {
        for (std::uint32_t j = i; j > 0 && comp(first[j], first[j - 1]); --j) {
            if (comp(first[j - 1], first[j])) std::abort();
            swap(first[j], first[j - 1]);
        }
    }
}

// Insertion that lifts the element out and shifts the larger ones up over
// it: an exception in the middle of the shift leaves the lifted element
// gone and its neighbour twice.
template <class T, class Compare>
void lifting_sort(T* first, std::uint32_t count, Compare comp) {
    for (std::uint32_t i = 1; i < count; ++i) {
        const T lifted = first[i];
        std::uint32_t j = i;
        for (; j > 0 && comp(lifted, first[j - 1]); --j) first[j] = first[j - 1];
        first[j] = lifted;
    }
}

// Insertion whose scan to the left trusts the first element to stop it: an
// index that runs past the front wraps around and reads far beyond the run.
template <class T, class Compare>
void wrapping_sort(T* first, std::uint32_t count, Compare comp) {
    using std::swap;
    for (std::uint32_t i = 1; i < count; ++i) {
        std::uint32_t j = i;
        while (comp(first[i], first[j - 1])) --j;
        for (std::uint32_t k = i; k > j; --k) swap(first[k], first[k - 1]);
    }
}

// The defensive sort inside a function that may not throw: a throwing
// comparator ends in std::terminate, as in a parallel algorithm.
template <class T, class Compare>
void no_throw_sort(T* first, std::uint32_t count, Compare comp) {
    [&]() noexcept { defensive_sort(first, count, comp); }();
}

// The defensive sort, and then, under every odd seed, a write of one
// element past the end: a fault that half the seeds show.
template <class T, class Compare>
void odd_seed_sort(T* first, std::uint32_t count, Compare comp) {
    defensive_sort(first, count, comp);
    if (safety_detail::state().seed % 2 == 1) first[count] = first[0];
}

// The standard library's sort, as it is: what its checked build does with a
// comparator that breaks the order is the library's own check to show.
template <class T, class Compare>
void library_sort(T* first, std::uint32_t count, Compare comp) {
    std::sort(first, first + count, comp);
}

template <class T, class C>
using lifting_test = count_form_test<T, C, lifting_sort<T, C>>;
template <class T, class C>
using wrapping_test = count_form_test<T, C, wrapping_sort<T, C>>;
template <class T, class C>
using no_throw_test = count_form_test<T, C, no_throw_sort<T, C>>;
template <class T, class C>
using odd_seed_test = count_form_test<T, C, odd_seed_sort<T, C>>;
template <class T, class C>
using library_test = count_form_test<T, C, library_sort<T, C>>;
template <class T, class C>
using defensive_test = count_form_test<T, C, defensive_sort<T, C>>;
template <class T, class C>
using sentinel_scan_test = count_form_test<T, C, sentinel_scan_sort<T, C>>;
template <class T, class C>
using copying_test = count_form_test<T, C, copying_sort<T, C>>;
template <class T, class C>
using until_settled_test = count_form_test<T, C, until_settled_sort<T, C>>;
template <class T, class C>
using trusting_test = count_form_test<T, C, trusting_sort<T, C>>;

algorithm_info planted(const char* id, slot_rows rows) {
    return {0, id, id, id, rows, false, id, false};
}

} // namespace planted_detail

int main(int argc, char** argv) {
    using namespace planted_detail;
    return safety_main(argc, argv, KURABE_SAFETY_PROGRAM, [](auto&& visit) {
        visit(planted("sentinel_scan", slot_rows::quadratic), binding<sentinel_scan_test>());
        visit(planted("copying", slot_rows::quadratic), binding<copying_test>());
        visit(planted("until_settled", slot_rows::every), binding<until_settled_test>());
        visit(planted("trusting", slot_rows::quadratic), binding<trusting_test>());
        visit(planted("lifting", slot_rows::quadratic), binding<lifting_test>());
        visit(planted("wrapping", slot_rows::quadratic), binding<wrapping_test>());
        visit(planted("no_throw", slot_rows::quadratic), binding<no_throw_test>());
        visit(planted("odd_seed", slot_rows::quadratic), binding<odd_seed_test>());
        visit(planted("library", slot_rows::every), binding<library_test>());
        // Last, so that the table has to go on past every fault to reach it.
        visit(planted("defensive", slot_rows::quadratic), binding<defensive_test>());
    });
}
