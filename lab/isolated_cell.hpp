#ifndef KURABE_LAB_ISOLATED_CELL_HPP
#define KURABE_LAB_ISOLATED_CELL_HPP

// Cells run in child processes: the sort under test may crash or hang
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

#include "contenders/threads.hpp"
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

// Runs one cell of one algorithm on one element type: an instance of
// run_cell. The bookkeeping around the cells calls them through this
// pointer, so that it is compiled once, not once per algorithm and type.
using cell_runner = cell_result (*)(const cell_plan& plan);

// What the lab asks a child to run: a cell, and the threads a parallel sort
// in it may use. Parent and child are one program, so that the pointers
// mean the same on both sides and the request goes as it lies in memory.
struct cell_request {
    cell_runner run_one = nullptr;
    cell_plan plan;
    unsigned threads = 1;
};

// The child's side: runs the cell a request names and returns its result
// as bytes.
inline std::string serve_cell_request(const std::string& bytes) {
    static_assert(std::is_trivially_copyable_v<cell_request>);
    cell_request request;
    if (bytes.size() != sizeof request) return std::string();
    std::memcpy(&request, bytes.data(), sizeof request);
    contender_threads = request.threads;
    return encode_cell_result(request.run_one(request.plan));
}

// The cell's result from how its child answered.
inline cell_result cell_result_from(const isolated_outcome& outcome, double limit_seconds) {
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

// Runs cells in child processes, each for at most a wall-clock limit. The
// cells that may share a child run in one kept from cell to cell while they
// are of one element type: what a cell keeps for the next (its block, the
// records pointers address) is then there for it, as fresh pages cost more
// than sorting a small batch does. Every other cell runs in a child of its
// own, and a cell that does not pass ends the child it ran in, so that
// nothing it left behind (threads, memory written over, memory held on to)
// reaches another cell.
class cell_processes {
public:
    cell_result run(const cell_request& request, bool shares_child, const std::string& element_type,
                    double limit_seconds) {
        if (!shares_child || element_type != worker_type_) worker_.retire();
        worker_type_ = element_type;
        const bool fresh = !worker_.running();
        std::string bytes(sizeof request, '\0');
        std::memcpy(bytes.data(), &request, sizeof request);
        cell_result result = cell_result_from(worker_.call(bytes, limit_seconds), limit_seconds);
        if (result.status == cell_status::no_memory && !fresh) {
            // What the earlier cells kept may be what was missing.
            worker_.retire();
            result = cell_result_from(worker_.call(bytes, limit_seconds), limit_seconds);
        }
        if (!shares_child || result.status != cell_status::ok) worker_.retire();
        return result;
    }

private:
    isolated_worker<std::string (*)(const std::string&)> worker_{&serve_cell_request};
    std::string worker_type_;
};

#endif
