#ifndef KURABE_SORTS_RADIX_SORT_HPP
#define KURABE_SORTS_RADIX_SORT_HPP

// Least-significant-digit radix sort with 8-bit digits over the unsigned bit
// image of each element's key. Stable; no two elements are ever
// compared; one work array as large as the run, allocated on every call.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

// The key image of an element: an unsigned integer whose order is the order
// radix sort gives. An element type has one when radix_key_image<T> has a
// static `of` (as the element types' definitions give it), or when a
// radix_key of its own is found by argument-dependent lookup, as for a class
// of a test's; for a built-in type nothing is found that way, so its image
// must come through radix_key_image.
template <class T, class = void>
struct radix_key_image {};

template <class T>
auto radix_key(const T& element) -> decltype(radix_key_image<T>::of(element)) {
    return radix_key_image<T>::of(element);
}

namespace radix_sort_detail {

// Bits of the image that one pass sorts by: 256 counters, 1 KB on the stack.
constexpr unsigned digit_bits = 8;
constexpr std::uint32_t digit_values = std::uint32_t{1} << digit_bits;
constexpr std::uint32_t digit_mask = digit_values - 1;

// Owns the work array of one sort call: null until radix_sort stores the
// array of count elements, released with array delete on every way out.
template <class T>
struct radix_sort_value_buffer {
    radix_sort_value_buffer() = default;
    radix_sort_value_buffer(const radix_sort_value_buffer&) = delete;
    radix_sort_value_buffer& operator=(const radix_sort_value_buffer&) = delete;
    ~radix_sort_value_buffer() { delete[] values; }

    T* values = nullptr;
};

// Sorts [first, first + count) stably by radix_key image, one pass per digit
// from the lowest, alternating between the run and work (at least count
// writable elements). Stops early once every image is zero from the pass's
// shift upwards. The result always ends in the run: after an odd number of
// passes it is copied back front to back. Elements move by assignment.
template <class T>
void radix_sort_passes(T* first, std::uint32_t count, T* work) {
    using image_type = decltype(radix_key(*first));
    static_assert(std::is_unsigned<image_type>::value, "key images are unsigned integers");
    constexpr unsigned image_bits = std::numeric_limits<image_type>::digits;

    if (count < 2) return;

    T* src = first;
    T* dst = work;
    for (unsigned shift = 0; shift < image_bits; shift += digit_bits) {
        std::uint32_t counters[digit_values] = {};

        // The OR of the whole remaining images (not just the digits) is zero
        // exactly when no element has a set bit at or above shift.
        image_type remaining = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const image_type v = radix_key(src[i]) >> shift;
            remaining |= v;
            ++counters[static_cast<std::uint32_t>(v & digit_mask)];
        }
        if (remaining == 0) break;

        // Inclusive prefix sums: counters[d] is the end of digit d's bucket.
        for (std::uint32_t d = 1; d < digit_values; ++d) counters[d] += counters[d - 1];

        // Backwards with decrementing bucket ends keeps equal digits in src
        // order, which makes each pass and so the sort stable.
        for (std::uint32_t i = count; i-- > 0;) {
            const auto d = static_cast<std::uint32_t>((radix_key(src[i]) >> shift) & digit_mask);
            dst[--counters[d]] = src[i];
        }

        T* const written = dst;
        dst = src;
        src = written;
    }

    if (src != first) {
        for (std::uint32_t i = 0; i < count; ++i) first[i] = src[i];
    }
}

} // namespace radix_sort_detail

// Sorts [first, first + count) stably in ascending order of key image. The
// comparator is taken like every sort's but unused: the images give the order.
// The work array is allocated before any element is read, so an allocation
// failure propagates with the run unchanged. Only a type with a key image is
// a candidate, so that whether radix_sort can take a type is a question a
// caller can ask at compile time.
template <class T, class Compare, class = decltype(radix_key(std::declval<const T&>()))>
void radix_sort(T* first, std::uint32_t count, Compare /* unused */) {
    radix_sort_detail::radix_sort_value_buffer<T> buffer;
    buffer.values = new T[count];
    radix_sort_detail::radix_sort_passes(first, count, buffer.values);
}

// Whether radix_sort can take elements of T: whether T has a key image.
template <class T, class = void>
constexpr bool radix_sort_takes = false;

template <class T>
constexpr bool radix_sort_takes<T, std::void_t<decltype(radix_key(std::declval<const T&>()))>> =
    true;

#endif
