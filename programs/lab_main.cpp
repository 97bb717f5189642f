// The lab program of one toolchain variant: every algorithm of the groups it
// is linked with, on every element type and input pattern, at the counts
// and in the format its options ask for.

#include <cstdio>
#include <vector>

#include "lab/command_line.hpp"
#include "lab/group.hpp"
#include "lab/help.hpp"
#include "lab/lab.hpp"

int main(int argc, char** argv) {
    const std::vector<lab_group> groups = lab_groups();
    const lab_names names = lab_table_names(algorithms_of(groups));
    lab_options options;
    if (!read_lab_command_line(argc, argv, names, options)) return 2;
    if (options.help) {
        print_lab_help(stdout, lab_program_name(), names);
        return 0;
    }
    return run_lab(options, names, stdout, groups);
}
