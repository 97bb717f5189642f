#ifndef KURABE_TESTS_SUPPORT_CONFIG_TYPES_HPP
#define KURABE_TESTS_SUPPORT_CONFIG_TYPES_HPP

// The element configuration table as GoogleTest's list of types, so that a
// typed test covers every configuration the table has.

#include <gtest/gtest.h>

#include <tuple>

#include "bench/element_types.hpp"

template <class Tuple>
struct gtest_types_of;

template <class... Types>
struct gtest_types_of<std::tuple<Types...>> {
    using type = testing::Types<Types...>;
};

using element_config_types = gtest_types_of<element_configs>::type;

#endif
