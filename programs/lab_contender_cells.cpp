// The cells of the library contenders, a group of its own that only the
// lab program built on request links, since the contenders' instantiations
// cost as much to build as the report's algorithms'. Compiled once per mode
// as lab_cells.cpp is; counted, a contender only says it is timed.

#include "contenders/table.hpp"
#include "lab/group.hpp"

lab_group KURABE_LAB_GROUP_FUNCTION() {
    return make_lab_group<contender_table, KURABE_LAB_COUNTING>();
}
