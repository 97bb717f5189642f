#ifndef KURABE_TESTS_SUPPORT_ELEMENTS_HPP
#define KURABE_TESTS_SUPPORT_ELEMENTS_HPP

// Runs of any element type made from keys, what to read back from their
// elements, and exact comparison of runs.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/element_types.hpp"
#include "core/records.hpp"

// Elements with the given keys and ids 0, 1, 2, ...; for pointers, the
// records live in `records`, which must outlive the result. The large form
// marks its payload with the id so that the whole record is seen to travel.
// A number is its key converted, and keeps no id.
template <class T>
std::vector<T> elements_from_keys(const std::vector<float>& keys,
                                  std::vector<LargeSmpClass>& records) {
    std::vector<T> elements;
    elements.reserve(keys.size());
    records.clear();
    records.reserve(keys.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
        if constexpr (std::is_arithmetic<T>::value) {
            elements.push_back(static_cast<T>(keys[i]));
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

// The key and the id of an element of any type: a number is its own key;
// a type that keeps no id reads as id 0.
template <class T>
double key_of(const T& element) {
    if constexpr (std::is_arithmetic<T>::value) {
        return static_cast<double>(element);
    } else if constexpr (std::is_pointer<T>::value) {
        return element->key;
    } else {
        return element.key;
    }
}

template <class T>
std::uint32_t id_of(const T& element) {
    if constexpr (has_element_id<T>) {
        return element_id(element);
    } else {
        return 0;
    }
}

template <class T>
std::vector<double> keys_of(const std::vector<T>& elements) {
    std::vector<double> keys;
    keys.reserve(elements.size());
    for (const T& element : elements) keys.push_back(key_of(element));
    return keys;
}

template <class T>
std::vector<std::pair<double, std::uint32_t>> keys_and_ids(const std::vector<T>& elements) {
    std::vector<std::pair<double, std::uint32_t>> pairs;
    pairs.reserve(elements.size());
    for (const T& element : elements) pairs.emplace_back(key_of(element), id_of(element));
    return pairs;
}

// True when elements of equal keys have ascending ids, that is, when a run
// made by elements_from_keys kept its input order among equal keys.
template <class T>
bool ids_ascend_within_equal_keys(const std::vector<T>& elements) {
    for (std::size_t k = 1; k < elements.size(); ++k) {
        if (key_of(elements[k - 1]) == key_of(elements[k]) &&
            !(id_of(elements[k - 1]) < id_of(elements[k]))) {
            return false;
        }
    }
    return true;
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
