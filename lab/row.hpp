#ifndef KURABE_LAB_ROW_HPP
#define KURABE_LAB_ROW_HPP

// One row of the lab's results: a cell and what came of it. Apart from the
// output, so that the files that run cells need not read the JSON library.

#include <cstddef>
#include <cstdint>
#include <string>

#include "lab/cell.hpp"

struct cell_row {
    std::string element_type;
    std::size_t element_size = 0;
    std::string algorithm; // the report's label in UTF-8
    std::string algorithm_id;
    bool radix = false; // counts passes, not comparisons
    std::string pattern;
    std::uint32_t count = 0;
    std::uint32_t iterations = 0;
    std::uint32_t threads = 1; // a parallel contender's threads; 1 for any other sort
    std::size_t position = 0;  // in the planned order of the run's cells
    cell_result result;
};

// Where the rows of a run go, each as soon as its cell ends.
class row_sink {
public:
    virtual void write(const cell_row& row) = 0;

protected:
    ~row_sink() = default;
};

#endif
