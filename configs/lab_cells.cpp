// The cells of one element type of the lab program, timed or counted. The
// build compiles this file once per element type and mode, naming them in
// KURABE_LAB_CONFIG and KURABE_LAB_COUNTING: these instantiations are nearly
// all the lab costs to build, so apart they build side by side, and the
// counted ones, which are never timed, at a cheaper optimisation level.

#include "lab/run.hpp"

template void lab_detail::run_element_type<KURABE_LAB_CONFIG, KURABE_LAB_COUNTING>(
    lab_detail::lab_run& run);
