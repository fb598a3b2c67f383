// The version the headers state is the library's.

#include <tavimo/tavimo.h>

#include <gtest/gtest.h>

namespace {

static_assert(TAVIMO_VERSION_MAJOR >= 0 && TAVIMO_VERSION_MINOR >= 0 && TAVIMO_VERSION_PATCH >= 0);

TEST(LibraryVersion, IsTheHeadersVersion) {
    const tavimo::Version v = tavimo::LibraryVersion();
    EXPECT_EQ(v.Major, TAVIMO_VERSION_MAJOR);
    EXPECT_EQ(v.Minor, TAVIMO_VERSION_MINOR);
    EXPECT_EQ(v.Patch, TAVIMO_VERSION_PATCH);
}

} // namespace
