#ifndef KURABE_LAB_ADVERSARY_HPP
#define KURABE_LAB_ADVERSARY_HPP

// An input made against one sorting algorithm: the algorithm sorts items
// whose values do not exist yet, and each comparison it makes settles as
// little as it can. Two unvalued items compared give one of them the next
// value, the one the algorithm already compared most recently ("the
// candidate": it is likely its pivot, and a pivot valued low splits
// nothing off). An unvalued item is greater than every valued one, so
// whatever the algorithm keeps comparing against its pivot stays unvalued
// and on one side. The values given, completed by the items never forced
// taking the values left in any order, are an input on which the algorithm
// makes the same comparisons again, for a deterministic algorithm.

#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/random.hpp"

// The adversary runs an algorithm on its own items and comparator. An
// algorithm object that takes another path for the elements and comparator
// it is timed with says so in a member adversary_path_note, the text a
// cell's note gives: the input was then made against the other path.
template <class Algorithm, class = void>
constexpr const char* adversary_path_note = nullptr;

template <class Algorithm>
constexpr const char*
    adversary_path_note<Algorithm, std::void_t<decltype(Algorithm::adversary_path_note)>> =
        Algorithm::adversary_path_note;

// The value of an item no comparison forced one on.
constexpr std::uint32_t adversary_unassigned = UINT32_MAX;

// What the algorithm sorts while the adversary answers: the item's place
// in the input. Items are copied and moved like any element; the adversary
// looks values up by place.
struct adversary_item {
    std::uint32_t place = 0;
};

namespace adversary_detail {

struct adversary_state {
    std::vector<std::uint32_t> values; // per place; adversary_unassigned until forced
    std::uint32_t given = 0;           // values handed out so far: 0, 1, ...
    std::uint32_t candidate = 0;
};

// The adversary answering the sort under way. Sorts default-construct their
// comparator, so the state cannot travel in it; one adversary runs at a
// time, on the thread that sorts.
inline adversary_state* current_adversary = nullptr;

} // namespace adversary_detail

struct adversary_compare {
    bool operator()(const adversary_item& a, const adversary_item& b) const {
        adversary_detail::adversary_state& state = *adversary_detail::current_adversary;
        std::vector<std::uint32_t>& values = state.values;
        const std::uint32_t x = a.place;
        const std::uint32_t y = b.place;
        if (values[x] == adversary_unassigned && values[y] == adversary_unassigned) {
            values[x == state.candidate ? x : y] = state.given++;
        }
        if (values[x] == adversary_unassigned) {
            state.candidate = x;
        } else if (values[y] == adversary_unassigned) {
            state.candidate = y;
        }
        // Unassigned is the largest value, as an unvalued item must be.
        return values[x] < values[y];
    }
};

// The values the adversary gave while sort(first, count) sorted count items
// with adversary_compare; adversary_unassigned for the items it never had
// to value. Sort is any callable sort(adversary_item*, std::uint32_t).
template <class Sort>
std::vector<std::uint32_t> adversary_values(std::uint32_t count, Sort&& sort) {
    adversary_detail::adversary_state state;
    state.values.assign(count, adversary_unassigned);
    std::vector<adversary_item> items(count);
    for (std::uint32_t i = 0; i < count; ++i) items[i].place = i;
    struct answering {
        explicit answering(adversary_detail::adversary_state& state) {
            adversary_detail::current_adversary = &state;
        }
        ~answering() { adversary_detail::current_adversary = nullptr; }
        answering(const answering&) = delete;
        answering& operator=(const answering&) = delete;
    } scope(state);
    sort(items.data(), count);
    return state.values;
}

// Ranks 0 .. count - 1 from the adversary's values: the values it gave,
// then the rest, above them all, to the unvalued items in an order drawn
// from random. Any order of these agrees with every answer the adversary
// gave, since no two of them were ever compared with each other.
inline void complete_adversary_values(const std::uint32_t* values, std::uint32_t* ranks,
                                      std::uint32_t count, Xorshift128& random) {
    std::vector<std::uint32_t> unvalued;
    std::uint32_t given = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        ranks[i] = values[i];
        if (values[i] == adversary_unassigned) {
            unvalued.push_back(i);
        } else {
            ++given;
        }
    }
    // Fisher-Yates over the unvalued places, then the values in turn.
    for (std::uint32_t i = static_cast<std::uint32_t>(unvalued.size()); i > 1; --i) {
        const std::uint32_t j = random.next() % i;
        const std::uint32_t kept = unvalued[i - 1];
        unvalued[i - 1] = unvalued[j];
        unvalued[j] = kept;
    }
    for (const std::uint32_t place : unvalued) ranks[place] = given++;
}

#endif
