#ifndef KURABE_SAFETY_COMPARATOR_HPP
#define KURABE_SAFETY_COMPARATOR_HPP

// Comparators that break the rules a sort relies on, and the inputs each is
// let loose on. A sort default-constructs its comparator, so what one call
// does is decided by process-wide state that the case sets up before the
// sort starts; the state is atomic, since a parallel sort compares on
// several threads at once.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/random.hpp"

enum class safety_case { random, less_equal, nan, throws, always_true, rock_paper_scissors };

struct safety_case_name {
    safety_case which;
    const char* name;
};

// The cases by the names the command line and the results use.
constexpr safety_case_name safety_cases[] = {
    {safety_case::random, "random"},
    {safety_case::less_equal, "less-equal"},
    {safety_case::nan, "nan"},
    {safety_case::throws, "throw"},
    {safety_case::always_true, "always-true"},
    {safety_case::rock_paper_scissors, "rock-paper-scissors"},
};

// What the throwing comparator throws: something no sort has a reason to
// catch on its own.
struct comparator_exception : std::runtime_error {
    explicit comparator_exception(std::uint64_t call)
        : std::runtime_error("the comparator threw on its call " + std::to_string(call)) {}
};

namespace safety_detail {

struct comparator_state {
    safety_case which = safety_case::random;
    std::uint64_t seed = 0;
    std::uint64_t throw_at = 0;
    std::atomic<std::uint64_t> own_calls{0};
    // Where the calls are counted: own_calls, or memory the runner shares
    // with the case, to read after it stopped a case that did not end.
    std::atomic<std::uint64_t>* calls = &own_calls;
    std::atomic<bool> thrown{false};
};

inline comparator_state& state() {
    static comparator_state kept;
    return kept;
}

// SplitMix64's finaliser: an answer per call number that needs no shared
// generator, so that threads comparing at once each get a fair coin.
inline std::uint64_t mixed(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

inline double unit_double(Xorshift128& random) {
    const std::uint64_t high = random.next();
    const std::uint64_t bits = (high << 21) ^ random.next();
    return static_cast<double>(bits & ((std::uint64_t{1} << 53) - 1)) * 0x1.0p-53;
}

} // namespace safety_detail

// The one comparator type every case sorts with; the case decides its answers.
struct broken_less {
    bool operator()(double a, double b) const {
        safety_detail::comparator_state& state = safety_detail::state();
        const std::uint64_t call = state.calls->fetch_add(1, std::memory_order_relaxed) + 1;
        switch (state.which) {
        case safety_case::random:
            return (safety_detail::mixed(state.seed ^ (call * 0xD6E8FEB86659FD93ull)) & 1) != 0;
        case safety_case::less_equal:
            return a <= b;
        case safety_case::throws:
            if (call == state.throw_at) {
                state.thrown.store(true);
                throw comparator_exception(call);
            }
            return a < b;
        case safety_case::always_true:
            return true;
        case safety_case::rock_paper_scissors: {
            // Rock below paper below scissors below rock, by the key
            // modulo 3: irreflexive and asymmetric, never transitive.
            const auto hand = [](double key) { return static_cast<std::uint64_t>(key) % 3; };
            return (hand(b) + 3 - hand(a)) % 3 == 1;
        }
        case safety_case::nan:
            break;
        }
        return a < b;
    }
};

// Arms the comparator for a case; throw_at is the call that throws, for the
// throwing case.
inline void arm_comparator(safety_case which, std::uint64_t seed, std::uint64_t throw_at) {
    safety_detail::comparator_state& state = safety_detail::state();
    state.which = which;
    state.seed = seed;
    state.throw_at = throw_at;
    state.calls->store(0);
    state.thrown.store(false);
}

// Counts the comparator's calls in `counter` from now on, which must live
// as long as the comparator is called.
inline void count_comparator_calls_in(std::atomic<std::uint64_t>* counter) {
    safety_detail::state().calls = counter;
}

inline std::uint64_t comparator_calls() {
    return safety_detail::state().calls->load();
}
inline bool comparator_threw() {
    return safety_detail::state().thrown.load();
}

// The input of a case: pseudo-random doubles, but for "<=" only sixteen
// distinct values, since "<=" differs from "<" on equal keys alone, for
// NaN a quarter of the keys NaN, and for rock-paper-scissors whole numbers,
// whose remainder by 3 is the hand.
inline std::vector<double> safety_input(safety_case which, std::uint32_t count,
                                        std::uint32_t seed) {
    Xorshift128 random(seed);
    std::vector<double> keys(count);
    for (double& key : keys) {
        if (which == safety_case::less_equal) {
            key = static_cast<double>(random.next() % 16);
        } else if (which == safety_case::rock_paper_scissors) {
            key = static_cast<double>(random.next() % 3000);
        } else if (which == safety_case::nan && random.next() % 4 == 0) {
            key = std::numeric_limits<double>::quiet_NaN();
        } else {
            key = safety_detail::unit_double(random);
        }
    }
    return keys;
}

// How the keys after a sort differ from those before, as bit patterns (NaN
// included): how many of the input's are gone, and how many are there that
// the input did not have as often.
struct element_census {
    std::uint64_t missing = 0;
    std::uint64_t extra = 0;
    bool intact() const { return missing == 0 && extra == 0; }
};

inline element_census take_census(const std::vector<double>& before, const double* after,
                                  std::uint32_t count) {
    auto bits = [](const double* first, std::size_t size) {
        std::vector<std::uint64_t> patterns(size);
        if (size != 0) std::memcpy(patterns.data(), first, size * sizeof(double));
        std::sort(patterns.begin(), patterns.end());
        return patterns;
    };
    const std::vector<std::uint64_t> expected = bits(before.data(), before.size());
    const std::vector<std::uint64_t> found = bits(after, count);
    element_census census;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < expected.size() || j < found.size()) {
        if (j == found.size() || (i < expected.size() && expected[i] < found[j])) {
            ++census.missing;
            ++i;
        } else if (i == expected.size() || found[j] < expected[i]) {
            ++census.extra;
            ++j;
        } else {
            ++i;
            ++j;
        }
    }
    return census;
}

#endif
