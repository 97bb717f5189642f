#ifndef KURABE_BENCH_DRIVER_HPP
#define KURABE_BENCH_DRIVER_HPP

// The program: reads the switches, walks the size schedule, runs every
// algorithm a row admits through the harness and prints the report.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/harness.hpp"
#include "core/algorithms.hpp"
#include "core/own_stack.hpp"
#include "core/schedule.hpp"
#include "core/text.hpp"
#include "core/variant.hpp"

using slot_measure = double (*)(std::uint32_t count, std::uint32_t iterations, int flags,
                                const char* label);

// One algorithm as a row of the report runs it.
struct algorithm_slot {
    std::size_t slot;
    const char* label;
    slot_rows rows;
    slot_measure measure;
};

template <class T, class Algorithm>
double measure_slot(std::uint32_t count, std::uint32_t iterations, int flags, const char* label) {
    return run_sort_test<T>(Algorithm(), count, iterations, flags, label);
}

// The algorithm table bound to one element type, in the order a
// row runs them.
template <class Element>
std::vector<algorithm_slot> benchmark_slots() {
    using T = typename Element::element_type;
    using C = typename Element::compare_type;
    std::vector<algorithm_slot> slots;
    for_each_algorithm([&slots](const algorithm_info& info, auto binding) {
        using Algorithm = typename decltype(binding)::template algorithm<T, C>;
        slots.push_back({info.slot, info.label, info.rows, measure_slot<T, Algorithm>});
    });
    return slots;
}

struct driver_settings {
    std::uint32_t row_count;
    std::uint32_t quadratic_limit;
    int verbose;
    std::uint32_t multiplier;
    bool fast;
};

template <class Element>
driver_settings default_settings() {
    return {Element::default_row_count, Element::default_quadratic_limit, 0, 1, false};
}

// The multiplier as written after "-m": a C long with automatic base,
// clamped to the 32-bit signed range and kept as unsigned; 0 means 1.
inline std::uint32_t parse_multiplier(const char* digits) {
    long value = std::strtol(digits, nullptr, 0);
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    const auto multiplier = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    return multiplier == 0 ? 1 : multiplier;
}

// Applies the switches in argument order; anything unknown is ignored. The
// row count stays within the schedule and neither setting goes below 0.
inline void apply_switches(driver_settings& settings, int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-low") == 0) {
            if (settings.row_count > 0) --settings.row_count;
            if (settings.quadratic_limit > 0) --settings.quadratic_limit;
        } else if (std::strcmp(arg, "-high") == 0) {
            if (settings.row_count < schedule_rows) ++settings.row_count;
        } else if (std::strcmp(arg, "-v") == 0) {
            settings.verbose = verbose_flag;
        } else if (std::strncmp(arg, "-m", 2) == 0) {
            settings.multiplier = parse_multiplier(arg + 2);
        } else if (std::strcmp(arg, "-fast") == 0) {
            settings.fast = true;
        }
    }
}

// Whether every row that will run keeps iterations × multiplier within the
// 32-bit signed range the iteration counts are printed and passed in.
inline bool multiplier_fits(const driver_settings& settings) {
    for (std::uint32_t r = 0; r < settings.row_count; ++r) {
        const std::uint64_t iterations =
            static_cast<std::uint64_t>(size_schedule[r].iterations) * settings.multiplier;
        if (iterations > INT32_MAX) return false;
    }
    return true;
}

// Iterations above which vector insert, quadratic in element moves, is skipped.
constexpr std::uint32_t small_batch_iterations = 100000;

inline bool slot_runs_on_row(slot_rows rows, std::uint32_t row, std::uint32_t iterations,
                             const driver_settings& settings) {
    switch (rows) {
    case slot_rows::quadratic:
        return row < settings.quadratic_limit && !settings.fast;
    case slot_rows::every:
        return true;
    case slot_rows::one_more:
        return row < settings.quadratic_limit + 1 && !settings.fast;
    case slot_rows::small_batch:
        return row < settings.quadratic_limit && iterations <= small_batch_iterations &&
               !settings.fast;
    }
    return false;
}

// Writes the result table: a count line, an iterations line and one line per
// labelled slot with microseconds per sort, "---" where nothing was measured.
inline void print_report(std::FILE* out, const char* type_name, int element_size,
                         const SizeRow* rows, std::uint32_t row_count, std::uint32_t multiplier,
                         const char* const* labels) {
    std::fprintf(out, text::report_title_format.c_str(), type_name, element_size);
    std::fputs("\n", out);

    std::fprintf(out, ",%18s ,", text::count_heading.c_str());
    for (std::uint32_t r = 0; r < row_count; ++r) {
        std::fprintf(out, text::count_cell_format.c_str(), static_cast<int>(rows[r].count));
    }
    std::fputs("\n", out);

    std::fprintf(out, ",%18s ,", text::iterations_heading.c_str());
    for (std::uint32_t r = 0; r < row_count; ++r) {
        std::fprintf(out, text::iterations_cell_format.c_str(),
                     static_cast<int>(static_cast<std::uint32_t>(rows[r].iterations) * multiplier));
    }
    std::fputs("\n", out);

    for (std::size_t slot = 0; slot < slot_count; ++slot) {
        if (labels[slot] == nullptr) continue;
        std::fprintf(out, ",%-18s ,", labels[slot]);
        for (std::uint32_t r = 0; r < row_count; ++r) {
            const double microseconds = rows[r].results[slot] * 1000000;
            if (microseconds > 0) {
                std::fprintf(out, "%12.3f,", microseconds);
            } else {
                std::fprintf(out, "%12s,", "---");
            }
        }
        std::fputs("\n", out);
    }
    std::fputs("\n", out);
}

// Runs the whole benchmark with the given algorithms and prints the report.
// Returns the exit status: 0 after the report, 2 when the multiplier makes
// an iteration count overflow.
template <class Element>
int run_benchmark(const driver_settings& settings, const std::vector<algorithm_slot>& slots) {
    if (!multiplier_fits(settings)) {
        std::fputs("multiplier out of range.\n", stderr);
        return 2;
    }
    const int element_size = static_cast<int>(sizeof(typename Element::element_type));
    std::fprintf(stderr, text::header_format.c_str(), Element::type_name, element_size);

    SizeRow rows[schedule_rows];
    std::memcpy(rows, size_schedule, sizeof rows);
    const char* labels[slot_count] = {};

    for (std::uint32_t r = 0; r < settings.row_count; ++r) {
        const auto count = static_cast<std::uint32_t>(rows[r].count);
        const std::uint32_t iterations =
            static_cast<std::uint32_t>(rows[r].iterations) * settings.multiplier;
        if (settings.verbose != 0) {
            std::fprintf(stderr, text::row_progress_format.c_str(), static_cast<int>(count),
                         static_cast<int>(iterations));
        }
        for (const algorithm_slot& entry : slots) {
            if (!slot_runs_on_row(entry.rows, r, iterations, settings)) continue;
            labels[entry.slot] = entry.label;
            rows[r].results[entry.slot] =
                entry.measure(count, iterations, settings.verbose, entry.label);
        }
    }

    print_report(stdout, Element::type_name, element_size, rows, settings.row_count,
                 settings.multiplier, labels);
    return 0;
}

// Runs body(arg) on a thread of its own with the benchmark's stack and guard
// while the calling thread only waits. Returns false when no such thread
// can be started.
inline bool run_on_benchmark_stack(void* (*body)(void*), void* arg) {
    auto call = [body, arg] { body(arg); };
    const int error = run_on_own_stack(benchmark_stack_bytes, call);
    if (error != 0) {
        std::fprintf(stderr, "cannot start the benchmark thread: %s\n", std::strerror(error));
        return false;
    }
    return true;
}

namespace driver_detail {

template <class Element>
struct benchmark_call {
    int argc;
    char** argv;
    int status;
};

template <class Element>
void* benchmark_thread(void* arg) {
    auto* call = static_cast<benchmark_call<Element>*>(arg);
    driver_settings settings = default_settings<Element>();
    apply_switches(settings, call->argc, call->argv);
    call->status = run_benchmark<Element>(settings, benchmark_slots<Element>());
    return nullptr;
}

} // namespace driver_detail

// The entry point of a program: runs the benchmark on the variant's stack.
template <class Element>
int benchmark_main(int argc, char** argv) {
    driver_detail::benchmark_call<Element> call{argc, argv, 0};
    if (!run_on_benchmark_stack(driver_detail::benchmark_thread<Element>, &call)) return 1;
    return call.status;
}

#endif
