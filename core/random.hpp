#ifndef KURABE_CORE_RANDOM_HPP
#define KURABE_CORE_RANDOM_HPP

// The pseudo-random generator every test datum comes from.

#include <cstdint>

// The published xorshift128 generator with its published default seeds.
class Xorshift128 {
public:
    Xorshift128() = default;

    // Folds a seed into the last word of the published state, so that seed 0
    // is the published sequence and every seed gives a state that is not all
    // zero.
    explicit Xorshift128(std::uint32_t seed) : w(published_w ^ seed) {}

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
    static constexpr std::uint32_t published_w = 88675123;
    std::uint32_t w = published_w;
};

#endif
