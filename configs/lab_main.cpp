// The lab program of one toolchain variant: every algorithm, element type
// and input pattern, at the counts and in the format its options ask for.

#include <cstdio>
#include <string>

#include "lab/help.hpp"
#include "lab/lab.hpp"
#include "lab/options.hpp"

int main(int argc, char** argv) {
    const lab_names names = lab_detail::table_names();
    const parsed_options parsed = parse_lab_options(argc, argv, names);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", lab_detail::program_name().c_str(), parsed.error.c_str());
        return 2;
    }
    if (parsed.options.help) {
        print_lab_help(stdout, lab_detail::program_name(), names);
        return 0;
    }
    return run_lab(parsed.options, names, stdout);
}
