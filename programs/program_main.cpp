// One report program; the build names the element type it sorts with
// KURABE_ELEMENT (a name from the element type list) and the toolchain
// variant with KURABE_VARIANT.

#include <tuple>

#include "bench/driver.hpp"
#include "bench/element_types.hpp"

#ifndef KURABE_ELEMENT
#error "KURABE_ELEMENT names the element type of this program, for example \"double\""
#endif

using program_element = std::tuple_element_t<element_type_index(KURABE_ELEMENT), element_types>;
static_assert(has_report<program_element>,
              "a report program's element type has a type_name and a default schedule");

int main(int argc, char** argv) {
    return benchmark_main<program_element>(argc, argv);
}
