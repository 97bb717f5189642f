// The comparator safety program of one toolchain variant, in two builds
// (release, and under AddressSanitizer with the library's own checks): runs
// one case of the safety table, one comparison sort of the algorithm table
// or of the library contenders against one broken comparator.

#include "contenders/table.hpp"
#include "safety/run.hpp"

int main(int argc, char** argv) {
    return safety_main(argc, argv, KURABE_SAFETY_PROGRAM, [](auto&& visit) {
        for_each_algorithm(visit);
        for_each_reference(visit);
    });
}
