// The cells of the lab program, timed or counted. The build compiles this
// file twice, naming the mode in KURABE_LAB_COUNTING: these instantiations
// are nearly all the lab costs to build, and the counted ones, which are
// never timed, build at a far cheaper optimisation level. Every element type
// of a mode is in one file, as the types share most of what a cell
// instantiates besides the sort itself.

#include "lab/run.hpp"

#define KURABE_LAB_CELLS(config)                                                               \
    template void lab_detail::run_element_type<config, KURABE_LAB_COUNTING>(                  \
        lab_detail::lab_run & run);
KURABE_LAB_CELLS(small_record_config)
KURABE_LAB_CELLS(large_record_config)
KURABE_LAB_CELLS(pointer_config)
KURABE_LAB_CELLS(double_config)
KURABE_LAB_CELLS(uint32_config)
KURABE_LAB_CELLS(uint64_config)
KURABE_LAB_CELLS(string_config)
#undef KURABE_LAB_CELLS
