#ifndef KURABE_LAB_GROUP_HPP
#define KURABE_LAB_GROUP_HPP

// A group of the lab's algorithms: the report's, the library contenders, or
// the sorts a user brings. A group is compiled in objects of its own, one
// per mode, and a lab program links the groups it runs: the contenders and
// a user's sorts are built only into the programs that ask for them, while
// every program shares the objects of the report's algorithms.
//
// The build compiles a group's source once per mode, naming the mode in
// KURABE_LAB_COUNTING and the function to define in KURABE_LAB_GROUP_FUNCTION:
//
//     lab_group KURABE_LAB_GROUP_FUNCTION() {
//         return make_lab_group<some_table, KURABE_LAB_COUNTING>();
//     }
//
// and writes each lab program's lab_groups(), which joins the two modes of
// each group it links, in the order the program runs them.

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "core/algorithms.hpp"
#include "core/element_types.hpp"
#include "lab/run.hpp"

// The cells of one group on one element type at one count, in one mode:
// an instance of lab_detail::plan_group_cells.
using group_type_plan = void (*)(const lab_run& run, std::uint32_t count, std::size_t first_slot,
                                 std::vector<lab_detail::cell_job>& jobs);

struct lab_group {
    std::vector<algorithm_info> algorithms; // in the order the group runs them
    std::vector<group_type_plan> timed;     // per element type, in list order
    std::vector<group_type_plan> counted;   // the same on counted elements
};

namespace group_detail {

template <class Table, bool Counting, class... Types>
std::vector<group_type_plan> cells_of(std::tuple<Types...>*) {
    return {&lab_detail::plan_group_cells<Table, Types, Counting>...};
}

} // namespace group_detail

// The group of Table's algorithms, with the cells of one mode.
template <class Table, bool Counting>
lab_group make_lab_group() {
    lab_group group;
    Table::visit([&group](const algorithm_info& info, auto) { group.algorithms.push_back(info); });
    (Counting ? group.counted : group.timed) =
        group_detail::cells_of<Table, Counting>(static_cast<element_types*>(nullptr));
    return group;
}

// One group from the objects of its two modes.
inline lab_group in_both_modes(lab_group timed, lab_group counted) {
    timed.counted = std::move(counted.counted);
    return timed;
}

// The algorithms of the groups, in the order the program runs them.
inline std::vector<algorithm_info> algorithms_of(const std::vector<lab_group>& groups) {
    std::vector<algorithm_info> algorithms;
    for (const lab_group& group : groups) {
        algorithms.insert(algorithms.end(), group.algorithms.begin(), group.algorithms.end());
    }
    return algorithms;
}

// The groups this lab program runs, in order; the build writes it for each
// lab program.
std::vector<lab_group> lab_groups();

#endif
