#ifndef KURABE_LAB_OPTIONS_HPP
#define KURABE_LAB_OPTIONS_HPP

// The lab's command line: long options, each with its value after '=' or as
// the next argument. Parsing stops at the first mistake with one line that
// names it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lab/data.hpp"

enum class output_format { csv, json };

// The names a selection may use, each list in table order.
struct lab_names {
    std::vector<std::string> algorithms;
    std::vector<std::string> types;
    std::vector<std::string> patterns;
    std::vector<bool> references = {};       // per algorithm: a library contender
    std::vector<bool> parallel = {};         // per algorithm: runs once per thread count
    std::vector<bool> default_patterns = {}; // per pattern: runs without --patterns
};

struct lab_options {
    // One flag per table entry; all set when the option is not given, but
    // for the algorithms, where the library contenders are asked for by name
    // or group, and the patterns, where the default run has those so marked
    // and `all` asks for every one.
    std::vector<bool> algorithms;
    std::vector<bool> types;
    std::vector<bool> patterns;
    std::vector<std::uint32_t> sizes; // ascending, no repeats
    std::uint32_t repeat = 1;
    std::uint32_t seed = 0;
    output_format format = output_format::csv;
    bool count = false;
    double max_cell_seconds = 1.0;
    double cell_limit = 0.0; // wall-clock seconds a cell's process may run; 0: the default
    // The thread counts of the parallel contenders, ascending, no repeats;
    // empty for every core the process may use.
    std::vector<std::uint32_t> threads;
    // With --order-seed, the cells run in an order shuffled by the seed;
    // without, in the planned order: type by type, count by count.
    bool shuffled = false;
    std::uint32_t order_seed = 0;
    bool progress = false;
    bool help = false;
    bool cold = false; // each sort timed alone after flushing caches and predictor
    // With --data, the user's data sets in the order given; a run with data
    // and without --patterns or --types has no generated patterns, and only
    // the data's types; with --types, each data set runs on every type
    // selected.
    std::vector<data_source> data;
    bool patterns_given = false;
    bool types_given = false;
};

struct parsed_options {
    lab_options options;
    std::string error; // empty when the command line is good
};

namespace options_detail {

inline const std::vector<std::uint32_t> default_sizes = {10, 100, 1000, 10000, 100000, 1000000};

// Far beyond any machine's cores; a mistyped count stops here, not in a
// library that tries to start that many threads.
constexpr std::uint32_t max_threads = 4096;

// The default limit of a cell's wall-clock time; see cell_limit_seconds.
constexpr double cell_limit_base_seconds = 60.0;
constexpr double cell_limit_budget_factor = 10.0;

// More runs than this only slow a cell down without sharpening its spread.
constexpr std::uint32_t max_repeat = 10000;

// Splits at commas; an empty list or item is an error for the caller.
inline std::vector<std::string> split_list(const std::string& list) {
    std::vector<std::string> items;
    std::string::size_type start = 0;
    for (;;) {
        const auto comma = list.find(',', start);
        items.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

inline bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A decimal integer up to limit.
inline bool parse_unsigned(const std::string& text, std::uint64_t limit, std::uint64_t& value) {
    if (!all_digits(text) || text.size() > 20) return false;
    value = 0;
    for (const char c : text) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// An element count: digits, or a mantissa with an optional fraction and a
// decimal exponent (1e6, 2.5e3) whose value is a whole number; 1 to 2^32 - 1.
inline bool parse_size(const std::string& text, std::uint32_t& size) {
    const auto e = text.find_first_of("eE");
    std::uint64_t value = 0;
    if (e == std::string::npos) {
        if (!parse_unsigned(text, UINT32_MAX, value)) return false;
    } else {
        const std::string mantissa = text.substr(0, e);
        const std::string exponent = text.substr(e + 1);
        const auto point = mantissa.find('.');
        const std::string whole = mantissa.substr(0, point);
        const std::string fraction = point == std::string::npos ? "" : mantissa.substr(point + 1);
        if (!all_digits(whole) || (point != std::string::npos && !all_digits(fraction)) ||
            !all_digits(exponent) || exponent.size() > 2) {
            return false;
        }
        const double parsed = std::strtod(text.c_str(), nullptr);
        if (!(parsed <= static_cast<double>(UINT32_MAX)) || parsed != std::floor(parsed)) {
            return false;
        }
        value = static_cast<std::uint64_t>(parsed);
    }
    if (value == 0) return false;
    size = static_cast<std::uint32_t>(value);
    return true;
}

// A positive decimal number of seconds such as 2, 0.5 or 1e-3.
inline bool parse_seconds(const std::string& text, double& seconds) {
    if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.')) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) {
            return false;
        }
    }
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(seconds) && seconds > 0.0;
}

// Sets flags[i] for every listed name; every name must be one of names.
inline std::string select_names(const std::string& option, const std::string& list,
                                const char* what, const std::vector<std::string>& names,
                                std::vector<bool>& flags) {
    flags.assign(names.size(), false);
    for (const std::string& item : split_list(list)) {
        bool found = false;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == item) {
                flags[i] = true;
                found = true;
            }
        }
        if (!found) return "unknown " + std::string(what) + " '" + item + "' in " + option;
    }
    return "";
}

// Algorithm ids, or a group: `all`, or `references` for the library
// contenders.
inline std::string select_algorithms(const std::string& list, const lab_names& names,
                                     std::vector<bool>& flags) {
    std::vector<std::string> ids;
    for (const std::string& item : split_list(list)) {
        const std::size_t before = ids.size();
        for (std::size_t i = 0; i < names.algorithms.size(); ++i) {
            const bool reference = i < names.references.size() && names.references[i];
            if (item == "all" || (item == "references" && reference)) {
                ids.push_back(names.algorithms[i]);
            }
        }
        if (item == "references" && ids.size() == before) {
            return "this program has no library contenders (references); the lab program "
                   "built with them has";
        }
        if (item != "all" && item != "references") ids.push_back(item);
    }
    std::string joined;
    for (const std::string& id : ids) joined += (joined.empty() ? "" : ",") + id;
    return select_names("--algorithms", joined, "algorithm", names.algorithms, flags);
}

// Pattern names, or `all`.
inline std::string select_patterns(const std::string& list, const lab_names& names,
                                   std::vector<bool>& flags) {
    std::string joined;
    for (const std::string& item : split_list(list)) {
        if (item == "all") {
            for (const std::string& name : names.patterns) joined += "," + name;
        } else {
            joined += "," + item;
        }
    }
    return select_names("--patterns", joined.empty() ? joined : joined.substr(1), "pattern",
                        names.patterns, flags);
}

// TYPE:PATH:NAME, the name the rest after the second colon.
inline std::string select_data(const std::string& value, std::vector<data_source>& data) {
    const auto first = value.find(':');
    const auto second = first == std::string::npos ? first : value.find(':', first + 1);
    if (second == std::string::npos || second + 1 == value.size()) {
        return "bad --data '" + value + "' (TYPE:PATH:NAME)";
    }
    data_source source{value.substr(0, first), value.substr(first + 1, second - first - 1),
                       value.substr(second + 1)};
    if (lab_data_detail::data_type_named(source.type) == nullptr) {
        return "bad --data '" + value + "': no data of type " + source.type;
    }
    data.push_back(source);
    return "";
}

inline std::string select_sizes(const std::string& list, std::vector<std::uint32_t>& sizes) {
    sizes.clear();
    for (const std::string& item : split_list(list)) {
        std::uint32_t size = 0;
        if (!parse_size(item, size)) return "bad size '" + item + "' in --sizes";
        sizes.push_back(size);
    }
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return "";
}

// A count above the cores is taken: oversubscribing is something to measure.
inline std::string select_threads(const std::string& list, std::vector<std::uint32_t>& threads) {
    threads.clear();
    for (const std::string& item : split_list(list)) {
        std::uint64_t number = 0;
        if (!parse_unsigned(item, max_threads, number) || number == 0) {
            return "bad thread count '" + item + "' in --threads (1 to " +
                   std::to_string(max_threads) + ")";
        }
        threads.push_back(static_cast<std::uint32_t>(number));
    }
    std::sort(threads.begin(), threads.end());
    threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
    return "";
}

} // namespace options_detail

// The wall-clock seconds a cell, or a pilot, may run before its process is
// killed: what --cell-limit asks for, or else a minute for filling and
// checking the largest batches plus ten times the budget of every timed
// batch, far beyond what any cell under the budget takes.
inline double cell_limit_seconds(const lab_options& options) {
    if (options.cell_limit > 0.0) return options.cell_limit;
    return options_detail::cell_limit_base_seconds +
           options_detail::cell_limit_budget_factor * options.max_cell_seconds * options.repeat;
}

// Whether a data set has cells on the element type called `type`, one of
// those selected: on its own type always, and on every other with --types,
// where a type that cannot hold the keys has cells not applicable.
inline bool data_runs_on(const lab_options& options, const data_source& source,
                         const std::string& type) {
    return options.types_given || source.type == type;
}

// Reads argv[1 ..] against the table names.
inline parsed_options parse_lab_options(int argc, const char* const* argv, const lab_names& names) {
    using namespace options_detail;
    parsed_options parsed;
    lab_options& options = parsed.options;
    options.algorithms.assign(names.algorithms.size(), true);
    for (std::size_t i = 0; i < names.references.size(); ++i) {
        if (names.references[i]) options.algorithms[i] = false;
    }
    options.types.assign(names.types.size(), true);
    options.patterns = names.default_patterns;
    options.patterns.resize(names.patterns.size(), true);
    options.sizes = default_sizes;

    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.compare(0, 2, "--") != 0) {
            parsed.error = "unexpected argument '" + argument + "'";
            return parsed;
        }
        const auto equals = argument.find('=');
        const std::string option = argument.substr(0, equals);
        const bool inline_value = equals != std::string::npos;

        if (option == "--help" || option == "--count" || option == "--progress" ||
            option == "--cold") {
            if (inline_value) {
                parsed.error = "option " + option + " takes no value";
                return parsed;
            }
            if (option == "--help") options.help = true;
            if (option == "--count") options.count = true;
            if (option == "--progress") options.progress = true;
            if (option == "--cold") options.cold = true;
            continue;
        }

        const bool takes_value =
            option == "--algorithms" || option == "--types" || option == "--patterns" ||
            option == "--sizes" || option == "--repeat" || option == "--seed" ||
            option == "--format" || option == "--max-cell-seconds" || option == "--threads" ||
            option == "--order-seed" || option == "--cell-limit" || option == "--data";
        if (!takes_value) {
            parsed.error = "unknown option '" + option + "'";
            return parsed;
        }
        std::string value;
        if (inline_value) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            parsed.error = "option " + option + " needs a value";
            return parsed;
        }

        std::string& error = parsed.error;
        std::uint64_t number = 0;
        if (option == "--algorithms") {
            error = select_algorithms(value, names, options.algorithms);
        } else if (option == "--types") {
            error = select_names(option, value, "element type", names.types, options.types);
            options.types_given = true;
        } else if (option == "--patterns") {
            error = select_patterns(value, names, options.patterns);
            options.patterns_given = true;
        } else if (option == "--data") {
            error = select_data(value, options.data);
        } else if (option == "--sizes") {
            error = select_sizes(value, options.sizes);
        } else if (option == "--repeat") {
            if (!parse_unsigned(value, max_repeat, number) || number == 0) {
                error = "bad --repeat '" + value + "' (1 to " + std::to_string(max_repeat) + ")";
            }
            options.repeat = static_cast<std::uint32_t>(number);
        } else if (option == "--seed") {
            if (!parse_unsigned(value, UINT32_MAX, number)) {
                error = "bad --seed '" + value + "' (0 to 4294967295)";
            }
            options.seed = static_cast<std::uint32_t>(number);
        } else if (option == "--order-seed") {
            if (!parse_unsigned(value, UINT32_MAX, number)) {
                error = "bad --order-seed '" + value + "' (0 to 4294967295)";
            }
            options.shuffled = true;
            options.order_seed = static_cast<std::uint32_t>(number);
        } else if (option == "--threads") {
            error = select_threads(value, options.threads);
        } else if (option == "--format") {
            if (value == "csv") {
                options.format = output_format::csv;
            } else if (value == "json") {
                options.format = output_format::json;
            } else {
                error = "bad --format '" + value + "' (csv or json)";
            }
        } else if (option == "--cell-limit") {
            if (!parse_seconds(value, options.cell_limit)) {
                error = "bad --cell-limit '" + value + "' (a positive number of seconds)";
            }
        } else {
            if (!parse_seconds(value, options.max_cell_seconds)) {
                error = "bad --max-cell-seconds '" + value + "' (a positive number)";
            }
        }
        if (!error.empty()) return parsed;
    }
    if (!options.data.empty()) {
        if (!options.patterns_given) options.patterns.assign(names.patterns.size(), false);
        if (!options.types_given) {
            options.types.assign(names.types.size(), false);
            for (const data_source& source : options.data) {
                for (std::size_t i = 0; i < names.types.size(); ++i) {
                    if (names.types[i] == source.type) options.types[i] = true;
                }
            }
        }
    }
    return parsed;
}

#endif
