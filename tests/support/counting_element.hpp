#ifndef KURABE_TESTS_SUPPORT_COUNTING_ELEMENT_HPP
#define KURABE_TESTS_SUPPORT_COUNTING_ELEMENT_HPP

// An instrumented element type for sort tests, and a comparator that counts
// its calls, so that a test can assert exactly which element operations a
// routine makes. Counts are process-wide and single-threaded: reset them just
// before the operation measured, read them just after.

#include <cstddef>
#include <cstdint>
#include <new>
#include <ostream>
#include <utility>
#include <vector>

// What was done to counting_element objects since the last reset.
struct element_counts {
    std::uint64_t default_constructions = 0;
    std::uint64_t value_constructions = 0; // from (key, id)
    std::uint64_t copy_constructions = 0;
    std::uint64_t copy_assignments = 0;
    // Copy assignments that wrote an element's own value back onto it (the
    // source has the target's serial, see below); included in
    // copy_assignments. Meaningful when every element of the array under test
    // was made by its own (key, id) construction.
    std::uint64_t redundant_assignments = 0;
    std::uint64_t swaps = 0;
    std::uint64_t destructions = 0;
    std::uint64_t array_allocations = 0;   // calls of operator new[]
    std::uint64_t array_deallocations = 0; // calls of operator delete[]
    std::uint64_t comparisons = 0;         // calls of counting_less

    friend bool operator==(const element_counts& a, const element_counts& b) {
        return a.default_constructions == b.default_constructions &&
               a.value_constructions == b.value_constructions &&
               a.copy_constructions == b.copy_constructions &&
               a.copy_assignments == b.copy_assignments &&
               a.redundant_assignments == b.redundant_assignments && a.swaps == b.swaps &&
               a.destructions == b.destructions && a.array_allocations == b.array_allocations &&
               a.array_deallocations == b.array_deallocations && a.comparisons == b.comparisons;
    }
    friend bool operator!=(const element_counts& a, const element_counts& b) { return !(a == b); }

    friend std::ostream& operator<<(std::ostream& os, const element_counts& c) {
        return os << "{default " << c.default_constructions << ", value " << c.value_constructions
                  << ", copy " << c.copy_constructions << ", assign " << c.copy_assignments
                  << " (redundant " << c.redundant_assignments << "), swap " << c.swaps
                  << ", destroy " << c.destructions << ", new[] " << c.array_allocations
                  << ", delete[] " << c.array_deallocations << ", compare " << c.comparisons << "}";
    }
};

// A record with a float key and a free id, ordered by key only, like the
// benchmark's SmpClass. Besides the counts it carries a hidden serial number:
// every default or (key, id) construction draws a fresh one, copies and
// swaps carry it along, so "same serial" means "the same original value".
class counting_element {
public:
    float key = 0.0f;
    std::uint32_t id = 0;

    counting_element() noexcept : serial_(next_serial()) { ++counts().default_constructions; }

    counting_element(float key_, std::uint32_t id_ = 0) noexcept
        : key(key_), id(id_), serial_(next_serial()) {
        ++counts().value_constructions;
    }

    counting_element(const counting_element& other) noexcept
        : key(other.key), id(other.id), serial_(other.serial_) {
        ++counts().copy_constructions;
        if (copy_construction_log() != nullptr) copy_construction_log()->push_back(this);
    }

    counting_element& operator=(const counting_element& other) noexcept {
        ++counts().copy_assignments;
        if (serial_ == other.serial_) ++counts().redundant_assignments;
        key = other.key;
        id = other.id;
        serial_ = other.serial_;
        return *this;
    }

    ~counting_element() { ++counts().destructions; }

    friend void swap(counting_element& a, counting_element& b) noexcept {
        ++counts().swaps;
        std::swap(a.key, b.key);
        std::swap(a.id, b.id);
        std::swap(a.serial_, b.serial_);
    }

    // Uncounted; counting_less is the counting comparator.
    friend bool operator<(const counting_element& a, const counting_element& b) {
        return a.key < b.key;
    }

    // Arrays of counting_element are counted; while fail_array_allocations()
    // is set, allocating one throws std::bad_alloc instead.
    static void* operator new[](std::size_t bytes) {
        if (fail_array_allocations()) throw std::bad_alloc();
        ++counts().array_allocations;
        return ::operator new[](bytes);
    }

    static void operator delete[](void* p) noexcept {
        ++counts().array_deallocations;
        ::operator delete[](p);
    }

    static element_counts& counts() {
        static element_counts all;
        return all;
    }

    static void reset_counts() { counts() = element_counts(); }

    static bool& fail_array_allocations() {
        static bool fail = false;
        return fail;
    }

    // While set, every copy construction appends the address it constructed
    // at, so that a test can see where a container placed its elements.
    // reset_counts leaves it alone: the test that sets it clears it.
    static std::vector<const counting_element*>*& copy_construction_log() {
        static std::vector<const counting_element*>* log = nullptr;
        return log;
    }

private:
    static std::uint64_t next_serial() {
        static std::uint64_t last = 0;
        return ++last;
    }

    std::uint64_t serial_;
};

// Elements with the given keys and ids 0, 1, 2, ..., each by its own (key, id)
// construction, so that redundant_assignments is meaningful on them.
inline std::vector<counting_element> counting_elements(const std::vector<float>& keys) {
    std::vector<counting_element> elements;
    elements.reserve(keys.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i) elements.emplace_back(keys[i], i);
    return elements;
}

// One call of counting_less: the addresses of its operands (which may have
// been temporaries, gone by the time the record is read) and their ids.
struct comparison_record {
    const counting_element* lhs;
    const counting_element* rhs;
    std::uint32_t lhs_id;
    std::uint32_t rhs_id;
};

// Orders counting_elements by key and counts every call in
// counting_element::counts().comparisons; when given a log it also appends
// one comparison_record per call. Copies share the log.
struct counting_less {
    std::vector<comparison_record>* log = nullptr;

    bool operator()(const counting_element& a, const counting_element& b) const {
        ++counting_element::counts().comparisons;
        if (log != nullptr) log->push_back({&a, &b, a.id, b.id});
        return a.key < b.key;
    }
};

#endif
