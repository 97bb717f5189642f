#ifndef KURABE_LAB_COUNTED_HPP
#define KURABE_LAB_COUNTED_HPP

// The instrumented element of the lab's operation counts: a wrapper around
// any element type that counts what a sort does to it (copies, moves, swaps,
// key images read) and a comparator that counts its calls. The counts are
// process-wide and not synchronised: one cell at a time runs on counted
// elements, and it resets them before the sort and reads them after.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/element_types.hpp"
#include "sorts/radix_sort.hpp"

struct operation_counts {
    std::uint64_t comparisons = 0;
    std::uint64_t copy_constructions = 0;
    std::uint64_t copy_assignments = 0;
    std::uint64_t move_constructions = 0;
    std::uint64_t move_assignments = 0;
    std::uint64_t swaps = 0;
    std::uint64_t key_reads = 0; // radix_key calls

    std::uint64_t copies() const { return copy_constructions + copy_assignments; }
    std::uint64_t moves() const { return move_constructions + move_assignments; }
};

inline operation_counts lab_operation_counts;

// Wraps one element. Default construction is not counted: it is how scratch
// arrays come to exist, not something a sort does to the elements it sorts.
template <class T>
class counted {
public:
    T value{};

    counted() = default;

    counted(const counted& other) : value(other.value) {
        ++lab_operation_counts.copy_constructions;
    }

    counted(counted&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
        : value(std::move(other.value)) {
        ++lab_operation_counts.move_constructions;
    }

    counted& operator=(const counted& other) {
        ++lab_operation_counts.copy_assignments;
        value = other.value;
        return *this;
    }

    counted& operator=(counted&& other) noexcept(std::is_nothrow_move_assignable_v<T>) {
        ++lab_operation_counts.move_assignments;
        value = std::move(other.value);
        return *this;
    }

    friend void swap(counted& a, counted& b) noexcept(std::is_nothrow_swappable_v<T>) {
        ++lab_operation_counts.swaps;
        using std::swap;
        swap(a.value, b.value);
    }
};

// Counts every call, then orders by the wrapped elements' own comparator.
template <class Compare>
struct counting_compare {
    template <class T>
    bool operator()(const counted<T>& a, const counted<T>& b) const {
        ++lab_operation_counts.comparisons;
        return Compare()(a.value, b.value);
    }
};

// The wrapped element's key image, for the element types that have one;
// radix sort reads two images per element in every pass it makes. Not a
// hidden friend: the return type must drop the overload, not fail the class,
// for a type with no image.
template <class T>
auto radix_key(const counted<T>& element) -> decltype(radix_key(element.value)) {
    ++lab_operation_counts.key_reads;
    return radix_key(element.value);
}

template <class T>
void make_element(counted<T>& slot, std::uint32_t key, std::uint32_t id) {
    make_element(slot.value, key, id);
}

template <class T>
std::uint64_t element_fingerprint(const counted<T>& element) {
    return element_fingerprint(element.value);
}

template <class T>
std::uint32_t element_id(const counted<T>& element) {
    return element_id(element.value);
}

template <class T>
constexpr bool has_element_id<counted<T>> = has_element_id<T>;

#endif
