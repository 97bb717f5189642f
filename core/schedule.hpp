#ifndef KURABE_CORE_SCHEDULE_HPP
#define KURABE_CORE_SCHEDULE_HPP

// The report's size schedule: the element counts of its rows and how many
// runs each sorts per batch. The lab times the very same batches at these
// counts.

#include <cstddef>
#include <cstdint>

// Columns of a report row: one per algorithm slot.
constexpr std::size_t slot_count = 32;
constexpr std::uint32_t schedule_rows = 16;

struct SizeRow {
    std::int32_t count;
    std::int32_t iterations;
    double results[slot_count];
};

// About 100000 elements per test up to 1024 elements per run, then single
// runs of ever larger arrays.
inline constexpr SizeRow size_schedule[schedule_rows] = {
    {10, 10000, {}}, {20, 5000, {}},   {30, 3333, {}},    {40, 2500, {}},
    {50, 2000, {}},  {64, 1562, {}},   {100, 1000, {}},   {128, 781, {}},
    {256, 390, {}},  {512, 195, {}},   {1024, 98, {}},    {10000, 10, {}},
    {100000, 1, {}}, {1000000, 1, {}}, {10000000, 1, {}}, {100000000, 1, {}},
};

#endif
