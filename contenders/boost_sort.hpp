#ifndef KURABE_CONTENDERS_BOOST_SORT_HPP
#define KURABE_CONTENDERS_BOOST_SORT_HPP

// Boost.Sort's sequential and parallel sorts as algorithm objects, called as
// the library documents them. Spreadsort orders by key: integers and doubles
// by value, strings by characters, other types by the key image the lab's
// radix sort reads.

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include <boost/sort/sort.hpp>
#include <boost/sort/spreadsort/spreadsort.hpp>

#include "contenders/threads.hpp"
#include "sorts/radix_sort.hpp"

template <class T, class Compare>
struct boost_pdqsort_test {
    // pdqsort partitions without branches for arithmetic keys under
    // std::less, which the adversary's items are not.
    static constexpr const char* adversary_path_note =
        std::is_arithmetic_v<T> && std::is_same_v<Compare, std::less<T>>
            ? "the adversary's input made against pdqsort's partition for other keys; "
              "these it partitions without branches"
            : nullptr;
    void operator()(T* first, std::uint32_t count) const {
        boost::sort::pdqsort(first, first + count, Compare());
    }
};

template <class T, class Compare>
struct boost_spinsort_test {
    void operator()(T* first, std::uint32_t count) const {
        boost::sort::spinsort(first, first + count, Compare());
    }
};

template <class T, class Compare>
struct boost_flat_stable_sort_test {
    void operator()(T* first, std::uint32_t count) const {
        boost::sort::flat_stable_sort(first, first + count, Compare());
    }
};

namespace boost_sort_detail {

// Spreadsort's own forms, for the types it reads directly in ascending order.
template <class T, class Compare>
constexpr bool plain_key = std::is_same_v<Compare, std::less<T>> &&
                           (std::is_integral_v<T> || std::is_floating_point_v<T> ||
                            std::is_same_v<T, std::string>);

// The key image shifted right, as integer_sort wants it.
struct key_image_shift {
    template <class T>
    auto operator()(const T& element, unsigned offset) const {
        return radix_key(element) >> offset;
    }
};

} // namespace boost_sort_detail

namespace boost_sort_detail {

template <class T, class Compare>
struct spreadsort {
    void operator()(T* first, std::uint32_t count) const {
        if constexpr (!plain_key<T, Compare>) {
            boost::sort::spreadsort::integer_sort(first, first + count, key_image_shift(),
                                                  Compare());
        } else if constexpr (std::is_integral_v<T>) {
            boost::sort::spreadsort::integer_sort(first, first + count);
        } else if constexpr (std::is_floating_point_v<T>) {
            boost::sort::spreadsort::float_sort(first, first + count);
        } else {
            boost::sort::spreadsort::string_sort(first, first + count);
        }
    }
};

} // namespace boost_sort_detail

// Only where spreadsort has a key to read, so that the lab reports the other
// types as not applicable.
template <class T, class Compare>
using boost_spreadsort_test =
    std::enable_if_t<boost_sort_detail::plain_key<T, Compare> || radix_sort_takes<T>,
                     boost_sort_detail::spreadsort<T, Compare>>;

template <class T, class Compare>
struct boost_block_indirect_sort_test {
    void operator()(T* first, std::uint32_t count) const {
        boost::sort::block_indirect_sort(first, first + count, Compare(), contender_threads);
    }
};

template <class T, class Compare>
struct boost_sample_sort_test {
    void operator()(T* first, std::uint32_t count) const {
        boost::sort::sample_sort(first, first + count, Compare(), contender_threads);
    }
};

namespace boost_sort_detail {

template <class T, class Compare>
struct parallel_stable_sort {
    void operator()(T* first, std::uint32_t count) const {
        boost::sort::parallel_stable_sort(first, first + count, Compare(), contender_threads);
    }
};

} // namespace boost_sort_detail

// Boost 1.74's parallel_stable_sort hands one scratch buffer to two sample
// sorts, and the first destroys the elements in it before the second and
// the final merge use them again: harmless where destroying does nothing,
// a crash on strings at a million elements. Only those types, then.
template <class T, class Compare>
using boost_parallel_stable_sort_test =
    std::enable_if_t<std::is_trivially_destructible_v<T>,
                     boost_sort_detail::parallel_stable_sort<T, Compare>>;

#endif
