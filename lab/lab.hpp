#ifndef KURABE_LAB_LAB_HPP
#define KURABE_LAB_LAB_HPP

// The lab program: every algorithm of the table on every element type and
// input pattern at a list of element counts, one row per cell. Cells run one
// after another, each on its own thread; a cell projected to take longer
// than the budget is skipped, and says so.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/algorithms.hpp"
#include "bench/element_types.hpp"
#include "bench/variant.hpp"
#include "lab/cell.hpp"
#include "lab/counted.hpp"
#include "lab/element_types.hpp"
#include "lab/options.hpp"
#include "lab/output.hpp"
#include "lab/patterns.hpp"
#include "lab/schedule.hpp"

// The report's element configurations, then the lab's own.
using lab_element_configs = decltype(std::tuple_cat(
    element_configs(), std::tuple<uint32_config, uint64_config, string_config>()));

// Whether the algorithm object template of Binding can sort T with Compare:
// radix sort, for one, takes only types with a key image.
template <class Binding, class T, class Compare, class = void>
constexpr bool binding_takes = false;

template <class Binding, class T, class Compare>
constexpr bool
    binding_takes<Binding, T, Compare, std::void_t<typename Binding::template test<T, Compare>>> =
        true;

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

inline std::string program_name() {
    return std::string("kurabe-lab-") +
           static_cast<char>(std::tolower(static_cast<unsigned char>(toolchain_variant)));
}

inline lab_names table_names() {
    lab_names names;
    for_each_algorithm([&names](const algorithm_info& info, auto) { names.algorithms.push_back(info.id); });
    std::apply([&names](auto... configs) { (names.types.push_back(decltype(configs)::name), ...); },
               lab_element_configs());
    for (const pattern_info& pattern : lab_patterns) names.patterns.push_back(pattern.name);
    return names;
}

inline std::string seconds_text(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3g s", seconds);
    return buffer;
}

// The state of one run of the program.
struct lab_run {
    const lab_options& options;
    const lab_names& names;
    cell_output& output;
    std::size_t cells_total = 0;
    std::size_t cells_done = 0;
    bool any_failed = false;

    bool algorithm_selected(const char* id) const {
        for (std::size_t i = 0; i < names.algorithms.size(); ++i) {
            if (names.algorithms[i] == id) return options.algorithms[i];
        }
        return false;
    }

    void emit(const cell_row& row) {
        output.write(row);
        ++cells_done;
        if (row.result.status == cell_status::failed) any_failed = true;
        if (options.progress) {
            std::fprintf(stderr, "[%zu/%zu] %s %s %s %u: %s\n", cells_done, cells_total,
                         row.element_type.c_str(), row.algorithm_id.c_str(), row.pattern.c_str(),
                         row.count, status_name(row.result.status));
        }
    }
};

// The rows of one algorithm on one element type: every selected pattern at
// every count, ascending, each cell projected from the ones before it.
template <class T, class Compare, class Algorithm>
void run_algorithm(lab_run& run, const cell_row& base, bool stable) {
    const lab_options& options = run.options;
    for (std::size_t p = 0; p < std::size(lab_patterns); ++p) {
        if (!options.patterns[p]) continue;
        const pattern_info& pattern = lab_patterns[p];
        std::vector<size_sample> samples;
        bool over_budget = false;

        for (const std::uint32_t count : options.sizes) {
            cell_row row = base;
            row.pattern = pattern.name;
            row.count = count;
            row.iterations = options.count ? 1 : lab_iterations(count);

            cell_plan plan;
            plan.pattern = &pattern;
            plan.seed = options.seed;
            plan.stable = stable;

            // Single sorts at smaller counts, when there is nothing near
            // enough to project this count from.
            while (!over_budget && needs_pilot(samples, count)) {
                const std::uint32_t pilot =
                    samples.empty() ? unprojected_count : samples.back().count * projection_step;
                if (!samples.empty() &&
                    project_seconds_per_sort(samples, pilot) > options.max_cell_seconds) {
                    over_budget = true;
                    break;
                }
                cell_plan pilot_plan = plan;
                pilot_plan.count = pilot;
                const cell_result pilot_result = run_cell<T, Compare, Algorithm>(pilot_plan);
                if (pilot_result.status != cell_status::ok) break;
                samples.push_back({pilot, pilot_result.slowest_sort_seconds});
            }

            const double projected = project_seconds_per_sort(samples, count) * row.iterations;
            if (over_budget || projected > options.max_cell_seconds) {
                over_budget = true;
                row.result.status = cell_status::skipped;
                row.result.note = "projected " + seconds_text(projected) +
                                  " per batch over the budget of " +
                                  seconds_text(options.max_cell_seconds);
                run.emit(row);
                continue;
            }

            plan.count = count;
            plan.iterations = row.iterations;
            plan.repeat = options.count ? 1 : options.repeat;
            row.result = run_cell<T, Compare, Algorithm>(plan);
            if (row.result.status == cell_status::ok || row.result.status == cell_status::failed) {
                samples.push_back({count, row.result.slowest_sort_seconds});
            }
            run.emit(row);
        }
    }
}

// Rows that say why an algorithm does not run on a type, one per cell it
// would have had.
inline void emit_not_applicable(lab_run& run, const cell_row& base, const std::string& reason) {
    for (std::size_t p = 0; p < std::size(lab_patterns); ++p) {
        if (!run.options.patterns[p]) continue;
        for (const std::uint32_t count : run.options.sizes) {
            cell_row row = base;
            row.pattern = lab_patterns[p].name;
            row.count = count;
            row.iterations = run.options.count ? 1 : lab_iterations(count);
            row.result.status = cell_status::not_applicable;
            row.result.note = reason;
            run.emit(row);
        }
    }
}

template <class Config>
void run_element_type(lab_run& run) {
    using T = typename Config::element_type;
    using C = typename Config::compare_type;
    for_each_algorithm([&run](const algorithm_info& info, auto binding) {
        if (!run.algorithm_selected(info.id)) return;
        using Binding = decltype(binding);
        cell_row base;
        base.element_type = Config::name;
        base.element_size = sizeof(T);
        base.algorithm = info.label_utf8;
        base.algorithm_id = info.id;
        base.radix = info.needs_radix_key;
        if constexpr (binding_takes<Binding, T, C>) {
            if (run.options.count) {
                using counted_t = counted<T>;
                using counting_c = counting_compare<C>;
                run_algorithm<counted_t, counting_c,
                              typename Binding::template test<counted_t, counting_c>>(run, base,
                                                                                      info.stable);
            } else {
                run_algorithm<T, C, typename Binding::template test<T, C>>(run, base, info.stable);
            }
        } else {
            emit_not_applicable(run, base,
                                info.needs_radix_key
                                    ? std::string("no key image for ") + Config::name
                                    : std::string("cannot sort ") + Config::name);
        }
    });
}

} // namespace lab_detail

// The whole program after its options: writes every selected cell and
// returns the exit status, 0, or 1 when a cell failed its check.
inline int run_lab(const lab_options& options, const lab_names& names, std::FILE* out) {
    run_context context;
    context.program = lab_detail::program_name();
    context.variant = toolchain_variant;
    context.seed = options.seed;
    context.repeat = options.repeat;
    context.max_cell_seconds = options.max_cell_seconds;
    context.counting = options.count;
    context.sizes = options.sizes;
    cell_output output(out, options.format, context);

    lab_detail::lab_run run{options, names, output};
    std::size_t selected[3] = {0, 0, 0};
    for (const bool on : options.algorithms) selected[0] += on;
    for (const bool on : options.types) selected[1] += on;
    for (const bool on : options.patterns) selected[2] += on;
    run.cells_total = selected[0] * selected[1] * selected[2] * options.sizes.size();

    output.begin();
    std::size_t type_index = 0;
    std::apply(
        [&](auto... configs) {
            ((options.types[type_index++] ? lab_detail::run_element_type<decltype(configs)>(run)
                                          : void()),
             ...);
        },
        lab_element_configs());
    output.end();
    return run.any_failed ? 1 : 0;
}

#endif
