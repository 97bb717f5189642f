#ifndef KURABE_LAB_ISOLATED_CELL_HPP
#define KURABE_LAB_ISOLATED_CELL_HPP

// A cell run in a process of its own: the sort under test may crash or hang
// without taking the rest of the lab with it. The child runs the cell and
// sends its result back as bytes; a child that ends without them makes the
// cell crashed, one past the limit timed out.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "core/isolated.hpp"
#include "lab/cell.hpp"

namespace isolated_cell_detail {

template <class T>
void put(std::string& bytes, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads one value at offset and moves past it; false when the bytes end
// first.
template <class T>
bool take(const std::string& bytes, std::size_t& offset, T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (bytes.size() - offset < sizeof value) return false;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    offset += sizeof value;
    return true;
}

inline std::string limit_text(double seconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "over the limit of %g s", seconds);
    return buffer;
}

} // namespace isolated_cell_detail

// A cell's result as bytes, and back. Both ends are the same program, so
// the values go as they lie in memory.
inline std::string encode_cell_result(const cell_result& result) {
    using isolated_cell_detail::put;
    std::string bytes;
    put(bytes, result.status);
    put(bytes, result.check);
    put(bytes, static_cast<std::uint64_t>(result.seconds_per_sort.size()));
    for (const double seconds : result.seconds_per_sort) put(bytes, seconds);
    put(bytes, result.counts);
    put(bytes, result.slowest_sort_seconds);
    put(bytes, static_cast<std::uint64_t>(result.note.size()));
    bytes += result.note;
    return bytes;
}

// False, with result unspecified, when bytes are not one whole encoded
// result.
inline bool decode_cell_result(const std::string& bytes, cell_result& result) {
    using isolated_cell_detail::take;
    std::size_t offset = 0;
    std::uint64_t runs = 0;
    if (!take(bytes, offset, result.status) || !take(bytes, offset, result.check) ||
        !take(bytes, offset, runs) || runs > (bytes.size() - offset) / sizeof(double)) {
        return false;
    }
    result.seconds_per_sort.assign(static_cast<std::size_t>(runs), 0.0);
    for (double& seconds : result.seconds_per_sort) take(bytes, offset, seconds);
    std::uint64_t note_size = 0;
    if (!take(bytes, offset, result.counts) || !take(bytes, offset, result.slowest_sort_seconds) ||
        !take(bytes, offset, note_size) || note_size != bytes.size() - offset) {
        return false;
    }
    result.note = bytes.substr(offset);
    return true;
}

// Runs run_one(plan) in a child process, for at most limit_seconds.
inline cell_result run_isolated_cell(cell_result (*run_one)(const cell_plan& plan),
                                     const cell_plan& plan, double limit_seconds) {
    const isolated_outcome outcome =
        run_isolated(limit_seconds, [run_one, &plan] { return encode_cell_result(run_one(plan)); });
    cell_result result;
    switch (outcome.end) {
    case isolated_end::delivered:
        if (decode_cell_result(outcome.bytes, result)) return result;
        result = cell_result();
        result.status = cell_status::crashed;
        result.note = "sent back a result that could not be read";
        break;
    case isolated_end::signalled:
        result.status = cell_status::crashed;
        result.note = signal_text(outcome.signal);
        break;
    case isolated_end::exited:
        result.status = cell_status::crashed;
        result.note = "exited with status " + std::to_string(outcome.exit_status);
        break;
    case isolated_end::timed_out:
        result.status = cell_status::timed_out;
        result.note = isolated_cell_detail::limit_text(limit_seconds);
        break;
    case isolated_end::not_started:
        result.status = cell_status::no_memory;
        result.note = std::string("no process for the cell: ") + std::strerror(outcome.error);
        break;
    }
    return result;
}

#endif
