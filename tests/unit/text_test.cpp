/*
 * Checks the byte strings the report prints against readable UTF-8 spellings of the same texts.
 * Each table row pairs the two, and one test converts the UTF-8 side to code page 932 and compares
 * bytes and length. A second test pins the byte widths of two headings.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"
#include "tests/support/sjis.hpp"

namespace {

struct printed_text {
    const char* utf8;
    const char* sjis;
    std::size_t size;
};

// The bare name is qualified with text:: here, so pointer and size come from the same object.
#define KURABE_TEXT_CASE(utf8, name) \
    { utf8, text::name.c_str(), text::name.size }

// Rows are kept by hand: a text without a row here is not compared. Trailing spaces are part of
// the comparison.
const printed_text printed_texts[] = {
    KURABE_TEXT_CASE("\n%s (%dbytes) の SORT テスト\n", header_format),
    KURABE_TEXT_CASE("\n*** %s (%dbytes) の SORT テスト\n", report_title_format),
    KURABE_TEXT_CASE("個数 %9d, 処理回数 %9d\n", row_progress_format),
    KURABE_TEXT_CASE("個数", count_heading),
    KURABE_TEXT_CASE("%10d個,", count_cell_format),
    KURABE_TEXT_CASE("回数(結果は平均)", iterations_heading),
    KURABE_TEXT_CASE("   (%5d回),", iterations_cell_format),
    KURABE_TEXT_CASE("バブル SORT       ", bubble_sort_label),
    KURABE_TEXT_CASE("挿入 SORT         ", insertion_sort_label),
    KURABE_TEXT_CASE("挿入 SORT (kiri)  ", insertion_sort_kiri_label),
    KURABE_TEXT_CASE("シェル SORT       ", shell_sort_label),
    KURABE_TEXT_CASE("コム SORT         ", comb_sort_label),
    KURABE_TEXT_CASE("QUICK SORT(単純)  ", quick_sort_simple_label),
    KURABE_TEXT_CASE("QUICK SORT(+挿入) ", quick_sort_insertion_label),
    KURABE_TEXT_CASE("QUICK SORT(+kiri) ", quick_sort_kiri_label),
    KURABE_TEXT_CASE("std::sort         ", std_sort_label),
    KURABE_TEXT_CASE("std::stable_sort  ", stable_sort_label),
    KURABE_TEXT_CASE("マージ SORT       ", merge_sort_label),
    KURABE_TEXT_CASE("基数 SORT         ", radix_sort_label),
    KURABE_TEXT_CASE("multiset insert   ", multiset_insert_label),
    KURABE_TEXT_CASE("vector insert     ", vector_insert_label),
};

#undef KURABE_TEXT_CASE

TEST(Text, EveryPrintedTextIsTheCodePage932FormOfItsUtf8Source) {
    for (const printed_text& t : printed_texts) {
        const std::string expected = utf8_to_cp932(t.utf8);
        EXPECT_EQ(std::string(t.sjis), expected) << t.utf8;
        // The string above stops at the first null byte, so the stored size is checked separately;
        // it excludes the terminator.
        EXPECT_EQ(t.size, expected.size()) << t.utf8;
    }
}

TEST(Text, HeadingsHaveTheWidthsTheReportColumnsAssume) {
    EXPECT_EQ(text::count_heading.size, 4u);
    // Seven double-byte characters make 14 bytes, and the two ASCII parentheses bring it to 16.
    EXPECT_EQ(text::iterations_heading.size, 16u);
}

} // namespace
