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
#include "bench/variant.hpp"
#include "lab/options.hpp"
#include "lab/output.hpp"
#include "lab/patterns.hpp"
#include "lab/run.hpp"

namespace lab_detail {

inline std::string program_name() {
    return std::string("kurabe-lab-") +
           static_cast<char>(std::tolower(static_cast<unsigned char>(toolchain_variant)));
}

inline lab_names table_names() {
    lab_names names;
    for_each_algorithm(
        [&names](const algorithm_info& info, auto) { names.algorithms.push_back(info.id); });
    std::apply([&names](auto... configs) { (names.types.push_back(decltype(configs)::name), ...); },
               lab_element_configs());
    for (const pattern_info& pattern : lab_patterns) names.patterns.push_back(pattern.name);
    return names;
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
            ((options.types[type_index++]
                  ? (options.count ? lab_detail::run_element_type<decltype(configs), true>(run)
                                   : lab_detail::run_element_type<decltype(configs), false>(run))
                  : void()),
             ...);
        },
        lab_element_configs());
    output.end();
    return run.any_failed ? 1 : 0;
}

#endif
