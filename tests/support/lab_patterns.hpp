#ifndef KURABE_TESTS_SUPPORT_LAB_PATTERNS_HPP
#define KURABE_TESTS_SUPPORT_LAB_PATTERNS_HPP

// The lab's input patterns by name, for tests that pick one.

#include <stdexcept>
#include <string>

#include "lab/patterns.hpp"

inline const pattern_info& lab_pattern_named(const std::string& name) {
    for (const pattern_info& pattern : lab_patterns) {
        if (pattern.name == name) return pattern;
    }
    throw std::invalid_argument("no pattern " + name);
}

#endif
