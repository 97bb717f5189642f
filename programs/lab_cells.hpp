#ifndef KURABE_PROGRAMS_LAB_CELLS_HPP
#define KURABE_PROGRAMS_LAB_CELLS_HPP

// The cells of every element type, in list order, timed and counted: each
// mode is compiled in an object of its own from lab_cells.cpp
// (programs/lab.cmake), since these instantiations are nearly all the lab
// costs to build.

#include <vector>

#include "lab/run.hpp"

std::vector<element_type_plan> timed_element_type_plans();
std::vector<element_type_plan> counted_element_type_plans();

#endif
