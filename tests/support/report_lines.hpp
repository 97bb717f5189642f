#ifndef KURABE_TESTS_SUPPORT_REPORT_LINES_HPP
#define KURABE_TESTS_SUPPORT_REPORT_LINES_HPP

// What a report's algorithm line shows on a short schedule, from the rows
// kind of its algorithm: whether the line is there at all and how many of
// its cells are "---". Shared by the driver's unit tests and the programs'
// end-to-end tests, so both hold the report to the same rule.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/algorithms.hpp"

struct expected_line {
    bool printed;
    std::size_t dash_cells;
};

// A schedule of row_count rows, all with at most 100000 iterations, and the
// given quadratic-row limit (at most row_count).
inline expected_line expected_report_line(slot_rows rows, std::uint32_t row_count,
                                          std::uint32_t quadratic_limit, bool fast) {
    if (rows == slot_rows::every) return {true, 0};
    if (fast) return {false, 0};
    const std::uint32_t rows_run =
        rows == slot_rows::one_more ? std::min(quadratic_limit + 1, row_count) : quadratic_limit;
    return {rows_run > 0, row_count - rows_run};
}

inline slot_rows slot_rows_named(const std::string& name) {
    if (name == "quadratic") return slot_rows::quadratic;
    if (name == "every") return slot_rows::every;
    if (name == "one_more") return slot_rows::one_more;
    if (name == "small_batch") return slot_rows::small_batch;
    throw std::invalid_argument("no rows kind named " + name);
}

#endif
