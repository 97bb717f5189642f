// Runs this toolchain variant's lab program as a user or a runner would and
// checks its rows, its exit status and what it does when a cell cannot run.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "contenders/table.hpp"
#include "contenders/threads.hpp"
#include "core/algorithms.hpp"
#include "core/element_types.hpp"
#include "lab/patterns.hpp"
#include "lab/run.hpp"
#include "tests/support/run_program.hpp"

namespace {

program_output run_lab(const std::vector<std::string>& args, child_limits limits = {}) {
    return run_program_at(KURABE_LAB_PROGRAM, args, limits);
}

program_output run_lab_with_contenders(const std::vector<std::string>& args) {
    return run_program_at(KURABE_LAB_CONTENDERS_PROGRAM, args, {});
}

program_output check_lab_options(const std::vector<std::string>& args) {
    return run_program_at(KURABE_LAB_OPTIONS_PROGRAM, args, {});
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        fields.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

// The CSV output as one map per row, keyed by the header's columns. No field
// the lab writes in these tests holds a comma.
std::vector<std::map<std::string, std::string>> csv_rows(const std::string& out) {
    std::vector<std::string> lines = split(out, '\n');
    EXPECT_EQ(lines.back(), "");
    lines.pop_back();
    const std::vector<std::string> header = split(lines.at(0), ',');
    std::vector<std::map<std::string, std::string>> rows;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = split(lines[i], ',');
        EXPECT_EQ(fields.size(), header.size()) << lines[i];
        std::map<std::string, std::string> row;
        for (std::size_t c = 0; c < header.size() && c < fields.size(); ++c) {
            row[header[c]] = fields[c];
        }
        rows.push_back(row);
    }
    return rows;
}

// Whether a cell runs within the budget is the machine's to decide (a busy
// core, a sanitized build): a cell the budget skipped says so, and every
// cell that ran passed its checks.
void expect_passed_unless_skipped(const std::map<std::string, std::string>& row) {
    const std::string& id = row.at("algorithm_id");
    if (row.at("status") == "skipped") {
        EXPECT_NE(row.at("note").find("budget"), std::string::npos) << id << " " << row.at("note");
        return;
    }
    EXPECT_EQ(row.at("status"), "ok") << id << " " << row.at("note");
    EXPECT_EQ(row.at("check"), "passed") << id;
}

std::vector<std::string> table_algorithm_ids() {
    std::vector<std::string> ids;
    for_each_algorithm([&ids](const algorithm_info& info, auto) { ids.push_back(info.id); });
    return ids;
}

struct bad_command_line {
    std::vector<std::string> args;
    std::string named; // what the one line must name
};

TEST(LabProgram, EveryCommandLineErrorGivesOneLineNamingItAndExitTwo) {
    const std::vector<bad_command_line> cases = {
        {{"--bogus"}, "--bogus"},
        {{"-v"}, "-v"},
        {{"stray"}, "stray"},
        {{"--algorithms", "quick_sort_fast"}, "quick_sort_fast"},
        {{"--algorithms=bubble_sort,"}, "''"},
        {{"--types", "float"}, "float"},
        {{"--patterns", "random,zigzag"}, "zigzag"},
        {{"--sizes", "0"}, "'0'"},
        {{"--sizes", "-5"}, "-5"},
        {{"--sizes", "1e"}, "1e"},
        {{"--sizes", "1.5"}, "1.5"},
        {{"--sizes", "2.5e0"}, "2.5e0"},
        {{"--sizes", "10,,100"}, "''"},
        {{"--sizes", "4294967296"}, "4294967296"},
        {{"--sizes", "1e10"}, "1e10"},
        {{"--sizes", "0x10"}, "0x10"},
        {{"--repeat", "0"}, "--repeat"},
        {{"--repeat", "three"}, "three"},
        {{"--seed", "-1"}, "--seed"},
        {{"--seed", "4294967296"}, "4294967296"},
        {{"--format", "xml"}, "xml"},
        {{"--max-cell-seconds", "0"}, "--max-cell-seconds"},
        {{"--max-cell-seconds", "nan"}, "nan"},
        {{"--threads", "0"}, "'0' in --threads"},
        {{"--threads=4097"}, "4097"},
        {{"--cell-limit", "0"}, "--cell-limit"},
        {{"--cell-limit=soon"}, "soon"},
        {{"--threads", "2,0"}, "'0' in --threads"},
        {{"--threads", "1,,2"}, "'' in --threads"},
        {{"--threads", "two"}, "two"},
        {{"--threads", "-1"}, "-1"},
        {{"--threads", "2.5"}, "2.5"},
        {{"--threads="}, "--threads"},
        {{"--threads"}, "--threads"},
        {{"--sizes"}, "--sizes"},
        {{"--count=yes"}, "--count"},
    };
    for (const bad_command_line& bad : cases) {
        std::string shown;
        for (const std::string& arg : bad.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        const program_output run = run_lab(bad.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_NE(run.err.find(bad.named), std::string::npos) << run.err;
        // The options checker refuses it with the very same line.
        const program_output checked = check_lab_options(bad.args);
        EXPECT_EQ(checked.status, 2);
        EXPECT_EQ(checked.out, "");
        EXPECT_EQ(checked.err, run.err);
    }
}

TEST(LabOptionsProgram, TakesWhatTheLabTakesAndSaysNothing) {
    const std::vector<std::vector<std::string>> good = {
        {},
        {"--help"},
        {"--types", "double,string", "--patterns=sorted", "--sizes", "10,1e3,2.5e4"},
        {"--algorithms", "radix_sort", "--count", "--repeat", "3", "--seed", "4294967295",
         "--format", "json", "--max-cell-seconds", "0.5", "--progress"},
        {"--cell-limit", "2.5"},
        {"--threads", "1,2,4096"},
    };
    for (const std::vector<std::string>& args : good) {
        const program_output checked = check_lab_options(args);
        EXPECT_EQ(checked.status, 0) << checked.err;
        EXPECT_EQ(checked.out, "");
        EXPECT_EQ(checked.err, "");
    }
}

TEST(LabProgram, HelpNamesEveryAlgorithmTypeAndPattern) {
    const program_output run = run_lab({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const std::string& id : table_algorithm_ids()) {
        EXPECT_NE(run.out.find(id), std::string::npos) << id;
    }
    for_each_element_type([&run](auto type) {
        const char* name = decltype(type)::name;
        EXPECT_NE(run.out.find(name), std::string::npos) << name;
    });
    for (const pattern_info& pattern : lab_patterns) {
        EXPECT_NE(run.out.find(pattern.name), std::string::npos) << pattern.name;
    }
}

// A short schedule: every algorithm, type and pattern has its row, every
// row that ran passed, and radix sort on strings, and against the adversary,
// says why it did not run.
TEST(LabProgram, EveryCellHasARowAndEveryRunCellPasses) {
    // No budget to skip a cell on a busy machine: every cell must run.
    const program_output run =
        run_lab({"--sizes", "10,50", "--patterns", "all", "--max-cell-seconds", "1000"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = csv_rows(run.out);
    const std::vector<std::string> ids = table_algorithm_ids();
    const std::size_t types = std::tuple_size_v<element_types>;
    EXPECT_EQ(rows.size(), ids.size() * types * std::size(lab_patterns) * 2);

    std::set<std::string> cells;
    for (const auto& row : rows) {
        cells.insert(row.at("element_type") + " " + row.at("algorithm_id") + " " +
                     row.at("pattern") + " " + row.at("count"));
        EXPECT_EQ(row.at("program"), std::string(KURABE_LAB_PROGRAM)
                                         .substr(std::string(KURABE_LAB_PROGRAM).rfind('/') + 1));
        if (row.at("algorithm_id") == "radix_sort" &&
            (row.at("element_type") == "string" || row.at("pattern") == "adversary")) {
            EXPECT_EQ(row.at("status"), "not applicable");
            EXPECT_EQ(row.at("us_per_sort"), "");
            EXPECT_NE(row.at("note"), "");
            continue;
        }
        EXPECT_EQ(row.at("status"), "ok") << row.at("algorithm_id") << " " << row.at("note");
        EXPECT_EQ(row.at("check"), "passed");
        EXPECT_EQ(row.at("runs"), "1");
        EXPECT_GT(std::atof(row.at("us_per_sort").c_str()), 0.0);
        const double count = std::atof(row.at("count").c_str());
        // Both are printed to four decimals.
        EXPECT_NEAR(std::atof(row.at("ns_per_element").c_str()),
                    std::atof(row.at("us_per_sort").c_str()) * 1000.0 / count,
                    1e-4 * 1000.0 / count + 1e-4);
    }
    EXPECT_EQ(cells.size(), rows.size()) << "a cell written twice";
}

// Repeated batches reuse what the first left (the block, the records, a
// shared child): each is checked, and timed, on its own.
TEST(LabProgram, EveryRepeatedBatchIsCheckedAndTimed) {
    const program_output run = run_lab(
        {"--algorithms", "stable_sort,multiset_insert", "--types", "pointer,string", "--patterns",
         "random,few-unique", "--sizes", "10,50", "--repeat", "3", "--max-cell-seconds", "1000"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = csv_rows(run.out);
    EXPECT_EQ(rows.size(), 2u * 2 * 2 * 2);
    for (const auto& row : rows) {
        EXPECT_EQ(row.at("status"), "ok") << row.at("algorithm_id") << " " << row.at("note");
        EXPECT_EQ(row.at("check"), "passed");
        EXPECT_EQ(row.at("runs"), "3");
        const std::vector<std::string> runs = split(row.at("us_per_sort_runs"), ';');
        ASSERT_EQ(runs.size(), 3u);
        std::vector<double> times;
        for (const std::string& time : runs) times.push_back(std::atof(time.c_str()));
        std::sort(times.begin(), times.end());
        EXPECT_GT(times.front(), 0.0);
        EXPECT_NEAR(std::atof(row.at("us_per_sort_min").c_str()), times.front(), 1e-4);
        EXPECT_NEAR(std::atof(row.at("us_per_sort").c_str()), times[1], 1e-4);
        EXPECT_NEAR(std::atof(row.at("us_per_sort_max").c_str()), times.back(), 1e-4);
    }
}

TEST(LabProgram, JsonHoldsTheContextAndTheSameRowsAsCsv) {
    const std::vector<std::string> selection = {"--algorithms", "merge_sort,radix_sort",
                                                "--types",      "string,uint64",
                                                "--sizes",      "50",
                                                "--seed",       "9"};
    std::vector<std::string> json_args = selection;
    json_args.insert(json_args.end(), {"--format", "json"});
    const program_output json_run = run_lab(json_args);
    const program_output csv_run = run_lab(selection);
    ASSERT_EQ(json_run.status, 0) << json_run.err;
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(json_run.out);
    EXPECT_EQ(document["context"]["seed"], 9);
    EXPECT_EQ(document["context"]["mode"], "time");
    const auto rows = csv_rows(csv_run.out);
    ASSERT_EQ(document["cells"].size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const nlohmann::ordered_json& cell = document["cells"][i];
        std::vector<std::string> keys;
        for (const auto& item : cell.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, document["context"]["columns"].get<std::vector<std::string>>());
        for (const char* column : {"element_type", "algorithm_id", "pattern", "status", "check"}) {
            EXPECT_EQ(cell[column].get<std::string>(), rows[i].at(column));
        }
    }
}

// With --order-seed the cells run shuffled, each saying its place in the
// planned order; put back there, they are the planned run's rows, counts
// and all, whatever the seed. Two types, so that what a type keeps is let
// go and taken again as the cells go back and forth between them.
TEST(LabProgram, AShuffledOrderIsAPermutationOfThePlannedOneThatTheSeedRepeats) {
    const std::vector<std::string> selection = {"--algorithms",
                                                "merge_sort,radix_sort,insertion_sort",
                                                "--types",
                                                "uint64,string",
                                                "--patterns",
                                                "random,sorted",
                                                "--sizes",
                                                "10,200,3000",
                                                "--count",
                                                "--max-cell-seconds",
                                                "60"};
    const program_output planned = run_lab(selection);
    ASSERT_EQ(planned.status, 0) << planned.err;
    const auto planned_rows = csv_rows(planned.out);
    std::vector<std::vector<std::string>> orders;
    for (const char* seed : {"7", "7", "8"}) {
        SCOPED_TRACE(seed);
        std::vector<std::string> args = selection;
        args.insert(args.end(), {"--order-seed", seed});
        const program_output shuffled = run_lab(args);
        ASSERT_EQ(shuffled.status, 0) << shuffled.err;
        const auto rows = csv_rows(shuffled.out);
        ASSERT_EQ(rows.size(), planned_rows.size());
        std::vector<std::map<std::string, std::string>> put_back(rows.size());
        std::vector<std::string> order;
        for (const auto& row : rows) {
            const std::size_t position = std::stoul(row.at("position"));
            ASSERT_LT(position, put_back.size());
            ASSERT_TRUE(put_back[position].empty()) << "position " << position << " twice";
            put_back[position] = row;
            put_back[position].erase("position");
            order.push_back(row.at("position"));
        }
        EXPECT_EQ(put_back, planned_rows);
        orders.push_back(order);
    }
    EXPECT_EQ(orders[0], orders[1]);
    EXPECT_NE(orders[0], orders[2]);
    std::vector<std::string> planned_order;
    for (std::size_t i = 0; i < planned_rows.size(); ++i)
        planned_order.push_back(std::to_string(i));
    EXPECT_NE(orders[0], planned_order);
}

TEST(LabProgram, ACellOverTheBudgetIsSkippedAndSaysSo) {
    const program_output run =
        run_lab({"--algorithms", "bubble_sort,merge_sort", "--types", "double", "--patterns",
                 "reversed", "--sizes", "100,1e3,1e5", "--max-cell-seconds", "0.05"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = csv_rows(run.out);
    ASSERT_EQ(rows.size(), 6u);
    // Rows go count by count. Bubble sort of 100000 elements takes seconds,
    // a merge sort milliseconds.
    EXPECT_EQ(rows[4].at("algorithm_id"), "bubble_sort");
    EXPECT_EQ(rows[4].at("count"), "100000");
    EXPECT_EQ(rows[4].at("status"), "skipped");
    EXPECT_EQ(rows[4].at("us_per_sort"), "");
    EXPECT_NE(rows[4].at("note").find("projected"), std::string::npos) << rows[4].at("note");
    EXPECT_NE(rows[4].at("note").find("budget"), std::string::npos);
    EXPECT_EQ(rows[5].at("algorithm_id"), "merge_sort");
    EXPECT_EQ(rows[5].at("status"), "ok");
}

// Bubble sort of 100000 elements takes seconds, with the budget raised so
// far that it runs: its process is killed at the limit, and the cells after
// it run as ever.
TEST(LabProgram, ACellPastTheLimitTimesOutAloneAndTheExitStatusIsOne) {
    const program_output run = run_lab({"--algorithms", "bubble_sort,merge_sort", "--types",
                                        "double", "--patterns", "reversed", "--sizes", "100,1e5",
                                        "--max-cell-seconds", "1000", "--cell-limit", "0.2"});
    ASSERT_EQ(run.status, 1) << run.err;
    const auto rows = csv_rows(run.out);
    ASSERT_EQ(rows.size(), 4u);
    for (const std::size_t i : {0, 1, 3}) EXPECT_EQ(rows[i].at("status"), "ok") << i;
    EXPECT_EQ(rows[2].at("algorithm_id"), "bubble_sort");
    EXPECT_EQ(rows[2].at("status"), "timed out");
    EXPECT_EQ(rows[2].at("us_per_sort"), "");
    EXPECT_EQ(rows[2].at("check"), "");
    EXPECT_NE(rows[2].at("note").find("0.2 s"), std::string::npos) << rows[2].at("note");
    EXPECT_EQ(rows[3].at("algorithm_id"), "merge_sort");
}

// The simple quick sort recurses once per element on equal keys; with the
// process's stack limited far below that, the cell still runs on its own
// stack. The exact comparison count shows the recursion went all the way.
TEST(LabProgram, TheDeepRecursionCellRunsPastTheProcessStackLimit) {
    child_limits small_stack;
    small_stack.stack = 128 * 1024;
    const std::vector<std::string> cell = {
        "--algorithms", "quick_sort_simple",  "--types", "double", "--patterns", "equal", "--sizes",
        "6000",         "--max-cell-seconds", "60"};
    std::vector<std::string> counting = cell;
    counting.push_back("--count");
    const program_output counted = run_lab(counting, small_stack);
    ASSERT_EQ(counted.status, 0) << counted.err;
    const auto counted_rows = csv_rows(counted.out);
    ASSERT_EQ(counted_rows.size(), 1u);
    EXPECT_EQ(counted_rows[0].at("status"), "ok");
    EXPECT_EQ(counted_rows[0].at("comparisons"), std::to_string(6000 * 6001 - 2));

    const program_output timed = run_lab(cell, small_stack);
    ASSERT_EQ(timed.status, 0) << timed.err;
    EXPECT_EQ(csv_rows(timed.out).at(0).at("status"), "ok");
}

TEST(LabProgram, ACellWithoutMemoryEndsAloneTheOthersRunAndTheExitStatusIsOne) {
    child_limits little_memory;
    little_memory.address_space = 512 * 1024 * 1024;
    const program_output run =
        run_lab({"--algorithms", "std_sort,merge_sort", "--types", "double", "--patterns", "sorted",
                 "--sizes", "100,1e8", "--max-cell-seconds", "1000"},
                little_memory);
    ASSERT_EQ(run.status, 1) << run.err;
    const auto rows = csv_rows(run.out);
    ASSERT_EQ(rows.size(), 4u);
    for (const std::size_t i : {0, 1}) EXPECT_EQ(rows[i].at("status"), "ok");
    for (const std::size_t i : {2, 3}) EXPECT_EQ(rows[i].at("status"), "not enough memory");
}

TEST(LabProgram, CountModeGivesOperationsPerElementAndRadixPasses) {
    const program_output run =
        run_lab({"--count", "--algorithms", "insertion_sort,radix_sort", "--types", "uint32",
                 "--patterns", "sorted", "--sizes", "1000"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = csv_rows(run.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].count("us_per_sort"), 0u);
    // Sorted input: one comparison, one copy out and one write back each.
    EXPECT_EQ(rows[0].at("comparisons"), "999");
    EXPECT_EQ(rows[0].at("copies_per_element"), "1.9980");
    EXPECT_EQ(rows[0].at("radix_passes"), "");
    EXPECT_EQ(rows[1].at("comparisons"), "");
    EXPECT_EQ(rows[1].at("radix_passes"), "4");
}

// The adversary's input is made against each algorithm in turn: the simple
// quick sort goes quadratic on its own, a merge sort does not, radix sort
// has no comparisons to answer, and the counts repeat run after run. The
// ratio to log2(n!) reads the damage as one number.
TEST(LabProgram, TheAdversaryDefeatsEachQuickSortOnItsOwnInput) {
    const std::vector<std::string> args =
        {"--count",          "--algorithms", "quick_sort_simple,merge_sort,radix_sort",
         "--types",          "double",       "--patterns",
         "random,adversary", "--sizes",      "1000"};
    const program_output run = run_lab(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run_lab(args).out, run.out);
    const auto rows = csv_rows(run.out);
    ASSERT_EQ(rows.size(), 6u);
    std::map<std::string, std::map<std::string, std::string>> by_cell;
    for (const auto& row : rows) by_cell[row.at("algorithm_id") + " " + row.at("pattern")] = row;
    const auto& quick = by_cell.at("quick_sort_simple adversary");
    EXPECT_EQ(quick.at("status"), "ok");
    EXPECT_GT(std::atof(quick.at("comparisons").c_str()), 1000.0 * 1000.0 / 8);
    // log2(1000!) is about 8530.
    EXPECT_GT(std::atof(quick.at("comparisons_per_log2_factorial").c_str()), 1000.0 / 8 / 8.53);
    EXPECT_LT(std::atof(by_cell.at("quick_sort_simple random")
                            .at("comparisons_per_log2_factorial")
                            .c_str()),
              3.0);
    EXPECT_LT(std::atof(
                  by_cell.at("merge_sort adversary").at("comparisons_per_log2_factorial").c_str()),
              3.0);
    const auto& radix = by_cell.at("radix_sort adversary");
    EXPECT_EQ(radix.at("status"), "not applicable");
    EXPECT_NE(radix.at("note"), "");
    EXPECT_EQ(by_cell.at("radix_sort random").at("comparisons_per_log2_factorial"), "");
}

// The budget keeps a quadratic adversary cell from running, and says what it
// would have taken.
TEST(LabProgram, AnAdversaryCellOverTheBudgetIsSkippedWithItsProjection) {
    const program_output run =
        run_lab({"--algorithms", "quick_sort_simple", "--types", "double", "--patterns",
                 "adversary", "--sizes", "1000,1e6", "--max-cell-seconds", "0.05"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = csv_rows(run.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("status"), "ok");
    EXPECT_EQ(rows[1].at("status"), "skipped");
    EXPECT_NE(rows[1].at("note").find("projected"), std::string::npos) << rows[1].at("note");
}

// Every library contender on every type and pattern: a cell that runs passes
// the same checks as the report's algorithms (stability too, for the stable
// ones), and a cell that cannot run says why. Counted, a contender says it
// is only timed.
TEST(LabProgram, EveryLibraryContenderPassesItsChecksOrSaysWhyItCannotRun) {
    std::map<std::string, bool> stable;
    std::map<std::string, std::set<std::string>> runs_on;
    std::set<std::string> answers_the_adversary;
    for_each_reference([&](const algorithm_info& info, auto binding) {
        using Binding = decltype(binding);
        stable[info.id] = info.stable;
        if (binding_takes<Binding, adversary_item, adversary_compare>) {
            answers_the_adversary.insert(info.id);
        }
        for_each_element_type([&](auto type) {
            using Element = decltype(type);
            if (binding_takes<Binding, typename Element::element_type,
                              typename Element::compare_type>) {
                runs_on[info.id].insert(Element::name);
            }
        });
    });
    EXPECT_TRUE(runs_on["boost_pdqsort"].count("string"));
    EXPECT_TRUE(runs_on["hwy_vqsort"].count("double"));
    EXPECT_FALSE(runs_on["hwy_vqsort"].count("small"));
    EXPECT_TRUE(answers_the_adversary.count("boost_pdqsort"));
    EXPECT_FALSE(answers_the_adversary.count("hwy_vqsort"));

    const program_output run = run_lab_with_contenders(
        {"--algorithms", "references", "--sizes", "10,3000", "--repeat", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = csv_rows(run.out);
    const std::size_t types = std::tuple_size_v<element_types>;
    std::size_t default_patterns = 0;
    for (const pattern_info& pattern : lab_patterns) {
        default_patterns += pattern.run == pattern_run::by_default;
    }
    EXPECT_EQ(rows.size(), stable.size() * types * default_patterns * 2);
    for (const auto& row : rows) {
        const std::string& id = row.at("algorithm_id");
        ASSERT_TRUE(stable.count(id)) << id;
        const bool against_adversary = row.at("pattern") == "adversary";
        if (runs_on[id].count(row.at("element_type")) &&
            (!against_adversary || answers_the_adversary.count(id))) {
            expect_passed_unless_skipped(row);
        } else {
            EXPECT_EQ(row.at("status"), "not applicable") << id;
            EXPECT_NE(row.at("note"), "") << id;
        }
    }

    const program_output counted =
        run_lab_with_contenders({"--count", "--algorithms", "boost_pdqsort,std_sort", "--types",
                                 "double", "--patterns", "random", "--sizes", "100"});
    ASSERT_EQ(counted.status, 0) << counted.err;
    const auto counted_rows = csv_rows(counted.out);
    ASSERT_EQ(counted_rows.size(), 2u);
    EXPECT_EQ(counted_rows[0].at("status"), "ok");
    EXPECT_EQ(counted_rows[1].at("status"), "not applicable");
    EXPECT_NE(counted_rows[1].at("note").find("timed"), std::string::npos);

    // pdqsort takes another path for doubles under std::less than for the
    // adversary's items: the cell says its input was made against the other.
    const program_output against =
        run_lab_with_contenders({"--algorithms", "boost_pdqsort", "--types", "double,small",
                                 "--patterns", "adversary", "--sizes", "1000"});
    ASSERT_EQ(against.status, 0) << against.err;
    for (const auto& row : csv_rows(against.out)) {
        const bool other_path = row.at("note").find(
                                    "made against pdqsort's partition for other "
                                    "keys") != std::string::npos;
        EXPECT_EQ(other_path, row.at("element_type") == "double") << row.at("element_type");
    }
}

// With a list of thread counts each parallel contender has a cell per
// count, in ascending order, and every other sort one cell at one thread;
// each of them is checked as any cell is. A parallel contender a toolchain
// lacks says so at each count.
TEST(LabProgram, ParallelContendersHaveACellPerThreadCountAndOtherSortsOneAtOneThread) {
    std::set<std::string> parallel;
    std::set<std::string> missing; // cannot sort uint64 in this build
    for_each_reference([&](const algorithm_info& info, auto binding) {
        if (!info.parallel) return;
        parallel.insert(info.id);
        for_each_element_type([&](auto type) {
            using Element = decltype(type);
            if (std::string(Element::name) == "uint64" &&
                !binding_takes<decltype(binding), typename Element::element_type,
                               typename Element::compare_type>) {
                missing.insert(info.id);
            }
        });
    });
    ASSERT_FALSE(parallel.empty());
    std::string selection = "std_sort,boost_pdqsort";
    for (const std::string& id : parallel) selection += "," + id;
    const std::vector<std::string> sizes = {"1000", "30000"};
    const program_output run = run_lab_with_contenders(
        {"--algorithms", selection, "--types", "uint64", "--patterns", "random", "--sizes",
         sizes[0] + "," + sizes[1], "--threads", "2,1"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = csv_rows(run.out);
    ASSERT_EQ(rows.size(), (2 + 2 * parallel.size()) * sizes.size());

    std::map<std::string, std::vector<std::string>> threads_by_cell;
    for (const auto& row : rows) {
        const std::string& id = row.at("algorithm_id");
        threads_by_cell[id + " " + row.at("count")].push_back(row.at("threads"));
        if (missing.count(id)) {
            EXPECT_EQ(row.at("status"), "not applicable") << id;
            EXPECT_NE(row.at("note"), "") << id;
            continue;
        }
        expect_passed_unless_skipped(row);
    }
    for (const std::string& count : sizes) {
        for (const char* id : {"std_sort", "boost_pdqsort"}) {
            EXPECT_EQ(threads_by_cell[std::string(id) + " " + count], std::vector<std::string>{"1"})
                << id;
        }
        for (const std::string& id : parallel) {
            EXPECT_EQ(threads_by_cell[id + " " + count], (std::vector<std::string>{"1", "2"}))
                << id;
        }
    }

    // Without --threads, a parallel contender runs once, on every core the
    // process may use; the count stands in the column, not in the note.
    const program_output default_run =
        run_lab_with_contenders({"--algorithms", "tbb_parallel_sort", "--types", "double",
                                 "--patterns", "sorted", "--sizes", "1000"});
    ASSERT_EQ(default_run.status, 0) << default_run.err;
    const auto default_rows = csv_rows(default_run.out);
    ASSERT_EQ(default_rows.size(), 1u);
    EXPECT_EQ(default_rows[0].at("threads"), std::to_string(usable_cores()));
    EXPECT_EQ(default_rows[0].at("note"), "");

    // More threads than cores: oneTBB is given them all, not held to the
    // cores as it is by default, when it says it ignores the request.
    const std::string over = std::to_string(usable_cores() + 1);
    const program_output oversubscribed =
        run_lab_with_contenders({"--algorithms", "tbb_parallel_sort", "--types", "uint64",
                                 "--patterns", "random", "--sizes", "100000", "--threads", over});
    ASSERT_EQ(oversubscribed.status, 0) << oversubscribed.err;
    EXPECT_EQ(csv_rows(oversubscribed.out).at(0).at("threads"), over);
    EXPECT_EQ(oversubscribed.err.find("ignored"), std::string::npos) << oversubscribed.err;
}

// The threads column stands after the count, with the rest of what tells a
// cell apart, in both modes.
TEST(LabProgram, TheThreadsColumnFollowsTheCount) {
    for (const bool counting : {false, true}) {
        std::vector<std::string> args = {"--algorithms", "std_sort", "--types", "double",
                                         "--patterns",   "random",   "--sizes", "10"};
        if (counting) args.push_back("--count");
        const program_output run = run_lab(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string header = run.out.substr(0, run.out.find('\n'));
        EXPECT_NE(header.find(",pattern,count,threads,iterations,"), std::string::npos) << header;
        EXPECT_EQ(csv_rows(run.out).at(0).at("threads"), "1");
    }
}

// The default lab program has no contender compiled in: it neither lists
// nor runs one, while the program built with them runs the report's
// algorithms as the default one does, with the same counts.
TEST(LabProgram, OnlyTheProgramBuiltWithTheContendersHasThem) {
    std::vector<std::string> contenders;
    for_each_reference([&](const algorithm_info& info, auto) { contenders.push_back(info.id); });
    const program_output help = run_lab({"--help"});
    ASSERT_EQ(help.status, 0);
    for (const std::string& id : contenders) {
        EXPECT_EQ(help.out.find(id), std::string::npos) << id;
    }
    const program_output references = run_lab({"--algorithms", "references"});
    EXPECT_EQ(references.status, 2);
    EXPECT_NE(references.err.find("contenders"), std::string::npos) << references.err;
    const program_output one = run_lab({"--algorithms", contenders.front()});
    EXPECT_EQ(one.status, 2);
    EXPECT_NE(one.err.find(contenders.front()), std::string::npos) << one.err;

    const std::vector<std::string> counting = {"--count",          "--sizes",      "10,100",
                                               "--types",          "small,string", "--patterns",
                                               "random,few-unique"};
    const program_output alone = run_lab(counting);
    const program_output with = run_lab_with_contenders(counting);
    ASSERT_EQ(alone.status, 0) << alone.err;
    ASSERT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.out, alone.out);
}

} // namespace
