// Unit tests of one lab cell: every run of the batch is checked, a failing
// cell names its failure and keeps no time, the batch is the report's, a
// user's data goes on the types that hold its keys, and a recursion one
// level deep per element fits the cell's stack.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "lab/cell.hpp"
#include "lab/patterns.hpp"
#include "tests/support/lab_patterns.hpp"

namespace {

cell_plan plan_for(const char* pattern, std::uint32_t count, std::uint32_t iterations,
                   bool stable) {
    cell_plan plan;
    plan.pattern = &lab_pattern_named(pattern);
    plan.count = count;
    plan.iterations = iterations;
    plan.repeat = 3;
    plan.stable = stable;
    return plan;
}

using record_less = std::less<SmallSmpClass>;

struct stable_sorts {
    void operator()(SmallSmpClass* first, std::uint32_t count) const {
        std::stable_sort(first, first + count, record_less());
    }
};

// Sorts, then reverses every stretch of equal keys: ordered, not stable.
struct reverses_equal_keys {
    void operator()(SmallSmpClass* first, std::uint32_t count) const {
        std::stable_sort(first, first + count, record_less());
        SmallSmpClass* run = first;
        while (run != first + count) {
            SmallSmpClass* end = std::upper_bound(run, first + count, *run, record_less());
            std::reverse(run, end);
            run = end;
        }
    }
};

// Sorts every run but drops one element of the third: the copy of a
// neighbour takes its place, so the order still holds.
struct loses_an_element_in_the_third_run {
    static inline int calls = 0;
    void operator()(SmallSmpClass* first, std::uint32_t count) const {
        std::stable_sort(first, first + count, record_less());
        if (++calls == 3) first[1] = first[0];
    }
};

struct leaves_the_last_two_exchanged {
    void operator()(SmallSmpClass* first, std::uint32_t count) const {
        std::stable_sort(first, first + count, record_less());
        using std::swap;
        swap(first[count - 1], first[count - 2]);
    }
};

TEST(LabCell, ACorrectSortPassesWithOneTimePerRepeat) {
    const cell_result result =
        run_cell<SmallSmpClass, record_less, stable_sorts>(plan_for("few-unique", 100, 20, true));
    EXPECT_EQ(result.status, cell_status::ok);
    EXPECT_EQ(result.check, check_result::passed);
    ASSERT_EQ(result.seconds_per_sort.size(), 3u);
    for (const double seconds : result.seconds_per_sort) EXPECT_GT(seconds, 0.0);
}

struct planted_cell {
    const char* name;
    cell_result (*run)(const cell_plan& plan);
    const char* pattern;
    bool stable;
    cell_status status;
    check_result check;
};

TEST(LabCell, PlantedFaultsFailTheCellWithTheirKindAndNoTime) {
    const std::vector<planted_cell> cases = {
        {"unstable, checked as stable", run_cell<SmallSmpClass, record_less, reverses_equal_keys>,
         "few-unique", true, cell_status::failed, check_result::not_stable},
        {"unstable, not checked as stable",
         run_cell<SmallSmpClass, record_less, reverses_equal_keys>, "few-unique", false,
         cell_status::ok, check_result::passed},
        {"an element lost in one run of the batch",
         run_cell<SmallSmpClass, record_less, loses_an_element_in_the_third_run>, "few-unique",
         false, cell_status::failed, check_result::elements_changed},
        {"out of order", run_cell<SmallSmpClass, record_less, leaves_the_last_two_exchanged>,
         "sorted", false, cell_status::failed, check_result::out_of_order},
    };
    for (const planted_cell& planted : cases) {
        SCOPED_TRACE(planted.name);
        loses_an_element_in_the_third_run::calls = 0;
        const cell_result result = planted.run(plan_for(planted.pattern, 64, 10, planted.stable));
        EXPECT_EQ(result.status, planted.status);
        EXPECT_EQ(result.check, planted.check);
        if (planted.status == cell_status::failed) {
            EXPECT_TRUE(result.seconds_per_sort.empty());
            EXPECT_NE(result.note, "");
        }
    }
}

// Sorts, then on the n-th call writes a copy of an element of its run
// `Beyond` places past its end (positive) or before its start (negative).
template <int Beyond>
struct writes_outside_on_call {
    static inline std::uint32_t call = 0;
    static inline std::uint32_t calls = 0;
    void operator()(SmallSmpClass* first, std::uint32_t count) const {
        std::sort(first, first + count, record_less());
        const std::ptrdiff_t place =
            Beyond > 0 ? static_cast<std::ptrdiff_t>(count) - 1 + Beyond : Beyond;
        if (++calls == call) first[place] = first[0];
    }
};

struct stray_write {
    const char* name;
    cell_result (*run)(const cell_plan& plan);
    std::uint32_t* call;
    std::uint32_t* calls;
    std::uint32_t count;
    std::uint32_t iterations;
    std::uint32_t writing_call;
    const char* note;
};

// One run per batch from 100000 elements on: no neighbour to corrupt, so
// only the guards see the write. Below, the write lands beside the run that
// made it, not in the next one, which would take the blame.
TEST(LabCell, AWriteOutsideTheRunFailsTheCellNamingTheRun) {
    using one_past = writes_outside_on_call<1>;
    using two_past = writes_outside_on_call<2>;
    using one_before = writes_outside_on_call<-1>;
    using three_past = writes_outside_on_call<3>;
    using sixty_four_past = writes_outside_on_call<64>;
    using three_before = writes_outside_on_call<-3>;
    using sixty_four_before = writes_outside_on_call<-64>;
    using into_the_next = writes_outside_on_call<5>;
    const std::vector<stray_write> cases = {
        {"one past the end of the only run", run_cell<SmallSmpClass, record_less, one_past>,
         &one_past::call, &one_past::calls, 100000, 1, 1, "run 0 of 1"},
        {"one past the end of the third run", run_cell<SmallSmpClass, record_less, one_past>,
         &one_past::call, &one_past::calls, 64, 10, 3, "run 2 of 10"},
        {"two past the end of the last run", run_cell<SmallSmpClass, record_less, two_past>,
         &two_past::call, &two_past::calls, 64, 10, 10, "run 9 of 10"},
        {"one before the start of the first run", run_cell<SmallSmpClass, record_less, one_before>,
         &one_before::call, &one_before::calls, 64, 10, 1, "run 0 of 10"},
        {"one before the start of the only run", run_cell<SmallSmpClass, record_less, one_before>,
         &one_before::call, &one_before::calls, 100000, 1, 1, "run 0 of 1"},
        // Beyond the outer runs' own guards: in the block's edge zones,
        // where a build without a sanitizer sees them too.
        {"three past the end of the last run", run_cell<SmallSmpClass, record_less, three_past>,
         &three_past::call, &three_past::calls, 64, 10, 10,
         "run 9 of 10; in the guard zone after the block's last run"},
        {"64 past the end of the last run", run_cell<SmallSmpClass, record_less, sixty_four_past>,
         &sixty_four_past::call, &sixty_four_past::calls, 64, 10, 10,
         "run 9 of 10; in the guard zone after the block's last run"},
        {"three before the start of the first run",
         run_cell<SmallSmpClass, record_less, three_before>, &three_before::call,
         &three_before::calls, 64, 10, 1,
         "run 0 of 10; in the guard zone before the block's first run"},
        {"64 before the start of the first run",
         run_cell<SmallSmpClass, record_less, sixty_four_before>, &sixty_four_before::call,
         &sixty_four_before::calls, 64, 10, 1,
         "run 0 of 10; in the guard zone before the block's first run"},
    };
    for (const stray_write& stray : cases) {
        SCOPED_TRACE(stray.name);
        *stray.call = stray.writing_call;
        *stray.calls = 0;
        cell_plan plan = plan_for("random", stray.count, stray.iterations, false);
        plan.repeat = 1;
        const cell_result result = stray.run(plan);
        EXPECT_EQ(result.status, cell_status::failed);
        EXPECT_EQ(result.check, check_result::wrote_outside);
        EXPECT_STREQ(check_name(result.check), "wrote outside its range");
        EXPECT_EQ(result.note, stray.note);
        EXPECT_TRUE(result.seconds_per_sort.empty());
    }
    // Five past the end of the third run is over the guards, in the fourth
    // run: that run's elements changed, and the note says whose they are.
    into_the_next::call = 3;
    into_the_next::calls = 0;
    cell_plan plan = plan_for("random", 64, 10, false);
    plan.repeat = 1;
    const cell_result result = run_cell<SmallSmpClass, record_less, into_the_next>(plan);
    EXPECT_EQ(result.check, check_result::elements_changed);
    EXPECT_EQ(result.note,
              "run 3 of 10; its elements in excess are run 2's, which wrote past its end");
}

// The guards are made and checked on every element type, those that own
// records or characters elsewhere included; a sort that stays in its run
// passes on each.
TEST(LabCell, GuardsHoldAroundACorrectSortOnEveryElementType) {
    for_each_element_type([](auto type) {
        using Element = decltype(type);
        using T = typename Element::element_type;
        using C = typename Element::compare_type;
        SCOPED_TRACE(Element::name);
        struct sorts {
            void operator()(T* first, std::uint32_t count) const {
                std::sort(first, first + count, C());
            }
        };
        for (const std::uint32_t count : {1u, 64u, 100000u}) {
            const cell_result result =
                run_cell<T, C, sorts>(plan_for("random", count, count == 64 ? 10 : 1, false));
            EXPECT_EQ(result.status, cell_status::ok) << count << ": " << result.note;
            EXPECT_EQ(result.check, check_result::passed);
        }
        release_kept_memory<T>();
    });
}

// Each repeat sorts the input the report would: the first runs of the
// batch hold the report's elements before the sort.
struct records_the_first_run {
    static inline std::vector<double> seen;
    void operator()(double* first, std::uint32_t count) const {
        if (seen.empty()) seen.assign(first, first + count);
        std::sort(first, first + count);
    }
};

TEST(LabCell, TheRandomBatchIsTheReportsData) {
    records_the_first_run::seen.clear();
    run_cell<double, std::less<double>, records_the_first_run>(plan_for("random", 50, 4, false));
    Xorshift128 report;
    ASSERT_EQ(records_the_first_run::seen.size(), 50u);
    for (const double value : records_the_first_run::seen) {
        double expected;
        make_test_element(expected, report.next());
        EXPECT_EQ(value, expected);
    }
}

// Keeps every run it is handed, as handed, then sorts it.
template <class T>
struct records_every_run {
    static inline std::vector<std::vector<T>> seen;
    void operator()(T* first, std::uint32_t count) const {
        seen.emplace_back(first, first + count);
        std::sort(first, first + count);
    }
};

// A data file written for a test and mapped, removed with its owner.
struct test_data {
    test_data(const std::string& type, const std::string& bytes)
        : path(testing::TempDir() + "lab_cell_data_" + type) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        EXPECT_EQ(load_data({type, path, "data:test"}, data), "");
    }
    ~test_data() { std::remove(path.c_str()); }
    test_data(const test_data&) = delete;
    test_data& operator=(const test_data&) = delete;

    std::string path;
    lab_data data;
};

// Runs the data set of the bytes given at count, four runs a batch, and
// returns the runs the sort was handed.
template <class T>
std::vector<std::vector<T>> data_runs(const std::string& type, const std::string& bytes,
                                      std::uint32_t count) {
    const test_data file(type, bytes);
    cell_plan plan;
    plan.data = &file.data;
    plan.count = count;
    plan.iterations = 4;
    records_every_run<T>::seen.clear();
    const cell_result result = run_cell<T, std::less<T>, records_every_run<T>>(plan);
    EXPECT_EQ(result.status, cell_status::ok);
    return records_every_run<T>::seen;
}

// The runs of a data set are slices in file order, one after another, and
// from the front again where the next would not fit.
TEST(LabCell, DataRunsAreSlicesInFileOrder) {
    std::string numbers;
    for (std::uint32_t key : {9u, 3u, 7u, 1u, 8u, 2u, 6u}) {
        numbers.append(reinterpret_cast<const char*>(&key), sizeof key);
    }
    using slices = std::vector<std::vector<std::uint32_t>>;
    EXPECT_EQ(data_runs<std::uint32_t>("uint32", numbers, 3),
              (slices{{9, 3, 7}, {1, 8, 2}, {3, 7, 1}, {8, 2, 6}}));
    EXPECT_EQ(data_runs<std::uint32_t>("uint32", numbers, 7), (slices(4, {9, 3, 7, 1, 8, 2, 6})));
    using lines = std::vector<std::vector<std::string>>;
    EXPECT_EQ(data_runs<std::string>("string", "pear\n\nfig\n", 1),
              (lines{{"pear"}, {""}, {"fig"}, {"pear"}}));
}

// The bytes of numbers as a data file of their type holds them.
template <class Number>
std::string bytes_of(std::initializer_list<Number> numbers) {
    std::string bytes;
    for (const Number number : numbers) {
        bytes.append(reinterpret_cast<const char*>(&number), sizeof number);
    }
    return bytes;
}

// data_refusal for the element type the lab calls `type`.
std::string refusal_on(const lab_data& data, const std::string& type) {
    std::string refusal = "no element type " + type;
    for_each_element_type([&](auto definition) {
        using Definition = decltype(definition);
        if (type == Definition::name) {
            refusal = data_refusal<typename Definition::element_type>(data, Definition::name);
        }
    });
    return refusal;
}

// Each type holds the data whose every key it takes exactly, at the edges
// of its range too, and refuses any other with a reason that names what
// decided: a whole number past the exact range of a float or a double, a
// negative key where the type or its key image has no place for it, a
// fraction on an integer, lines on a number and numbers on lines.
TEST(LabData, ATypeHoldsTheDataWhoseKeysItTakesExactly) {
    constexpr std::uint64_t two53 = std::uint64_t{1} << 53;
    constexpr std::uint64_t two63 = std::uint64_t{1} << 63;
    struct held_case {
        const char* data_type;
        std::string bytes;
        const char* element_type;
        const char* refusal; // "" when held, else a word of the reason
    };
    const std::vector<held_case> cases = {
        {"uint32", bytes_of<std::uint32_t>({5, 3, UINT32_MAX}), "uint64", ""},
        {"uint32", bytes_of<std::uint32_t>({5, 3, UINT32_MAX}), "int64", ""},
        {"uint32", bytes_of<std::uint32_t>({5, 3, UINT32_MAX}), "double", ""},
        {"uint32", bytes_of<std::uint32_t>({5, 3, UINT32_MAX}), "pair64", ""},
        {"uint32", bytes_of<std::uint32_t>({5, 3, UINT32_MAX}), "string", "lines"},
        {"uint32", bytes_of<std::uint32_t>({5, 1u << 24}), "small", ""},
        {"uint32", bytes_of<std::uint32_t>({5, (1u << 24) + 1}), "small", "2^24"},
        {"uint32", bytes_of<std::uint32_t>({5, (1u << 24) + 1}), "large", "2^24"},
        {"uint32", bytes_of<std::uint32_t>({5, (1u << 24) + 1}), "pointer", "2^24"},
        {"uint64", bytes_of<std::uint64_t>({UINT32_MAX, 0}), "uint32", ""},
        {"uint64", bytes_of<std::uint64_t>({std::uint64_t{UINT32_MAX} + 1}), "uint32",
         "4294967295"},
        {"uint64", bytes_of<std::uint64_t>({two53, 7}), "double", ""},
        {"uint64", bytes_of<std::uint64_t>({two53 + 1, 7}), "double", "2^53"},
        {"uint64", bytes_of<std::uint64_t>({two63 - 1}), "int64", ""},
        {"uint64", bytes_of<std::uint64_t>({two63}), "int64", "9223372036854775807"},
        {"uint64", bytes_of<std::uint64_t>({UINT64_MAX}), "pair64", ""},
        {"int64", bytes_of<std::int64_t>({0, 9}), "uint32", ""},
        {"int64", bytes_of<std::int64_t>({-1, 9}), "uint64", "negative"},
        {"int64", bytes_of<std::int64_t>({-1, 9}), "pair64", "negative"},
        {"int64", bytes_of<std::int64_t>({-1, 9}), "double", "negative"},
        {"int64", bytes_of<std::int64_t>({-1, 9}), "small", "negative"},
        {"double", bytes_of<double>({0.5, 3.0}), "small", ""},
        {"double", bytes_of<double>({0.1, 3.0}), "large", "float"},
        {"double", bytes_of<double>({1e300}), "small", "float"},
        {"double", bytes_of<double>({-0.0, 3.0}), "small", "negative"},
        {"double", bytes_of<double>({2.0, 3.0}), "int64", "whole"},
        {"double", bytes_of<double>({-1.5, 3.0}), "double", ""},
        {"string", "b\na\n", "string", ""},
        {"string", "1\n2\n", "double", "lines"},
        {"string", "1\n2\n", "pair64", "lines"},
    };
    for (const held_case& held : cases) {
        SCOPED_TRACE(std::string(held.data_type) + " data on " + held.element_type + ", case " +
                     std::to_string(&held - cases.data()));
        const test_data file(held.data_type, held.bytes);
        const std::string refusal = refusal_on(file.data, held.element_type);
        if (*held.refusal == '\0') {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal.find(held.refusal), std::string::npos) << refusal;
        }
    }
}

// What a record made from data has: its key, and its place in the run as
// its id.
double record_key(const SmallSmpClass& record) {
    return record.key;
}
double record_key(const LargeSmpClass* record) {
    return record->key;
}
double record_key(const key_value64& pair) {
    return static_cast<double>(pair.key);
}

// Notes the key and id of every element of each run it is handed, then
// sorts the run stably, and with Unstable reverses every stretch of equal
// keys after: ordered, not stable.
template <class T, bool Unstable>
struct sorts_records {
    using compare = typename element_definition<T>::compare_type;
    static inline std::vector<std::vector<std::pair<double, std::uint32_t>>> seen;
    void operator()(T* first, std::uint32_t count) const {
        seen.emplace_back();
        for (std::uint32_t i = 0; i < count; ++i) {
            seen.back().emplace_back(record_key(first[i]), element_id(first[i]));
        }
        std::stable_sort(first, first + count, compare());
        if (!Unstable) return;
        for (T* run = first; run != first + count;) {
            T* const end = std::upper_bound(run, first + count, *run, compare());
            std::reverse(run, end);
            run = end;
        }
    }
};

// A record made from a key of data carries the key and the key's place in
// its run: the sort orders the records by the key, and the stability check,
// which reads the id, fails a sort that reverses equal keys.
template <class T>
void check_records_from_data() {
    const std::vector<std::uint32_t> keys = {4, 1, 4, 4, 2, 1, 3, 4};
    const test_data file("uint32", bytes_of<std::uint32_t>({4, 1, 4, 4, 2, 1, 3, 4}));
    cell_plan plan;
    plan.data = &file.data;
    plan.count = static_cast<std::uint32_t>(keys.size());
    plan.iterations = 2;
    plan.stable = true;
    using stable = sorts_records<T, false>;
    stable::seen.clear();
    const cell_result result = run_cell<T, typename stable::compare, stable>(plan);
    EXPECT_EQ(result.status, cell_status::ok);
    ASSERT_EQ(stable::seen.size(), 2u);
    for (const auto& run : stable::seen) {
        ASSERT_EQ(run.size(), keys.size());
        for (std::uint32_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(run[i], std::make_pair(static_cast<double>(keys[i]), i));
        }
    }
    using unstable = sorts_records<T, true>;
    const cell_result reversed = run_cell<T, typename unstable::compare, unstable>(plan);
    EXPECT_EQ(reversed.status, cell_status::failed);
    EXPECT_EQ(reversed.check, check_result::not_stable);
}

TEST(LabData, ARecordFromAKeyCarriesItWithItsPlaceAsTheId) {
    {
        SCOPED_TRACE("pair64");
        check_records_from_data<key_value64>();
    }
    {
        SCOPED_TRACE("small");
        check_records_from_data<SmallSmpClass>();
    }
    {
        SCOPED_TRACE("pointer");
        check_records_from_data<LargeSmpClass*>();
    }
}

// Recurses once per element with a frame as large as the quick sorts' are
// at most, touching each frame so that it has to be there.
struct recurses_once_per_element {
    static void descend(std::uint32_t depth) {
        volatile char frame[200];
        frame[0] = static_cast<char>(depth);
        if (depth > 0) descend(depth - 1);
        frame[199] = frame[0];
    }
    void operator()(double* first, std::uint32_t count) const {
        descend(count);
        std::sort(first, first + count);
    }
};

TEST(LabCell, ARecursionOneLevelPerElementFitsTheCellsStack) {
    // About 11 MB, past a default thread stack of 8 MiB: as deep as the
    // simple quick sort goes on 50000 equal keys.
    const cell_result result = run_cell<double, std::less<double>, recurses_once_per_element>(
        plan_for("equal", 50000, 1, false));
    EXPECT_EQ(result.status, cell_status::ok);
}

} // namespace
