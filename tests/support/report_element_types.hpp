#ifndef KURABE_TESTS_SUPPORT_REPORT_ELEMENT_TYPES_HPP
#define KURABE_TESTS_SUPPORT_REPORT_ELEMENT_TYPES_HPP

// The element types that have a report as GoogleTest's list of types, so
// that a typed test covers every one of them.

#include <gtest/gtest.h>

#include <tuple>

#include "core/element_types.hpp"

template <class Tuple>
struct gtest_types_of;

template <class... Types>
struct gtest_types_of<std::tuple<Types...>> {
    using type = testing::Types<Types...>;
};

using report_element_gtest_types = gtest_types_of<report_element_types>::type;

#endif
