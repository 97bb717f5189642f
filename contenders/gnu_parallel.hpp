#ifndef KURABE_CONTENDERS_GNU_PARALLEL_HPP
#define KURABE_CONTENDERS_GNU_PARALLEL_HPP

// libstdc++'s parallel mode, on OpenMP: __gnu_parallel::sort and
// stable_sort on the cell's threads. Only libstdc++ has it; with another
// library the bindings take no type.

#include <cstdint>
#include <type_traits>

#include "contenders/threads.hpp"

#if defined(__GLIBCXX__) && defined(_OPENMP)
#include <parallel/algorithm>
#define KURABE_GNU_PARALLEL 1
#else
#define KURABE_GNU_PARALLEL 0
#endif

constexpr bool gnu_parallel_available = KURABE_GNU_PARALLEL;

namespace gnu_parallel_detail {

template <class T, class Compare>
struct sort {
    void operator()(T* first, std::uint32_t count) const {
#if KURABE_GNU_PARALLEL
        __gnu_parallel::sort(first, first + count, Compare(),
                             __gnu_parallel::default_parallel_tag(
                                 static_cast<__gnu_parallel::_ThreadIndex>(contender_threads)));
#else
        (void)first;
        (void)count;
#endif
    }
};

template <class T, class Compare>
struct stable_sort {
    void operator()(T* first, std::uint32_t count) const {
#if KURABE_GNU_PARALLEL
        __gnu_parallel::stable_sort(first, first + count, Compare(),
                                    __gnu_parallel::default_parallel_tag(
                                        static_cast<__gnu_parallel::_ThreadIndex>(
                                            contender_threads)));
#else
        (void)first;
        (void)count;
#endif
    }
};

} // namespace gnu_parallel_detail

// Without the parallel mode the bindings take no type, and the table says
// why.
template <class T, class Compare>
using gnu_parallel_sort_test = std::enable_if_t<gnu_parallel_available && sizeof(T) != 0,
                                                gnu_parallel_detail::sort<T, Compare>>;

template <class T, class Compare>
using gnu_parallel_stable_sort_test =
    std::enable_if_t<gnu_parallel_available && sizeof(T) != 0,
                     gnu_parallel_detail::stable_sort<T, Compare>>;

#endif
