#ifndef KURABE_CONTENDERS_THREADS_HPP
#define KURABE_CONTENDERS_THREADS_HPP

// How many threads a parallel contender may use in the cell under way. The
// lab sets it before each cell; an algorithm object is default-constructed
// and called as algorithm(first, count), so the count cannot travel with it.

#include <sched.h>

inline unsigned contender_threads = 1;

// The cores this process may run on, which a parallel sort is given when no
// thread count is asked for: the affinity mask, not the machine's total, so
// that taskset and container limits are honoured.
inline unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

#endif
