// The unit tests run under the standard library's assertions
// (cmake/library_checks.cmake): without them the read below would go
// unseen, as it stays inside the vector's storage, where no sanitizer looks.

#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(LibraryChecksDeathTest, AnIndexPastAVectorsSizeStopsTheProgram) {
    std::vector<int> values;
    values.reserve(8);
    values.resize(2);
    EXPECT_DEATH(
        {
            volatile int seen = values[3];
            (void)seen;
        },
        "");
}

} // namespace
