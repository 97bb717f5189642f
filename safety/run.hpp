#ifndef KURABE_SAFETY_RUN_HPP
#define KURABE_SAFETY_RUN_HPP

// One case of the comparator safety table: one algorithm sorts one input
// with one broken comparator, and the program says in one JSON line whether
// the sort returned or threw and whether every element is still there
// once. What it cannot say itself (a crash, a sanitizer's report, a hang)
// the runner that started it reads from its exit and its standard error.
//
//   PROGRAM --list
//   PROGRAM --checks
//   PROGRAM --algorithm ID --case CASE --count N [--seed S] [--throw-at K]
//           [--calls-fd FD]
//
// With --calls-fd the comparator counts its calls in the first eight bytes
// of the file FD, shared with the runner, which reads them after stopping
// a case that did not end: a sort in a loop has made far more than n²
// comparisons by then, a slow one fewer.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "contenders/threads.hpp"
#include "core/algorithms.hpp"
#include "safety/comparator.hpp"

// Whether Binding's algorithm object sorts doubles with the broken
// comparator: not a sort that reads a key image, nor a contender this build
// lacks.
template <class Binding, class = void>
constexpr bool safety_sorts = false;

template <class Binding>
constexpr bool safety_sorts<
    Binding,
    std::void_t<decltype(std::declval<const typename Binding::template algorithm<
                             double, broken_less>&>()(std::declval<double*>(), std::uint32_t{}))>> =
    true;

namespace safety_detail {

struct options {
    bool list = false;
    bool checks = false;
    std::string algorithm;
    std::string case_name;
    std::uint32_t count = 0;
    std::uint32_t seed = 1;
    std::uint64_t throw_at = 0;
    int calls_fd = -1;
};

inline bool read_number(const char* text, std::uint64_t limit, std::uint64_t& value) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    const unsigned long long read = std::strtoull(text, &end, 10);
    if (*end != '\0' || read > limit) return false;
    value = read;
    return true;
}

// Reads the command line; on a mistake, the reason.
inline std::string read_options(int argc, const char* const* argv, options& read) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--list" || option == "--checks") {
            (option == "--list" ? read.list : read.checks) = true;
            continue;
        }
        if (i + 1 == argc) return "option " + option + " needs a value";
        const char* value = argv[++i];
        std::uint64_t number = 0;
        if (option == "--algorithm") {
            read.algorithm = value;
        } else if (option == "--case") {
            read.case_name = value;
        } else if (option == "--count" || option == "--seed") {
            if (!read_number(value, UINT32_MAX, number)) return option + " takes a whole number";
            (option == "--count" ? read.count : read.seed) = static_cast<std::uint32_t>(number);
        } else if (option == "--calls-fd") {
            if (!read_number(value, INT32_MAX, number)) return "--calls-fd takes a file descriptor";
            read.calls_fd = static_cast<int>(number);
        } else if (option == "--throw-at") {
            if (!read_number(value, UINT64_MAX, number) || number == 0)
                return "--throw-at takes a call number from 1";
            read.throw_at = number;
        } else {
            return "unknown option " + option;
        }
    }
    if (read.list || read.checks) return "";
    if (read.algorithm.empty() || read.case_name.empty() || read.count == 0)
        return "--algorithm, --case and --count (at least 1) are needed";
    return "";
}

inline std::string json_text(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// What std::terminate does in a case: says why on the standard output, as
// a line of its own, before the abort; the runner tells it from a crash by
// that line. A parallel sort must call it when the comparator throws.
[[noreturn]] inline void say_terminated() {
    std::string why = "std::terminate without an exception";
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            why = std::string("an exception left a function that may not throw: ") + error.what();
        } catch (...) {
            why = "an exception of no standard type left a function that may not throw";
        }
    }
    std::printf("\n{\"terminated\": %s}\n", json_text(why).c_str());
    std::fflush(stdout);
    std::abort();
}

// Sorts the case's input with the algorithm object, catching whatever the
// sort lets out, and prints the result line.
template <class Algorithm>
void run_case(const options& chosen, safety_case which, bool parallel) {
    const std::vector<double> input = safety_input(which, chosen.count, chosen.seed);
    // On the heap and exactly as long as the input, so that a sanitizer
    // sees the first element past either end.
    std::unique_ptr<double[]> run(new double[chosen.count]);
    for (std::uint32_t i = 0; i < chosen.count; ++i) run[i] = input[i];
    contender_threads = parallel ? usable_cores() : 1;
    std::set_terminate(say_terminated);
    // Shared with another process, the counter must need no lock.
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
    if (chosen.calls_fd >= 0) {
        void* shared = mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                            MAP_SHARED, chosen.calls_fd, 0);
        if (shared != MAP_FAILED) {
            count_comparator_calls_in(new (shared) std::atomic<std::uint64_t>(0));
        }
    }
    arm_comparator(which, chosen.seed, chosen.throw_at);
    bool returned = false;
    std::string exception;
    try {
        Algorithm()(run.get(), chosen.count);
        returned = true;
    } catch (const std::exception& error) {
        exception = error.what();
    } catch (...) {
        exception = "an exception of no standard type";
    }
    const element_census census = take_census(input, run.get(), chosen.count);
    std::printf(
        "{\"algorithm\": %s, \"case\": %s, \"count\": %u, \"seed\": %u, "
        "\"throw_at\": %llu, \"returned\": %s, \"exception\": %s, \"thrown\": %s, "
        "\"comparisons\": %llu, \"missing\": %llu, \"extra\": %llu}\n",
        json_text(chosen.algorithm).c_str(), json_text(chosen.case_name).c_str(), chosen.count,
        chosen.seed, static_cast<unsigned long long>(chosen.throw_at), returned ? "true" : "false",
        json_text(exception).c_str(), comparator_threw() ? "true" : "false",
        static_cast<unsigned long long>(comparator_calls()),
        static_cast<unsigned long long>(census.missing),
        static_cast<unsigned long long>(census.extra));
    std::fflush(stdout);
}

} // namespace safety_detail

// The standard library checks this build turns on (the macros, as the
// build passes them) and whether they include a check of the comparator's
// order, as the build knows them.
#ifdef KURABE_LIBRARY_CHECKS
constexpr const char* safety_library_checks = KURABE_LIBRARY_CHECKS;
constexpr bool safety_order_check = KURABE_ORDER_CHECK;
#else
constexpr const char* safety_library_checks = "";
constexpr bool safety_order_check = false;
#endif

// The program: for_each_algorithm is called with a visitor of (info,
// binding), as the algorithm tables are, and every comparison sort it
// visits is one the program runs.
template <class ForEachAlgorithm>
int safety_main(int argc, const char* const* argv, const char* program,
                ForEachAlgorithm for_each_algorithm) {
    using namespace safety_detail;
    options chosen;
    const std::string problem = read_options(argc, argv, chosen);
    if (!problem.empty()) {
        std::fprintf(stderr,
                     "%s: %s\nusage: %s --list | --checks\n       %s --algorithm ID --case CASE "
                     "--count N [--seed S] [--throw-at K] [--calls-fd FD]\n",
                     program, problem.c_str(), program, program);
        return 2;
    }
    if (chosen.checks) {
        std::printf("{\"library_checks\": %s, \"order_check\": %s}\n",
                    json_text(safety_library_checks).c_str(),
                    safety_order_check ? "true" : "false");
        return 0;
    }
    if (chosen.list) {
        for_each_algorithm([](const algorithm_info& info, auto binding) {
            if constexpr (safety_sorts<decltype(binding)>) {
                if (info.needs_radix_key) return;
                const bool quadratic =
                    info.rows == slot_rows::quadratic || info.rows == slot_rows::small_batch;
                std::printf("{\"id\": %s, \"label\": %s, \"quadratic\": %s}\n",
                            json_text(info.id).c_str(), json_text(info.label_utf8).c_str(),
                            quadratic ? "true" : "false");
            }
        });
        return 0;
    }
    const safety_case* which = nullptr;
    for (const safety_case_name& known : safety_cases) {
        if (chosen.case_name == known.name) which = &known.which;
    }
    if (which == nullptr) {
        std::fprintf(stderr,
                     "%s: no case %s (random, less-equal, nan, throw, always-true, "
                     "rock-paper-scissors)\n",
                     program, chosen.case_name.c_str());
        return 2;
    }
    if ((*which == safety_case::throws) != (chosen.throw_at != 0)) {
        std::fprintf(stderr, "%s: --throw-at goes with the case throw, and only with it\n",
                     program);
        return 2;
    }
    bool found = false;
    for_each_algorithm([&](const algorithm_info& info, auto binding) {
        using Binding = decltype(binding);
        if constexpr (safety_sorts<Binding>) {
            if (info.needs_radix_key || chosen.algorithm != info.id) return;
            found = true;
            run_case<typename Binding::template algorithm<double, broken_less>>(chosen, *which,
                                                                                info.parallel);
        }
    });
    if (!found) {
        std::fprintf(stderr, "%s: no comparison sort %s (--list names them)\n", program,
                     chosen.algorithm.c_str());
        return 2;
    }
    return 0;
}

#endif
