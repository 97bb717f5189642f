#ifndef KURABE_BENCH_VARIANT_HPP
#define KURABE_BENCH_VARIANT_HPP

// The toolchain variant this translation unit is built for. The build passes
// it as a character literal; a variant decides whose standard library is
// measured and the few behaviours below that differ between variants.

#include <cstddef>

#ifndef KURABE_VARIANT
#error "KURABE_VARIANT names the toolchain variant of this build, for example 'A'"
#endif

constexpr char toolchain_variant = KURABE_VARIANT;

static_assert(toolchain_variant >= 'A' && toolchain_variant <= 'Z',
              "a toolchain variant is one capital letter");

// Variant C times the benchmark's own merge sort on the stable-sort line.
constexpr bool stable_sort_is_merge_sort = toolchain_variant == 'C';

// Stack the benchmark body runs on: variant C has the small stack its
// toolchain's programs are measured with.
constexpr std::size_t benchmark_stack_bytes = toolchain_variant == 'C' ? 64 * 1024 : 1024 * 1024;

#endif
