#ifndef KURABE_BENCH_ELEMENT_TYPES_HPP
#define KURABE_BENCH_ELEMENT_TYPES_HPP

// The element types the benchmark sorts, their comparators, the record
// manager and the pseudo-random test data every element is made from.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <list>
#include <string_view>
#include <tuple>
#include <utility>

namespace smp_class_detail {

// Member storage of a record; the small form has no payload at all, since a
// zero-length array is not C++ and std::array<T, 0> is not empty.
template <std::size_t PayloadWords>
struct smp_class_fields {
    float key;
    std::uint32_t id;
    std::int32_t payload[PayloadWords];
};

template <>
struct smp_class_fields<0> {
    float key;
    std::uint32_t id;
};

} // namespace smp_class_detail

// The sample record: a float key, a serial id and, in the large form, dead
// weight that every copy and exchange must carry. Records order by key only.
template <std::size_t PayloadWords>
class basic_smp_class : public smp_class_detail::smp_class_fields<PayloadWords> {
public:
    static constexpr std::size_t payload_words = PayloadWords;

    basic_smp_class(float key = 0.0f, std::uint32_t id = 0) {
        this->key = key;
        this->id = id;
        if constexpr (PayloadWords > 0) {
            for (std::int32_t& word : this->payload) word = 0;
        }
    }

    basic_smp_class(const basic_smp_class& other) = default;

    // Copy and swap: one copy construction plus one member-wise exchange, the
    // cost model the sorts that assign records are measured under.
    basic_smp_class& operator=(const basic_smp_class& other) {
        basic_smp_class copy(other);
        swap(copy);
        return *this;
    }

    // Member by member in place, key first, then id, then the payload words;
    // no temporary record is made.
    void swap(basic_smp_class& other) {
        std::swap(this->key, other.key);
        std::swap(this->id, other.id);
        if constexpr (PayloadWords > 0) {
            for (std::size_t i = 0; i < PayloadWords; ++i) {
                std::swap(this->payload[i], other.payload[i]);
            }
        }
    }

    friend void swap(basic_smp_class& a, basic_smp_class& b) { a.swap(b); }

    friend bool operator<(const basic_smp_class& a, const basic_smp_class& b) {
        return a.key < b.key;
    }

    // The key image a radix sort orders by: the raw 32 bits of the float key,
    // with no sign adjustment, so +0.0 and positive keys order like the keys
    // and negative keys order after them.
    friend std::uint32_t radix_key(const basic_smp_class& record) {
        static_assert(sizeof(float) == sizeof(std::uint32_t), "a float key has a 32-bit image");
        static_assert(std::numeric_limits<float>::is_iec559, "the key image is an IEEE 754 single");
        std::uint32_t image;
        std::memcpy(&image, &record.key, sizeof image);
        return image;
    }
};

using SmallSmpClass = basic_smp_class<0>;
using LargeSmpClass = basic_smp_class<30>;

static_assert(sizeof(SmallSmpClass) == 8, "the small record is 8 bytes");
static_assert(sizeof(LargeSmpClass) == 128, "the large record is 128 bytes");

// Comparator of the pointer build: orders two records by key through their
// addresses; the records themselves never move.
template <class T>
struct Cmp;

template <std::size_t PayloadWords>
struct Cmp<basic_smp_class<PayloadWords>*> {
    bool operator()(const basic_smp_class<PayloadWords>* a,
                    const basic_smp_class<PayloadWords>* b) const {
        return *a < *b;
    }
};

// Numbers every generated record and, in the pointer build, owns the records
// the sorted pointers address. A list keeps each record at a fixed address.
class SmpClassMgr {
public:
    std::list<LargeSmpClass> objects;
    std::uint32_t next_id = 0;

    void clear() { objects.clear(); }

    LargeSmpClass* add(const LargeSmpClass& record) {
        objects.push_back(record);
        return &objects.back();
    }
};

inline SmpClassMgr smp_class_mgr;

// The published xorshift128 generator with its published default seeds.
class Xorshift128 {
public:
    std::uint32_t next() {
        const std::uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        return w;
    }

private:
    std::uint32_t x = 123456789;
    std::uint32_t y = 362436069;
    std::uint32_t z = 521288629;
    std::uint32_t w = 88675123;
};

// Turns one generator output into one element; overloads by element type.
inline void make_test_element(double& slot, std::uint32_t random) {
    slot = static_cast<double>(random >> 1);
}

template <std::size_t PayloadWords>
void make_test_element(basic_smp_class<PayloadWords>& slot, std::uint32_t random) {
    const std::uint32_t id = smp_class_mgr.next_id++;
    slot = basic_smp_class<PayloadWords>(static_cast<float>(random >> 1), id);
}

inline void make_test_element(LargeSmpClass*& slot, std::uint32_t random) {
    const std::uint32_t id = smp_class_mgr.next_id++;
    slot = smp_class_mgr.add(LargeSmpClass(static_cast<float>(random >> 1), id));
}

// Element configurations: what a program sorts, how it names it, and the
// default extent of its size schedule. `name` is what the build and the
// program names call it.
struct small_record_config {
    static constexpr const char* name = "small";
    using element_type = SmallSmpClass;
    using compare_type = std::less<SmallSmpClass>;
    static constexpr const char* type_name = "SmpClass";
    static constexpr std::uint32_t default_row_count = 15;
    static constexpr std::uint32_t default_quadratic_limit = 12;
};

struct large_record_config {
    static constexpr const char* name = "large";
    using element_type = LargeSmpClass;
    using compare_type = std::less<LargeSmpClass>;
    static constexpr const char* type_name = "SmpClass";
    static constexpr std::uint32_t default_row_count = 14;
    static constexpr std::uint32_t default_quadratic_limit = 11;
};

struct pointer_config {
    static constexpr const char* name = "pointer";
    using element_type = LargeSmpClass*;
    using compare_type = Cmp<LargeSmpClass*>;
    static constexpr const char* type_name = "SmpClass*";
    static constexpr std::uint32_t default_row_count = 14;
    static constexpr std::uint32_t default_quadratic_limit = 12;
};

struct double_config {
    static constexpr const char* name = "double";
    using element_type = double;
    using compare_type = std::less<double>;
    static constexpr const char* type_name = "double";
    static constexpr std::uint32_t default_row_count = 15;
    static constexpr std::uint32_t default_quadratic_limit = 12;
};

// Every element configuration, one entry each.
using element_configs =
    std::tuple<small_record_config, large_record_config, pointer_config, double_config>;

// Calls visit(config) with a value of every configuration type, in table order.
template <class Visitor>
void for_each_element_config(Visitor&& visit) {
    std::apply([&visit](auto... configs) { (visit(configs), ...); }, element_configs());
}

// The position of the configuration called `name` in element_configs, or
// the table's size when there is none, so that std::tuple_element of the
// result fails to compile for an unknown name.
template <std::size_t I = 0>
constexpr std::size_t element_config_index(std::string_view name) {
    if constexpr (I == std::tuple_size_v<element_configs>) {
        return I;
    } else {
        return name == std::tuple_element_t<I, element_configs>::name
                   ? I
                   : element_config_index<I + 1>(name);
    }
}

#endif
