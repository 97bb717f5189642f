// Unit tests of the radix sort: key images, the pass loop's early
// stop, where each pass writes, the copy back, stability, image order of
// negative keys, and agreement with std::stable_sort on generated data.

#include "sorts/radix_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/element_types.hpp"
#include "tests/support/counting_element.hpp"
#include "tests/support/elements.hpp"
#include "tests/support/patterns.hpp"

namespace {

float float_from_image(std::uint32_t image) {
    float value;
    std::memcpy(&value, &image, sizeof value);
    return value;
}

double double_from_image(std::uint64_t image) {
    double value;
    std::memcpy(&value, &image, sizeof value);
    return value;
}

// Where the instrumented records below report their assignments.
struct write_trace {
    static inline std::vector<const void*>* log = nullptr;
    static inline long default_constructions = 0;
    static inline long destructions = 0;

    static void reset() {
        log = nullptr;
        default_constructions = 0;
        destructions = 0;
    }
    static void count_default_construction() { ++default_constructions; }
    static void record_write(const void* destination) {
        if (log != nullptr) log->push_back(destination);
    }
};

// A small record that logs the destination of every assignment. It keeps the
// record's own copy-and-swap assignment and its key image.
struct traced_record : SmallSmpClass {
    traced_record() { write_trace::count_default_construction(); }
    traced_record(float key, std::uint32_t id) : SmallSmpClass(key, id) {}
    traced_record(const traced_record&) = default;
    traced_record& operator=(const traced_record& other) {
        write_trace::record_write(this);
        SmallSmpClass::operator=(other);
        return *this;
    }
    ~traced_record() { ++write_trace::destructions; }

    std::uint64_t image() const { return radix_key(static_cast<const SmallSmpClass&>(*this)); }
};

std::uint32_t radix_key(const traced_record& record) {
    return radix_key(static_cast<const SmallSmpClass&>(record));
}

traced_record make_record(traced_record*, std::uint64_t image, std::uint32_t id) {
    return traced_record(float_from_image(static_cast<std::uint32_t>(image)), id);
}

// The same with a 64-bit image of its own, found by argument-dependent lookup,
// so that the pass loop's eight-pass form can be traced too.
struct traced_wide_record {
    std::uint64_t key = 0;
    std::uint32_t id = 0;

    traced_wide_record() { write_trace::count_default_construction(); }
    traced_wide_record(std::uint64_t key_image, std::uint32_t record_id)
        : key(key_image), id(record_id) {}
    traced_wide_record(const traced_wide_record&) = default;
    traced_wide_record& operator=(const traced_wide_record& other) {
        write_trace::record_write(this);
        key = other.key;
        id = other.id;
        return *this;
    }

    std::uint64_t image() const { return key; }
};

std::uint64_t radix_key(const traced_wide_record& record) {
    return record.key;
}

traced_wide_record make_record(traced_wide_record*, std::uint64_t image, std::uint32_t id) {
    return traced_wide_record(image, id);
}

} // namespace

// The image of counting_element's float key; in its own (global) namespace
// for argument-dependent lookup, with internal linkage.
static std::uint32_t radix_key(const counting_element& element) {
    std::uint32_t image;
    std::memcpy(&image, &element.key, sizeof image);
    return image;
}

namespace {

// A counting element whose key image cannot be read, so that radix_sort fails
// after it has allocated its work array. Allocated and released through
// counting_element's counted array operators.
struct unreadable_key : counting_element {};

std::uint32_t radix_key(const unreadable_key&) {
    throw std::runtime_error("key image unavailable");
}

// A comparator that fails the test when called: the radix sort must not.
struct must_not_compare {
    template <class A, class B>
    bool operator()(const A&, const B&) const {
        ADD_FAILURE() << "radix_sort called its comparator";
        return false;
    }
};

// Runs of writes to one region, in the order they happened.
struct write_segment {
    bool to_run;                        // else to the work array (or, unknown, elsewhere)
    std::vector<std::uint32_t> indices; // element index within the region, if known
};

template <class T>
std::vector<write_segment> write_segments(const std::vector<const void*>& log, const T* run,
                                          std::uint32_t count, const T* work) {
    std::vector<write_segment> segments;
    for (const void* address : log) {
        const T* element = static_cast<const T*>(address);
        bool to_run = false;
        std::uint32_t index = 0;
        if (std::less_equal<const T*>()(run, element) &&
            std::less<const T*>()(element, run + count)) {
            to_run = true;
            index = static_cast<std::uint32_t>(element - run);
        } else if (work != nullptr) {
            const bool in_work = std::less_equal<const T*>()(work, element) &&
                                 std::less<const T*>()(element, work + count);
            EXPECT_TRUE(in_work) << "a write outside the run and the work array";
            index = static_cast<std::uint32_t>(element - work);
        }
        if (segments.empty() || segments.back().to_run != to_run) {
            segments.push_back({to_run, {}});
        }
        segments.back().indices.push_back(index);
    }
    return segments;
}

std::vector<std::uint32_t> ascending_indices(std::uint32_t count) {
    std::vector<std::uint32_t> indices(count);
    for (std::uint32_t i = 0; i < count; ++i) indices[i] = i;
    return indices;
}

// k passes alternate work, run, work, ... with count writes each (every index
// once when the work array is known); after an odd k one more segment copies
// the work array back into the run, front to back.
void expect_pass_structure(const std::vector<write_segment>& segments, unsigned passes,
                           std::uint32_t count, bool work_known) {
    const std::size_t expected_segments = passes + passes % 2;
    ASSERT_EQ(segments.size(), expected_segments) << "passes " << passes;
    for (unsigned pass = 0; pass < passes; ++pass) {
        const write_segment& segment = segments[pass];
        EXPECT_EQ(segment.to_run, pass % 2 == 1) << "pass " << pass + 1;
        ASSERT_EQ(segment.indices.size(), count) << "pass " << pass + 1;
        if (segment.to_run || work_known) {
            std::vector<std::uint32_t> sorted = segment.indices;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(sorted, ascending_indices(count)) << "pass " << pass + 1;
        }
    }
    if (passes % 2 == 1) {
        EXPECT_TRUE(segments[passes].to_run);
        EXPECT_EQ(segments[passes].indices, ascending_indices(count)) << "copy back";
    }
}

// The stable order by the lowest `bits` bits of the image: where LSD passes
// have left the data after bits / 8 passes.
template <class Record>
std::vector<Record> stable_by_low_bits(std::vector<Record> records, unsigned bits) {
    const std::uint64_t mask = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    std::stable_sort(records.begin(), records.end(), [mask](const Record& a, const Record& b) {
        return (a.image() & mask) < (b.image() & mask);
    });
    return records;
}

template <class Record>
std::vector<std::pair<std::uint64_t, std::uint32_t>> identities(const Record* first,
                                                                std::size_t count) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> result;
    for (std::size_t i = 0; i < count; ++i) result.emplace_back(first[i].image(), first[i].id);
    return result;
}

// Images whose largest lies in [2^(8(k-1)), 2^(8k)) for k = passes below the
// maximum, with many duplicates; for the maximum, any image in [2^(w-8),
// top), top keeping float images finite and positive.
std::vector<std::uint64_t> images_for_passes(unsigned passes, unsigned image_bits,
                                             std::uint32_t count, std::uint64_t top) {
    std::mt19937_64 rng(passes * 1000003u + image_bits);
    const std::uint64_t low = std::uint64_t{1} << (8 * (passes - 1));
    const std::uint64_t high = passes * 8 == image_bits ? top : std::uint64_t{1} << (8 * passes);
    std::vector<std::uint64_t> pool(40);
    for (std::uint64_t& image : pool) {
        image = std::uniform_int_distribution<std::uint64_t>(0, high - 1)(rng);
    }
    pool[0] = std::uniform_int_distribution<std::uint64_t>(low, high - 1)(rng);
    std::vector<std::uint64_t> images(count);
    for (std::uint64_t& image : images) image = pool[rng() % pool.size()];
    return images;
}

// Runs radix_sort_passes on records whose largest image needs exactly
// `passes` passes, with a work array of our own, and checks where every pass
// wrote, the copy back, the intermediate left in the work array and the result.
template <class Record>
void check_traced_passes(unsigned passes, unsigned image_bits,
                         const std::vector<std::uint64_t>& images) {
    SCOPED_TRACE(testing::Message() << "passes " << passes << " of " << image_bits / 8);
    const auto count = static_cast<std::uint32_t>(images.size());

    std::vector<Record> original;
    for (std::uint32_t i = 0; i < count; ++i) {
        original.push_back(make_record(static_cast<Record*>(nullptr), images[i], i));
    }
    std::vector<Record> run = original;
    std::vector<Record> work(count, make_record(static_cast<Record*>(nullptr), 0, 0xFFFFFFFF));

    std::vector<const void*> log;
    write_trace::reset();
    write_trace::log = &log;
    radix_sort_detail::radix_sort_passes(run.data(), count, work.data());
    write_trace::reset();

    const std::vector<write_segment> segments = write_segments(log, run.data(), count, work.data());
    expect_pass_structure(segments, passes, count, true);

    // The first pass scans backwards: src[count-1] is written first, to the
    // last slot of its digit's bucket.
    const std::vector<Record> after_first = stable_by_low_bits(original, 8);
    ASSERT_FALSE(segments.empty());
    for (std::uint32_t t = 0; t < count; ++t) {
        const std::uint32_t source = count - 1 - t;
        ASSERT_EQ(after_first[segments[0].indices[t]].id, original[source].id) << "write " << t;
    }

    const auto expected = identities(stable_by_low_bits(original, image_bits).data(), count);
    EXPECT_EQ(identities(run.data(), count), expected);

    // The work array holds the output of the last pass that wrote to it.
    const unsigned last_into_work = passes % 2 == 1 ? passes : passes - 1;
    const auto intermediate =
        identities(stable_by_low_bits(original, 8 * last_into_work).data(), count);
    if (passes % 2 == 0) {
        ASSERT_NE(intermediate, expected) << "data too weak to tell";
    }
    EXPECT_EQ(identities(work.data(), count), intermediate);
}

// Sorts the benchmark's generated data with radix_sort and std::stable_sort and
// expects identical runs, ids and pointers included.
template <class Config>
void check_against_stable_sort(std::uint32_t count) {
    using T = typename Config::element_type;
    using Compare = typename Config::compare_type;
    SCOPED_TRACE(testing::Message() << Config::type_name << " count " << count);
    smp_class_mgr.clear();
    std::vector<T> run(count);
    Xorshift128 generator;
    for (T& element : run) make_test_element(element, generator.next());
    const std::vector<LargeSmpClass> records_before(smp_class_mgr.objects.begin(),
                                                    smp_class_mgr.objects.end());

    std::vector<T> expected = run;
    std::stable_sort(expected.begin(), expected.end(), Compare());
    radix_sort(run.data(), count, Compare());
    expect_same_elements(run, expected);

    // Pointer type: the records themselves never change.
    const std::vector<LargeSmpClass> records_after(smp_class_mgr.objects.begin(),
                                                   smp_class_mgr.objects.end());
    ASSERT_EQ(records_after.size(), records_before.size());
    for (std::size_t i = 0; i < records_after.size(); ++i) {
        ASSERT_TRUE(same_element(records_after[i], records_before[i]));
    }
    smp_class_mgr.clear();
}

template <class Config>
void check_key_patterns() {
    using T = typename Config::element_type;
    using Compare = typename Config::compare_type;
    for (const key_pattern& pattern : key_patterns()) {
        for (std::uint32_t count : awkward_sizes()) {
            SCOPED_TRACE(testing::Message()
                         << Config::type_name << " " << pattern.name << " " << count);
            std::vector<LargeSmpClass> records;
            std::vector<T> run = elements_from_keys<T>(pattern.make(count), records);
            std::vector<T> expected = run;
            std::stable_sort(expected.begin(), expected.end(), Compare());
            radix_sort(run.data(), count, Compare());
            expect_same_elements(run, expected);
        }
    }
}

} // namespace

TEST(RadixKey, IsTheRawBitImageOfTheKey) {
    static_assert(std::is_same<decltype(radix_key(SmallSmpClass())), std::uint32_t>::value, "");
    static_assert(std::is_same<decltype(radix_key(LargeSmpClass())), std::uint32_t>::value, "");
    static_assert(std::is_same<decltype(radix_key(static_cast<LargeSmpClass*>(nullptr))),
                               std::uint32_t>::value,
                  "");
    static_assert(std::is_same<decltype(radix_key(0.0)), std::uint64_t>::value, "");

    EXPECT_EQ(radix_key(SmallSmpClass(1.0f, 7)), 0x3F800000u);
    LargeSmpClass large(1850843904.0f, 3);
    large.payload[0] = -1;
    EXPECT_EQ(radix_key(large), 0x4EDCA346u);
    EXPECT_EQ(radix_key(&large), 0x4EDCA346u);
    EXPECT_EQ(radix_key(SmallSmpClass(-0.0f, 0)), 0x80000000u);
    EXPECT_EQ(radix_key(SmallSmpClass(0.0f, 0)), 0u);
    EXPECT_EQ(radix_key(1.0), 0x3FF0000000000000u);
    EXPECT_EQ(radix_key(-0.0), 0x8000000000000000u);
    EXPECT_EQ(radix_key(1850843893.0), 0x41DB9468BD400000u);
}

TEST(RadixSortValueBuffer, IsNeverCopiedAndReleasesItsArrayExactlyOnce) {
    using buffer = radix_sort_detail::radix_sort_value_buffer<counting_element>;
    // A copy would release the same array a second time.
    static_assert(!std::is_copy_constructible_v<buffer>);
    static_assert(!std::is_copy_assignable_v<buffer>);

    counting_element::reset_counts();
    {
        buffer empty;
        EXPECT_EQ(empty.values, nullptr);
    }
    EXPECT_EQ(counting_element::counts().destructions, 0u);

    for (const bool later_step_throws : {false, true}) {
        SCOPED_TRACE(later_step_throws ? "left by an exception" : "left normally");
        counting_element::reset_counts();
        try {
            buffer owner;
            owner.values = new counting_element[3];
            if (later_step_throws) throw std::runtime_error("a later step failed");
        } catch (const std::runtime_error&) {}
        const element_counts& counts = counting_element::counts();
        EXPECT_EQ(counts.array_allocations, 1u);
        EXPECT_EQ(counts.array_deallocations, 1u);
        EXPECT_EQ(counts.default_constructions, 3u);
        EXPECT_EQ(counts.destructions, 3u);
    }
}

TEST(RadixSortPasses, CountBelowTwoReadsAndWritesNothing) {
    for (std::uint32_t count : {0u, 1u}) {
        std::vector<traced_record> run = {traced_record(5.0f, 1), traced_record(3.0f, 2)};
        std::vector<traced_record> work(2, traced_record(9.0f, 99));
        std::vector<const void*> log;
        write_trace::reset();
        write_trace::log = &log;
        radix_sort_detail::radix_sort_passes(run.data(), count, work.data());
        write_trace::reset();
        EXPECT_TRUE(log.empty()) << count;
        EXPECT_EQ(run[0].id, 1u);
        EXPECT_EQ(run[1].id, 2u);
        EXPECT_EQ(work[0].id, 99u);
    }
}

// One radix_sort call on traced records: where it wrote, and how many work
// records it made and released.
struct traced_sort {
    std::vector<const void*> writes;
    long constructed = 0;
    long destroyed = 0;
};

traced_sort trace_radix_sort(traced_record* run, std::uint32_t count) {
    traced_sort result;
    write_trace::reset();
    write_trace::log = &result.writes;
    radix_sort(run, count, must_not_compare());
    result.constructed = write_trace::default_constructions;
    result.destroyed = write_trace::destructions;
    write_trace::reset();
    return result;
}

TEST(RadixSort, CountZeroAndOneAllocateCountAndMoveNothing) {
    for (std::uint32_t count : {0u, 1u}) {
        std::vector<traced_record> run = {traced_record(5.0f, 1), traced_record(3.0f, 2)};
        const traced_sort sorted = trace_radix_sort(run.data(), count);
        EXPECT_EQ(sorted.constructed, static_cast<long>(count))
            << "one work array of count records";
        EXPECT_EQ(sorted.destroyed, static_cast<long>(count)) << "released before returning";
        EXPECT_TRUE(sorted.writes.empty());
        EXPECT_EQ(run[0].id, 1u);
        EXPECT_EQ(run[1].id, 2u);
    }
    double one = -4.5;
    radix_sort(&one, 1, std::less<double>());
    EXPECT_EQ(one, -4.5);
    radix_sort(static_cast<double*>(nullptr), 0, std::less<double>());
}

TEST(RadixSortPasses, AllPositiveZeroKeysMoveNothing) {
    std::vector<traced_record> run;
    for (std::uint32_t i = 0; i < 300; ++i) run.emplace_back(0.0f, 300 - i);
    std::vector<traced_record> work(300, traced_record(9.0f, 99));
    std::vector<const void*> log;
    write_trace::reset();
    write_trace::log = &log;
    radix_sort_detail::radix_sort_passes(run.data(), 300, work.data());
    write_trace::reset();
    EXPECT_TRUE(log.empty());
    for (std::uint32_t i = 0; i < 300; ++i) {
        ASSERT_EQ(run[i].id, 300 - i);
        ASSERT_EQ(work[i].id, 99u);
    }

    std::vector<double> values(300, 0.0);
    std::vector<double> scratch(300, 2.5);
    radix_sort_detail::radix_sort_passes(values.data(), 300, scratch.data());
    EXPECT_EQ(values, std::vector<double>(300, 0.0));
    EXPECT_EQ(scratch, std::vector<double>(300, 2.5)) << "the work array was written";
}

TEST(RadixSortPasses, StopsAfterAsManyPassesAsTheLargestImageNeeds32Bit) {
    // Images below 2^8, 2^16, 2^24 (float subnormals), then full 4-pass data.
    for (unsigned passes = 1; passes <= 4; ++passes) {
        check_traced_passes<traced_record>(passes, 32,
                                           images_for_passes(passes, 32, 600, 0x7F800000u));
    }
}

TEST(RadixSortPasses, APassWhoseDigitsAreAllEqualStillRuns) {
    // Only the whole remaining image stops the loop: here the second digit is
    // 0 (then 0x01) for every element, yet the third is not, so three passes
    // run and the result is copied back.
    for (std::uint64_t middle : {0x00u, 0x01u}) {
        std::vector<std::uint64_t> images;
        for (std::uint32_t i = 0; i < 600; ++i) {
            images.push_back((std::uint64_t{(i * 37u) % 3 + 1} << 16) | (middle << 8) |
                             ((i * 101u) % 256));
        }
        check_traced_passes<traced_record>(3, 32, images);
    }
}

TEST(RadixSortPasses, StopsAfterAsManyPassesAsTheLargestImageNeeds64Bit) {
    for (unsigned passes = 1; passes <= 8; ++passes) {
        check_traced_passes<traced_wide_record>(passes, 64,
                                                images_for_passes(passes, 64, 600,
                                                                  ~std::uint64_t{0}));
    }
}

TEST(RadixSortPasses, DoublesLeaveTheLastOddPassInTheWorkArray) {
    // Doubles move as plain values, so the trace is the work array's content:
    // after k passes it holds pass k's output (odd k, then copied back) or
    // pass k-1's (even k); the run always holds the result.
    const std::uint32_t count = 500;
    for (unsigned passes = 1; passes <= 8; ++passes) {
        SCOPED_TRACE(testing::Message() << "passes " << passes);
        const std::vector<std::uint64_t> images =
            images_for_passes(passes, 64, count, 0x7FF0000000000000u);
        std::vector<double> run;
        for (std::uint64_t image : images) run.push_back(double_from_image(image));
        std::vector<double> work(count, -1.0);

        radix_sort_detail::radix_sort_passes(run.data(), count, work.data());

        const auto by_low_bits = [&images](unsigned bits) {
            std::vector<std::uint64_t> sorted = images;
            const std::uint64_t mask =
                bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
            std::stable_sort(sorted.begin(), sorted.end(),
                             [mask](std::uint64_t a, std::uint64_t b) {
                                 return (a & mask) < (b & mask);
                             });
            return sorted;
        };
        const auto images_of = [](const std::vector<double>& values) {
            std::vector<std::uint64_t> result;
            for (double value : values) result.push_back(radix_key(value));
            return result;
        };
        EXPECT_EQ(images_of(run), by_low_bits(64));
        const unsigned last_into_work = passes % 2 == 1 ? passes : passes - 1;
        if (passes % 2 == 0) {
            ASSERT_NE(by_low_bits(8 * last_into_work), by_low_bits(64)) << "data too weak";
        }
        EXPECT_EQ(images_of(work), by_low_bits(8 * last_into_work));
    }
}

TEST(RadixSort, AllocatesOneWorkArrayAndCopiesBackOnlyAfterOddPasses) {
    const std::uint32_t count = 600;
    for (unsigned passes = 1; passes <= 4; ++passes) {
        SCOPED_TRACE(testing::Message() << "passes " << passes);
        const std::vector<std::uint64_t> images = images_for_passes(passes, 32, count, 0x7F800000u);
        std::vector<traced_record> run;
        for (std::uint32_t i = 0; i < count; ++i) {
            run.push_back(make_record(static_cast<traced_record*>(nullptr), images[i], i));
        }
        const std::vector<traced_record> original = run;

        const traced_sort sorted = trace_radix_sort(run.data(), count);
        EXPECT_EQ(sorted.constructed, static_cast<long>(count));
        EXPECT_EQ(sorted.destroyed, static_cast<long>(count));
        expect_pass_structure(write_segments<traced_record>(sorted.writes, run.data(), count,
                                                            nullptr),
                              passes, count, false);
        EXPECT_EQ(identities(run.data(), count),
                  identities(stable_by_low_bits(original, 32).data(), count));
    }
}

TEST(RadixSort, OneArrayAllocationPerCallRecordsMovedByAssignmentOnly) {
    // Generated keys fill all four digits: four passes, no copy back.
    const std::uint32_t count = 1000;
    std::vector<counting_element> run;
    Xorshift128 generator;
    for (std::uint32_t i = 0; i < count; ++i) {
        run.emplace_back(static_cast<float>(generator.next() >> 1), i);
    }
    counting_element::reset_counts();
    radix_sort(run.data(), count, counting_less());
    element_counts actual = counting_element::counts();
    // A pass may write an element over a slot that still holds its own old
    // copy from two passes back; such writes are not redundant moves here.
    actual.redundant_assignments = 0;
    element_counts expected;
    expected.array_allocations = 1;
    expected.array_deallocations = 1;
    expected.default_constructions = count;
    expected.destructions = count;
    expected.copy_assignments = 4 * count;
    EXPECT_EQ(actual, expected);
    for (std::uint32_t i = 1; i < count; ++i) ASSERT_LE(run[i - 1].key, run[i].key);
}

TEST(RadixSort, FailedWorkArrayAllocationPropagatesWithTheRunUnchanged) {
    std::vector<counting_element> run = {counting_element(5.0f, 1), counting_element(3.0f, 2),
                                         counting_element(4.0f, 3)};
    counting_element::reset_counts();
    counting_element::fail_array_allocations() = true;
    EXPECT_THROW(radix_sort(run.data(), 3, counting_less()), std::bad_alloc);
    counting_element::fail_array_allocations() = false;
    EXPECT_EQ(counting_element::counts(), element_counts()) << "nothing read, written or released";
    EXPECT_EQ(run[0].id, 1u);
    EXPECT_EQ(run[1].id, 2u);
    EXPECT_EQ(run[2].id, 3u);
}

TEST(RadixSort, ReleasesTheWorkArrayWhenAKeyCannotBeRead) {
    std::vector<unreadable_key> run(3);
    for (std::uint32_t i = 0; i < run.size(); ++i) run[i].id = i;
    counting_element::reset_counts();
    EXPECT_THROW(radix_sort(run.data(), 3, counting_less()), std::runtime_error);
    const element_counts& counts = counting_element::counts();
    EXPECT_EQ(counts.array_allocations, 1u);
    EXPECT_EQ(counts.array_deallocations, 1u);
    EXPECT_EQ(counts.destructions, counts.default_constructions);
    for (std::uint32_t i = 0; i < run.size(); ++i) EXPECT_EQ(run[i].id, i);
}

TEST(RadixSort, NegativeKeysOrderByImageAfterAllNonNegativeKeys) {
    const std::vector<float> keys = {-1.0f, 2.0f, -0.0f, 0.0f, -3.0f, 1.0f, -0.5f, 0.25f};
    const std::vector<float> by_image = {0.0f, 0.25f, 1.0f, 2.0f, -0.0f, -0.5f, -1.0f, -3.0f};

    std::vector<SmallSmpClass> records;
    for (std::uint32_t i = 0; i < keys.size(); ++i) records.emplace_back(keys[i], i);
    radix_sort(records.data(), static_cast<std::uint32_t>(records.size()),
               std::less<SmallSmpClass>());
    for (std::size_t i = 0; i < by_image.size(); ++i) {
        EXPECT_EQ(radix_key(records[i]), radix_key(SmallSmpClass(by_image[i]))) << "at " << i;
    }

    std::vector<LargeSmpClass> pointed;
    for (std::uint32_t i = 0; i < keys.size(); ++i) pointed.emplace_back(keys[i], i);
    std::vector<LargeSmpClass*> pointers;
    for (LargeSmpClass& record : pointed) pointers.push_back(&record);
    radix_sort(pointers.data(), static_cast<std::uint32_t>(pointers.size()), Cmp<LargeSmpClass*>());
    for (std::size_t i = 0; i < by_image.size(); ++i) {
        EXPECT_EQ(radix_key(pointers[i]), radix_key(SmallSmpClass(by_image[i]))) << "at " << i;
    }

    std::vector<double> values(keys.begin(), keys.end());
    radix_sort(values.data(), static_cast<std::uint32_t>(values.size()), std::less<double>());
    for (std::size_t i = 0; i < by_image.size(); ++i) {
        EXPECT_EQ(radix_key(values[i]), radix_key(static_cast<double>(by_image[i]))) << "at " << i;
    }
}

TEST(RadixSort, EqualKeysKeepInputOrderForRecordsAndPointers) {
    std::vector<float> keys;
    for (std::uint32_t i = 0; i < 1000; ++i) keys.push_back(static_cast<float>((i * 7919u) % 5));
    std::vector<LargeSmpClass> records;

    std::vector<SmallSmpClass> small = elements_from_keys<SmallSmpClass>(keys, records);
    radix_sort(small.data(), 1000, std::less<SmallSmpClass>());
    EXPECT_TRUE(std::is_sorted(small.begin(), small.end()));
    EXPECT_TRUE(ids_ascend_within_equal_keys(small));

    std::vector<LargeSmpClass> large = elements_from_keys<LargeSmpClass>(keys, records);
    radix_sort(large.data(), 1000, std::less<LargeSmpClass>());
    EXPECT_TRUE(std::is_sorted(large.begin(), large.end()));
    EXPECT_TRUE(ids_ascend_within_equal_keys(large));
    for (std::uint32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(large[i].payload[0], static_cast<std::int32_t>(large[i].id)) << "payload travels";
    }

    // The records lie in id order, so ascending ids are ascending addresses.
    std::vector<LargeSmpClass*> pointers = elements_from_keys<LargeSmpClass*>(keys, records);
    radix_sort(pointers.data(), 1000, Cmp<LargeSmpClass*>());
    EXPECT_TRUE(std::is_sorted(pointers.begin(), pointers.end(), Cmp<LargeSmpClass*>()));
    EXPECT_TRUE(ids_ascend_within_equal_keys(pointers));
    for (std::uint32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(records[i].id, i) << "records stay where they are";
        ASSERT_EQ(records[i].key, keys[i]);
    }
}

TEST(RadixSort, AgreesWithStableSortOnGeneratedData) {
    std::vector<std::uint32_t> counts = awkward_sizes();
    counts.push_back(10000);
    counts.push_back(100000);
    for (std::uint32_t count : counts) {
        check_against_stable_sort<small_element>(count);
        check_against_stable_sort<large_element>(count);
        check_against_stable_sort<pointer_element>(count);
        check_against_stable_sort<double_element>(count);
    }
}

TEST(RadixSort, AgreesWithStableSortOnKeyPatterns) {
    check_key_patterns<small_element>();
    check_key_patterns<large_element>();
    check_key_patterns<pointer_element>();
    check_key_patterns<double_element>();
}

// The lab's signed and key/value types, half of whose keys make negative
// values and with repeats among them, sort as std::stable_sort sorts them,
// payloads in place.
TEST(RadixSort, SignedAndKeyValueElementsAgreeWithStableSort) {
    for (const std::uint32_t count : {0u, 1u, 2u, 3u, 10u, 257u, 10007u}) {
        SCOPED_TRACE(count);
        Xorshift128 random;
        std::vector<std::int64_t> values(count);
        std::vector<key_value64> pairs(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t key = (random.next() >> 1) % (count / 3 + 1) * (1u << 20);
            make_element(values[i], key, i);
            make_element(pairs[i], key, i);
        }
        std::vector<std::int64_t> expected_values = values;
        std::stable_sort(expected_values.begin(), expected_values.end());
        radix_sort(values.data(), count, std::less<std::int64_t>());
        EXPECT_EQ(values, expected_values);
        std::vector<key_value64> expected_pairs = pairs;
        std::stable_sort(expected_pairs.begin(), expected_pairs.end());
        radix_sort(pairs.data(), count, std::less<key_value64>());
        for (std::uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(pairs[i].key, expected_pairs[i].key) << "at " << i;
            ASSERT_EQ(pairs[i].payload, expected_pairs[i].payload) << "at " << i;
        }
    }
}

// Signed values sort in signed order: the image's flipped sign bit puts
// every negative value first, the most negative at the front.
TEST(RadixSort, SignedValuesSortInSignedOrder) {
    const std::vector<std::int64_t> sorted = {std::numeric_limits<std::int64_t>::min(),
                                              -(std::int64_t{1} << 40),
                                              -256,
                                              -1,
                                              0,
                                              1,
                                              255,
                                              std::int64_t{1} << 40,
                                              std::numeric_limits<std::int64_t>::max()};
    std::vector<std::int64_t> values = {1,
                                        -1,
                                        std::numeric_limits<std::int64_t>::max(),
                                        0,
                                        -256,
                                        std::int64_t{1} << 40,
                                        255,
                                        std::numeric_limits<std::int64_t>::min(),
                                        -(std::int64_t{1} << 40)};
    radix_sort(values.data(), static_cast<std::uint32_t>(values.size()), std::less<std::int64_t>());
    EXPECT_EQ(values, sorted);
}
