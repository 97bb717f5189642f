// kurabe-lab-options: checks a command line of the lab program of this
// build's variant without running it, so that a mistake shows before the
// lab's long build. It knows the algorithms of the report and the library
// contenders; a user's sorts are the runner's to check. Exits 0 when the
// lab would take it, or 2 after the very line the lab prints for it.

#include <vector>

#include "contenders/table.hpp"
#include "core/algorithms.hpp"
#include "lab/command_line.hpp"

int main(int argc, char** argv) {
    std::vector<algorithm_info> algorithms;
    const auto add = [&algorithms](const algorithm_info& info, auto) {
        algorithms.push_back(info);
    };
    report_table::visit(add);
    contender_table::visit(add);
    lab_options options;
    return read_lab_command_line(argc, argv, lab_table_names(algorithms), options) ? 0 : 2;
}
