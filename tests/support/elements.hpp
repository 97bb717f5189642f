#ifndef KURABE_TESTS_SUPPORT_ELEMENTS_HPP
#define KURABE_TESTS_SUPPORT_ELEMENTS_HPP

// Runs of any element type made from keys, and exact comparison of runs.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "bench/element_types.hpp"

// Elements with the given keys and ids 0, 1, 2, ...; for pointers, the
// records live in `records`. The large form marks its payload with the id so
// that the whole record is seen to travel.
template <class T>
std::vector<T> elements_from_keys(const std::vector<float>& keys,
                                  std::vector<LargeSmpClass>& records) {
    std::vector<T> elements;
    records.clear();
    records.reserve(keys.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
        if constexpr (std::is_same<T, double>::value) {
            elements.push_back(static_cast<double>(keys[i]));
        } else if constexpr (std::is_pointer<T>::value) {
            records.emplace_back(keys[i], i);
            elements.push_back(&records.back());
        } else {
            T record(keys[i], i);
            if constexpr (T::payload_words > 0) {
                record.payload[0] = static_cast<std::int32_t>(i);
                record.payload[T::payload_words - 1] = -static_cast<std::int32_t>(i);
            }
            elements.push_back(record);
        }
    }
    return elements;
}

// Same value, bit for bit: key, id and payload of records; the address of
// pointers.
template <class T>
bool same_element(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <class T>
void expect_same_elements(const std::vector<T>& actual, const std::vector<T>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_TRUE(same_element(actual[i], expected[i])) << "at " << i;
    }
}

#endif
