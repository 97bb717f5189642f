// A safety program over sorts planted for the safety table's tests, each
// with one known fault that only a broken comparator brings out, and one
// sort that stays safe whatever its comparator says.

#include <csignal>
#include <cstdint>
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
// a state it cannot be in, and dies there.
template <class T, class Compare>
void trusting_sort(T* first, std::uint32_t count, Compare comp) {
    using std::swap;
    for (std::uint32_t i = 1; i < count; ++i) {
        for (std::uint32_t j = i; j > 0 && comp(first[j], first[j - 1]); --j) {
            if (comp(first[j - 1], first[j])) std::raise(SIGSEGV);
            swap(first[j], first[j - 1]);
        }
    }
}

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
        // Last, so that the table has to go on past every fault to reach it.
        visit(planted("defensive", slot_rows::quadratic), binding<defensive_test>());
    });
}
