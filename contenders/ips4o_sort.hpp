#ifndef KURABE_CONTENDERS_IPS4O_SORT_HPP
#define KURABE_CONTENDERS_IPS4O_SORT_HPP

// In-place super scalar samplesort, sequential and parallel. The parallel
// form runs on OpenMP and 16-byte atomics (libgomp or libomp, and
// libatomic), which the contenders' program links, on the cell's threads.

#include <cstdint>

#include <ips4o.hpp>

#include "contenders/threads.hpp"

template <class T, class Compare>
struct ips4o_test {
    void operator()(T* first, std::uint32_t count) const {
        ips4o::sort(first, first + count, Compare());
    }
};

template <class T, class Compare>
struct ips4o_parallel_test {
    void operator()(T* first, std::uint32_t count) const {
        ips4o::parallel::sort(first, first + count, Compare(), static_cast<int>(contender_threads));
    }
};

#endif
