#ifndef KURABE_CONTENDERS_PDQSORT_HPP
#define KURABE_CONTENDERS_PDQSORT_HPP

// Pattern-defeating quicksort as its author published it (Debian's
// pdqsort-dev), in both forms: the plain one, and the branchless one,
// whose partitioning trades branches for the arithmetic that takes their
// place, which pays for keys that compare cheaply.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <type_traits>
#include <utility>

// The package's functions are global, where Boost.Sort's unqualified calls
// of its own pdqsort would find them by argument-dependent lookup for any
// element type of the global namespace: in a namespace of their own, with
// the standard headers it includes already included, they stay apart.
namespace pdqsort_package {
#include <pdqsort.h>
} // namespace pdqsort_package

template <class T, class Compare>
struct pdqsort_test {
    void operator()(T* first, std::uint32_t count) const {
        pdqsort_package::pdqsort(first, first + count, Compare());
    }
};

template <class T, class Compare>
struct pdqsort_branchless_test {
    void operator()(T* first, std::uint32_t count) const {
        pdqsort_package::pdqsort_branchless(first, first + count, Compare());
    }
};

#endif
