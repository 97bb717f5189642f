#ifndef KURABE_LAB_RUN_HPP
#define KURABE_LAB_RUN_HPP

// How the lab runs the cells of one element type: every selected algorithm
// and pattern at each count, a cell projected over the budget skipped. Each
// row goes to the sink the caller hands the run, as soon as its cell ends.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "contenders/threads.hpp"
#include "core/algorithms.hpp"
#include "core/element_types.hpp"
#include "lab/cell.hpp"
#include "lab/counted.hpp"
#include "lab/options.hpp"
#include "lab/patterns.hpp"
#include "lab/row.hpp"
#include "lab/schedule.hpp"

// Whether the algorithm object template of Binding can sort T with Compare:
// radix sort, for one, takes only types with a key image.
template <class Binding, class T, class Compare, class = void>
constexpr bool binding_takes = false;

template <class Binding, class T, class Compare>
constexpr bool binding_takes<Binding, T, Compare,
                             std::void_t<typename Binding::template algorithm<T, Compare>>> = true;

namespace lab_detail {

// Counts up to this are run without a projection when nothing smaller was:
// even the quadratic sorts take well under a millisecond there. A cell is
// projected from a count at most ten times smaller; where the count before
// it is further off (or missing, above unprojected_count), single sorts at
// ten times that count (or at unprojected_count) close the gap first.
constexpr std::uint32_t unprojected_count = 1024;
constexpr std::uint32_t projection_step = 10;

inline bool needs_pilot(const std::vector<size_sample>& samples, std::uint32_t count) {
    return samples.empty() ? count > unprojected_count
                           : samples.back().count * std::uint64_t{projection_step} < count;
}

inline std::string seconds_text(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3g s", seconds);
    return buffer;
}

} // namespace lab_detail

// The state of one run of the program.
struct lab_run {
    const lab_options& options;
    const lab_names& names;
    row_sink& sink;
    bool any_failed = false;         // a cell failed its check
    bool any_out_of_memory = false;  // a cell had not the memory it needed

    bool algorithm_selected(const char* id) const {
        for (std::size_t i = 0; i < names.algorithms.size(); ++i) {
            if (names.algorithms[i] == id) return options.algorithms[i];
        }
        return false;
    }

    void emit(const cell_row& row) {
        sink.write(row);
        if (row.result.status == cell_status::failed) any_failed = true;
        if (row.result.status == cell_status::no_memory) any_out_of_memory = true;
    }

    // The program's exit status: 1 when a cell failed or ran out of memory.
    int exit_status() const { return any_failed || any_out_of_memory ? 1 : 0; }
};

// What the cells of a group's algorithms took at smaller counts, per
// algorithm of the group, then per pattern: what a cell is projected from.
using group_samples = std::vector<std::vector<std::vector<size_sample>>>;

namespace lab_detail {

// Runs one cell of one algorithm on one element type: an instance of
// run_cell. The bookkeeping around the cells calls them through this
// pointer, so that it is compiled once, not once per algorithm and type.
using cell_runner = cell_result (*)(const cell_plan& plan);

// Closes the gap to count with single sorts at smaller counts where the
// samples have none near enough, and returns the projected seconds of the
// cell's batch (0 with nothing to project from). Stops piloting as soon as a
// pilot itself is projected over the budget: the cell is then over it too.
inline double project_batch(cell_runner run_one, std::vector<size_sample>& samples,
                            const cell_plan& plan, std::uint32_t iterations, double budget) {
    while (needs_pilot(samples, plan.count)) {
        const std::uint32_t pilot =
            samples.empty() ? unprojected_count : samples.back().count * projection_step;
        if (!samples.empty() && project_seconds_per_sort(samples, pilot) > budget) break;
        cell_plan pilot_plan = plan;
        pilot_plan.count = pilot;
        pilot_plan.iterations = 1;
        pilot_plan.repeat = 1;
        const cell_result pilot_result = run_one(pilot_plan);
        if (pilot_result.status != cell_status::ok) break;
        samples.push_back({pilot, pilot_result.slowest_sort_seconds});
    }
    return project_seconds_per_sort(samples, plan.count) * iterations;
}

// The rows of one algorithm on one element type at one count, a row per
// selected pattern; samples[p] holds what the pattern's cells at smaller
// counts took.
inline void run_algorithm(lab_run& run, const cell_row& base, bool stable, cell_runner run_one,
                          std::vector<std::vector<size_sample>>& samples) {
    const lab_options& options = run.options;
    for (std::size_t p = 0; p < std::size(lab_patterns); ++p) {
        if (!options.patterns[p]) continue;
        cell_row row = base;
        row.pattern = lab_patterns[p].name;

        cell_plan plan;
        plan.pattern = &lab_patterns[p];
        plan.count = row.count;
        plan.iterations = row.iterations;
        plan.repeat = options.count ? 1 : options.repeat;
        plan.seed = options.seed;
        plan.stable = stable;

        const double projected =
            project_batch(run_one, samples[p], plan, row.iterations, options.max_cell_seconds);
        if (projected > options.max_cell_seconds) {
            row.result.status = cell_status::skipped;
            row.result.note = "projected " + seconds_text(projected) +
                              " per batch over the budget of " +
                              seconds_text(options.max_cell_seconds);
        } else {
            row.result = run_one(plan);
            if (row.result.status == cell_status::ok || row.result.status == cell_status::failed) {
                samples[p].push_back({row.count, row.result.slowest_sort_seconds});
            }
        }
        if (row.threads != 0) {
            const std::string& note = row.result.note;
            row.result.note = std::to_string(row.threads) +
                              (row.threads == 1 ? " thread" : " threads") +
                              (note.empty() ? "" : "; " + note);
        }
        run.emit(row);
    }
}

// Rows that say why an algorithm does not run on a type, one per pattern.
inline void emit_not_applicable(lab_run& run, const cell_row& base, const std::string& reason) {
    for (std::size_t p = 0; p < std::size(lab_patterns); ++p) {
        if (!run.options.patterns[p]) continue;
        cell_row row = base;
        row.pattern = lab_patterns[p].name;
        row.result.status = cell_status::not_applicable;
        row.result.note = reason;
        run.emit(row);
    }
}

// The selected cells of one group's algorithms on one element type at one
// count: on the element type itself, or with Counting on its counted
// wrapper. Table::visit(visitor) walks the group's algorithms as
// for_each_algorithm does. Each group instantiates each mode in a file of
// its own, since these instantiations are nearly all of the lab's build.
template <class Table, class Element, bool Counting>
void run_group_cells(lab_run& run, std::uint32_t count, group_samples& samples) {
    using T = typename Element::element_type;
    using C = typename Element::compare_type;
    using cell_t = std::conditional_t<Counting, counted<T>, T>;
    using cell_c = std::conditional_t<Counting, counting_compare<C>, C>;

    std::size_t algorithm = 0;
    Table::visit([&](const algorithm_info& info, auto binding) {
        std::vector<std::vector<size_sample>>& algorithm_samples = samples[algorithm++];
        if (!run.algorithm_selected(info.id)) return;
        using Binding = decltype(binding);
        cell_row base;
        base.element_type = Element::name;
        base.element_size = sizeof(T);
        base.algorithm = info.label_utf8;
        base.algorithm_id = info.id;
        base.radix = info.needs_radix_key;
        base.count = count;
        base.iterations = Counting ? 1 : lab_iterations(count);
        contender_threads = !info.parallel         ? 1
                            : run.options.threads != 0 ? run.options.threads
                                                       : usable_cores();
        base.threads = info.parallel ? contender_threads : 0;
        if constexpr (Counting && is_reference_binding<Binding>) {
            emit_not_applicable(run, base, "a library contender is timed and not counted");
        } else if constexpr (binding_takes<Binding, T, C>) {
            run_algorithm(run, base, info.stable,
                          &run_cell<cell_t, cell_c,
                                    typename Binding::template algorithm<cell_t, cell_c>>,
                          algorithm_samples);
        } else {
            emit_not_applicable(run, base,
                                info.unavailable ? std::string(info.unavailable)
                                : info.needs_radix_key
                                    ? std::string("no key image for ") + Element::name
                                    : std::string("cannot sort ") + Element::name);
        }
    });
}

// Lets go of what the cells of one element type kept, in one mode.
template <class Element, bool Counting>
void release_group_cells() {
    using T = typename Element::element_type;
    release_kept_memory<std::conditional_t<Counting, counted<T>, T>>();
}

} // namespace lab_detail

#endif
