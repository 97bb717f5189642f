#ifndef KURABE_LAB_LAB_HPP
#define KURABE_LAB_LAB_HPP

// The lab program: every algorithm of the table on every element type and
// input pattern at a list of element counts, one row per cell. Cells run one
// after another in child processes, each there on a thread of its own; a
// cell projected to take longer than the budget is skipped, and says so.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "core/variant.hpp"
#include "lab/command_line.hpp"
#include "lab/data.hpp"
#include "lab/group.hpp"
#include "lab/options.hpp"
#include "lab/output.hpp"
#include "lab/patterns.hpp"
#include "lab/run.hpp"

// The whole program after its options: writes every selected cell of the
// groups' algorithms, and returns the exit status. The cells are planned
// element type by type and count by count, as a report row goes, at each
// count the groups in order; they run in the planned order, or with
// --order-seed in an order shuffled by it. What the cells of an element
// type keep is let go when the next cell is of another type, as it is after
// each type in the planned order.
inline int run_lab(const lab_options& options, const lab_names& names, std::FILE* out,
                   const std::vector<lab_group>& groups) {
    lab_data_sets.clear();
    lab_data_sets.resize(options.data.size());
    for (std::size_t d = 0; d < options.data.size(); ++d) {
        const std::string error = load_data(options.data[d], lab_data_sets[d]);
        if (!error.empty()) {
            std::fprintf(stderr, "%s: %s\n", lab_program_name().c_str(), error.c_str());
            return 2;
        }
    }
    run_context context;
    context.program = lab_program_name();
    context.variant = toolchain_variant;
    context.seed = options.seed;
    context.repeat = options.repeat;
    context.max_cell_seconds = options.max_cell_seconds;
    context.cell_limit_seconds = cell_limit_seconds(options);
    context.counting = options.count;
    context.sizes = options.sizes;
    context.shuffled = options.shuffled;
    context.order_seed = options.order_seed;
    context.threads = lab_thread_counts(options, true);
    context.cold = options.cold && !options.count;
    // A parallel algorithm has a cell per thread count.
    std::size_t selected[3] = {0, 0, 0};
    for (std::size_t i = 0; i < options.algorithms.size(); ++i) {
        const bool parallel = i < names.parallel.size() && names.parallel[i];
        if (options.algorithms[i]) selected[0] += lab_thread_counts(options, parallel).size();
    }
    for (const bool on : options.types) selected[1] += on;
    for (const bool on : options.patterns) selected[2] += on;
    std::size_t data_cells = 0;
    for (const data_source& source : options.data) {
        for (std::size_t type = 0; type < names.types.size(); ++type) {
            data_cells += options.types[type] && data_runs_on(options, source, names.types[type]);
        }
    }
    const std::size_t cells =
        selected[0] * (selected[1] * selected[2] + data_cells) * options.sizes.size();
    cell_output output(out, options.format, context, options.progress, cells);

    lab_run run{options, names, output};
    std::vector<lab_detail::cell_job> jobs;
    std::vector<std::vector<size_sample>> samples;
    for (std::size_t type = 0; type < options.types.size(); ++type) {
        if (!options.types[type]) continue;
        std::vector<std::size_t> first_slots;
        for (const lab_group& group : groups) {
            first_slots.push_back(samples.size());
            samples.resize(samples.size() +
                           lab_detail::group_sample_slots(options, group.algorithms.size()));
        }
        for (const std::uint32_t count : options.sizes) {
            for (std::size_t g = 0; g < groups.size(); ++g) {
                const auto& plans = options.count ? groups[g].counted : groups[g].timed;
                plans[type](run, count, first_slots[g], jobs);
            }
        }
    }
    output.begin();
    for (const std::size_t position :
         cell_order(jobs.size(), options.shuffled, options.order_seed)) {
        lab_detail::cell_job& job = jobs[position];
        job.row.position = position;
        lab_detail::run_job(run, job, samples[job.samples]);
    }
    output.end();
    return run.exit_status();
}

#endif
