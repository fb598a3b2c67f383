// The image-core calls and ApplyFilter of the C++ API, through libtavimo.so only.

#include <tavimo/filters.h>
#include <tavimo/image.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../../support/hostile_images.h"
#include "bmp.h"
#include "file_limits.h"

namespace {

namespace fs = std::filesystem;
using namespace tavimo;
using test_support::runWithFileSizeLimit;

// Each test runs in a process of its own, so the temporary folder set here is the one the
// library uses for its staged copies.
class PublicImageTest : public testing::Test {
protected:
    // The folder name joins the process id and the test name, so tests and concurrent runs never
    // share a folder. The session must have started, because every test below uses the image
    // table.
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("tavimo-public-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        // The trailing separator is part of the value the library reads.
        setenv("tmp", (m_dir.string() + "/").c_str(), 1);
        ASSERT_TRUE(m_session.started());
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Counts only the direct entries of m_dir. Tests that also write their own files there compare
    // counts from before and after instead of absolute numbers.
    size_t filesInTemp() const {
        return size_t(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()));
    }

    // EXPECT rather than ASSERT, so a failed load lets the test go on with whatever id came back.
    ImageId load(const std::vector<uint8_t>& bytes) {
        ImageId id = 0;
        EXPECT_EQ(LoadImageFromMemory(id, bytes.data(), bytes.size()), OK);
        EXPECT_NE(id, 0);
        return id;
    }

    // Reads pixels by saving to a BMP in memory and decoding it. w and h receive the decoded size.
    std::vector<uint32_t> pixels(ImageId id, int& w, int& h) {
        std::vector<uint8_t> bytes;
        EXPECT_EQ(SaveToByteArray(id, bytes, "bmp"), OK);
        return publictest::readBmp(bytes, w, h);
    }

    fs::path m_dir;
    ImageSession m_session;
};

TEST_F(PublicImageTest, LoadsFromMemoryAndReportsTheImage) {
    ImageId id = load(publictest::bmp24(5, 3, [](int, int) { return 0x336699u; }));
    int32_t w = 0, h = 0, bits = 0, pages = -1;
    float dpiX = 0, dpiY = 0;
    PixelFormats format = PixelFormatUndefined;
    EXPECT_EQ(GetImageWidth(id, w), OK);
    EXPECT_EQ(GetImageHeight(id, h), OK);
    EXPECT_EQ(GetImageHorizontalResolution(id, dpiX), OK);
    EXPECT_EQ(GetImageVerticalResolution(id, dpiY), OK);
    EXPECT_EQ(GetImagePixelFormat(id, format), OK);
    EXPECT_EQ(GetImageBitDepth(id, bits), OK);
    // A BMP has no TIFF pages: the call fails and still resets pages from -1 to 0.
    EXPECT_EQ(GetTiffPageCount(id, pages), UnsupportedImageFormat);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    EXPECT_NEAR(dpiX, 96, 0.05); // 3780 pixels per metre
    EXPECT_NEAR(dpiY, 96, 0.05);
    EXPECT_EQ(format, PixelFormat24bppRGB);
    EXPECT_EQ(bits, 24);
    EXPECT_EQ(pages, 0);
    EXPECT_EQ(GetImageFormatName(id), "BMP");
    EXPECT_EQ(ReleaseImage(id), OK);
}

TEST_F(PublicImageTest, FiltersChangeTheRectangleAndReportTheirCounts) {
    ImageId id = load(publictest::bmp24(4, 2, [](int, int) { return 0x102030u; }));

    double result = -1;
    // Only the two left columns change. Each channel becomes 0xFF minus its value: 0x10→0xEF,
    // 0x20→0xDF, 0x30→0xCF, giving 0xEFDFCF.
    ASSERT_EQ(ApplyFilter(FilterNegative, id, 0, FilterRect{0, 0, 2, 2}, 0, 0, 0, 0, 0, 0, &result),
              OK);
    EXPECT_EQ(result, -1); // not a counting operation: left alone
    int w = 0, h = 0;
    std::vector<uint32_t> after = pixels(id, w, h);
    ASSERT_EQ(after.size(), 8u);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(after[size_t(y * 4 + x)], x < 2 ? 0xEFDFCFu : 0x102030u) << x << "," << y;

    // The count of a colour comes back through `result`; colours are signed ARGB values.
    const FilterRect whole{0, 0, 4, 2};
    // 0xFFEFDFCF with its opaque alpha is negative as int32_t. The four matches are the 2x2 pixels
    // negated above.
    const double inverted = double(int32_t(0xFFEFDFCFu));
    ASSERT_EQ(ApplyFilter(FilterCountColor, id, 0, whole, 0, 0, 0, inverted, 0, 0, &result), OK);
    EXPECT_EQ(result, 4);
    // Without a place for it the count is dropped; a braced rectangle and trailing
    // parameters left out.
    ASSERT_EQ(ApplyFilter(FilterCountColor, id, 0, {0, 0, 4, 2}), OK);
    // A number outside the selectors leaves the pixels as they are.
    ASSERT_EQ(ApplyFilter(FilterSelector(99), id, 0, whole), OK);

    // The short form works on the whole image.
    ASSERT_EQ(ApplyFilter(FilterNegative, id), OK);
    // A second negation of the whole image turns the left columns back to 0x102030 and the right
    // ones into 0xEFDFCF. This also shows that the count and the unknown selector left the pixels
    // alone.
    after = pixels(id, w, h);
    ASSERT_EQ(after.size(), 8u);
    EXPECT_EQ(after[0], 0x102030u);
    EXPECT_EQ(after[3], 0xEFDFCFu);
    ReleaseImage(id);
}

TEST_F(PublicImageTest, TheStagedCopyOfAMemoryLoadGoesWithItsImage) {
    ImageId id = load(publictest::bmp24(2, 2, [](int x, int) { return x ? 0xFFFFFFu : 0u; }));
    // A load from memory leaves exactly one staged file, and it lasts until the image is released.
    EXPECT_EQ(filesInTemp(), 1u);
    EXPECT_EQ(ReleaseImage(id), OK);
    EXPECT_EQ(filesInTemp(), 0u);

    const std::vector<uint8_t> garbage(64, 0x5A);
    // The id is preset to 7 to show that a failed load resets it to 0 and leaves no staged file
    // behind.
    id = 7;
    EXPECT_NE(LoadImageFromMemory(id, garbage.data(), garbage.size()), OK);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(filesInTemp(), 0u);
}

TEST_F(PublicImageTest, SavedFilesLoadBackInTheirFormat) {
    ImageId id = load(publictest::bmp24(6, 4, [](int x, int y) { return uint32_t(x * 40 + y); }));
    struct Case {
        const char* file;
        QuennetStatus (*save)(ImageId, const std::string&);
        const char* format;
    };
    const Case cases[] = {
        {"a.png", [](ImageId i, const std::string& p) { return SaveAsPng(i, p); }, "PNG"},
        {"a.jpg", [](ImageId i, const std::string& p) { return SaveAsJpeg(i, p, 90); }, "JPEG"},
        {"a.tif", [](ImageId i, const std::string& p) { return SaveAsTiff(i, p, 2); }, "TIFF"},
    };
    // Each format is saved, loaded back from the same path, and checked for size and format name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (m_dir / c.file).string();
        ASSERT_EQ(c.save(id, path), OK);
        ImageId back = 0;
        ASSERT_EQ(LoadImageFromFile(back, path), OK);
        int32_t w = 0, h = 0;
        EXPECT_EQ(GetImageWidth(back, w), OK);
        EXPECT_EQ(GetImageHeight(back, h), OK);
        EXPECT_EQ(w, 6);
        EXPECT_EQ(h, 4);
        EXPECT_EQ(GetImageFormatName(back), c.format);
        ReleaseImage(back);
    }
    ReleaseImage(id);
}

// The three saves to a file, by path.
struct SaveCase {
    const char* file;
    QuennetStatus (*save)(ImageId, const std::string&);
};
const SaveCase kSaves[] = {
    {"a.png", [](ImageId i, const std::string& p) { return SaveAsPng(i, p); }},
    {"a.jpg", [](ImageId i, const std::string& p) { return SaveAsJpeg(i, p, 90); }},
    {"a.tif", [](ImageId i, const std::string& p) { return SaveAsTiff(i, p, 6); }},
};

TEST_F(PublicImageTest, SavesCutShortLeaveNoPartialFileAndReportTheFailure) {
    // The multiplied pattern keeps the image varied, so the encoded files go beyond the 200-byte
    // limit.
    ImageId id = load(
        publictest::bmp24(64, 64, [](int x, int y) { return uint32_t(x * 7919 ^ y * 104729); }));
    for (const SaveCase& c : kSaves) {
        SCOPED_TRACE(c.file);
        const std::string existing = (m_dir / (std::string("old-") + c.file)).string();
        const std::string fresh = (m_dir / c.file).string();
        // The old file is written first without a limit, and its size is the reference for the
        // check after the cut.
        ASSERT_EQ(c.save(id, existing), OK);
        const auto oldSize = fs::file_size(existing);
        const size_t before = filesInTemp();
        // A file-size limit stands for a full disk: the write fails part way.
        const int result = runWithFileSizeLimit(200, [&] {
            // Bit 1 is set when overwriting the existing file did not report Win32Error, and bit 2
            // when the fresh file did not. 0 means both failed as expected.
            return (c.save(id, existing) == Win32Error ? 0 : 1) |
                   (c.save(id, fresh) == Win32Error ? 0 : 2);
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(fs::file_size(existing), oldSize) << "the old file stays whole";
        EXPECT_FALSE(fs::exists(fresh)) << "no truncated or empty file";
        EXPECT_EQ(filesInTemp(), before) << "no stray temporary file";
    }
    ReleaseImage(id);
}

TEST_F(PublicImageTest, SavesToAFullDiskLeaveNoPartialFileAndReportTheFailure) {
    ImageId id = load(publictest::bmp24(
        128, 128, [](int x, int y) { return uint32_t(x * 7919 ^ y * 104729) * 2654435761u; }));
    const fs::path disk = m_dir / "disk";
    fs::create_directory(disk);
    // Everything is checked inside: the small disk lives only as long as the child.
    const int result = test_support::runOnSmallTmpfs(disk.string(), 16, [&](const std::string& d) {
        int failures = 0;
        for (const SaveCase& c : kSaves) {
            const std::string existing = d + "/old-" + c.file, fresh = d + "/" + c.file;
            // The old file holds the three bytes "old", which is why its size must still be 3
            // after the failed save.
            FILE* f = std::fopen(existing.c_str(), "wb");
            std::fputs("old", f);
            std::fclose(f);
            if (c.save(id, existing) != Win32Error || c.save(id, fresh) != Win32Error)
                failures |= 1;
            if (fs::file_size(existing) != 3 || fs::exists(fresh))
                failures |= 2;
        }
        // The expected list is in sorted order. Only the three old files may remain, with no new
        // or temporary file beside them.
        const std::vector<std::string> expected = {"old-a.jpg", "old-a.png", "old-a.tif"};
        if (test_support::folderEntries(d) != expected)
            failures |= 4;
        return failures;
    });
    // Without a private mount the child never ran its checks, so the test is skipped rather than
    // failed.
    if (result == test_support::kNoPrivateMount)
        GTEST_SKIP() << "no private tmpfs can be mounted here";
    EXPECT_EQ(result, 0) << "1: a status, 2: a file, 4: a stray file";
    ReleaseImage(id);
}

TEST_F(PublicImageTest, SavesRefuseTargetsThatAreNoRegularFile) {
    ImageId id = load(publictest::bmp24(4, 4, [](int, int) { return 0x123456u; }));
    const std::string fifo = (m_dir / "fifo").string(), folder = (m_dir / "folder").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader keeps a write that wrongly opens the FIFO from blocking the test.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fs::create_directory(folder);
    for (const SaveCase& c : kSaves) {
        // Each format is tried against a FIFO, a directory and a character device, and every one
        // must be refused with Win32Error.
        for (const std::string& target : {fifo, folder, std::string("/dev/null")}) {
            SCOPED_TRACE(std::string(c.file) + " to " + target);
            EXPECT_EQ(c.save(id, target), Win32Error);
        }
    }
    char byte = 0;
    // read gives 0 when no writer is left, or -1 when one is open with nothing written. Either way
    // no byte arrived.
    EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    ReleaseImage(id);
}

TEST_F(PublicImageTest, BackslashesAreSeparatorsAndANulIsRefused) {
    ImageId id = load(publictest::bmp24(5, 3, [](int, int) { return 0xFF00FFu; }));
    fs::create_directory(m_dir / "d");
    const std::string dir = m_dir.string();
    for (const SaveCase& c : kSaves) {
        SCOPED_TRACE(c.file);
        // The backslashes must act as separators, so the file lands in m_dir/d and not in a file
        // whose name contains them.
        EXPECT_EQ(c.save(id, dir + "\\d\\" + c.file), OK);
        EXPECT_TRUE(fs::is_regular_file(m_dir / "d" / c.file));
        EXPECT_FALSE(fs::exists(m_dir / (std::string("d\\") + c.file)));
        ImageId back = 0;
        EXPECT_EQ(LoadImageFromFile(back, dir + "\\d\\" + c.file), OK);
        ReleaseImage(back);

        // Cut at its NUL the path would name a file that exists: still refused.
        const std::string cut = (m_dir / "d" / c.file).string();
        // The embedded NUL stays inside the std::string. A C call would see only the existing
        // file's path.
        const std::string withNul = cut + std::string(1, '\0') + ".bak";
        const auto size = fs::file_size(cut);
        // The id is preset to 5 to show that the refused load resets it to 0.
        back = 5;
        EXPECT_EQ(LoadImageFromFile(back, withNul), InvalidParameter);
        EXPECT_EQ(back, 0);
        EXPECT_EQ(c.save(id, withNul), InvalidParameter);
        // The file that the cut path names must be left untouched by the refused save.
        EXPECT_EQ(fs::file_size(cut), size);
    }
    ReleaseImage(id);
}

TEST_F(PublicImageTest, TheCodecPluginIsFoundBesideTheLibrary) {
#ifndef TAVIMO_TEST_CODEC_PLUGIN
    // GTEST_SKIP returns from the test body, so nothing below runs without the plug-in.
    GTEST_SKIP() << "the codec plug-in is not built";
#endif
    // The tests run without TAVIMO_PLUGIN_PATH (the plug-in loads once, at first use).
    ASSERT_EQ(std::getenv("TAVIMO_PLUGIN_PATH"), nullptr);
    // 4 x 2 pixels of uncompressed true-colour TGA: a format only the plug-in reads.
    std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 2, 0, 24, 0};
    // Appends the eight pixels (4 x 2) of three bytes each.
    for (int i = 0; i < 8; ++i)
        tga.insert(tga.end(), {0xFF, 0, 0});
    ImageId id = load(tga);
    int32_t w = 0;
    EXPECT_EQ(GetImageWidth(id, w), OK);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(GetImageFormatName(id), "TARGA");
    ReleaseImage(id);
}

TEST_F(PublicImageTest, FailuresAreStatuses) {
    ImageId id = load(publictest::bmp24(3, 3, [](int, int) { return 0u; }));
    const ImageId unknown = id + 1;
    // The outputs are preset to non-default values to show that a failed call resets them to 0 and
    // PixelFormatUndefined.
    int32_t w = 9;
    PixelFormats format = PixelFormat32bppARGB;
    // At 2,2 on a 3x3 image this rectangle reaches beyond the image, so the filter call is
    // refused.
    FilterRect outside{2, 2, 5, 5};
    double result = 0;
    ImageId loaded = 5;
    // A real one-byte buffer with a length of 0 is refused, just as a null pointer with a length
    // of 10 is.
    const uint8_t one = 0;

    EXPECT_EQ(GetImageWidth(unknown, w), InvalidParameter);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(GetImagePixelFormat(unknown, format), InvalidParameter);
    EXPECT_EQ(format, PixelFormatUndefined);
    EXPECT_EQ(GetImageFormatName(unknown), "");
    EXPECT_EQ(ApplyFilter(FilterNegative, unknown), InvalidParameter);
    EXPECT_EQ(ApplyFilter(FilterNegative, id, 0, outside, 0, 0, 0, 0, 0, 0, &result),
              InvalidParameter);
    EXPECT_EQ(LoadImageFromFile(loaded, ""), FileNotFound);
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(LoadImageFromFile(loaded, (m_dir / "missing.png").string()), FileNotFound);
    EXPECT_EQ(LoadImageFromMemory(loaded, nullptr, 10), InvalidParameter);
    EXPECT_EQ(LoadImageFromMemory(loaded, &one, 0), InvalidParameter);
    EXPECT_NE(SaveAsPng(id, (m_dir / "no-such-folder" / "x.png").string()), OK);
    EXPECT_EQ(SelectTiffPage(id, 1), UnsupportedImageFormat);

    EXPECT_EQ(ReleaseImage(id), OK);
    // Releasing the same id twice gives a status instead of failing harder.
    EXPECT_EQ(ReleaseImage(id), InvalidParameter);
}

// Through the codec plug-in (JPEG, TIFF) as through the built-in decoders, a declared size
// beyond the budget is OutOfMemory and one the data cannot hold is undecodable, before any
// large allocation.
TEST_F(PublicImageTest, TinyFilesDeclaringHugeImagesAreRefusedCheaply) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        QuennetStatus expected;
    };
    const std::vector<Case> cases = {
        {"jpeg 60000x60000", hostile::jpeg(60000, 60000), OutOfMemory},
        {"jpeg 32000x32000", hostile::jpeg(32000, 32000), UnknownImageFormat},
        {"tiff 32000x32000", hostile::tiff(32000, 32000, 5, 24), OutOfMemory},
        {"png 32000x32000", hostile::png(32000, 32000), OutOfMemory},
        {"bmp 46000x46000", hostile::bmp(46000, 46000, 24, 1024), OutOfMemory},
        {"gif 65535x65535", hostile::gif(65535, 65535, 65535, 65535), OutOfMemory},
        {"emf 40 m square", hostile::emf(4000000), OutOfMemory},
    };
    // 2 << 30 is 2,147,483,648. Setting 0 at the end puts back the library's initial budget.
    SetPixelBudget(int64_t(2) << 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const hostile::Bounded run = hostile::runBounded([&] {
            ImageId id = 7;
            const QuennetStatus status = LoadImageFromMemory(id, c.bytes.data(), c.bytes.size());
            // 199 marks a run where the id was not reset to 0, so a matching status alone cannot
            // pass.
            return id == 0 ? int(status) : 199;
        });
        EXPECT_EQ(run.result, int(c.expected));
        // 250 * 1024 KB is 250 MiB, well below what any of the declared sizes would need. The
        // refusal must come before a large allocation.
        EXPECT_LT(run.peakKb, 250 * 1024);
    }
    SetPixelBudget(0);
}

TEST_F(PublicImageTest, ThePixelBudgetIsTheHostsToSet) {
    const int64_t initial = GetPixelBudget();
    EXPECT_GT(initial, 0);
    const std::vector<uint8_t> bytes = publictest::bmp24(100, 100, [](int, int) { return 0u; });
    ImageId id = 0;
    // 100 x 100 x 3 = 30,000 bytes, which is more than the 20,000 allowed.
    SetPixelBudget(20000); // 100x100 at 24 bits takes 30,000 bytes
    EXPECT_EQ(GetPixelBudget(), 20000);
    EXPECT_EQ(LoadImageFromMemory(id, bytes.data(), bytes.size()), OutOfMemory);
    EXPECT_EQ(id, 0);
    // 0 does not mean no budget: it brings back the initial value.
    SetPixelBudget(0);
    EXPECT_EQ(GetPixelBudget(), initial);
    id = load(bytes);
    EXPECT_EQ(ReleaseImage(id), OK);
}

TEST_F(PublicImageTest, ImagesBelongToTheThreadThatLoadedThem) {
    ImageId id = load(publictest::bmp24(3, 2, [](int, int) { return 0u; }));
    QuennetStatus elsewhere = OK;
    // The second thread starts its own session, and its table does not hold the first thread's id.
    std::thread other([&] {
        ImageSession session;
        int32_t w = 0;
        elsewhere = GetImageWidth(id, w);
    });
    other.join();
    EXPECT_EQ(elsewhere, InvalidParameter);
    // The other thread's last stop released its own table only.
    int32_t w = 0;
    EXPECT_EQ(GetImageWidth(id, w), OK);
    ReleaseImage(id);
}

} // namespace
