#ifndef KURABE_LAB_COMMAND_LINE_HPP
#define KURABE_LAB_COMMAND_LINE_HPP

// The lab program's name and the names its options select from, taken from
// the tables, and its command line read as the program reads it. Apart from
// the runs, so that a command line can be checked by a program that builds
// in moments (programs/lab_options_main.cpp).

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "core/algorithms.hpp"
#include "core/element_types.hpp"
#include "core/variant.hpp"
#include "lab/options.hpp"
#include "lab/patterns.hpp"

inline std::string lab_program_name() {
    return std::string("kurabe-lab-") +
           static_cast<char>(std::tolower(static_cast<unsigned char>(toolchain_variant)));
}

// The names of the algorithms given, in the order given: those of the
// groups a lab program runs.
inline lab_names lab_table_names(const std::vector<algorithm_info>& algorithms) {
    lab_names names;
    for (const algorithm_info& info : algorithms) {
        names.algorithms.push_back(info.id);
        names.references.push_back(info.reference);
        names.parallel.push_back(info.parallel);
    }
    for_each_element_type([&names](auto type) { names.types.push_back(decltype(type)::name); });
    for (const pattern_info& pattern : lab_patterns) {
        names.patterns.push_back(pattern.name);
        names.default_patterns.push_back(pattern.run == pattern_run::by_default);
    }
    return names;
}

// Reads the command line into options; on a mistake, says so in one line on
// standard error, the program's name first, and returns false.
inline bool read_lab_command_line(int argc, const char* const* argv, const lab_names& names,
                                  lab_options& options) {
    const parsed_options parsed = parse_lab_options(argc, argv, names);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", lab_program_name().c_str(), parsed.error.c_str());
        return false;
    }
    options = parsed.options;
    return true;
}

#endif
