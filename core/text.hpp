#ifndef KURABE_CORE_TEXT_HPP
#define KURABE_CORE_TEXT_HPP

// Every non-ASCII text the programs print. The texts are written here in
// UTF-8, readable, and turned into Shift_JIS (code page 932) bytes while
// compiling, so the output bytes do not depend on the compiler's execution
// character set and printf field widths count Shift_JIS bytes.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace text_detail {

struct sjis_code {
    char32_t code_point;
    unsigned char lead;
    unsigned char trail;
};

// Only the characters the programs print; a text with any other character
// fails to compile.
inline constexpr sjis_code sjis_codes[] = {
    {U'\u306e', 0x82, 0xcc}, // の
    {U'\u306f', 0x82, 0xcd}, // は
    {U'\u30a7', 0x83, 0x46}, // ェ
    {U'\u30b3', 0x83, 0x52}, // コ
    {U'\u30b7', 0x83, 0x56}, // シ
    {U'\u30b8', 0x83, 0x57}, // ジ
    {U'\u30b9', 0x83, 0x58}, // ス
    {U'\u30c6', 0x83, 0x65}, // テ
    {U'\u30c8', 0x83, 0x67}, // ト
    {U'\u30d0', 0x83, 0x6f}, // バ
    {U'\u30d6', 0x83, 0x75}, // ブ
    {U'\u30de', 0x83, 0x7d}, // マ
    {U'\u30e0', 0x83, 0x80}, // ム
    {U'\u30eb', 0x83, 0x8b}, // ル
    {U'\u30fc', 0x81, 0x5b}, // ー
    {U'\u500b', 0x8c, 0xc2}, // 個
    {U'\u5165', 0x93, 0xfc}, // 入
    {U'\u51e6', 0x8f, 0x88}, // 処
    {U'\u5358', 0x92, 0x50}, // 単
    {U'\u56de', 0x89, 0xf1}, // 回
    {U'\u5747', 0x8b, 0xcf}, // 均
    {U'\u57fa', 0x8a, 0xee}, // 基
    {U'\u5e73', 0x95, 0xbd}, // 平
    {U'\u633f', 0x91, 0x7d}, // 挿
    {U'\u6570', 0x90, 0x94}, // 数
    {U'\u679c', 0x89, 0xca}, // 果
    {U'\u7406', 0x97, 0x9d}, // 理
    {U'\u7d14', 0x8f, 0x83}, // 純
    {U'\u7d50', 0x8c, 0x8b}, // 結
};

constexpr const sjis_code& find_sjis_code(char32_t code_point) {
    for (const sjis_code& code : sjis_codes) {
        if (code.code_point == code_point) return code;
    }
    throw std::logic_error("character missing from the Shift_JIS table");
}

} // namespace text_detail

// A NUL-terminated Shift_JIS text. A Shift_JIS text is never longer than its
// UTF-8 source here (ASCII stays one byte, kana and kanji shrink from three
// bytes to two), so the source length bounds the storage.
template <std::size_t Capacity>
struct sjis_text {
    char bytes[Capacity] = {};
    std::size_t size = 0;
    const char* utf8 = nullptr; // the source text, for output that is not the report's

    constexpr const char* c_str() const { return bytes; }
};

template <std::size_t N>
constexpr sjis_text<N> to_sjis(const char (&utf8)[N]) {
    sjis_text<N> out;
    out.utf8 = utf8;
    std::size_t i = 0;
    while (i + 1 < N) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            out.bytes[out.size++] = static_cast<char>(byte);
            i += 1;
        } else if ((byte & 0xf0) == 0xe0) {
            const char32_t code_point =
                (static_cast<char32_t>(byte & 0x0f) << 12) |
                (static_cast<char32_t>(static_cast<unsigned char>(utf8[i + 1]) & 0x3f) << 6) |
                static_cast<char32_t>(static_cast<unsigned char>(utf8[i + 2]) & 0x3f);
            const text_detail::sjis_code& code = text_detail::find_sjis_code(code_point);
            out.bytes[out.size++] = static_cast<char>(code.lead);
            out.bytes[out.size++] = static_cast<char>(code.trail);
            i += 3;
        } else {
            throw std::logic_error("only ASCII and three-byte UTF-8 characters are printed");
        }
    }
    out.bytes[out.size] = '\0';
    return out;
}

// Bytes of every algorithm label in Shift_JIS.
constexpr std::size_t label_size = 18;

// An algorithm label: a text that is not label_size bytes in Shift_JIS
// fails to compile where it is written.
template <std::size_t N>
constexpr sjis_text<N> sjis_label(const char (&utf8)[N]) {
    const sjis_text<N> label = to_sjis(utf8);
    if (label.size != label_size) throw std::logic_error("a label is 18 Shift_JIS bytes");
    return label;
}

namespace text {

// Report and progress lines.
inline constexpr auto header_format = to_sjis("\n%s (%dbytes) の SORT テスト\n");
inline constexpr auto report_title_format = to_sjis("\n*** %s (%dbytes) の SORT テスト\n");
inline constexpr auto row_progress_format = to_sjis("個数 %9d, 処理回数 %9d\n");
inline constexpr auto count_heading = to_sjis("個数");
inline constexpr auto count_cell_format = to_sjis("%10d個,");
inline constexpr auto iterations_heading = to_sjis("回数(結果は平均)");
inline constexpr auto iterations_cell_format = to_sjis("   (%5d回),");

// Algorithm labels, all exactly 18 bytes so the report's columns line up.
inline constexpr auto bubble_sort_label = sjis_label("バブル SORT       ");
inline constexpr auto insertion_sort_label = sjis_label("挿入 SORT         ");
inline constexpr auto insertion_sort_kiri_label = sjis_label("挿入 SORT (kiri)  ");
inline constexpr auto shell_sort_label = sjis_label("シェル SORT       ");
inline constexpr auto comb_sort_label = sjis_label("コム SORT         ");
inline constexpr auto quick_sort_simple_label = sjis_label("QUICK SORT(単純)  ");
inline constexpr auto quick_sort_insertion_label = sjis_label("QUICK SORT(+挿入) ");
inline constexpr auto quick_sort_kiri_label = sjis_label("QUICK SORT(+kiri) ");
inline constexpr auto std_sort_label = sjis_label("std::sort         ");
inline constexpr auto stable_sort_label = sjis_label("std::stable_sort  ");
inline constexpr auto merge_sort_label = sjis_label("マージ SORT       ");
inline constexpr auto radix_sort_label = sjis_label("基数 SORT         ");
inline constexpr auto multiset_insert_label = sjis_label("multiset insert   ");
inline constexpr auto vector_insert_label = sjis_label("vector insert     ");

} // namespace text

#endif
