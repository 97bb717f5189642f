#ifndef KURABE_LAB_CELL_HPP
#define KURABE_LAB_CELL_HPP

// One cell of the lab: one algorithm on one element type, pattern and
// element count. The batch is the report's: `iterations` runs in one block,
// sorted back to back in one timed stretch, checked afterwards. Each run
// lies between guard elements of its own, untimed, so that a write outside
// the run is seen, and blamed on the run that made it; the block has a
// guard zone before its first run and after its last as well.
// The cell runs on a thread of its own whose stack holds a recursion one
// level deep per element, and nothing it runs out of ends the lab.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "core/block.hpp"
#include "core/element_types.hpp"
#include "core/own_stack.hpp"
#include "core/perf_counter.hpp"
#include "core/random.hpp"
#include "core/records.hpp"
#include "lab/checks.hpp"
#include "lab/cold.hpp"
#include "lab/counted.hpp"
#include "lab/data.hpp"
#include "lab/patterns.hpp"
#include "lab/status.hpp"

// The values the adversary gives while the cell's algorithm sorts count
// items (adversary_values), for a pattern made against the algorithm.
using adversary_run = std::vector<std::uint32_t> (*)(std::uint32_t count);

struct cell_plan {
    const pattern_info* pattern = nullptr; // null for a data set
    const lab_data* data = nullptr;        // set for a data set
    adversary_run adversary = nullptr;     // for a pattern with `complete`
    std::uint32_t count = 0;
    std::uint32_t iterations = 1;
    std::uint32_t repeat = 1;
    std::uint32_t seed = 0;
    bool stable = false; // also check that equal keys keep their input order
    bool cold = false;   // each sort timed alone, after sort_cold_batch's forgetting
};

struct cell_result {
    cell_status status = cell_status::ok;
    check_result check = check_result::passed;
    std::vector<double> seconds_per_sort; // one per repeat, for a cell that passed
    operation_counts counts;              // of the last batch, on counted elements
    double slowest_sort_seconds = 0.0;    // what the budget projects from
    std::string note;
};

namespace cell_detail {

// Guard elements on each side of every run: enough to catch a sort that
// writes one or two places off, few enough that the batch of the smallest
// runs stays about the size the report's is.
constexpr std::uint32_t guard_elements = 2;

// The key and ids of the guards: above every key a pattern makes, and ids
// no run has, so that no element of a run written over a guard leaves its
// fingerprint unchanged.
constexpr std::uint32_t guard_key = UINT32_MAX;

inline std::uint32_t guard_id(std::uint32_t g) {
    return UINT32_MAX - g;
}

// Elements from one run's start to the next: its guards and the run.
inline std::size_t run_stride(std::uint32_t count) {
    return static_cast<std::size_t>(count) + 2 * guard_elements;
}

// Elements of a block of `iterations` guarded runs of count, between the
// block's edge guard zones.
inline std::uint64_t guarded_block_size(std::uint32_t count, std::uint32_t iterations) {
    return static_cast<std::uint64_t>(run_stride(count)) * iterations +
           2 * std::uint64_t{block_edge_guard_elements};
}

// The first element of run k, after the zone before the first run and its
// guards before.
template <class T>
T* run_start(T* elements, std::uint32_t count, std::uint32_t k) {
    return elements + block_edge_guard_elements + static_cast<std::size_t>(k) * run_stride(count) +
           guard_elements;
}

// The id of the edge zones' elements, which no run and no run's guard has.
inline std::uint32_t edge_guard_id() {
    return guard_id(2 * guard_elements);
}

// Element i of the block's edge zones: the zone before the first run for i
// below block_edge_guard_elements, then the zone after the last.
template <class T>
T& edge_guard(T* elements, const cell_plan& plan, std::uint32_t i) {
    return i < block_edge_guard_elements
               ? elements[i]
               : elements[static_cast<std::size_t>(plan.iterations) * run_stride(plan.count) + i];
}

// The guards of a run, before then after it, in one order for making and
// checking them: g from 0 to 2 * guard_elements.
template <class T>
T& guard(T* run, std::uint32_t count, std::uint32_t g) {
    return g < guard_elements ? run[static_cast<std::ptrdiff_t>(g) - guard_elements]
                              : run[count + (g - guard_elements)];
}

// What fill_batch notes of a batch to check it by: each run's checksum,
// and the fingerprint of each guard, the same around every run.
struct batch_prints {
    std::vector<std::uint64_t> checksums;
    std::uint64_t guards[2 * guard_elements] = {};
    std::uint64_t edge_guard = 0;
};

// The keys of the next run as fill_batch makes them from random.
inline void next_run_keys(const cell_plan& plan, const std::vector<std::uint32_t>& adversary_values,
                          std::vector<std::uint32_t>& keys, Xorshift128& random) {
    if (plan.pattern->complete != nullptr) {
        plan.pattern->complete(adversary_values.data(), keys.data(), plan.count, random);
    } else {
        plan.pattern->fill(keys.data(), plan.count, random);
    }
}

// The element itself, or the one a counted wrapper holds.
template <class T>
T& bare_element(T& element) {
    return element;
}

template <class T>
T& bare_element(counted<T>& element) {
    return element.value;
}

// Fills run k of a batch with its slice of the data.
template <class T>
void fill_from_data(T* run, const cell_plan& plan, std::uint32_t k) {
    using bare = std::remove_reference_t<decltype(bare_element(*run))>;
    if constexpr (made_from_data<bare>) {
        const std::uint64_t start = data_slice_start(*plan.data, plan.count, k);
        for (std::uint32_t i = 0; i < plan.count; ++i) {
            make_data_element(bare_element(run[i]), *plan.data, start + i, i);
        }
    }
}

// Fills `iterations` runs of `count` elements from one generator seeded
// afresh, so that every repeat and every algorithm sorts the same input,
// notes each run's checksum, and then makes every run's guards: after all
// the runs, so that records and strings the runs' elements own lie together
// as they did without guards. Ids count up within each run. A pattern made
// against the algorithm completes the adversary's values, once per run.
// Out of line, as is check_batch: both are the same for every algorithm of
// a type, and are then compiled once per type instead of into each
// algorithm's cell.
template <class T>
[[gnu::noinline]] void fill_batch(T* elements, const cell_plan& plan,
                                  const std::vector<std::uint32_t>& adversary_values,
                                  std::vector<std::uint32_t>& keys, batch_prints& prints) {
    Xorshift128 random(plan.seed);
    for (std::uint32_t k = 0; k < plan.iterations; ++k) {
        T* const run = run_start(elements, plan.count, k);
        if (plan.data != nullptr) {
            fill_from_data(run, plan, k);
            prints.checksums[k] = run_checksum(run, plan.count);
            continue;
        }
        next_run_keys(plan, adversary_values, keys, random);
        for (std::uint32_t i = 0; i < plan.count; ++i) make_element(run[i], keys[i], i);
        prints.checksums[k] = run_checksum(run, plan.count);
    }
    for (std::uint32_t k = 0; k < plan.iterations; ++k) {
        T* const run = run_start(elements, plan.count, k);
        for (std::uint32_t g = 0; g < 2 * guard_elements; ++g) {
            make_element(guard(run, plan.count, g), guard_key, guard_id(g));
        }
    }
    for (std::uint32_t i = 0; i < 2 * block_edge_guard_elements; ++i) {
        make_element(edge_guard(elements, plan, i), guard_key, edge_guard_id());
    }
    for (std::uint32_t g = 0; g < 2 * guard_elements; ++g) {
        prints.guards[g] =
            element_fingerprint(guard(run_start(elements, plan.count, 0), plan.count, g));
    }
    prints.edge_guard = element_fingerprint(edge_guard(elements, plan, 0));
}

// Whether every guard of the run still holds what fill_batch made.
template <class T>
bool guards_hold(T* run, std::uint32_t count, const batch_prints& prints) {
    for (std::uint32_t g = 0; g < 2 * guard_elements; ++g) {
        if (element_fingerprint(guard(run, count, g)) != prints.guards[g]) return false;
    }
    return true;
}

// Whether the edge zone before the first run (first) or after the last
// still holds what fill_batch made.
template <class T>
bool edge_holds(T* elements, const cell_plan& plan, const batch_prints& prints, bool first) {
    const std::uint32_t from = first ? 0 : block_edge_guard_elements;
    for (std::uint32_t i = from; i < from + block_edge_guard_elements; ++i) {
        if (element_fingerprint(edge_guard(elements, plan, i)) != prints.edge_guard) return false;
    }
    return true;
}

// For a run whose elements changed: whether every element it has in excess
// is one of a neighbour's input, as when the neighbour wrote past its end
// or before its start over the guards into this run; what the note says of
// it, or "". The runs' inputs are made again for it; a type whose elements
// are made elsewhere (pointers to records) is not looked at.
template <class T>
std::string neighbour_overflow(const T* run, const cell_plan& plan,
                               const std::vector<std::uint32_t>& adversary_values,
                               std::uint32_t k) {
    if constexpr (std::is_pointer_v<T>) {
        return "";
    } else {
        // A slice of a user's data is not made from keys to make again.
        if (plan.data != nullptr) return "";
        const std::uint32_t last = std::min(k + 1, plan.iterations - 1);
        std::vector<std::vector<std::uint64_t>> inputs; // runs k - 1 .. last, where they exist
        std::vector<std::uint32_t> keys(plan.count);
        Xorshift128 random(plan.seed);
        for (std::uint32_t j = 0; j <= last; ++j) {
            next_run_keys(plan, adversary_values, keys, random);
            if (j + 1 < k) continue;
            std::vector<std::uint64_t> prints(plan.count);
            for (std::uint32_t i = 0; i < plan.count; ++i) {
                T made{};
                make_element(made, keys[i], i);
                prints[i] = element_fingerprint(made);
            }
            std::sort(prints.begin(), prints.end());
            inputs.push_back(std::move(prints));
        }
        std::vector<std::uint64_t> found(plan.count);
        for (std::uint32_t i = 0; i < plan.count; ++i) found[i] = element_fingerprint(run[i]);
        std::sort(found.begin(), found.end());
        const std::vector<std::uint64_t>& own = inputs[k == 0 ? 0 : 1];
        std::vector<std::uint64_t> excess;
        std::set_difference(found.begin(), found.end(), own.begin(), own.end(),
                            std::back_inserter(excess));
        if (excess.empty()) return "";
        auto all_in = [&excess](const std::vector<std::uint64_t>& input) {
            return std::all_of(excess.begin(), excess.end(), [&input](std::uint64_t print) {
                return std::binary_search(input.begin(), input.end(), print);
            });
        };
        if (k > 0 && all_in(inputs[0])) {
            return "; its elements in excess are run " + std::to_string(k - 1) +
                   "'s, which wrote past its end";
        }
        if (k < last && all_in(inputs.back())) {
            return "; its elements in excess are run " + std::to_string(k + 1) +
                   "'s, which wrote before its start";
        }
        return "";
    }
}

// Checks every sorted run of the batch, its guards first (and the block's
// edge zone beside the first and the last run); on the first that fails,
// marks the cell failed, with no time, and returns false.
template <class T, class Compare>
[[gnu::noinline]] bool check_batch(T* elements, const cell_plan& plan, const batch_prints& prints,
                                   const std::vector<std::uint32_t>& adversary_values,
                                   cell_result& result) {
    for (std::uint32_t k = 0; k < plan.iterations; ++k) {
        T* const run = run_start(elements, plan.count, k);
        std::string where;
        if (k == 0 && !edge_holds(elements, plan, prints, true)) {
            where = "; in the guard zone before the block's first run";
        } else if (k + 1 == plan.iterations && !edge_holds(elements, plan, prints, false)) {
            where = "; in the guard zone after the block's last run";
        }
        const check_result check =
            !where.empty() || !guards_hold(run, plan.count, prints)
                ? check_result::wrote_outside
                : check_run(run, plan.count, prints.checksums[k], plan.stable, Compare());
        if (check == check_result::elements_changed) {
            where = neighbour_overflow(run, plan, adversary_values, k);
        }
        if (check != check_result::passed) {
            result.status = cell_status::failed;
            result.check = check;
            result.seconds_per_sort.clear();
            result.note =
                "run " + std::to_string(k) + " of " + std::to_string(plan.iterations) + where;
            return false;
        }
    }
    return true;
}

// Bytes of stack a cell reserves below this much, and per element on top:
// the simple quick sort recurses once per element on equal keys, at up to
// 176 bytes a level in the optimised builds (more for larger elements) and
// about three times that under AddressSanitizer. Only what a cell touches is
// ever backed by memory.
constexpr std::size_t stack_base_bytes = std::size_t{1} << 20;
constexpr std::size_t stack_bytes_per_level = 256;
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t sanitizer_stack_factor = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t sanitizer_stack_factor = 4;
#else
constexpr std::size_t sanitizer_stack_factor = 1;
#endif
#else
constexpr std::size_t sanitizer_stack_factor = 1;
#endif

template <class T>
constexpr std::size_t stack_bytes_for(std::uint32_t count) {
    return stack_base_bytes + static_cast<std::size_t>(count) *
                                  (stack_bytes_per_level + 2 * sizeof(T)) * sanitizer_stack_factor;
}

// Elements that own no memory elsewhere keep their block from one cell to
// the next of the same size: the batch is refilled before it is timed
// either way, and fresh pages cost more than sorting a small batch does. A
// string's characters live on the heap in the order they were made, so
// strings get a fresh block, as the report's records do.
template <class T>
constexpr bool keeps_block = std::is_trivially_destructible_v<T>;

template <class T>
struct kept_block {
    static inline std::unique_ptr<run_block<T>> block;
    static inline std::uint64_t size = 0;
};

// The block of one cell, `size` elements.
template <class T>
class cell_block {
public:
    explicit cell_block(std::uint64_t size) {
        if constexpr (keeps_block<T>) {
            auto& kept = kept_block<T>::block;
            if (!kept || kept_block<T>::size != size) {
                // Let go of the old block first, so that two are never held.
                kept.reset();
                kept = std::make_unique<run_block<T>>(size);
                kept_block<T>::size = kept->data() == nullptr ? 0 : size;
            }
            data_ = kept->data();
        } else {
            own_ = std::make_unique<run_block<T>>(size);
            data_ = own_->data();
        }
    }

    T* data() const { return data_; }

private:
    std::unique_ptr<run_block<T>> own_;
    T* data_ = nullptr;
};

// The cell body; runs on the cell's thread. Allocation failures propagate.
template <class T, class Compare, class Algorithm>
void measure_cell(const cell_plan& plan, cell_result& result) {
    cell_block<T> block(guarded_block_size(plan.count, plan.iterations));
    T* const elements = block.data();
    if (elements == nullptr) throw std::bad_alloc();
    std::vector<std::uint32_t> keys(plan.count);
    batch_prints prints;
    prints.checksums.resize(plan.iterations);
    const Algorithm algorithm{};
    std::vector<std::uint32_t> adversary_values;
    std::unique_ptr<lab_cold_detail::cold_state> cold;
    if (plan.cold) cold = std::make_unique<lab_cold_detail::cold_state>();
    if (plan.pattern != nullptr && plan.pattern->complete != nullptr) {
        adversary_values = plan.adversary(plan.count);
    }

    for (std::uint32_t r = 0; r < plan.repeat; ++r) {
        smp_class_mgr.rewind();
        fill_batch(elements, plan, adversary_values, keys, prints);

        lab_operation_counts = operation_counts();
        const std::uint64_t elapsed =
            cold ? sort_cold_batch(algorithm, run_start(elements, plan.count, 0), plan.count,
                                   plan.iterations, run_stride(plan.count), *cold)
                 : sort_batch(algorithm, run_start(elements, plan.count, 0), plan.count,
                              plan.iterations, run_stride(plan.count));
        result.counts = lab_operation_counts;

        const double seconds = static_cast<double>(elapsed) /
                               static_cast<double>(read_perf_frequency()) / plan.iterations;
        if (seconds > result.slowest_sort_seconds) result.slowest_sort_seconds = seconds;

        if (!check_batch<T, Compare>(elements, plan, prints, adversary_values, result)) return;
        result.seconds_per_sort.push_back(seconds);
    }
}

} // namespace cell_detail

// Runs one cell of Algorithm, an algorithm object called as
// algorithm(first, count), on elements of type T ordered by Compare. With
// counted elements the result holds the operations of the sort as well.
template <class T, class Compare, class Algorithm>
cell_result run_cell(const cell_plan& plan) {
    cell_result result;
    auto body = [&plan, &result] {
        try {
            cell_detail::measure_cell<T, Compare, Algorithm>(plan, result);
        } catch (const std::bad_alloc&) {
            result = cell_result();
            result.status = cell_status::no_memory;
        }
    };
    if (run_on_own_stack(cell_detail::stack_bytes_for<T>(plan.count), body) != 0) {
        result.status = cell_status::no_memory;
        result.note = "no thread with a stack for one level per element";
    }
    return result;
}

// Lets go of the memory kept for cells of T: the block, and the records
// that pointers address. For a caller that runs cells in its own process:
// the lab's cells run in children, whose memory goes with them.
template <class T>
void release_kept_memory() {
    cell_detail::kept_block<T>::block.reset();
    cell_detail::kept_block<T>::size = 0;
    smp_class_mgr.clear();
}

#endif
