#ifndef KURABE_CONTENDERS_TBB_SORT_HPP
#define KURABE_CONTENDERS_TBB_SORT_HPP

// oneTBB's parallel sort, and the standard library's sort and stable sort
// with the parallel execution policy where the library has a backend for it
// (libstdc++ runs it on oneTBB; libc++ 14 has none). Both run in a task
// arena of contender_threads threads, kept from one sort to the next of a
// cell, since making an arena costs more than sorting a small run. oneTBB
// lends an arena no more workers than the cores less one unless told
// otherwise, so a thread count above the cores is set as the limit too.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <version>

#include <tbb/global_control.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#if defined(__cpp_lib_parallel_algorithm) && defined(_PSTL_PAR_BACKEND_TBB)
#include <execution>
#define KURABE_STD_PARALLEL_SORT 1
#else
#define KURABE_STD_PARALLEL_SORT 0
#endif

#include "contenders/threads.hpp"

namespace tbb_sort_detail {

inline tbb::task_arena& arena() {
    static std::unique_ptr<tbb::global_control> limit;
    static std::unique_ptr<tbb::task_arena> kept;
    static unsigned threads = 0;
    if (!kept || threads != contender_threads) {
        kept.reset();
        limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                      contender_threads);
        kept = std::make_unique<tbb::task_arena>(static_cast<int>(contender_threads));
        threads = contender_threads;
    }
    return *kept;
}

} // namespace tbb_sort_detail

template <class T, class Compare>
struct tbb_parallel_sort_test {
    void operator()(T* first, std::uint32_t count) const {
        tbb_sort_detail::arena().execute(
            [first, count] { tbb::parallel_sort(first, first + count, Compare()); });
    }
};

// Whether this build's library sorts with std::execution::par in parallel.
constexpr bool std_parallel_sort_available = KURABE_STD_PARALLEL_SORT;

namespace tbb_sort_detail {

#if KURABE_STD_PARALLEL_SORT
template <class T, class Compare>
struct std_sort_par {
    void operator()(T* first, std::uint32_t count) const {
        arena().execute(
            [first, count] { std::sort(std::execution::par, first, first + count, Compare()); });
    }
};

template <class T, class Compare>
struct std_stable_sort_par {
    void operator()(T* first, std::uint32_t count) const {
        arena().execute([first, count] {
            std::stable_sort(std::execution::par, first, first + count, Compare());
        });
    }
};
#else
template <class T, class Compare>
struct std_sort_par {};
template <class T, class Compare>
struct std_stable_sort_par {};
#endif

// False, but only once T is known, so that the aliases below fail softly.
template <class T>
constexpr bool has_backend = std_parallel_sort_available && sizeof(T) > 0;

} // namespace tbb_sort_detail

// Without a parallel backend there is no algorithm object, and every cell
// is not applicable.
template <class T, class Compare>
using std_sort_par_test =
    std::enable_if_t<tbb_sort_detail::has_backend<T>, tbb_sort_detail::std_sort_par<T, Compare>>;
template <class T, class Compare>
using std_stable_sort_par_test = std::enable_if_t<tbb_sort_detail::has_backend<T>,
                                                  tbb_sort_detail::std_stable_sort_par<T, Compare>>;

#endif
