// The lab program of one toolchain variant: every algorithm, element type
// and input pattern, at the counts and in the format its options ask for.

#include <cstdio>
#include <string>
#include <tuple>
#include <type_traits>

#include "lab/help.hpp"
#include "lab/lab.hpp"
#include "lab/options.hpp"

// The cells of every element type, timed and counted, are instantiated in
// configs/lab_cells.cpp, once per mode (configs/lab.cmake); a type missing
// here would be instantiated in this file once more, and one missing there
// fails the link.
static_assert(std::is_same_v<lab_element_configs,
                             std::tuple<small_record_config, large_record_config, pointer_config,
                                        double_config, uint32_config, uint64_config,
                                        string_config>>,
              "the lab's element types and the files that hold their cells disagree");
#define KURABE_LAB_CELLS_ELSEWHERE(config)                                                     \
    extern template void lab_detail::run_element_type<config, false>(lab_detail::lab_run&);   \
    extern template void lab_detail::run_element_type<config, true>(lab_detail::lab_run&);
KURABE_LAB_CELLS_ELSEWHERE(small_record_config)
KURABE_LAB_CELLS_ELSEWHERE(large_record_config)
KURABE_LAB_CELLS_ELSEWHERE(pointer_config)
KURABE_LAB_CELLS_ELSEWHERE(double_config)
KURABE_LAB_CELLS_ELSEWHERE(uint32_config)
KURABE_LAB_CELLS_ELSEWHERE(uint64_config)
KURABE_LAB_CELLS_ELSEWHERE(string_config)
#undef KURABE_LAB_CELLS_ELSEWHERE

void lab_detail::lab_run::emit(const cell_row& row) {
    output.write(row);
    ++cells_done;
    if (row.result.status == cell_status::failed) any_failed = true;
    if (options.progress) {
        std::fprintf(stderr, "[%zu/%zu] %s %s %s %u: %s\n", cells_done, cells_total,
                     row.element_type.c_str(), row.algorithm_id.c_str(), row.pattern.c_str(),
                     row.count, status_name(row.result.status));
    }
}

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
