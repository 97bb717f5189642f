// One benchmark program; the build names what it sorts with KURABE_ELEMENT
// (a name from the element configuration table) and the toolchain variant
// with KURABE_VARIANT.

#include <tuple>

#include "bench/driver.hpp"
#include "bench/element_types.hpp"

#ifndef KURABE_ELEMENT
#error "KURABE_ELEMENT names the element configuration of this program, for example \"double\""
#endif

using program_config = std::tuple_element_t<element_config_index(KURABE_ELEMENT), element_configs>;

int main(int argc, char** argv) { return benchmark_main<program_config>(argc, argv); }
