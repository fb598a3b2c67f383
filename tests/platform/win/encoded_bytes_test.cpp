// Encoded content read from a file: a large file becomes a mapped private copy whose pages
// can be released behind a reader and read back unchanged; small files, and release calls on
// memory, are plain memory left alone.

#include "platform/win/encoded_bytes.h"
#include "platform/win/files.h"
#include "tests/support/private_copies.h"
#include "tests/support/resident_memory.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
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
        m_settings.emplace((m_dir / "temp").string(), 64 * 1024);
    }
    void TearDown() override {
        m_settings.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    std::filesystem::path m_dir;
    std::optional<privatecopy::PrivateCopySettings> m_settings;
};

// Waits (a bounded time) for a background copy to finish.
bool copyFinishes(const win::EncodedBytes& encoded) {
    for (int i = 0; i < 10000 && encoded.copyPending(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !encoded.copyPending();
}

// True when a writer can open the file now (it would have to wait for a copy otherwise).
bool writableNow(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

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
    // The copy's mapping, once in place, starts with nothing resident.
    ASSERT_TRUE(copyFinishes(*encoded));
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

TEST_F(PrivateCopyTest, WritersWaitForTheBackgroundCopyWhichKeepsTheLoadedBytes) {
    const std::vector<uint8_t> want = noise((size_t{3} << 20) + 77, 5);
    ASSERT_TRUE(win::writeWholeFile(path("large"), want));
    win::holdBackgroundCopies(true);
    const auto encoded = win::EncodedBytes::readFile(path("large"));
    ASSERT_NE(encoded, nullptr);
    if (!encoded->copyPending())
        GTEST_SKIP() << "no read lease on this file system: the copy was made at once";
    const uint8_t* const address = encoded->span().data();
    EXPECT_TRUE(std::ranges::equal(encoded->span(), want)); // the caller's file, meanwhile
    EXPECT_FALSE(writableNow(path("large")));

    // A writer that truncates and rewrites the file in place waits for the copy.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        const std::vector<uint8_t> other = noise(want.size() / 2, 6);
        std::ofstream out(path("large"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(other.data()), std::streamsize(other.size()));
        written = bool(out.flush());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written.load());
    EXPECT_TRUE(std::ranges::equal(encoded->span(), want));
    win::holdBackgroundCopies(false);
    writer.join();
    EXPECT_TRUE(written.load());
    ASSERT_TRUE(copyFinishes(*encoded));
    EXPECT_TRUE(encoded->intact());
    EXPECT_EQ(encoded->span().data(), address); // in place, so readers hold valid spans
    EXPECT_TRUE(std::ranges::equal(encoded->span(), want));
    EXPECT_TRUE(std::filesystem::is_empty(m_dir / "temp"));
}

TEST_F(PrivateCopyTest, AWriterKeptWaitingTooLongIsLetInAndTheContentIsNoLongerIntact) {
    const std::vector<uint8_t> want = noise(size_t{1} << 20, 7);
    ASSERT_TRUE(win::writeWholeFile(path("large"), want));
    win::setBackgroundCopyPatience(std::chrono::milliseconds(0));
    win::holdBackgroundCopies(true);
    const auto encoded = win::EncodedBytes::readFile(path("large"));
    ASSERT_NE(encoded, nullptr);
    if (!encoded->copyPending())
        GTEST_SKIP() << "no read lease on this file system: the copy was made at once";
    std::filesystem::resize_file(path("large"), 0); // waits until the copy gives the file up
    ASSERT_TRUE(copyFinishes(*encoded));
    EXPECT_FALSE(encoded->intact());
    // What is left reads without a fault, whatever it holds.
    size_t sum = 0;
    for (uint8_t b : encoded->span())
        sum += b;
    EXPECT_EQ(sum, 0u);
}

// A file somebody holds open for writing cannot be leased: its copy is made during the load.
TEST_F(PrivateCopyTest, AFileOpenForWritingIsCopiedBeforeTheLoadReturns) {
    const std::vector<uint8_t> want = noise((size_t{3} << 20) + 11, 10);
    ASSERT_TRUE(win::writeWholeFile(path("large"), want));
    const int writer = ::open(path("large").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const auto encoded = win::EncodedBytes::readFile(path("large"));
    ::close(writer);
    ASSERT_NE(encoded, nullptr);
    EXPECT_TRUE(encoded->isMapped());
    EXPECT_FALSE(encoded->copyPending());
    EXPECT_TRUE(encoded->intact());
    EXPECT_TRUE(std::ranges::equal(encoded->span(), want));
    EXPECT_TRUE(std::filesystem::is_empty(m_dir / "temp"));
}

TEST_F(PrivateCopyTest, BackgroundCopiesThatFailOrAreAbandonedLoseNothing) {
    const std::vector<uint8_t> want = noise((size_t{2} << 20) + 5, 8);
    ASSERT_TRUE(win::writeWholeFile(path("large"), want));

    // A copy that cannot be made: the content moves to memory, where releases do nothing.
    win::failBackgroundCopies(true);
    auto encoded = win::EncodedBytes::readFile(path("large"));
    ASSERT_NE(encoded, nullptr);
    const bool leased = encoded->copyPending();
    ASSERT_TRUE(copyFinishes(*encoded));
    EXPECT_TRUE(encoded->intact());
    win::releaseReadBytes(encoded->span(), 0, encoded->span().size());
    EXPECT_TRUE(std::ranges::equal(encoded->span(), want));
    EXPECT_TRUE(writableNow(path("large")));
    win::failBackgroundCopies(false);
    if (!leased)
        GTEST_SKIP() << "no read lease on this file system: the copy was made at once";

    // Content let go of while its copy is held: the file is free for writers at once.
    win::holdBackgroundCopies(true);
    encoded = win::EncodedBytes::readFile(path("large"));
    ASSERT_NE(encoded, nullptr);
    EXPECT_TRUE(encoded->copyPending());
    EXPECT_FALSE(writableNow(path("large")));
    encoded.reset();
    EXPECT_TRUE(writableNow(path("large")));
    EXPECT_TRUE(std::filesystem::is_empty(m_dir / "temp"));
}

} // namespace
