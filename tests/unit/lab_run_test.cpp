// Unit tests of a lab run's bookkeeping: every row goes to the sink its
// caller hands it, in order, and the exit status tells whether a cell
// failed its check or ran out of memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

TEST(LabRun, TheCellOrderIsThePlannedOneOrAPermutationThatItsSeedRepeats) {
    struct order_case {
        std::size_t cells;
        bool shuffled;
        std::uint32_t seed;
    };
    const std::vector<order_case> cases = {
        {0, false, 0}, {1, true, 5}, {2, true, 0}, {40, false, 3}, {40, true, 3}, {1000, true, 9},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cells << " cells, shuffled " << c.shuffled
                                        << ", seed " << c.seed);
        const std::vector<std::size_t> order = cell_order(c.cells, c.shuffled, c.seed);
        std::vector<std::size_t> planned(c.cells);
        for (std::size_t i = 0; i < c.cells; ++i) planned[i] = i;
        std::vector<std::size_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, planned);
        EXPECT_EQ(cell_order(c.cells, c.shuffled, c.seed), order);
        if (!c.shuffled) {
            EXPECT_EQ(order, planned);
        }
        if (c.shuffled && c.cells >= 40) {
            EXPECT_NE(order, planned);
            EXPECT_NE(cell_order(c.cells, true, c.seed + 1), order);
        }
    }
}

TEST(LabRun, ASampleIsKeptInCountOrderOncePerCount) {
    std::vector<size_sample> samples;
    for (const size_sample sample : {size_sample{1000, 3.0}, size_sample{10, 1.0},
                                     size_sample{100000, 5.0}, size_sample{1000, 4.0}}) {
        lab_detail::keep_sample(samples, sample);
    }
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].count, 10u);
    EXPECT_EQ(samples[1].count, 1000u);
    EXPECT_EQ(samples[1].seconds_per_sort, 4.0);
    EXPECT_EQ(samples[2].count, 100000u);
}

} // namespace
