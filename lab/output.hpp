/*
 * Turns finished cells into text on a stream that the caller supplies. output_columns fixes the
 * names and order of the fields, make_row builds an ordered JSON object under the same keys, and
 * cell_output either dumps that object whole or picks its values column by column for a CSV line.
 * The counting flag of run_context chooses between timing and operation-count fields in both
 * output_columns and make_row, so the two have to change together. A cell_output is driven in a
 * fixed order: begin once, write for each cell, then end, which closes the JSON document.
 */
#ifndef KURABE_LAB_OUTPUT_HPP
#define KURABE_LAB_OUTPUT_HPP

// The lab's results, one row per cell, as CSV (a header line, then rows) or
// as JSON (a context object and an array of rows). Both come from one row
// object, so the two formats hold the same fields under the same names. Each
// row is flushed as soon as its cell ends, so a reader can follow a run.

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/toolchain.hpp"
#include "lab/cell.hpp"
#include "lab/options.hpp"
#include "lab/row.hpp"
#include "lab/statistics.hpp"

// What the JSON context block records about the run.
struct run_context {
    std::string program;
    char variant = 'A';
    std::uint32_t seed = 0;
    std::uint32_t repeat = 1;
    // Both time values are only recorded in the context block; nothing here enforces them.
    double max_cell_seconds = 1.0;
    double cell_limit_seconds = 0.0;
    // Selects the operation-count fields instead of the timing fields, for the columns and for the
    // rows alike, so it has to hold for the whole run.
    bool counting = false;
    std::vector<std::uint32_t> sizes;
    bool shuffled = false; // the cells ran in an order shuffled by order_seed
    std::uint32_t order_seed = 0;
    std::vector<std::uint32_t> threads; // of the parallel contenders
    // Shows up in the JSON context only when true; a missing key means false.
    bool cold = false;
};

namespace output_detail {

// A name added to one of these lists needs a key of the same name set in make_row or its helpers,
// since the CSV writer looks up each column with at(), which throws on a missing key.
inline const std::vector<std::string> leading_columns = {"program",      "variant",
                                                         "element_type", "element_size",
                                                         "algorithm",    "algorithm_id",
                                                         "pattern",      "count",
                                                         "threads",      "iterations"};

inline const std::vector<std::string> time_columns = {"runs",
                                                      "us_per_sort",
                                                      "us_per_sort_min",
                                                      "us_per_sort_max",
                                                      "us_per_sort_iqr_percent",
                                                      "ns_per_element",
                                                      "us_per_sort_runs"};

inline const std::vector<std::string> count_columns = {"comparisons",
                                                       "copy_constructions",
                                                       "copy_assignments",
                                                       "move_constructions",
                                                       "move_assignments",
                                                       "swaps",
                                                       "radix_passes",
                                                       "comparisons_per_element",
                                                       "comparisons_per_nlog2n",
                                                       "comparisons_per_log2_factorial",
                                                       "copies_per_element",
                                                       "moves_per_element",
                                                       "swaps_per_element"};

inline const std::vector<std::string> trailing_columns = {"status", "check", "note"};

inline std::string trim_right(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Sets the same keys in the same order whether or not the cell was measured, because ordered_json
// keeps insertion order and the CSV writer expects each key to exist.
inline void add_time_fields(nlohmann::ordered_json& row, const cell_row& cell) {
    const std::vector<double>& seconds = cell.result.seconds_per_sort;
    // A cell with status ok but no samples counts as unmeasured too, so summarise gets at least
    // one value.
    const bool measured = cell.result.status == cell_status::ok && !seconds.empty();
    row["runs"] = seconds.size();
    if (!measured) {
        for (const char* name : {"us_per_sort", "us_per_sort_min", "us_per_sort_max",
                                 "us_per_sort_iqr_percent", "ns_per_element"}) {
            row[name] = nullptr;
        }
        // An empty array, not null, so that a JSON reader finds the same type in each row; in CSV
        // both come out as an empty field.
        row["us_per_sort_runs"] = nlohmann::ordered_json::array();
        return;
    }
    std::vector<double> microseconds;
    for (const double s : seconds) microseconds.push_back(s * 1e6);
    const sample_summary summary = summarise(microseconds);
    row["us_per_sort"] = summary.median;
    row["us_per_sort_min"] = summary.min;
    row["us_per_sort_max"] = summary.max;
    row["us_per_sort_iqr_percent"] = summary.iqr_percent;
    // Microseconds times 1000 are nanoseconds: a median of 50 us over 1000 elements gives 50000 /
    // 1000 = 50 ns per element.
    row["ns_per_element"] = summary.median * 1000.0 / cell.count;
    row["us_per_sort_runs"] = microseconds;
}

// log2(n!), the fewest comparisons that tell apart the n! orders of n
// distinct keys in the worst case: lgamma(n + 1) is ln(n!) without
// overflow.
inline double log2_factorial(std::uint32_t n) {
    // For n = 4 this is ln(24) / ln(2), about 3.178 / 0.693 = 4.585. For n = 0 and n = 1 it is 0,
    // which is why the ratio built on it is kept only from two elements on.
    return std::lgamma(static_cast<double>(n) + 1.0) / std::log(2.0);
}

// Each field passes through one of two lambdas that store null when the cell did not end ok or the
// field does not apply: comparison fields are for non-radix cells, radix_passes for radix cells.
inline void add_count_fields(nlohmann::ordered_json& row, const cell_row& cell) {
    const operation_counts& c = cell.result.counts;
    const bool measured = cell.result.status == cell_status::ok;
    // The counts are of the whole batch; the ratios are per sorted element.
    const double sorts = cell.iterations;
    // Held as a double so that the divisions of the integer counts below keep their fractions.
    const double n = cell.count;
    auto total = [&](const char* name, std::uint64_t value, bool applies) {
        row[name] = measured && applies ? nlohmann::ordered_json(value) : nlohmann::ordered_json();
    };
    // The caller has already divided value by a per-sort size; the division by sorts here takes
    // out the batch. With 100000 comparisons over 10 sorts of 1000 elements, value is 100 and the
    // field 10.
    auto ratio = [&](const char* name, double value, bool applies) {
        row[name] =
            measured && applies ? nlohmann::ordered_json(value / sorts) : nlohmann::ordered_json();
    };
    // A radix pass reads two key images per element; a last look that finds
    // nothing left to sort reads one.
    const std::uint64_t reads_per_pass = 2 * std::uint64_t{cell.count} * cell.iterations;
    // The integer division drops the half pass that a last look adds. For 10 sorts of 1000
    // elements a pass costs 20000 reads; three passes and a last look read 70000, and 70000 /
    // 20000 gives 3. The test on the count also avoids a zero divisor for an empty cell. The
    // division runs whatever the cell's status, so iterations must not be zero from two elements
    // on.
    const std::uint64_t passes = cell.count < 2 ? 0 : c.key_reads / reads_per_pass;
    const double nlog2n = n * std::log2(n);
    total("comparisons", c.comparisons, !cell.radix);
    total("copy_constructions", c.copy_constructions, true);
    total("copy_assignments", c.copy_assignments, true);
    total("move_constructions", c.move_constructions, true);
    total("move_assignments", c.move_assignments, true);
    total("swaps", c.swaps, true);
    total("radix_passes", passes, cell.radix);
    ratio("comparisons_per_element", c.comparisons / n, !cell.radix);
    // Below two elements n log2(n) is zero or not a number; the quotient is still computed, in
    // floating point, but the condition turns it into null.
    ratio("comparisons_per_nlog2n", c.comparisons / nlog2n, !cell.radix && cell.count >= 2);
    ratio("comparisons_per_log2_factorial", c.comparisons / log2_factorial(cell.count),
          !cell.radix && cell.count >= 2);
    ratio("copies_per_element", c.copies() / n, true);
    ratio("moves_per_element", c.moves() / n, true);
    ratio("swaps_per_element", c.swaps / n, true);
}

// Tests the JSON type in turn, and the order matters: is_number is also true for floats, so they
// have to be caught first.
inline std::string csv_field(const nlohmann::ordered_json& value) {
    if (value.is_null()) return "";
    if (value.is_number_float()) {
        char buffer[64];
        // CSV rounds to four decimals, while the JSON output keeps the precision of dump().
        std::snprintf(buffer, sizeof buffer, "%.4f", value.get<double>());
        return buffer;
    }
    // Integers are dumped digit for digit, so large 64-bit counts lose nothing by passing through
    // a double.
    if (value.is_number()) return value.dump();
    if (value.is_array()) {
        std::string joined;
        // Items are joined by semicolons, which need no quoting: the runs 50 and 52.5 become
        // 50.0000;52.5000.
        for (const auto& item : value) joined += (joined.empty() ? "" : ";") + csv_field(item);
        return joined;
    }
    // What is left has to be a string; get throws for a boolean or an object.
    const std::string text = value.get<std::string>();
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string quoted = "\"";
    // A quote inside a quoted field is doubled, so the text a,"b" is written as "a,""b""".
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

} // namespace output_detail

// The columns of one row, in order; cells run in a shuffled order also say
// their place in the planned one, so that a reader can put them back.
inline std::vector<std::string> output_columns(bool counting, bool shuffled = false) {
    using namespace output_detail;
    std::vector<std::string> columns = leading_columns;
    const std::vector<std::string>& middle = counting ? count_columns : time_columns;
    columns.insert(columns.end(), middle.begin(), middle.end());
    columns.insert(columns.end(), trailing_columns.begin(), trailing_columns.end());
    // Appended last, so the other columns keep their places whether or not the run was shuffled.
    if (shuffled) columns.push_back("position");
    return columns;
}

// One row as a JSON object with the columns as keys, in column order; a value
// a cell does not have is null.
inline nlohmann::ordered_json make_row(const run_context& context, const cell_row& cell) {
    nlohmann::ordered_json row;
    row["program"] = context.program;
    row["variant"] = std::string(1, context.variant);
    row["element_type"] = cell.element_type;
    row["element_size"] = cell.element_size;
    row["algorithm"] = output_detail::trim_right(cell.algorithm);
    row["algorithm_id"] = cell.algorithm_id;
    row["pattern"] = cell.pattern;
    row["count"] = cell.count;
    row["threads"] = cell.threads;
    row["iterations"] = cell.iterations;
    if (context.counting) {
        output_detail::add_count_fields(row, cell);
    } else {
        output_detail::add_time_fields(row, cell);
    }
    row["status"] = status_name(cell.result.status);
    // Only a cell that ended ok or failed reports a check result; for other states the field is an
    // empty string, not null.
    const bool checked =
        cell.result.status == cell_status::ok || cell.result.status == cell_status::failed;
    row["check"] = checked ? check_name(cell.result.check) : "";
    row["note"] = cell.result.note;
    // Has to follow the same flag as output_columns, or the CSV lookup of this column would throw.
    if (context.shuffled) row["position"] = cell.position;
    return row;
}

inline nlohmann::ordered_json make_context(const run_context& context) {
    nlohmann::ordered_json json;
    json["program"] = context.program;
    json["variant"] = std::string(1, context.variant);
    const library_facts library = probe_library();
    json["compiler"] = output_detail::trim_right(probe_compiler().banner);
    // The separating space is added only when there is a number to follow it.
    json["library"] = library.name + (library.number.empty() ? "" : " " + library.number);
    json["mode"] = context.counting ? "count" : "time";
    json["seed"] = context.seed;
    json["repeat"] = context.repeat;
    json["max_cell_seconds"] = context.max_cell_seconds;
    json["cell_limit_seconds"] = context.cell_limit_seconds;
    json["sizes"] = context.sizes;
    json["threads"] = context.threads;
    if (context.cold) json["cold"] = true;
    if (context.shuffled) json["order_seed"] = context.order_seed;
    json["columns"] = output_columns(context.counting, context.shuffled);
    return json;
}

// Writes the rows of one run in one format, and with `progress` one line per
// cell on standard error, counting up to `cells`.
class cell_output final : public row_sink {
public:
    // The stream is neither opened nor closed here: the caller keeps it valid until after end and
    // closes it if needed. The context is taken by value and moved in, so later changes to the
    // caller's copy have no effect.
    cell_output(std::FILE* out, output_format format, run_context context, bool progress,
                std::size_t cells)
        : out_(out),
          format_(format),
          context_(std::move(context)),
          progress_(progress),
          cells_(cells) {}

    void begin() {
        if (format_ == output_format::csv) {
            std::string header;
            for (const std::string& column : output_columns(context_.counting, context_.shuffled)) {
                header += (header.empty() ? "" : ",") + column;
            }
            std::fprintf(out_, "%s\n", header.c_str());
        } else {
            // Leaves the object and its array open for the rows that write adds; until end runs,
            // the text is not complete JSON.
            std::fprintf(out_, "{\"context\": %s,\n \"cells\": [",
                         make_context(context_).dump().c_str());
        }
        std::fflush(out_);
    }

    void write(const cell_row& cell) override {
        const nlohmann::ordered_json row = make_row(context_, cell);
        if (format_ == output_format::csv) {
            std::string line;
            for (const std::string& column : output_columns(context_.counting, context_.shuffled)) {
                line += (line.empty() ? "" : ",") + output_detail::csv_field(row.at(column));
            }
            std::fprintf(out_, "%s\n", line.c_str());
        } else {
            // The comma goes before each row but the first, so no trailing comma is left however
            // many cells come.
            std::fprintf(out_, "%s\n  %s", rows_ == 0 ? "" : ",", row.dump().c_str());
        }
        // Incremented after the comma test, which needs the number of earlier rows, and before the
        // progress line, which counts from 1.
        ++rows_;
        std::fflush(out_);
        if (progress_) {
            std::fprintf(stderr, "[%zu/%zu] %s %s %s %u: %s\n", rows_, cells_,
                         cell.element_type.c_str(), cell.algorithm_id.c_str(), cell.pattern.c_str(),
                         cell.count, status_name(cell.result.status));
        }
    }

    void end() {
        // Also closes an array that got no rows, which is still valid JSON. CSV needs no footer.
        if (format_ == output_format::json) std::fputs("\n ]}\n", out_);
        std::fflush(out_);
    }

private:
    std::FILE* out_;
    output_format format_;
    run_context context_;
    bool progress_;
    std::size_t cells_;
    std::size_t rows_ = 0;
};

#endif
