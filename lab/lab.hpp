#ifndef KURABE_LAB_LAB_HPP
#define KURABE_LAB_LAB_HPP

// The lab program: every algorithm of the table on every element type and
// input pattern at a list of element counts, one row per cell. Cells run one
// after another, each on its own thread; a cell projected to take longer
// than the budget is skipped, and says so.

#include <cstddef>
#include <cstdio>
#include <vector>

#include "core/variant.hpp"
#include "lab/command_line.hpp"
#include "lab/options.hpp"
#include "lab/output.hpp"
#include "lab/run.hpp"

// The whole program after its options: writes every selected cell, running
// the cells of the i-th element type with runs[i], and returns the exit
// status.
inline int run_lab(const lab_options& options, const lab_names& names, std::FILE* out,
                   const std::vector<element_type_run>& runs) {
    run_context context;
    context.program = lab_program_name();
    context.variant = toolchain_variant;
    context.seed = options.seed;
    context.repeat = options.repeat;
    context.max_cell_seconds = options.max_cell_seconds;
    context.counting = options.count;
    context.sizes = options.sizes;
    context.threads = lab_thread_counts(options, true);
    // A parallel algorithm has a cell per thread count.
    std::size_t selected[3] = {0, 0, 0};
    for (std::size_t i = 0; i < options.algorithms.size(); ++i) {
        const bool parallel = i < names.parallel.size() && names.parallel[i];
        if (options.algorithms[i]) selected[0] += lab_thread_counts(options, parallel).size();
    }
    for (const bool on : options.types) selected[1] += on;
    for (const bool on : options.patterns) selected[2] += on;
    const std::size_t cells = selected[0] * selected[1] * selected[2] * options.sizes.size();
    cell_output output(out, options.format, context, options.progress, cells);

    lab_run run{options, names, output};
    output.begin();
    for (std::size_t type = 0; type < runs.size(); ++type) {
        if (options.types[type]) runs[type](run);
    }
    output.end();
    return run.exit_status();
}

#endif
