#ifndef KURABE_LAB_CHECKS_HPP
#define KURABE_LAB_CHECKS_HPP

// What the lab checks of every sorted run, after the timed batch: that the
// sort wrote nothing beside the run (the cell checks its guards), and that
// the run holds the same elements as before, in ascending order, and, for a
// stable algorithm on a type whose equal keys can be told apart, with equal
// keys in input order.

#include <cstdint>

#include "core/element_types.hpp"

enum class check_result {
    passed,
    wrote_outside,    // a guard element beside the run changed
    elements_changed, // an element lost, duplicated or altered
    out_of_order,
    not_stable,
};

inline const char* check_name(check_result result) {
    switch (result) {
    case check_result::passed:
        return "passed";
    case check_result::wrote_outside:
        return "wrote outside its range";
    case check_result::elements_changed:
        return "elements changed";
    case check_result::out_of_order:
        return "out of order";
    case check_result::not_stable:
        return "not stable";
    }
    return "";
}

// Order-independent: the wrapping sum of the elements' fingerprints.
template <class T>
std::uint64_t run_checksum(const T* run, std::uint32_t count) {
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < count; ++i) sum += element_fingerprint(run[i]);
    return sum;
}

// Checks one sorted run against the checksum it had before the sort. Ids
// must have ascended in input order for the stability check to mean anything.
// The first failure found wins, in the order of the enumeration.
template <class T, class Compare>
check_result check_run(const T* run, std::uint32_t count, std::uint64_t checksum_before,
                       bool stable, Compare comp) {
    if (run_checksum(run, count) != checksum_before) return check_result::elements_changed;
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        if (comp(run[i + 1], run[i])) return check_result::out_of_order;
    }
    if constexpr (has_element_id<T>) {
        if (stable) {
            for (std::uint32_t i = 0; i + 1 < count; ++i) {
                // Ordered and not less: the keys are equal.
                if (!comp(run[i], run[i + 1]) && element_id(run[i + 1]) < element_id(run[i])) {
                    return check_result::not_stable;
                }
            }
        }
    }
    return check_result::passed;
}

#endif
