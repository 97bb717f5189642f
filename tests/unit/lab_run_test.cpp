// Unit tests of a lab run's bookkeeping: every row goes to the sink its
// caller hands it, in order, and the exit status tells whether a cell
// failed its check or ran out of memory.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "lab/options.hpp"
#include "lab/row.hpp"
#include "lab/run.hpp"

namespace {

class kept_rows final : public row_sink {
public:
    void write(const cell_row& row) override { rows.push_back(row); }

    std::vector<cell_row> rows;
};

struct statuses_and_exit {
    std::vector<cell_status> statuses;
    int exit_status;
};

TEST(LabRun, HandsEveryRowToItsSinkAndExitsOneAfterAFailureOrNoMemory) {
    using s = cell_status;
    const std::vector<statuses_and_exit> cases = {
        {{}, 0},
        {{s::ok, s::skipped, s::not_applicable}, 0},
        {{s::ok, s::failed, s::ok}, 1},
        {{s::ok, s::no_memory}, 1},
        {{s::no_memory, s::skipped}, 1},
        {{s::failed, s::no_memory}, 1},
    };
    for (const statuses_and_exit& expected : cases) {
        SCOPED_TRACE(testing::Message() << expected.statuses.size() << " rows, exit "
                                        << expected.exit_status);
        const lab_options options;
        const lab_names names;
        kept_rows sink;
        lab_run run{options, names, sink};
        for (std::size_t i = 0; i < expected.statuses.size(); ++i) {
            cell_row row;
            row.count = static_cast<std::uint32_t>(i);
            row.result.status = expected.statuses[i];
            run.emit(row);
        }
        ASSERT_EQ(sink.rows.size(), expected.statuses.size());
        for (std::size_t i = 0; i < sink.rows.size(); ++i) {
            EXPECT_EQ(sink.rows[i].count, i);
            EXPECT_EQ(sink.rows[i].result.status, expected.statuses[i]);
        }
        EXPECT_EQ(run.exit_status(), expected.exit_status);
    }
}

} // namespace
