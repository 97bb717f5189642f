/*
 * Tests the elements that benchmarks sort: the random generator, the elements made from its
 * outputs, the record types and the manager that owns records reached through pointers. A new
 * generator repeats the same outputs, so keys can be compared with fixed numbers. Ids come from
 * the global smp_class_mgr, whose counter runs on across tests and survives clear(). Tests that
 * check generated ids therefore read next_id first and compare relative to it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/element_types.hpp"
#include "tests/support/elements.hpp"

namespace {

TEST(Xorshift128, FirstOutputsAreThoseOfThePublishedGenerator) {
    Xorshift128 generator;
    EXPECT_EQ(generator.next(), 3701687786u);
    EXPECT_EQ(generator.next(), 458299110u);
    EXPECT_EQ(generator.next(), 2500872618u);
}

// Makes three elements from a new generator. Calls repeat the same keys but draw new ids. For
// pointer elements the records live in smp_class_mgr, so the pointers hold only until it is
// cleared.
template <class T>
std::vector<T> first_test_elements() {
    Xorshift128 generator;
    std::vector<T> elements(3);
    for (T& element : elements) make_test_element(element, generator.next());
    return elements;
}

// The first output, 3701687786, gives 1850843893. These values are exact in a double, so plain
// equality is enough.
TEST(TestElements, DoublesAreTheOutputsHalved) {
    EXPECT_EQ(first_test_elements<double>(),
              (std::vector<double>{1850843893.0, 229149555.0, 1250436309.0}));
}

template <class Record>
class RecordTest : public testing::Test {
protected:
    // Clearing on both sides keeps records from passing between tests. It does not reset the id
    // counter.
    void SetUp() override { smp_class_mgr.clear(); }
    void TearDown() override { smp_class_mgr.clear(); }
};

using RecordTypes = testing::Types<SmallSmpClass, LargeSmpClass>;
TYPED_TEST_SUITE(RecordTest, RecordTypes);

TYPED_TEST(RecordTest, TestElementsRoundKeysToFloatAndTakeConsecutiveIds) {
    const std::uint32_t first_id = smp_class_mgr.next_id;
    const auto elements = first_test_elements<TypeParam>();
    const auto more = first_test_elements<TypeParam>();
    // The halved outputs rounded to the nearest float. Near 1850843893 floats lie 128 apart, so
    // the key becomes 1850843904; near 229149555 they lie 16 apart, which gives 229149552.
    const float keys[] = {1850843904.0f, 229149552.0f, 1250436352.0f};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(key_of(elements[i]), keys[i]);
        EXPECT_EQ(id_of(elements[i]), first_id + i);
        // A second fill draws the same keys and goes on numbering.
        EXPECT_EQ(key_of(more[i]), keys[i]);
        EXPECT_EQ(id_of(more[i]), first_id + 3 + i);
    }
}

TEST(TestElements, PointersAddressRecordsTheManagerOwnsInCreationOrder) {
    // This test has no fixture to clear the manager, and the count of 3 below must cover only its
    // own records.
    smp_class_mgr.clear();
    const std::uint32_t first_id = smp_class_mgr.next_id;
    const auto pointers = first_test_elements<LargeSmpClass*>();
    ASSERT_EQ(smp_class_mgr.objects.size(), 3u);
    auto record = smp_class_mgr.objects.begin();
    for (std::size_t i = 0; i < 3; ++i, ++record) {
        EXPECT_EQ(pointers[i], &*record);
        EXPECT_EQ(id_of(pointers[i]), first_id + i);
        for (std::int32_t word : record->payload) EXPECT_EQ(word, 0);
    }
    EXPECT_EQ(key_of(pointers[0]), 1850843904.0f);
    // The pointers dangle from here on, so their keys are checked before. Clearing drops the
    // records but must leave the id counter where it was.
    smp_class_mgr.clear();
    EXPECT_TRUE(smp_class_mgr.objects.empty());
    EXPECT_EQ(smp_class_mgr.next_id, first_id + 3);
}

// Builds a record whose payload words differ from each other and from those of other ids: id 2
// gets 200, 201 and so on. A word that is lost or lands in the wrong place then shows up.
template <class Record>
Record numbered(float key, std::uint32_t id) {
    Record record(key, id);
    // The branch is discarded at compile time for records without payload, where the loop would
    // have nothing to fill.
    if constexpr (Record::payload_words > 0) {
        for (std::size_t i = 0; i < Record::payload_words; ++i) {
            record.payload[i] = static_cast<std::int32_t>(id * 100 + i);
        }
    }
    return record;
}

// Compares field by field, because the records' own order looks at the key alone and would miss a
// lost id or payload.
template <class Record>
void expect_same(const Record& actual, const Record& expected) {
    EXPECT_EQ(actual.key, expected.key);
    EXPECT_EQ(actual.id, expected.id);
    if constexpr (Record::payload_words > 0) {
        for (std::size_t i = 0; i < Record::payload_words; ++i) {
            EXPECT_EQ(actual.payload[i], expected.payload[i]) << "word " << i;
        }
    }
}

TYPED_TEST(RecordTest, ConstructionZeroesEverythingButKeyAndId) {
    const TypeParam made(5.0f, 7);
    const TypeParam defaulted;
    EXPECT_EQ(made.key, 5.0f);
    EXPECT_EQ(made.id, 7u);
    EXPECT_EQ(defaulted.key, 0.0f);
    EXPECT_EQ(defaulted.id, 0u);
    if constexpr (TypeParam::payload_words > 0) {
        for (std::int32_t word : made.payload) EXPECT_EQ(word, 0);
        for (std::int32_t word : defaulted.payload) EXPECT_EQ(word, 0);
    }
}

TYPED_TEST(RecordTest, SwapExchangesKeyIdAndPayload) {
    const TypeParam a = numbered<TypeParam>(1.0f, 1);
    const TypeParam b = numbered<TypeParam>(2.0f, 2);
    TypeParam x = a;
    TypeParam y = b;
    swap(x, y);
    expect_same(x, b);
    expect_same(y, a);
    // Swapping a record with itself must leave it whole.
    swap(x, x);
    expect_same(x, b);
}

TYPED_TEST(RecordTest, AssignmentCopiesEverythingAndLeavesTheSourceAlone) {
    const TypeParam a = numbered<TypeParam>(1.0f, 1);
    TypeParam target = numbered<TypeParam>(2.0f, 2);
    target = a;
    expect_same(target, a);
    TypeParam self = numbered<TypeParam>(3.0f, 3);
    // Assigning through the reference makes source and target the same object, which must keep its
    // key, id and payload.
    const TypeParam& alias = self;
    self = alias;
    expect_same(self, numbered<TypeParam>(3.0f, 3));
}

TYPED_TEST(RecordTest, OrderLooksAtTheKeyOnly) {
    // The ids run against the keys, so an order that consulted them would fail, either here or
    // between the two records with equal keys.
    const TypeParam low(1.0f, 9);
    const TypeParam high(2.0f, 0);
    const TypeParam low_again(1.0f, 3);
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    EXPECT_FALSE(low < low_again);
    EXPECT_FALSE(low_again < low);
    EXPECT_TRUE(std::less<TypeParam>()(low, high));
}

TEST(Cmp, ComparesTheRecordsBehindThePointers) {
    LargeSmpClass a(1.0f, 2);
    LargeSmpClass b(2.0f, 1);
    LargeSmpClass a_again(1.0f, 0);
    const Cmp<LargeSmpClass*> less;
    EXPECT_TRUE(less(&a, &b));
    EXPECT_FALSE(less(&b, &a));
    // Two distinct objects have different addresses, so comparing the pointers themselves would
    // make one of these two calls true.
    EXPECT_FALSE(less(&a, &a_again));
    EXPECT_FALSE(less(&a_again, &a));
}

} // namespace

namespace {

// The lab prints its rows type by type in list order; new types come after.
TEST(ElementTypes, TheLabsTypesKeepTheirNamesAndOrder) {
    std::vector<std::string> names;
    // The callback gets a value only to carry its type, from which the name is read.
    for_each_element_type([&names](auto type) { names.push_back(decltype(type)::name); });
    const std::vector<std::string> lab_order = {"small",  "large",  "pointer", "double", "uint32",
                                                "uint64", "string", "int64",   "pair64"};
    // Must hold before the prefix is taken below, or the iterator would run past the end.
    ASSERT_GE(names.size(), lab_order.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + lab_order.size()), lab_order);
}

// The report lets go of its records after every test, the lab rewinds and
// overwrites them in creation order, at the same addresses.
TEST(SmpClassMgr, RewindingOverwritesTheKeptRecordsInOrderThenAppends) {
    SmpClassMgr manager;
    LargeSmpClass* const first = manager.add(LargeSmpClass(1.0f, 1));
    LargeSmpClass* const second = manager.add(LargeSmpClass(2.0f, 2));
    // Rewinding keeps the records and moves the next add back to the first one. The two adds that
    // follow reuse the old addresses, and the third finds no record left and appends.
    manager.rewind();
    EXPECT_EQ(manager.add(LargeSmpClass(3.0f, 3)), first);
    EXPECT_EQ(manager.add(LargeSmpClass(4.0f, 4)), second);
    LargeSmpClass* const third = manager.add(LargeSmpClass(5.0f, 5));
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    std::vector<std::uint32_t> ids;
    for (const LargeSmpClass& record : manager.objects) ids.push_back(record.id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{3, 4, 5}));
    // The append must not have moved earlier records, since pointers to them are still in use.
    EXPECT_EQ(first->key, 3.0f);

    // Clearing must also forget the position reached since the rewind, so that the next add starts
    // an empty list anew.
    manager.clear();
    EXPECT_TRUE(manager.objects.empty());
    manager.add(LargeSmpClass(6.0f, 6));
    EXPECT_EQ(manager.objects.size(), 1u);
}

} // namespace
