#ifndef KURABE_CORE_BLOCK_HPP
#define KURABE_CORE_BLOCK_HPP

// The block of runs a batch sorts: `iterations` runs of `count` elements side
// by side, and a few spare elements beyond the last run that are never
// filled, sorted or checked.

#include <cstddef>
#include <cstdint>
#include <new>

constexpr std::uint64_t spare_elements = 16;

// Owns one block. By-value records are default-constructed by the array
// allocation; pointers and numbers are left as raw storage. data() is null
// when the block could not be had.
template <class T>
class run_block {
public:
    explicit run_block(std::uint64_t size) {
        if (size <= static_cast<std::uint64_t>(PTRDIFF_MAX) / sizeof(T)) {
            elements_ = new (std::nothrow) T[static_cast<std::size_t>(size)];
        }
    }
    run_block(const run_block&) = delete;
    run_block& operator=(const run_block&) = delete;
    ~run_block() { delete[] elements_; }

    T* data() const { return elements_; }

private:
    T* elements_ = nullptr;
};

// Elements for `iterations` runs of `count` and the spare ones.
inline std::uint64_t block_size(std::uint32_t count, std::uint32_t iterations) {
    return static_cast<std::uint64_t>(count) * iterations + spare_elements;
}

#endif
