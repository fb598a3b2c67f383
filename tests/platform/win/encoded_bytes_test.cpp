// Encoded content read from a file: a large file becomes a mapped private copy whose pages
// can be released behind a reader and read back unchanged; small files, and release calls on
// memory, are plain memory left alone.

#include "platform/win/encoded_bytes.h"
#include "platform/win/files.h"
#include "tests/support/resident_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<uint8_t> noise(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 rng(seed);
    for (uint8_t& b : bytes)
        b = uint8_t(rng());
    return bytes;
}

using probe::residentKiB;

class PrivateCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("tavimo-private-copy-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir / "temp");
        if (const char* old = std::getenv("tmp"))
            m_oldTmp = old;
        ::setenv("tmp", (m_dir / "temp").c_str(), 1);
        win::setPrivateCopyThreshold(64 * 1024);
    }
    void TearDown() override {
        win::setPrivateCopyThreshold(0);
        if (m_oldTmp)
            ::setenv("tmp", m_oldTmp->c_str(), 1);
        else
            ::unsetenv("tmp");
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    std::filesystem::path m_dir;
    std::optional<std::string> m_oldTmp;
};

TEST_F(PrivateCopyTest, FilesAreReadIntoMemoryOrAPrivateCopyByTheirSize) {
    const struct {
        const char* name;
        size_t size; // SIZE_MAX: a folder
        bool mapped;
    } kCases[] = {
        {"small", 64 * 1024 - 1, false},   {"empty", 0, false},
        {"at-threshold", 64 * 1024, true}, {"large", 300 * 1024 + 5, true},
        {"folder", SIZE_MAX, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.size == SIZE_MAX) {
            std::filesystem::create_directory(path(c.name));
            EXPECT_EQ(win::EncodedBytes::readFile(path(c.name)), nullptr);
            continue;
        }
        const std::vector<uint8_t> want = noise(c.size, uint32_t(c.size));
        ASSERT_TRUE(win::writeWholeFile(path(c.name), want));
        const auto encoded = win::EncodedBytes::readFile(path(c.name));
        ASSERT_NE(encoded, nullptr);
        EXPECT_EQ(encoded->isMapped(), c.mapped);
        EXPECT_TRUE(std::ranges::equal(encoded->span(), want));
        EXPECT_TRUE(std::filesystem::is_empty(m_dir / "temp"));
    }
    EXPECT_EQ(win::EncodedBytes::readFile(path("missing")), nullptr);
}

TEST_F(PrivateCopyTest, ReleasedPagesLeaveMemoryAndReadBackUnchanged) {
    const std::vector<uint8_t> want = noise((size_t{9} << 20) + 123, 9);
    ASSERT_TRUE(win::writeWholeFile(path("large"), want));
    const auto encoded = win::EncodedBytes::readFile(path("large"));
    ASSERT_NE(encoded, nullptr);
    ASSERT_TRUE(encoded->isMapped());
    const std::span<const uint8_t> bytes = encoded->span();
    ASSERT_TRUE(std::ranges::equal(bytes, want)); // every page is read in
    EXPECT_GE(residentKiB(bytes.data()), 9 * 1024);

    win::ReadBehindReleaser behind(bytes);
    for (size_t pos = 0; pos <= bytes.size(); pos += 1000)
        behind.advance(pos);
    // Released in steps of a few MiB: the last step's worth may still be resident.
    EXPECT_LE(residentKiB(bytes.data()), 5 * 1024);
    win::releaseReadBytes(bytes, 0, bytes.size());
    EXPECT_LE(residentKiB(bytes.data()), 4);
    EXPECT_TRUE(std::ranges::equal(bytes, want));
}

TEST_F(PrivateCopyTest, ReleasingMemoryThatIsNoMappedCopyChangesNothing) {
    // Page-sized and page-aligned memory, as a release would drop it.
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const std::vector<uint8_t> want = noise(64 * page, 3);
    void* raw = std::aligned_alloc(page, want.size());
    ASSERT_NE(raw, nullptr);
    std::memcpy(raw, want.data(), want.size());
    const std::span<const uint8_t> heap(static_cast<const uint8_t*>(raw), want.size());
    win::releaseReadBytes(heap, 0, heap.size());
    EXPECT_TRUE(std::ranges::equal(heap, want));
    std::free(raw);

    const win::EncodedBytes inMemory{std::vector<uint8_t>(want)};
    win::releaseReadBytes(inMemory.span(), 0, want.size());
    EXPECT_TRUE(std::ranges::equal(inMemory.span(), want));
}

} // namespace
