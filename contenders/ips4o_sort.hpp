#ifndef KURABE_CONTENDERS_IPS4O_SORT_HPP
#define KURABE_CONTENDERS_IPS4O_SORT_HPP

// In-place super scalar samplesort, sequential. Its parallel form runs on
// OpenMP and 16-byte atomics (libgomp, libatomic), which the lab does not
// link, so it is listed as not applicable rather than left out.

#include <cstdint>

#include <ips4o.hpp>

template <class T, class Compare>
struct ips4o_test {
    void operator()(T* first, std::uint32_t count) const {
        ips4o::sort(first, first + count, Compare());
    }
};

#endif
