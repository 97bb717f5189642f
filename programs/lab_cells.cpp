// The cells of the lab program, timed or counted. The build compiles this
// file twice, naming the mode in KURABE_LAB_COUNTING, and the counted ones,
// which are never timed, at a far cheaper optimisation level. Every element
// type of a mode is in one file, as the types share most of what a cell
// instantiates besides the sort itself.

#include <tuple>
#include <vector>

#include "core/element_types.hpp"
#include "lab/run.hpp"
#include "programs/lab_cells.hpp"

namespace {

template <class... Types>
std::vector<element_type_plan> plans_of(std::tuple<Types...>*) {
    return {&lab_detail::plan_element_type<Types, KURABE_LAB_COUNTING>...};
}

} // namespace

#if KURABE_LAB_COUNTING
std::vector<element_type_plan> counted_element_type_plans() {
    return plans_of(static_cast<element_types*>(nullptr));
}
#else
std::vector<element_type_plan> timed_element_type_plans() {
    return plans_of(static_cast<element_types*>(nullptr));
}
#endif
