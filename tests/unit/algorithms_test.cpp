// The algorithm table: the report's fourteen lines keep their slots, labels,
// rows and stability, and the table stays usable as a key for files,
// scripts and options.

#include "core/algorithms.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/support/sjis.hpp"

namespace {

// One line's expected values, written out by hand so that an edit to the algorithm table fails
// here until this copy is changed too.
struct pinned_algorithm {
    const char* id;
    // Not consecutive: 3, 4, 8 and 15 belong to none of the lines below.
    std::size_t slot;
    // The UTF-8 length differs: "バブル SORT" takes 6 + 5 bytes in Shift_JIS, so 7 spaces follow,
    // which makes 21 bytes in UTF-8.
    const char* label; // UTF-8, padded to 18 Shift_JIS bytes
    slot_rows rows;
    bool stable;
};

// The report's lines as readers and their scripts know them.
const pinned_algorithm report_algorithms[] = {
    {"bubble_sort", 0, "バブル SORT       ", slot_rows::quadratic, true},
    {"insertion_sort", 1, "挿入 SORT         ", slot_rows::quadratic, true},
    {"insertion_sort_kiri", 2, "挿入 SORT (kiri)  ", slot_rows::quadratic, true},
    {"shell_sort", 5, "シェル SORT       ", slot_rows::every, false},
    {"comb_sort", 6, "コム SORT         ", slot_rows::every, false},
    {"quick_sort_simple", 7, "QUICK SORT(単純)  ", slot_rows::every, false},
    {"quick_sort_insertion", 9, "QUICK SORT(+挿入) ", slot_rows::every, false},
    {"quick_sort_kiri", 10, "QUICK SORT(+kiri) ", slot_rows::every, false},
    {"std_sort", 11, "std::sort         ", slot_rows::every, false},
    {"stable_sort", 12, "std::stable_sort  ", slot_rows::every, true},
    {"merge_sort", 13, "マージ SORT       ", slot_rows::every, true},
    {"radix_sort", 14, "基数 SORT         ", slot_rows::every, true},
    {"multiset_insert", 16, "multiset insert   ", slot_rows::one_more, true},
    {"vector_insert", 17, "vector insert     ", slot_rows::small_batch, true},
};

// Collects the entries in the order for_each_algorithm visits them, which the slot test below
// relies on; the callback's second argument is ignored.
std::vector<algorithm_info> table() {
    std::vector<algorithm_info> all;
    for_each_algorithm([&all](const algorithm_info& info, auto) { all.push_back(info); });
    return all;
}

// Looks each pinned line up by id, so an algorithm added to the table passes here without being
// pinned.
TEST(AlgorithmTable, KeepsTheReportsLines) {
    const std::vector<algorithm_info> all = table();
    for (const pinned_algorithm& pinned : report_algorithms) {
        SCOPED_TRACE(pinned.id);
        const algorithm_info* found = nullptr;
        for (const algorithm_info& info : all) {
            if (std::strcmp(info.id, pinned.id) == 0) found = &info;
        }
        // An ASSERT, not an EXPECT, since the checks below dereference found.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->slot, pinned.slot);
        // Compares the table's label bytes with iconv's conversion of the pinned text.
        EXPECT_EQ(found->label, utf8_to_cp932(pinned.label));
        EXPECT_STREQ(found->label_utf8, pinned.label);
        EXPECT_EQ(found->rows, pinned.rows);
        EXPECT_EQ(found->stable, pinned.stable);
    }
}

TEST(AlgorithmTable, SlotsAscendAndIdsAndLabelsAreDistinct) {
    std::set<std::string> ids;
    std::set<std::string> labels;
    std::size_t previous_slot = 0;
    bool first = true;
    for (const algorithm_info& info : table()) {
        SCOPED_TRACE(info.id);
        // The first entry is exempt because slot 0 is not greater than the initial previous_slot
        // of 0; the strict comparison also rejects two entries sharing a slot.
        EXPECT_TRUE(first || info.slot > previous_slot);
        first = false;
        previous_slot = info.slot;
        EXPECT_TRUE(ids.insert(info.id).second);
        EXPECT_TRUE(labels.insert(info.label).second);
        for (const char* c = info.id; *c != '\0'; ++c) {
            EXPECT_TRUE((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_')
                << "ids name files and options: " << info.id;
        }
        // strlen counts bytes, so a full-width character counts as two.
        EXPECT_EQ(std::strlen(info.label), label_size);
        EXPECT_EQ(info.needs_radix_key, std::strcmp(info.id, "radix_sort") == 0);
    }
}

// Every line but stable_sort must give its own id as its implementation; stable_sort must give the
// value of KURABE_STABLE_SORT.
TEST(AlgorithmTable, StableSortLineNamesTheRoutineItTimes) {
    for (const algorithm_info& info : table()) {
        const bool stable_line = std::strcmp(info.id, "stable_sort") == 0;
        const char* expected = stable_line ? KURABE_STABLE_SORT : info.id;
        EXPECT_STREQ(info.implementation, expected) << info.id;
    }
}

} // namespace
