/*
 * Prints the usage text as one formatted write to a stream the caller chooses. The prose is fixed
 * in a single format string, while the program name and four lists of names are filled in from the
 * arguments, so a new algorithm, type or pattern shows up without an edit here. The pattern names
 * are first split in two by their default flag, then each list is flattened to one comma-separated
 * line. Nothing is kept between calls and the name tables are only read. Defaults and limits
 * quoted in the prose are plain text, so they have to be kept in step with the option parser by
 * hand.
 */
#ifndef KURABE_LAB_HELP_HPP
#define KURABE_LAB_HELP_HPP

// The text of --help, with the names a selection may use taken from the
// tables.

#include <cstdio>
#include <string>
#include <vector>

#include "lab/options.hpp"

namespace help_detail {

// Gives the names in table order on one line, whatever its length: {"a", "b", "c"} becomes "a, b,
// c". An empty list gives an empty string, so its heading is printed with nothing after it.
inline std::string joined(const std::vector<std::string>& names) {
    std::string text;
    // The separator goes in front of a name, and only once the text holds something, which leaves
    // no comma at either end. The parentheses are needed: the conditional picks a C string first,
    // and adding the std::string name to it then makes a string.
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The patterns of the default run, or the others.
inline std::vector<std::string> patterns_of(const lab_names& names, bool by_default) {
    // Works on a copy, so the table itself stays whole and both halves keep its order.
    std::vector<std::string> chosen;
    for (std::size_t i = 0; i < names.patterns.size(); ++i) {
        // The flags may be fewer than the patterns, and a pattern without one counts as default,
        // just as parse_lab_options fills the missing flags with true. The size test must come
        // first, since it keeps the index inside the flags. With three patterns and the flags
        // {true, false}, patterns 0 and 2 are default and pattern 1 is on request.
        const bool in_default = i >= names.default_patterns.size() || names.default_patterns[i];
        // Comparing the two booleans lets one loop serve both lists. Calls with true and with
        // false split the patterns between them, so each entry is printed under exactly one of the
        // two headings.
        if (in_default == by_default) chosen.push_back(names.patterns[i]);
    }
    return chosen;
}

} // namespace help_detail

// The algorithm list is printed unfiltered: library contenders in the table appear in it too,
// although a run without --algorithms leaves them out.
inline void print_lab_help(std::FILE* out, const std::string& program, const lab_names& names) {
    using help_detail::joined;
    // The five %s are matched by position: program, algorithms, types, default patterns, patterns
    // on request. Moving one in the text means moving its argument as well. A literal percent sign
    // is doubled, so 95%% prints as 95%. The strings made by joined are temporaries that last
    // until the whole call ends, which keeps their c_str() pointers valid while fprintf reads
    // them. The 70 s quoted for --cell-limit is 60 + 10 * 1 * 1, from the default budget and
    // repeat, and changes with any of them.
    std::fprintf(out,
                 "usage: %s [OPTION...]\n"
                 "\n"
                 "Times every selected algorithm on every selected element type and input\n"
                 "pattern at every element count, and writes one row per cell to standard\n"
                 "output. Every sorted run is checked: nothing written beside it, same\n"
                 "elements, ascending order and, for the stable algorithms, equal keys in\n"
                 "input order.\n"
                 "\n"
                 "  --algorithms ID,...     algorithms to run, or the groups `references`\n"
                 "                          (the library contenders) and `all` (default:\n"
                 "                          all but the library contenders)\n"
                 "  --types NAME,...        element types (default: all)\n"
                 "  --patterns NAME,...     input patterns, or all for every one\n"
                 "                          (default: those of the default run below)\n"
                 "  --sizes N,...           element counts, e.g. 10,100,1e3,2.5e4\n"
                 "                          (default: 10,100,1e3,1e4,1e5,1e6)\n"
                 "  --repeat N              timed batches per cell (default: 1)\n"
                 "  --seed S                generator seed, 0 to 4294967295; 0 is the\n"
                 "                          report's own data (default: 0)\n"
                 "  --format csv|json       output format (default: csv)\n"
                 "  --count                 count the operations of one sort per cell\n"
                 "                          instead of timing it (one sort, no repeats)\n"
                 "  --max-cell-seconds X    skip a cell whose timed batch is projected to\n"
                 "                          take longer (default: 1)\n"
                 "  --threads N,...         thread counts of the parallel library\n"
                 "                          contenders, a cell per count (default: every\n"
                 "                          core the process may use); a count above the\n"
                 "                          cores is taken and oversubscribes them. The\n"
                 "                          threads column is 1 for every other sort\n"
                 "  --order-seed S          run the cells in an order shuffled by S, 0 to\n"
                 "                          4294967295, each row with its position in\n"
                 "                          the planned order (default: the planned\n"
                 "                          order, type by type and count by count)\n"
                 "  --cell-limit SECONDS    wall-clock limit of one cell, which runs in a\n"
                 "                          child process: past it the process is\n"
                 "                          killed and the cell timed out (default: 60\n"
                 "                          plus 10 times --max-cell-seconds times\n"
                 "                          --repeat, 70 s with neither given)\n"
                 "  --data TYPE:PATH:NAME   a data set as one more pattern, called NAME:\n"
                 "                          PATH holds TYPE keys (double, uint32, uint64,\n"
                 "                          int64: little-endian numbers; string: lines);\n"
                 "                          the runs are slices in file order; may be\n"
                 "                          given more than once. Without --patterns and\n"
                 "                          --types, the run has the data alone, on its\n"
                 "                          own type; with --types, on every type asked\n"
                 "                          for: one whose key cannot hold each of the\n"
                 "                          data's keys exactly (a number above 2^53 on\n"
                 "                          double, a negative one on an unsigned or a\n"
                 "                          floating key, lines on a number) has its\n"
                 "                          cells not applicable, with the reason.\n"
                 "                          Records take a key with its place in the\n"
                 "                          run as their id\n"
                 "  --cold                  time each sort alone, after writing a buffer\n"
                 "                          larger than the data caches (2x the last\n"
                 "                          level, 8 to 64 MB) and running unrelated\n"
                 "                          branchy code larger than the instruction\n"
                 "                          cache, untimed; at most 100 runs a batch\n"
                 "  --progress              one line per cell on standard error\n"
                 "  --help                  this text\n"
                 "\n"
                 "Values follow the option or an '='. A batch sorts as many runs as the\n"
                 "report does at that count (about 100000 elements in all up to 1024).\n"
                 "\n"
                 "algorithms: %s\n"
                 "types: %s\n"
                 "patterns of the default run: %s\n"
                 "patterns on request: %s\n"
                 "\n"
                 "zipf draws the key of rank k in proportion to 1/k; distinct-20 draws from\n"
                 "20 keys; root-dup repeats i mod sqrt(n), two-dup and eight-dup are\n"
                 "(i^2 + n/2) and (i^8 + n/2) mod n; exponential draws a class [2^i, 2^(i+1))\n"
                 "for i below log2(n), then a key in it; saws-long is log2(n) runs of random\n"
                 "keys and saws-short runs of 20 to 69, each sorted up or down by a coin;\n"
                 "p5 is 95%% zeros and 5%% random keys, shuffled; s95 is random keys, the\n"
                 "first 95%% sorted.\n"
                 "\n"
                 "median-of-3-killer defeats a quick sort that takes the median of its\n"
                 "first, middle and last elements. adversary is made against each\n"
                 "algorithm before its cell: the algorithm sorts items whose values are\n"
                 "given only as its comparisons force them, so as to force the most; its\n"
                 "cells are not applicable for a sort that calls no comparator. With\n"
                 "--count, comparisons_per_log2_factorial is the comparisons over log2(n!).\n"
                 "\n"
                 "A cell's status is ok, failed (with the check that failed), skipped\n"
                 "(with its projected time), not applicable, not enough memory, crashed\n"
                 "(with the signal that ended it) or timed out (past --cell-limit).\n"
                 "Exit status: 0 when every cell that ran passed its checks, 1 when one\n"
                 "failed, crashed, timed out or ran out of memory, 2 for a bad command\n"
                 "line.\n",
                 program.c_str(), joined(names.algorithms).c_str(), joined(names.types).c_str(),
                 joined(help_detail::patterns_of(names, true)).c_str(),
                 joined(help_detail::patterns_of(names, false)).c_str());
}

#endif
