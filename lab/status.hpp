#ifndef KURABE_LAB_STATUS_HPP
#define KURABE_LAB_STATUS_HPP

// How a lab cell ended, as its row's `status` column names it. The
// manifest lists every name, so that what reads the rows learns them from
// the build.

// crashed and timed_out are the ends of a cell whose child process
// (lab/isolated_cell.hpp) sent no result back.
enum class cell_status { ok, failed, skipped, not_applicable, no_memory, crashed, timed_out };

constexpr cell_status all_cell_statuses[] = {cell_status::ok,        cell_status::failed,
                                             cell_status::skipped,   cell_status::not_applicable,
                                             cell_status::no_memory, cell_status::crashed,
                                             cell_status::timed_out};

inline const char* status_name(cell_status status) {
    switch (status) {
    case cell_status::ok:
        return "ok";
    case cell_status::failed:
        return "failed";
    case cell_status::skipped:
        return "skipped";
    case cell_status::not_applicable:
        return "not applicable";
    case cell_status::no_memory:
        return "not enough memory";
    case cell_status::crashed:
        return "crashed";
    case cell_status::timed_out:
        return "timed out";
    }
    return "";
}

#endif
