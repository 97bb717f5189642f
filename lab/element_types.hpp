#ifndef KURABE_LAB_ELEMENT_TYPES_HPP
#define KURABE_LAB_ELEMENT_TYPES_HPP

// The element types only the lab sorts, and what the lab needs of every
// element type: an element made from a key and an id, a fingerprint for the
// element checksum, and the id where a type carries one.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <string>
#include <tuple>
#include <type_traits>

#include "bench/element_types.hpp"

struct uint32_config {
    using element_type = std::uint32_t;
    using compare_type = std::less<std::uint32_t>;
    static constexpr const char* name = "uint32";
};

// The key fills both halves of the value, so that its image carries data in
// all eight bytes while values order and tie exactly as their keys.
struct uint64_config {
    using element_type = std::uint64_t;
    using compare_type = std::less<std::uint64_t>;
    static constexpr const char* name = "uint64";
};

// Strings of string_key_length decimal digits: long enough to live on the
// heap in libstdc++ (15 characters inline) and libc++ (22), and ordered as
// their keys since they all have the same length.
struct string_config {
    using element_type = std::string;
    using compare_type = std::less<std::string>;
    static constexpr const char* name = "string";
};

// The report's element configurations, then the lab's own.
using lab_element_configs = decltype(std::tuple_cat(
    element_configs(), std::tuple<uint32_config, uint64_config, string_config>()));

namespace lab_elements_detail {

constexpr std::size_t string_key_length = 24;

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

template <class T>
struct is_smp_class : std::false_type {};

template <std::size_t PayloadWords>
struct is_smp_class<basic_smp_class<PayloadWords>> : std::true_type {};

} // namespace lab_elements_detail

// Elements from a key below 2^31 and a serial id: records keep both (the key
// as the report's float), pointers address a new record in the record
// manager, the other types keep only the key.
template <std::size_t PayloadWords>
void make_lab_element(basic_smp_class<PayloadWords>& slot, std::uint32_t key, std::uint32_t id) {
    slot = basic_smp_class<PayloadWords>(static_cast<float>(key), id);
}

// The records the lab's pointers address. They are made as the report makes
// its own, one list node after another, so that they lie in memory in the
// order they were made; and they are kept from one batch to the next and
// overwritten in that same order, since fresh pages cost more than sorting a
// small batch does.
class lab_record_pool {
public:
    // The next record made overwrites the first one kept.
    void rewind() { next_ = records_.begin(); }

    LargeSmpClass* make(const LargeSmpClass& record) {
        if (next_ == records_.end()) {
            records_.push_back(record);
            return &records_.back();
        }
        *next_ = record;
        return &*next_++;
    }

    void release() {
        records_.clear();
        next_ = records_.end();
    }

private:
    std::list<LargeSmpClass> records_;
    std::list<LargeSmpClass>::iterator next_ = records_.end();
};

inline lab_record_pool lab_records;

inline void make_lab_element(LargeSmpClass*& slot, std::uint32_t key, std::uint32_t id) {
    slot = lab_records.make(LargeSmpClass(static_cast<float>(key), id));
}

inline void make_lab_element(double& slot, std::uint32_t key, std::uint32_t) {
    slot = static_cast<double>(key);
}

inline void make_lab_element(std::uint32_t& slot, std::uint32_t key, std::uint32_t) { slot = key; }

inline void make_lab_element(std::uint64_t& slot, std::uint32_t key, std::uint32_t) {
    slot = (std::uint64_t{key} << 32) | key;
}

inline void make_lab_element(std::string& slot, std::uint32_t key, std::uint32_t) {
    char digits[lab_elements_detail::string_key_length];
    for (std::size_t i = sizeof digits; i-- > 0;) {
        digits[i] = static_cast<char>('0' + key % 10);
        key /= 10;
    }
    slot.assign(digits, sizeof digits);
}

// What the element checksum sums: everything that tells one element from
// another of the same run.
template <std::size_t PayloadWords>
std::uint64_t element_fingerprint(const basic_smp_class<PayloadWords>& record) {
    std::uint32_t key_bits;
    std::memcpy(&key_bits, &record.key, sizeof key_bits);
    return lab_elements_detail::mix((std::uint64_t{key_bits} << 32) | record.id);
}

inline std::uint64_t element_fingerprint(const LargeSmpClass* record) {
    return element_fingerprint(*record);
}

inline std::uint64_t element_fingerprint(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return lab_elements_detail::mix(bits);
}

inline std::uint64_t element_fingerprint(std::uint32_t value) {
    return lab_elements_detail::mix(value);
}

inline std::uint64_t element_fingerprint(std::uint64_t value) {
    return lab_elements_detail::mix(value);
}

inline std::uint64_t element_fingerprint(const std::string& value) {
    // FNV-1a over the characters, then mixed like the others.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : value) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    return lab_elements_detail::mix(hash);
}

// Whether elements of T carry an id, so that the order of equal keys can be
// seen; for the other types equal keys are equal values.
template <class T>
constexpr bool has_element_id =
    lab_elements_detail::is_smp_class<T>::value ||
    (std::is_pointer_v<T> &&
     lab_elements_detail::is_smp_class<std::remove_cv_t<std::remove_pointer_t<T>>>::value);

template <std::size_t PayloadWords>
std::uint32_t element_id(const basic_smp_class<PayloadWords>& record) {
    return record.id;
}

inline std::uint32_t element_id(const LargeSmpClass* record) { return record->id; }

#endif
