// The lab program of one toolchain variant: every algorithm, element type
// and input pattern, at the counts and in the format its options ask for.

#include <cstdio>

#include "lab/command_line.hpp"
#include "lab/help.hpp"
#include "lab/lab.hpp"
#include "programs/lab_cells.hpp"

int main(int argc, char** argv) {
    const lab_names names = lab_table_names();
    lab_options options;
    if (!read_lab_command_line(argc, argv, names, options)) return 2;
    if (options.help) {
        print_lab_help(stdout, lab_program_name(), names);
        return 0;
    }
    return run_lab(options, names, stdout,
                   options.count ? counted_element_type_plans() : timed_element_type_plans());
}
