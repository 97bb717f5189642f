#ifndef KURABE_CORE_VARIANT_HPP
#define KURABE_CORE_VARIANT_HPP

// The toolchain variant this translation unit is built for, and what its
// preset sets: which routine the stable-sort line times, the stack the
// benchmark runs on, the standard library the variant measures and how its
// tests run. The build passes each as a compile definition.

#include <cstddef>
#include <string_view>

#if !defined(KURABE_VARIANT) || !defined(KURABE_STABLE_SORT) || !defined(KURABE_STACK_BYTES) || \
    !defined(KURABE_STDLIB) || !defined(KURABE_SANITIZE) || !defined(KURABE_RUNNER_TESTS)
#error "the build passes the variant's settings: KURABE_VARIANT, KURABE_STABLE_SORT, ..."
#endif

constexpr char toolchain_variant = KURABE_VARIANT;

static_assert(toolchain_variant >= 'A' && toolchain_variant <= 'Z',
              "a toolchain variant is one capital letter");

// The routine behind the report's stable-sort line: the library's
// "stable_sort" or the benchmark's own "merge_sort".
constexpr std::string_view stable_sort_routine = KURABE_STABLE_SORT;
static_assert(stable_sort_routine == "stable_sort" || stable_sort_routine == "merge_sort",
              "the stable-sort line times stable_sort or merge_sort");
constexpr bool stable_sort_is_merge_sort = stable_sort_routine == "merge_sort";

// Stack the benchmark body runs on.
constexpr std::size_t benchmark_stack_bytes = KURABE_STACK_BYTES;

// The standard library the preset names, which configure has checked.
constexpr std::string_view standard_library = KURABE_STDLIB;

// Whether the unit tests run under AddressSanitizer and UBSan, and whether
// the suite runner's tests run against this variant's programs.
constexpr bool unit_tests_sanitized = KURABE_SANITIZE;
constexpr bool runs_runner_tests = KURABE_RUNNER_TESTS;

#endif
