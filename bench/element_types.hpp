#ifndef KURABE_BENCH_ELEMENT_TYPES_HPP
#define KURABE_BENCH_ELEMENT_TYPES_HPP

// The element types as the report programs see them: the types that have a
// report, and the report's test data, every element made from one output
// of the generator.

#include <cstdint>
#include <tuple>

#include "core/element_types.hpp"
#include "core/random.hpp"
#include "core/records.hpp"

// One element from one generator output: its top 31 bits are the key, and
// the record manager numbers the elements.
template <class T>
void make_test_element(T& slot, std::uint32_t random) {
    make_element(slot, random >> 1, smp_class_mgr.next_id++);
}

// Calls visit(definition) with a value of every type that has a report, in
// list order.
template <class Visitor>
void for_each_report_element_type(Visitor&& visit) {
    std::apply([&visit](auto... types) { (visit(types), ...); }, report_element_types());
}

#endif
