#ifndef KURABE_CORE_RECORDS_HPP
#define KURABE_CORE_RECORDS_HPP

// The sample record the report is about, its pointer comparator and the
// manager that numbers records and owns those that pointers address.

#include <cstddef>
#include <cstdint>
#include <list>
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
};

using SmallSmpClass = basic_smp_class<0>;
using LargeSmpClass = basic_smp_class<30>;

static_assert(sizeof(SmallSmpClass) == 8, "the small record is 8 bytes");
static_assert(sizeof(LargeSmpClass) == 128, "the large record is 128 bytes");

// Comparator of the pointer type: orders two records by key through their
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

// Numbers the records the report generates and owns the records that
// pointers address. A list keeps each record at a fixed address, and makes
// them one node after another, so that they lie in memory in the order they
// were made. The report lets go of its records after every test; the lab
// keeps them from one batch to the next and rewinds, overwriting them in the
// same order, since fresh pages cost more than sorting a small batch does.
class SmpClassMgr {
public:
    std::list<LargeSmpClass> objects;
    std::uint32_t next_id = 0;

    void clear() {
        objects.clear();
        next_ = objects.end();
    }

    // The next record added overwrites the first one kept.
    void rewind() { next_ = objects.begin(); }

    LargeSmpClass* add(const LargeSmpClass& record) {
        if (next_ == objects.end()) {
            objects.push_back(record);
            return &objects.back();
        }
        *next_ = record;
        return &*next_++;
    }

private:
    std::list<LargeSmpClass>::iterator next_ = objects.end();
};

inline SmpClassMgr smp_class_mgr;

// A key with a payload of the same width, ordered by the key alone.
struct key_value64 {
    std::uint64_t key;
    std::uint64_t payload;

    friend bool operator<(const key_value64& a, const key_value64& b) { return a.key < b.key; }
};

#endif
