// kurabe-manifest: writes what one toolchain variant's build makes, as JSON,
// for the suite runners and the end-to-end tests: the variant, its compiler
// and standard library as this build sees them, the algorithm table, the
// report programs with their element types, the lab program, the two
// safety programs and what the variant's preset sets. It is compiled with
// the same compiler and flags as the programs.
//
//   kurabe-manifest --output FILE --build-dir DIR --compiler PATH
//                   [--lab-program NAME] [--safety-program NAME] NAME=ELEMENT...

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "bench/element_types.hpp"
#include "core/algorithms.hpp"
#include "core/toolchain.hpp"
#include "core/variant.hpp"
#include "lab/status.hpp"

namespace {

using json = nlohmann::ordered_json;

const char* rows_name(slot_rows rows) {
    switch (rows) {
    case slot_rows::quadratic:
        return "quadratic";
    case slot_rows::every:
        return "every";
    case slot_rows::one_more:
        return "one_more";
    case slot_rows::small_batch:
        return "small_batch";
    }
    return "unknown";
}

// The label as the runner and its CSV show it: UTF-8, padding removed.
std::string trimmed(const char* label) {
    std::string text = label;
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

json algorithms() {
    json all = json::array();
    for_each_algorithm([&all](const algorithm_info& info, auto) {
        all.push_back({{"slot", info.slot},
                       {"id", info.id},
                       {"label", trimmed(info.label_utf8)},
                       {"rows", rows_name(info.rows)},
                       {"stable", info.stable},
                       {"implementation", info.implementation}});
    });
    return all;
}

template <class Element>
json element(const std::string& program) {
    return {{"name", program},
            {"element", Element::name},
            {"type_name", Element::type_name},
            {"element_size", sizeof(typename Element::element_type)},
            {"default_rows", Element::default_row_count},
            {"quadratic_limit", Element::default_quadratic_limit}};
}

// The program entry for NAME=ELEMENT, or null for a name of no type with a
// report.
json program(const std::string& name, const std::string& element_name) {
    json found;
    for_each_report_element_type([&](auto type) {
        using Element = decltype(type);
        if (element_name == Element::name) found = element<Element>(name);
    });
    return found;
}

json compiler(const std::string& path) {
    const compiler_facts facts = probe_compiler();
    return {{"id", facts.id}, {"major", facts.major}, {"version", facts.version}, {"path", path}};
}

json library() {
    const library_facts facts = probe_library();
    return {{"name", facts.name}, {"version", facts.version}};
}

// PACKAGE=VERSION items, separated by semicolons as CMake lists are, as an
// object of versions by package.
// Every status a lab row may have, in the order the lab declares them.
json lab_statuses() {
    json names = json::array();
    for (const cell_status status : all_cell_statuses) names.push_back(status_name(status));
    return names;
}

json packages(const std::string& list) {
    json versions = json::object();
    std::string::size_type start = 0;
    while (start < list.size()) {
        auto end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(start, end - start);
        const auto equals = item.find('=');
        if (equals != std::string::npos) versions[item.substr(0, equals)] = item.substr(equals + 1);
        start = end + 1;
    }
    return versions;
}

int usage(const char* problem) {
    std::fprintf(
        stderr,
        "kurabe-manifest: %s\n"
        "usage: kurabe-manifest --output FILE --build-dir DIR --compiler PATH "
        "[--lab-program NAME] [--safety-program NAME] [--contender-packages PACKAGE=VERSION;...] "
        "NAME=ELEMENT...\n",
        problem);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string output;
    std::string build_dir;
    std::string compiler_path;
    std::string lab_program;
    std::string safety_program;
    std::string contender_packages;
    json programs = json::array();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string* option = arg == "--output"               ? &output
                              : arg == "--build-dir"          ? &build_dir
                              : arg == "--compiler"           ? &compiler_path
                              : arg == "--lab-program"        ? &lab_program
                              : arg == "--safety-program"     ? &safety_program
                              : arg == "--contender-packages" ? &contender_packages
                                                              : nullptr;
        if (option != nullptr) {
            if (i + 1 == argc) return usage((arg + " needs a value").c_str());
            *option = argv[++i];
            continue;
        }
        const auto equals = arg.find('=');
        if (equals == std::string::npos) return usage(("not NAME=ELEMENT: " + arg).c_str());
        json entry = program(arg.substr(0, equals), arg.substr(equals + 1));
        if (entry.is_null()) return usage(("no element type with a report in " + arg).c_str());
        programs.push_back(std::move(entry));
    }
    if (output.empty()) return usage("--output is missing");

    const json compiler_info = compiler(compiler_path);
    const json library_info = library();
    const std::string toolchain = compiler_info["id"].get<std::string>() + " " +
                                  std::to_string(compiler_info["major"].get<int>()) + " / " +
                                  library_info["name"].get<std::string>();
    const std::string variant(1, toolchain_variant);
    std::string preset = variant;
    for (char& c : preset) c = static_cast<char>(c - 'A' + 'a');

    const json manifest = {{"variant", variant},
                           {"preset", preset},
                           {"build_dir", build_dir},
                           {"compiler", compiler_info},
                           {"library", library_info},
                           {"toolchain", toolchain},
                           {"algorithms", algorithms()},
                           {"programs", programs},
                           {"lab_program", lab_program.empty() ? json() : json(lab_program)},
                           {"lab_statuses", lab_statuses()},
                           {"safety_programs",
                            safety_program.empty()
                                ? json()
                                : json({{"release", safety_program},
                                        {"sanitized", safety_program + "-sanitized"}})},
                           {"contender_packages", packages(contender_packages)},
                           {"stable_sort", std::string(stable_sort_routine)},
                           {"stack_bytes", benchmark_stack_bytes},
                           {"stdlib", std::string(standard_library)},
                           {"sanitize", unit_tests_sanitized},
                           {"runner_tests", runs_runner_tests}};
    std::ofstream out(output);
    out << manifest.dump(2) << '\n';
    out.close();
    if (!out) {
        std::fprintf(stderr, "kurabe-manifest: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
