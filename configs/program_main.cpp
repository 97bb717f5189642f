// One benchmark program; the build picks what it sorts with
// KURABE_ELEMENT_CONFIG and the toolchain variant with KURABE_VARIANT.

#include "bench/driver.hpp"

#ifndef KURABE_ELEMENT_CONFIG
#error "KURABE_ELEMENT_CONFIG names the element configuration of this program"
#endif

int main(int argc, char** argv) { return benchmark_main<KURABE_ELEMENT_CONFIG>(argc, argv); }
