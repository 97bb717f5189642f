// kurabe-manifest: writes what one toolchain variant's build makes, as JSON,
// for the suite runners and the end-to-end tests: the variant, its compiler
// and standard library as this build sees them, the algorithm table, the
// report programs with their element configurations and the lab program. It
// is compiled with the same compiler and flags as the programs.
//
//   kurabe-manifest --output FILE --build-dir DIR --compiler PATH
//                   [--lab-program NAME] NAME=ELEMENT...

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "bench/algorithms.hpp"
#include "bench/element_types.hpp"
#include "bench/variant.hpp"

namespace {

using json = nlohmann::ordered_json;

// Gives the manifest's spelling of each row class. The switch covers every enumerator, and the
// return after it handles a value outside the enumeration.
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
    // For "ab  " the last non-blank is at index 1, so erasing starts at 2. An empty or all-blank
    // label gives npos, and npos + 1 wraps to 0, which erases everything.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

json algorithms() {
    json all = json::array();
    // The second argument carries the algorithm's type binding. It is ignored because the manifest
    // needs only the descriptive fields, so no sort is instantiated here.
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

// Everything but the program name is read from Config at compile time, so element_size is the size
// under this build's compiler and flags.
template <class Config>
json element(const std::string& program) {
    return {{"name", program},
            {"element", Config::name},
            {"type_name", Config::type_name},
            {"element_size", sizeof(typename Config::element_type)},
            {"default_rows", Config::default_row_count},
            {"quadratic_limit", Config::default_quadratic_limit}};
}

// The program entry for NAME=ELEMENT, or null for an unknown element name.
json program(const std::string& name, const std::string& element_name) {
    // A default-constructed json is null and stays so when no name matches, which is what main
    // tests for. The visit does not stop at a match.
    json found;
    for_each_element_config([&](auto config) {
        using Config = decltype(config);
        if (element_name == Config::name) found = element<Config>(name);
    });
    return found;
}

// Clang is tested first because it also defines __GNUC__ and would otherwise be reported as GCC.
// Only the path comes from the command line; the rest comes from predefined macros.
json compiler(const std::string& path) {
#if defined(__clang__)
    const std::string id = "Clang";
    const int major = __clang_major__;
    const std::string version = std::to_string(__clang_major__) + "." +
                                std::to_string(__clang_minor__) + "." +
                                std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
    const std::string id = "GCC";
    const int major = __GNUC__;
    const std::string version = std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) +
                                "." + std::to_string(__GNUC_PATCHLEVEL__);
#else
    const std::string id = "unknown";
    const int major = 0;
    const std::string version = "unknown";
#endif
    return {{"id", id}, {"major", major}, {"version", version}, {"path", path}};
}

// These macros come from the standard library's own headers rather than from the compiler, so
// Clang building against libstdc++ is reported correctly.
json library() {
#if defined(_LIBCPP_VERSION)
    return {{"name", "libc++"}, {"version", std::to_string(_LIBCPP_VERSION)}};
#elif defined(__GLIBCXX__)
    return {{"name", "libstdc++"},
            {"version", std::to_string(_GLIBCXX_RELEASE) + " (" + std::to_string(__GLIBCXX__) + ")"}};
#else
    return {{"name", "unknown"}, {"version", "unknown"}};
#endif
}

// Returns the exit status 2, so main can report and leave in one statement. Status 1 is kept for a
// failed write.
int usage(const char* problem) {
    std::fprintf(stderr,
                 "kurabe-manifest: %s\n"
                 "usage: kurabe-manifest --output FILE --build-dir DIR --compiler PATH "
                 "[--lab-program NAME] NAME=ELEMENT...\n",
                 problem);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string output;
    std::string build_dir;
    std::string compiler_path;
    std::string lab_program;
    json programs = json::array();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Picks the string the option fills; null means the argument is a program entry. A
        // repeated option overwrites its earlier value, while program entries accumulate in
        // argument order.
        std::string* option = arg == "--output"        ? &output
                              : arg == "--build-dir"   ? &build_dir
                              : arg == "--compiler"    ? &compiler_path
                              : arg == "--lab-program" ? &lab_program
                                                       : nullptr;
        if (option != nullptr) {
            // Checked before advancing, since argv[argc] is a null pointer and cannot be assigned
            // to a string.
            if (i + 1 == argc) return usage((arg + " needs a value").c_str());
            *option = argv[++i];
            continue;
        }
        // Splits at the first equals sign: "a=b=c" names program "a" with element "b=c". A
        // mistyped option without one is rejected here too.
        const auto equals = arg.find('=');
        if (equals == std::string::npos) return usage(("not NAME=ELEMENT: " + arg).c_str());
        json entry = program(arg.substr(0, equals), arg.substr(equals + 1));
        if (entry.is_null()) return usage(("unknown element configuration in " + arg).c_str());
        programs.push_back(std::move(entry));
    }
    if (output.empty()) return usage("--output is missing");

    const json compiler_info = compiler(compiler_path);
    const json library_info = library();
    // With the fallback branches of compiler() and library() this reads "unknown 0 / unknown".
    const std::string toolchain = compiler_info["id"].get<std::string>() + " " +
                                  std::to_string(compiler_info["major"].get<int>()) + " / " +
                                  library_info["name"].get<std::string>();
    // Parentheses select the count-and-character constructor; braces would make a two-character
    // string.
    const std::string variant(1, toolchain_variant);
    std::string preset = variant;
    // For 'C' this is 67 - 65 + 97 = 99, 'c'. It relies on the variant being one capital letter,
    // which bench/variant.hpp asserts.
    for (char& c : preset) c = static_cast<char>(c - 'A' + 'a');

    // The ordered json type keeps the keys in the order written here. lab_program is null, not an
    // empty string, when no name was given.
    const json manifest = {{"variant", variant},
                           {"preset", preset},
                           {"build_dir", build_dir},
                           {"compiler", compiler_info},
                           {"library", library_info},
                           {"toolchain", toolchain},
                           {"algorithms", algorithms()},
                           {"programs", programs},
                           {"lab_program", lab_program.empty() ? json() : json(lab_program)}};
    std::ofstream out(output);
    out << manifest.dump(2) << '\n';
    // Closing flushes the buffered text, so the single test below catches a failed open, write or
    // flush.
    out.close();
    if (!out) {
        std::fprintf(stderr, "kurabe-manifest: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
