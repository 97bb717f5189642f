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
#include "core/random.hpp"
#include "lab/adversary.hpp"
#include "lab/cell.hpp"
#include "lab/counted.hpp"
#include "lab/data.hpp"
#include "lab/isolated_cell.hpp"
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

// The thread counts an algorithm's cells run at: for a parallel one those
// asked for, or every core the process may use; one for any other.
inline std::vector<std::uint32_t> lab_thread_counts(const lab_options& options, bool parallel) {
    if (!parallel) return {1};
    if (!options.threads.empty()) return options.threads;
    return {usable_cores()};
}

// The state of one run of the program.
struct lab_run {
    lab_run(const lab_options& options, const lab_names& names, row_sink& sink)
        : options(options), names(names), sink(sink) {}

    const lab_options& options;
    const lab_names& names;
    row_sink& sink;
    bool any_failed = false;        // a cell failed its check, crashed or timed out
    bool any_out_of_memory = false; // a cell had not the memory it needed
    cell_processes processes;       // where the cells run

    bool algorithm_selected(const char* id) const {
        for (std::size_t i = 0; i < names.algorithms.size(); ++i) {
            if (names.algorithms[i] == id) return options.algorithms[i];
        }
        return false;
    }

    void emit(const cell_row& row) {
        sink.write(row);
        const cell_status status = row.result.status;
        if (status == cell_status::failed || status == cell_status::crashed ||
            status == cell_status::timed_out) {
            any_failed = true;
        }
        if (row.result.status == cell_status::no_memory) any_out_of_memory = true;
    }

    // The program's exit status: 1 when a cell failed, crashed, timed out or
    // ran out of memory.
    int exit_status() const { return any_failed || any_out_of_memory ? 1 : 0; }
};

namespace lab_detail {

// Sample slots per algorithm and thread count: one per generated pattern
// and one per data set.
inline std::size_t pattern_slots() {
    return std::size(lab_patterns) + lab_data_sets.size();
}

inline bool ended_early(const cell_result& result) {
    return result.status == cell_status::crashed || result.status == cell_status::timed_out;
}

// Closes the gap to count with single sorts at smaller counts where the
// samples have none near enough, and returns the projected seconds of the
// cell's batch (0 with nothing to project from). Stops piloting as soon as a
// pilot itself is projected over the budget: the cell is then over it too.
// A pilot that crashes or times out goes to pilot_end; the cell would only
// do so again, at more cost. run_plan(plan) runs a cell as planned.
template <class RunPlan>
double project_batch(RunPlan&& run_plan, std::vector<size_sample>& samples, const cell_plan& plan,
                     std::uint32_t iterations, double budget, cell_result& pilot_end) {
    while (needs_pilot(samples, plan.count)) {
        const std::uint32_t pilot =
            samples.empty() ? unprojected_count : samples.back().count * projection_step;
        if (!samples.empty() && project_seconds_per_sort(samples, pilot) > budget) break;
        cell_plan pilot_plan = plan;
        pilot_plan.count = pilot;
        pilot_plan.iterations = 1;
        pilot_plan.repeat = 1;
        const cell_result pilot_result = run_plan(pilot_plan);
        if (ended_early(pilot_result)) {
            pilot_end = pilot_result;
            pilot_end.note += " in a pilot of " + std::to_string(pilot) + " elements";
            break;
        }
        if (pilot_result.status != cell_status::ok) break;
        samples.push_back({pilot, pilot_result.slowest_sort_seconds});
    }
    return project_seconds_per_sort(samples, plan.count) * iterations;
}

// Why an algorithm has no `adversary` cells: the adversary can only answer
// the calls of a comparator.
constexpr const char* no_adversary_note = "the adversary needs a sort that calls its comparator";

// The adversary's values against Binding's algorithm at count. A parallel
// contender sorts them on one thread, so that the adversary answers one
// comparison at a time, in an order that repeats. It then sorts two items
// on the cell's threads, too few to share out: a library that keeps its
// threads for a thread count makes them again here, not in the timed batch.
template <class Binding>
std::vector<std::uint32_t> adversary_against(std::uint32_t count) {
    using algorithm = typename Binding::template algorithm<adversary_item, adversary_compare>;
    std::vector<std::uint32_t> values;
    {
        struct one_thread {
            unsigned kept = contender_threads;
            one_thread() { contender_threads = 1; }
            ~one_thread() { contender_threads = kept; }
            one_thread(const one_thread&) = delete;
            one_thread& operator=(const one_thread&) = delete;
        } scope;
        values = adversary_values(count, algorithm());
    }
    if (contender_threads != 1) adversary_values(2, algorithm());
    return values;
}

// One cell to run: an algorithm on an element type and pattern at a count,
// with where its projection keeps what the cells of the same algorithm, type
// and pattern took. Planned for every cell first, so that a round can run
// them in another order than the planned one.
struct cell_job {
    cell_row row;                      // the cell's row, its result still to come
    bool stable = false;               // whether its check asks for equal keys in input order
    unsigned threads = 1;              // what contender_threads is while it runs
    cell_runner run_one = nullptr;     // null: the algorithm does not apply, see reason
    bool shares_child = false;         // may run in a child kept for other cells
    adversary_run adversary = nullptr; // null: no cells of the patterns made against it
    std::string reason;
    const char* adversary_note = nullptr; // when the adversary's path is not the timed one
    std::size_t pattern = 0;              // in lab_patterns, for a generated pattern
    const lab_data* data = nullptr;       // set for a data set
    std::size_t samples = 0;              // its slot of the run's samples
};

// Keeps a sample in count order, one per count: a cell run after the pilots
// at its own count replaces theirs.
inline void keep_sample(std::vector<size_sample>& samples, const size_sample& sample) {
    auto at = samples.begin();
    while (at != samples.end() && at->count < sample.count) ++at;
    if (at != samples.end() && at->count == sample.count) {
        *at = sample;
    } else {
        samples.insert(at, sample);
    }
}

// Runs one planned cell and writes its row. Its projection sees the samples
// below its count: in the planned order, count by count, that is all of
// them; in another order, pilots fill the gaps below as they would.
inline void run_job(lab_run& run, const cell_job& job, std::vector<size_sample>& kept) {
    const lab_options& options = run.options;
    cell_row row = job.row;
    if (job.run_one == nullptr) {
        row.result.status = cell_status::not_applicable;
        row.result.note = job.reason;
        run.emit(row);
        return;
    }
    const bool against_algorithm =
        job.data == nullptr && lab_patterns[job.pattern].complete != nullptr;
    if (against_algorithm && job.adversary == nullptr) {
        row.result.status = cell_status::not_applicable;
        row.result.note = no_adversary_note;
        run.emit(row);
        return;
    }
    cell_plan plan;
    plan.pattern = job.data == nullptr ? &lab_patterns[job.pattern] : nullptr;
    plan.data = job.data;
    plan.adversary = job.adversary;
    plan.count = row.count;
    plan.iterations = row.iterations;
    plan.repeat = options.count ? 1 : options.repeat;
    plan.seed = options.seed;
    plan.stable = job.stable;
    plan.cold = options.cold && !options.count;

    std::vector<size_sample> samples;
    for (const size_sample& sample : kept) {
        if (sample.count < row.count) samples.push_back(sample);
    }
    const std::size_t known = samples.size();
    const double limit = cell_limit_seconds(options);
    const auto run_plan = [&](const cell_plan& planned) {
        return run.processes.run({job.run_one, planned, job.threads}, job.shares_child,
                                 row.element_type, limit);
    };
    cell_result pilot_end;
    const double projected =
        project_batch(run_plan, samples, plan, row.iterations, options.max_cell_seconds, pilot_end);
    for (std::size_t i = known; i < samples.size(); ++i) keep_sample(kept, samples[i]);
    if (ended_early(pilot_end)) {
        row.result = pilot_end;
    } else if (projected > options.max_cell_seconds) {
        row.result.status = cell_status::skipped;
        row.result.note = "projected " + seconds_text(projected) +
                          " per batch over the budget of " + seconds_text(options.max_cell_seconds);
    } else {
        row.result = run_plan(plan);
        if (row.result.status == cell_status::ok || row.result.status == cell_status::failed) {
            keep_sample(kept, {row.count, row.result.slowest_sort_seconds});
        }
    }
    if (against_algorithm && job.adversary_note != nullptr) {
        const std::string& note = row.result.note;
        row.result.note = job.adversary_note + (note.empty() ? "" : "; " + note);
    }
    if (against_algorithm && row.threads > 1) {
        const std::string& note = row.result.note;
        row.result.note =
            "the adversary's input made on one thread" + (note.empty() ? "" : "; " + note);
    }
    run.emit(row);
}

// Plans the selected cells of one group's algorithms on one element type at
// one count, algorithm by algorithm and pattern by pattern: on the element
// type itself, or with Counting on its counted wrapper. Table::visit(visitor)
// walks the group's algorithms as for_each_algorithm does. The group's
// samples start at first_slot, as many as group_sample_slots says: a slot
// per algorithm, thread count and pattern, since a parallel sort's time at
// one thread count says little about another's. Each group instantiates
// each mode in a file of its own, since these instantiations are nearly all
// of the lab's build.
template <class Table, class Element, bool Counting>
void plan_group_cells(const lab_run& run, std::uint32_t count, std::size_t first_slot,
                      std::vector<cell_job>& jobs) {
    using T = typename Element::element_type;
    using C = typename Element::compare_type;
    using cell_t = std::conditional_t<Counting, counted<T>, T>;
    using cell_c = std::conditional_t<Counting, counting_compare<C>, C>;
    const std::size_t most_thread_counts = lab_thread_counts(run.options, true).size();

    std::size_t algorithm = 0;
    Table::visit([&](const algorithm_info& info, auto binding) {
        const std::size_t algorithm_slot =
            first_slot + pattern_slots() * most_thread_counts * algorithm++;
        if (!run.algorithm_selected(info.id)) return;
        using Binding = decltype(binding);
        cell_job job;
        job.row.element_type = Element::name;
        job.row.element_size = sizeof(T);
        job.row.algorithm = info.label_utf8;
        job.row.algorithm_id = info.id;
        job.row.radix = info.needs_radix_key;
        job.row.count = count;
        job.row.iterations = Counting           ? 1
                             : run.options.cold ? cold_iterations(lab_iterations(count))
                                                : lab_iterations(count);
        job.stable = info.stable;
        // The report's own sorts share a child. A library's sort or a user's
        // gets one of its own: its threads and what it does to memory are
        // not ours to know.
        job.shares_child = info.slot != no_report_slot;
        if constexpr (Counting && is_reference_binding<Binding>) {
            job.reason = "a library contender is timed and not counted";
        } else if constexpr (binding_takes<Binding, T, C>) {
            job.run_one =
                &run_cell<cell_t, cell_c, typename Binding::template algorithm<cell_t, cell_c>>;
            if constexpr (binding_takes<Binding, adversary_item, adversary_compare>) {
                if (!info.needs_radix_key) {
                    job.adversary = &adversary_against<Binding>;
                    job.adversary_note =
                        adversary_path_note<typename Binding::template algorithm<cell_t, cell_c>>;
                }
            }
        } else {
            job.reason = info.unavailable       ? std::string(info.unavailable)
                         : info.needs_radix_key ? std::string("no key image for ") + Element::name
                                                : std::string("cannot sort ") + Element::name;
        }
        const std::vector<std::uint32_t> thread_counts =
            lab_thread_counts(run.options, info.parallel);
        for (std::size_t t = 0; t < thread_counts.size(); ++t) {
            job.threads = thread_counts[t];
            job.row.threads = thread_counts[t];
            for (std::size_t p = 0; p < std::size(lab_patterns); ++p) {
                if (!run.options.patterns[p]) continue;
                job.row.pattern = lab_patterns[p].name;
                job.pattern = p;
                job.samples = algorithm_slot + pattern_slots() * t + p;
                jobs.push_back(job);
            }
            for (std::size_t d = 0; d < lab_data_sets.size(); ++d) {
                const lab_data& data = lab_data_sets[d];
                if (!data_runs_on(run.options, data.source, Element::name)) continue;
                cell_job data_job = job;
                data_job.row.pattern = data.source.name;
                data_job.data = &data;
                data_job.samples =
                    algorithm_slot + pattern_slots() * t + std::size(lab_patterns) + d;
                const std::string refusal = data_refusal<T>(data, Element::name);
                if (!refusal.empty()) {
                    data_job.run_one = nullptr;
                    data_job.reason = refusal;
                } else if (count > data.length) {
                    data_job.run_one = nullptr;
                    data_job.reason = "the data holds " + std::to_string(data.length) +
                                      " keys: fewer than the count";
                }
                jobs.push_back(data_job);
            }
        }
    });
}

// The sample slots plan_group_cells gives a group of algorithms.
inline std::size_t group_sample_slots(const lab_options& options, std::size_t algorithms) {
    return algorithms * lab_thread_counts(options, true).size() * pattern_slots();
}

} // namespace lab_detail

// The order the cells of a run go in: the planned one, or a permutation of
// it shuffled by seed, the same for the same seed and number of cells on
// every variant (the run's own generator and Fisher-Yates, not the
// library's std::shuffle, which each library does its own way).
inline std::vector<std::size_t> cell_order(std::size_t cells, bool shuffled, std::uint32_t seed) {
    std::vector<std::size_t> order(cells);
    for (std::size_t i = 0; i < cells; ++i) order[i] = i;
    if (!shuffled) return order;
    Xorshift128 random(seed);
    for (std::size_t i = cells; i > 1; --i) {
        using std::swap;
        swap(order[i - 1], order[random.next() % i]);
    }
    return order;
}

#endif
