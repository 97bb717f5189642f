// Runs this toolchain variant's programs as a user would and checks what they
// print and how they exit.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "tests/support/report_lines.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/sjis.hpp"

namespace {

// A nonzero address-space limit makes large allocations fail.
program_output run_program(const std::string& name, const std::vector<std::string>& args,
                           rlim_t address_space_limit = 0) {
    // KURABE_BIN_DIR is fixed at compile time, so a test binary runs the programs of one
    // particular build. The default limit of 0 leaves the address space unrestricted.
    return run_program_at(std::string(KURABE_BIN_DIR) + "/" + name, args, {address_space_limit, 0});
}

// getline drops each newline and adds no entry after a final one, so "a\n\n" gives "a" and "". An
// empty last entry therefore means the text ended in a blank line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Keeps empty fields, including the one after a trailing comma: ",a,b," gives "", "a", "b", "".
// Splitting on bytes cannot cut a Shift_JIS character, because no second byte has the value of a
// comma.
std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const auto comma = line.find(',', start);
        // At the last field comma is npos, and substr cuts the oversized count down to the rest of
        // the line.
        fields.push_back(line.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return fields;
}

// A program of this variant as its build's manifest describes it.
struct program_kind {
    std::string name;
    std::string type_name;
    int element_size;
    int default_rows;
    int default_limit;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the program's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const program_kind& kind, std::ostream* out) {
    *out << kind.name;
}

// A report line the algorithm table promises: its label and rows kind.
struct table_line {
    std::string label; // UTF-8, padded to 18 Shift_JIS bytes
    slot_rows rows;
};

// Throws on an unreadable or malformed manifest. Through variant_programs it also runs while
// GoogleTest registers the parameterized tests, so such a failure comes before any test starts.
nlohmann::json read_manifest() {
    std::ifstream in(KURABE_MANIFEST);
    if (!in) throw std::runtime_error(std::string("cannot read ") + KURABE_MANIFEST);
    return nlohmann::json::parse(in);
}

std::vector<program_kind> variant_programs() {
    const nlohmann::json manifest = read_manifest();
    std::vector<program_kind> programs;
    for (const nlohmann::json& program : manifest.at("programs")) {
        // The values are positional and must follow the field order of program_kind. at() throws
        // on a missing key, so an incomplete entry is not filled with defaults.
        programs.push_back({program.at("name"), program.at("type_name"), program.at("element_size"),
                            program.at("default_rows"), program.at("quadratic_limit")});
    }
    return programs;
}

std::vector<table_line> table_lines() {
    const nlohmann::json manifest = read_manifest();
    std::vector<table_line> lines;
    for (const nlohmann::json& algorithm : manifest.at("algorithms")) {
        // The padding loop measures the converted label, since a kanji takes three bytes in UTF-8
        // but two in Shift_JIS. Five kanji are 10 bytes there and get 8 blanks.
        std::string label = algorithm.at("label");
        while (utf8_to_cp932(label).size() < label_size) label += ' ';
        lines.push_back({label, slot_rows_named(algorithm.at("rows"))});
    }
    return lines;
}

// The manifest carries what the variant's preset sets, and the library it
// names is the one the programs were built with.
TEST(Manifest, CarriesThePresetsSettings) {
    const nlohmann::json manifest = read_manifest();
    EXPECT_EQ(manifest.at("stdlib"), KURABE_STDLIB);
    EXPECT_EQ(manifest.at("library").at("name"), KURABE_STDLIB);
    EXPECT_EQ(manifest.at("stable_sort"), KURABE_STABLE_SORT);
    EXPECT_EQ(manifest.at("stack_bytes"), KURABE_STACK_BYTES);
    // The comparison with 0 makes the macro a bool, because a JSON boolean never equals a number.
    EXPECT_EQ(manifest.at("sanitize"), KURABE_SANITIZE != 0);
    EXPECT_EQ(manifest.at("runner_tests"), KURABE_RUNNER_TESTS != 0);
    bool stable_line = false;
    for (const nlohmann::json& algorithm : manifest.at("algorithms")) {
        if (algorithm.at("id") != "stable_sort") continue;
        stable_line = true;
        EXPECT_EQ(algorithm.at("implementation"), KURABE_STABLE_SORT);
    }
    // Without this check, a manifest lacking a stable_sort entry would pass, as the loop would
    // have compared nothing.
    EXPECT_TRUE(stable_line);
}

std::string header_line(const program_kind& kind) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, text::header_format.c_str(), kind.type_name.c_str(),
                  kind.element_size);
    return buffer;
}

// Switches that keep a program to the first four rows (10 to 40 elements).
std::vector<std::string> four_rows(const program_kind& kind) {
    // Each -low takes one row off the schedule, so 12 default rows need 8 switches. A program with
    // fewer than 4 default rows would turn the count into a huge unsigned number.
    return std::vector<std::string>(static_cast<std::size_t>(kind.default_rows - 4), "-low");
}

class ProgramTest : public testing::TestWithParam<program_kind> {};

TEST_P(ProgramTest, PrintsHeaderAndReportFrameForAShortSchedule) {
    const program_kind& kind = GetParam();
    const program_output run = run_program(kind.name, four_rows(kind));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, header_line(kind));

    const std::vector<std::string> lines = split_lines(run.out);
    // Blank, title, blank, counts, iterations and closing blank make six lines; the assertion
    // stops the test before the indexing below could run past the end.
    ASSERT_GE(lines.size(), 6u) << run.out;
    char title[128];
    std::snprintf(title, sizeof title, text::report_title_format.c_str(), kind.type_name.c_str(),
                  kind.element_size);
    // The title format carries its own newlines, which split_lines removed, so they are put back
    // for the comparison.
    EXPECT_EQ("\n" + lines[1] + "\n", title);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[2], "");
    std::string count_line = ",              " + std::string(text::count_heading.c_str()) + " ,";
    std::string iterations_line = ",  " + std::string(text::iterations_heading.c_str()) + " ,";
    // Iterations are 100000 divided by the count and rounded down, so 30 elements get 3333. Only
    // the first pair names its type; the other braces take theirs from it.
    for (const auto& [count, iterations] :
         {std::pair{10, 10000}, {20, 5000}, {30, 3333}, {40, 2500}}) {
        char cell[32];
        std::snprintf(cell, sizeof cell, text::count_cell_format.c_str(), count);
        count_line += cell;
        std::snprintf(cell, sizeof cell, text::iterations_cell_format.c_str(), iterations);
        iterations_line += cell;
    }
    EXPECT_EQ(lines[3], count_line);
    EXPECT_EQ(lines[4], iterations_line);
    EXPECT_EQ(lines.back(), "");

    // Every algorithm line: empty field, 18-byte label and a blank, four
    // cells of width 12, and an empty last field.
    for (std::size_t i = 5; i + 1 < lines.size(); ++i) {
        const std::vector<std::string> fields = split_fields(lines[i]);
        // Six commas, with one at each end of the line, make seven fields.
        ASSERT_EQ(fields.size(), 7u) << lines[i];
        EXPECT_EQ(fields[0], "");
        EXPECT_EQ(fields[1].size(), 19u) << lines[i];
        for (std::size_t cell = 2; cell < 6; ++cell) {
            EXPECT_EQ(fields[cell].size(), 12u) << lines[i];
            if (fields[cell] != "         ---") {
                // strtod skips the leading blanks and returns 0 for text that is no number, so a
                // garbled cell fails as well as a zero timing.
                EXPECT_GT(std::strtod(fields[cell].c_str(), nullptr), 0.0) << lines[i];
            }
        }
        EXPECT_EQ(fields[6], "");
    }
}

TEST_P(ProgramTest, VerboseAddsProgressOnStandardErrorOnly) {
    const program_kind& kind = GetParam();
    // One row remains, the one with 10 elements and 10000 iterations that the progress text below
    // expects.
    std::vector<std::string> args(static_cast<std::size_t>(kind.default_rows - 1), "-low");
    const program_output quiet = run_program(kind.name, args);
    args.push_back("-v");
    const program_output verbose = run_program(kind.name, args);
    ASSERT_EQ(verbose.status, 0);

    char progress[64];
    std::snprintf(progress, sizeof progress, text::row_progress_format.c_str(), 10, 10000);
    // rfind with position 0 tests only for a prefix, so more progress output may follow.
    EXPECT_EQ(verbose.err.rfind(header_line(kind) + progress, 0), 0u) << verbose.err;
    // Standard output differs only in the timings.
    EXPECT_EQ(split_lines(verbose.out).size(), split_lines(quiet.out).size());
}

TEST_P(ProgramTest, RefusesAMultiplierThatOverflowsTheIterationCount) {
    const program_kind& kind = GetParam();
    // The first row's 10000 iterations times 214749 is 2147490000, just above the 32-bit signed
    // maximum of 2147483647; 214748 gives 2147480000 and still fits.
    for (const char* multiplier : {"-m214749", "-m-1"}) {
        const program_output run = run_program(kind.name, {multiplier});
        EXPECT_EQ(run.status, 2) << multiplier;
        // The exact match also shows that the refusal comes before the header is printed.
        EXPECT_EQ(run.err, "multiplier out of range.\n") << multiplier;
        EXPECT_EQ(run.out, "") << multiplier;
    }
}

TEST_P(ProgramTest, SaysNotEnoughMemoryWhenTheTestBlockCannotBeHad) {
    const program_kind& kind = GetParam();
    // Row 0 with the largest multiplier that fits asks for 2.1e10 elements.
    const program_output run = run_program(kind.name, {"-m214748"}, rlim_t{4} << 30);
    // Even at one byte each, those elements exceed the 4 GiB limit. This failure exits with 1 and
    // reports on standard output, unlike a refused multiplier, which exits with 2 and reports on
    // standard error.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "not enough memory.\n");
    EXPECT_EQ(run.err, header_line(kind));
}

std::size_t dash_cells(const std::string& line) {
    std::size_t found = 0;
    for (const std::string& field : split_fields(line)) found += field == "         ---";
    return found;
}

// The four-row schedule leaves this program's quadratic-row limit at
// default limit - (default rows - 4).
TEST_P(ProgramTest, ReportsTheAlgorithmTableInOrderOnTheirRows) {
    const program_kind& kind = GetParam();
    // With 10 default rows and a limit of 8, six switches leave 2. The difference must not be
    // negative, or the cast would wrap it to a huge limit.
    const auto limit = static_cast<std::uint32_t>(kind.default_limit - (kind.default_rows - 4));
    for (const bool fast : {false, true}) {
        std::vector<std::string> args = four_rows(kind);
        if (fast) args.push_back("-fast");
        const program_output run = run_program(kind.name, args);
        ASSERT_EQ(run.status, 0);
        const std::vector<std::string> lines = split_lines(run.out);
        std::vector<std::pair<std::string, std::size_t>> found;
        for (std::size_t i = 5; i + 1 < lines.size(); ++i) {
            // Skips the leading comma and takes the 18 label bytes without the blank after them,
            // then converts them to UTF-8 to match the manifest's padded labels.
            found.emplace_back(cp932_to_utf8(lines[i].substr(1, 18)), dash_cells(lines[i]));
        }
        std::vector<std::pair<std::string, std::size_t>> wanted;
        for (const table_line& line : table_lines()) {
            const expected_line expected = expected_report_line(line.rows, 4, limit, fast);
            // Lines not expected in this mode are left out, so printing one anyway makes the lists
            // differ.
            if (expected.printed) wanted.emplace_back(line.label, expected.dash_cells);
        }
        // Comparing whole lists catches missing, extra, repeated and reordered lines as well as
        // wrong dash counts.
        EXPECT_EQ(found, wanted) << (fast ? "with -fast" : "without -fast");
    }
}

INSTANTIATE_TEST_SUITE_P(Variant, ProgramTest, testing::ValuesIn(variant_programs()),
                         [](const testing::TestParamInfo<program_kind>& info) {
                             std::string name = info.param.name;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and needs them unique, so two programs must not differ merely
                             // in a dash against an underscore.
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

} // namespace
