// The cells of the report's algorithms, the group every lab program runs.
// The build compiles this file twice, naming the mode in
// KURABE_LAB_COUNTING, and the counted cells, which are never timed, at a
// far cheaper optimisation level. Every element type of a mode is in one
// file, as the types share most of what a cell instantiates besides the
// sort itself.

#include "core/algorithms.hpp"
#include "lab/group.hpp"

lab_group KURABE_LAB_GROUP_FUNCTION() {
    return make_lab_group<report_table, KURABE_LAB_COUNTING>();
}
