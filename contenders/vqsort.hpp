#ifndef KURABE_CONTENDERS_VQSORT_HPP
#define KURABE_CONTENDERS_VQSORT_HPP

// Highway's vectorised quicksort, for the plain keys it sorts in ascending
// order: double, 32- and 64-bit unsigned. Its key-value forms put the key in
// the high half, while the lab's records put it first, so records would
// have to be copied out and back, which would time the copy as well.

#include <cstdint>
#include <functional>
#include <type_traits>

#include <hwy/contrib/sort/vqsort.h>

namespace vqsort_detail {

template <class T, class Compare>
constexpr bool sorts = std::is_same_v<Compare, std::less<T>> &&
                       (std::is_same_v<T, double> || std::is_same_v<T, std::uint32_t> ||
                        std::is_same_v<T, std::uint64_t>);

// The sorter holds scratch memory, allocated once per thread, as the library
// means it to be reused.
inline const hwy::Sorter& sorter() {
    thread_local const hwy::Sorter kept;
    return kept;
}

template <class T>
struct vqsort {
    void operator()(T* first, std::uint32_t count) const {
        sorter()(first, count, hwy::SortAscending());
    }
};

} // namespace vqsort_detail

template <class T, class Compare>
using vqsort_test = std::enable_if_t<vqsort_detail::sorts<T, Compare>, vqsort_detail::vqsort<T>>;

#endif
