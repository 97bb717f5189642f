#ifndef KURABE_CORE_ELEMENT_TYPES_HPP
#define KURABE_CORE_ELEMENT_TYPES_HPP

// Every element type the programs sort, each one definition NAME_element:
//   name            what options, program names and output call it
//   element_type    what is sorted
//   compare_type    the order it is sorted in
//   make            an element from a key below 2^31 and a serial id
//   fingerprint     what the element checksum sums: everything that tells
//                   one element from another of the same run
//   id              the element's serial id, for a type that keeps one, so
//                   that the order of equal keys can be seen
//   key_image       the unsigned image radix sort orders by; a type without
//                   one says so with no_key_image, so that an image given
//                   anywhere else fails to compile instead of leaving radix
//                   sort silently not applicable
// and, for a type the report programs can sort, its printed name type_name
// and the default extent of its size schedule. The build lists the types in
// KURABE_ELEMENT_TYPES (core/element_types.cmake), in the lab's order.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/records.hpp"
#include "sorts/radix_sort.hpp"

#ifndef KURABE_ELEMENT_TYPES
#error "KURABE_ELEMENT_TYPES lists the element types, for example small_element,double_element"
#endif

namespace element_types_detail {

// A 64-bit mix (splitmix64's finaliser): summing mixed fingerprints makes a
// checksum that a lost, duplicated or altered element changes almost surely.
constexpr std::uint64_t mix(std::uint64_t v) {
    v ^= v >> 30;
    v *= 0xbf58476d1ce4e5b9u;
    v ^= v >> 27;
    v *= 0x94d049bb133111ebu;
    v ^= v >> 31;
    return v;
}

// The raw bits of a value as an unsigned integer of the same width.
template <class Image, class T>
Image bits_of(const T& value) {
    static_assert(sizeof(Image) == sizeof(T), "an image as wide as the value");
    static_assert(std::numeric_limits<T>::is_iec559, "an IEEE 754 value");
    Image image;
    std::memcpy(&image, &value, sizeof image);
    return image;
}

// Records by value. Their key image is the raw 32 bits of the float key,
// with no sign adjustment, so +0.0 and positive keys order like the keys and
// negative keys order after them.
template <class Record>
struct record_element {
    using element_type = Record;
    using compare_type = std::less<Record>;
    static constexpr const char* type_name = "SmpClass";

    static void make(Record& slot, std::uint32_t key, std::uint32_t id) {
        slot = Record(static_cast<float>(key), id);
    }
    static std::uint64_t fingerprint(const Record& record) {
        return mix((std::uint64_t{bits_of<std::uint32_t>(record.key)} << 32) | record.id);
    }
    static std::uint32_t id(const Record& record) { return record.id; }
    static std::uint32_t key_image(const Record& record) {
        return bits_of<std::uint32_t>(record.key);
    }
};

// Strings of this many decimal digits: long enough to live on the heap in
// libstdc++ (15 characters inline) and libc++ (22), and ordered as their
// keys since they all have the same length.
constexpr std::size_t string_key_length = 24;

} // namespace element_types_detail

struct small_element : element_types_detail::record_element<SmallSmpClass> {
    static constexpr const char* name = "small";
    static constexpr std::uint32_t default_row_count = 15;
    static constexpr std::uint32_t default_quadratic_limit = 12;
};

struct large_element : element_types_detail::record_element<LargeSmpClass> {
    static constexpr const char* name = "large";
    static constexpr std::uint32_t default_row_count = 14;
    static constexpr std::uint32_t default_quadratic_limit = 11;
};

// Pointers to large records that the record manager owns; a pointer orders,
// and has the key image, of the record it addresses, and only the pointer
// moves.
struct pointer_element {
    static constexpr const char* name = "pointer";
    using element_type = LargeSmpClass*;
    using compare_type = Cmp<LargeSmpClass*>;
    static constexpr const char* type_name = "SmpClass*";
    static constexpr std::uint32_t default_row_count = 14;
    static constexpr std::uint32_t default_quadratic_limit = 12;

    static void make(LargeSmpClass*& slot, std::uint32_t key, std::uint32_t id) {
        slot = smp_class_mgr.add(LargeSmpClass(static_cast<float>(key), id));
    }
    static std::uint64_t fingerprint(const LargeSmpClass* record) {
        return large_element::fingerprint(*record);
    }
    static std::uint32_t id(const LargeSmpClass* record) { return record->id; }
    static std::uint32_t key_image(const LargeSmpClass* record) {
        return large_element::key_image(*record);
    }
};

// Key image: the 64 bits of the value, as the records' is of their key.
struct double_element {
    static constexpr const char* name = "double";
    using element_type = double;
    using compare_type = std::less<double>;
    static constexpr const char* type_name = "double";
    static constexpr std::uint32_t default_row_count = 15;
    static constexpr std::uint32_t default_quadratic_limit = 12;

    static void make(double& slot, std::uint32_t key, std::uint32_t) {
        slot = static_cast<double>(key);
    }
    static std::uint64_t fingerprint(double value) {
        return element_types_detail::mix(element_types_detail::bits_of<std::uint64_t>(value));
    }
    static std::uint64_t key_image(double value) {
        return element_types_detail::bits_of<std::uint64_t>(value);
    }
};

struct uint32_element {
    static constexpr const char* name = "uint32";
    using element_type = std::uint32_t;
    using compare_type = std::less<std::uint32_t>;

    static void make(std::uint32_t& slot, std::uint32_t key, std::uint32_t) { slot = key; }
    static std::uint64_t fingerprint(std::uint32_t value) {
        return element_types_detail::mix(value);
    }
    static std::uint32_t key_image(std::uint32_t value) { return value; }
};

// The key fills both halves of the value, so that its image carries data in
// all eight bytes while values order and tie exactly as their keys.
struct uint64_element {
    static constexpr const char* name = "uint64";
    using element_type = std::uint64_t;
    using compare_type = std::less<std::uint64_t>;

    static void make(std::uint64_t& slot, std::uint32_t key, std::uint32_t) {
        slot = (std::uint64_t{key} << 32) | key;
    }
    static std::uint64_t fingerprint(std::uint64_t value) {
        return element_types_detail::mix(value);
    }
    static std::uint64_t key_image(std::uint64_t value) { return value; }
};

// Signed: the key is moved down by 2^30 into the high half, so that half of
// the keys are negative, and kept in the low half, so that values order and
// tie exactly as their keys. The key image flips the sign bit, which puts
// the negative values first in unsigned order.
struct int64_element {
    static constexpr const char* name = "int64";
    using element_type = std::int64_t;
    using compare_type = std::less<std::int64_t>;

    static void make(std::int64_t& slot, std::uint32_t key, std::uint32_t) {
        // Worked out unsigned: for the keys the patterns draw it is the
        // signed (key - 2^30) * 2^32 + key; the guard key lies above their
        // range, where the signed product would overflow, and wraps instead
        // to a value of its own.
        constexpr std::uint64_t middle = std::uint64_t{1} << 30;
        slot = static_cast<std::int64_t>(((std::uint64_t{key} - middle) << 32) + key);
    }
    static std::uint64_t fingerprint(std::int64_t value) {
        return element_types_detail::mix(static_cast<std::uint64_t>(value));
    }
    static std::uint64_t key_image(std::int64_t value) {
        return static_cast<std::uint64_t>(value) ^ (std::uint64_t{1} << 63);
    }
};

// A 64-bit key made as uint64's is, with a 64-bit payload that holds the
// serial id: what the key/value sorts move, and where stability shows.
struct pair64_element {
    static constexpr const char* name = "pair64";
    using element_type = key_value64;
    using compare_type = std::less<key_value64>;

    static void make(key_value64& slot, std::uint32_t key, std::uint32_t id) {
        uint64_element::make(slot.key, key, id);
        slot.payload = id;
    }
    static std::uint64_t fingerprint(const key_value64& pair) {
        return element_types_detail::mix(element_types_detail::mix(pair.key) ^ pair.payload);
    }
    static std::uint32_t id(const key_value64& pair) {
        return static_cast<std::uint32_t>(pair.payload);
    }
    static std::uint64_t key_image(const key_value64& pair) { return pair.key; }
};

struct string_element {
    static constexpr const char* name = "string";
    using element_type = std::string;
    using compare_type = std::less<std::string>;
    static constexpr bool no_key_image = true;

    static void make(std::string& slot, std::uint32_t key, std::uint32_t) {
        char digits[element_types_detail::string_key_length];
        for (std::size_t i = sizeof digits; i-- > 0;) {
            digits[i] = static_cast<char>('0' + key % 10);
            key /= 10;
        }
        slot.assign(digits, sizeof digits);
    }
    static std::uint64_t fingerprint(const std::string& value) {
        // FNV-1a over the characters, then mixed like the others.
        std::uint64_t hash = 0xcbf29ce484222325u;
        for (const char c : value) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3u;
        }
        return element_types_detail::mix(hash);
    }
};

// Every element type, in the build's list.
using element_types = std::tuple<KURABE_ELEMENT_TYPES>;

namespace element_types_detail {

template <class Definition>
const typename Definition::element_type& an_element();

} // namespace element_types_detail

// What a definition has beyond the common members.
template <class Definition, class = void>
constexpr bool has_key_image = false;
template <class Definition>
constexpr bool has_key_image<Definition, std::void_t<decltype(Definition::key_image(
                                             element_types_detail::an_element<Definition>()))>> =
    true;

template <class Definition, class = void>
constexpr bool says_no_key_image = false;
template <class Definition>
constexpr bool says_no_key_image<Definition, std::void_t<decltype(Definition::no_key_image)>> =
    Definition::no_key_image;

template <class Definition, class = void>
constexpr bool has_id = false;
template <class Definition>
constexpr bool
    has_id<Definition,
           std::void_t<decltype(Definition::id(element_types_detail::an_element<Definition>()))>> =
        true;

template <class Definition, class = void>
constexpr bool has_report = false;
template <class Definition>
constexpr bool
    has_report<Definition,
               std::void_t<decltype(Definition::type_name), decltype(Definition::default_row_count),
                           decltype(Definition::default_quadratic_limit)>> = true;

namespace element_types_detail {

template <class T, class Types>
struct definition_of {
    using type = void;
};

template <class T, class First, class... Rest>
struct definition_of<T, std::tuple<First, Rest...>>
    : std::conditional_t<std::is_same_v<typename First::element_type, T>, std::common_type<First>,
                         definition_of<T, std::tuple<Rest...>>> {};

template <class T, class Types>
struct definitions_of;

template <class T, class... Types>
struct definitions_of<T, std::tuple<Types...>>
    : std::integral_constant<std::size_t, (std::size_t{0} + ... +
                                           std::is_same_v<typename Types::element_type, T>)> {};

template <class Types>
struct report_types_of;

template <class... Types>
struct report_types_of<std::tuple<Types...>> {
    using type = decltype(std::tuple_cat(
        std::conditional_t<has_report<Types>, std::tuple<Types>, std::tuple<>>()...));
};

} // namespace element_types_detail

// The definition whose element type is T; void for any other type.
template <class T>
using element_definition = typename element_types_detail::definition_of<T, element_types>::type;

// The types the report programs can sort, in list order.
using report_element_types = element_types_detail::report_types_of<element_types>::type;

// Calls visit(definition) with a value of every element type, in list order.
template <class Visitor>
void for_each_element_type(Visitor&& visit) {
    std::apply([&visit](auto... types) { (visit(types), ...); }, element_types());
}

// The position of the type called `name` in element_types, or the list's
// size when there is none, so that std::tuple_element of the result fails to
// compile for an unknown name.
template <std::size_t I = 0>
constexpr std::size_t element_type_index(std::string_view name) {
    if constexpr (I == std::tuple_size_v<element_types>) {
        return I;
    } else {
        return name == std::tuple_element_t<I, element_types>::name
                   ? I
                   : element_type_index<I + 1>(name);
    }
}

// What the sorts, the runs and their checks use of an element, for elements
// of every type in the list.
template <class T>
void make_element(T& slot, std::uint32_t key, std::uint32_t id) {
    element_definition<T>::make(slot, key, id);
}

template <class T>
std::uint64_t element_fingerprint(const T& element) {
    return element_definition<T>::fingerprint(element);
}

template <class T>
constexpr bool has_element_id = has_id<element_definition<T>>;

template <class T>
std::uint32_t element_id(const T& element) {
    return element_definition<T>::id(element);
}

// Radix sort reads the key image a type's definition gives.
template <class T>
struct radix_key_image<T, std::enable_if_t<has_key_image<element_definition<T>>>> {
    static auto of(const T& element) { return element_definition<T>::key_image(element); }
};

namespace element_types_detail {

template <class Definition>
constexpr bool well_defined() {
    using T = typename Definition::element_type;
    static_assert(definitions_of<T, element_types>::value == 1, "one definition per element type");
    static_assert(has_key_image<Definition> != says_no_key_image<Definition>,
                  "a definition gives key_image, or says no_key_image");
    static_assert(radix_sort_takes<T> == has_key_image<Definition>,
                  "radix sort takes exactly the types whose definition has a key image");
    return true;
}

template <class... Types>
constexpr bool all_well_defined(std::tuple<Types...>*) {
    return (well_defined<Types>() && ...);
}

static_assert(all_well_defined(static_cast<element_types*>(nullptr)));

} // namespace element_types_detail

#endif
