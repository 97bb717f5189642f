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
#include "lab/group.hpp"
#include "lab/options.hpp"
#include "lab/output.hpp"
#include "lab/patterns.hpp"
#include "lab/run.hpp"

// The whole program after its options: writes every selected cell of the
// groups' algorithms, and returns the exit status. Element type by type and
// count by count, as a report row goes, so that one block of each count
// serves all its cells; at each count the groups run in order.
inline int run_lab(const lab_options& options, const lab_names& names, std::FILE* out,
                   const std::vector<lab_group>& groups) {
    run_context context;
    context.program = lab_program_name();
    context.variant = toolchain_variant;
    context.seed = options.seed;
    context.repeat = options.repeat;
    context.max_cell_seconds = options.max_cell_seconds;
    context.counting = options.count;
    context.sizes = options.sizes;
    std::size_t selected[3] = {0, 0, 0};
    for (const bool on : options.algorithms) selected[0] += on;
    for (const bool on : options.types) selected[1] += on;
    for (const bool on : options.patterns) selected[2] += on;
    const std::size_t cells = selected[0] * selected[1] * selected[2] * options.sizes.size();
    cell_output output(out, options.format, context, options.progress, cells);

    lab_run run{options, names, output};
    output.begin();
    for (std::size_t type = 0; type < options.types.size(); ++type) {
        if (!options.types[type]) continue;
        std::vector<group_samples> samples;
        for (const lab_group& group : groups) {
            samples.emplace_back(group.algorithms.size(),
                                 std::vector<std::vector<size_sample>>(std::size(lab_patterns)));
        }
        for (const std::uint32_t count : options.sizes) {
            for (std::size_t g = 0; g < groups.size(); ++g) {
                const auto& cells = options.count ? groups[g].counted : groups[g].timed;
                cells[type].run(run, count, samples[g]);
            }
        }
        for (const lab_group& group : groups) {
            (options.count ? group.counted : group.timed)[type].release();
        }
    }
    output.end();
    return run.exit_status();
}

#endif
