// A file at or above the private-copy size is loaded from an unnamed private copy of it: the
// image decodes the same pixels as from memory, whatever happens to the caller's file after
// the load, the copy is seen by nobody, clones share it, and a copy that cannot be made
// leaves the load to memory.

#include "session_fixture.h"

#include "platform/gdiplus/codec_internal.h"
#include "platform/gdiplus/codec_registry.h"
#include "platform/gdiplus/image_object.h"
#include "platform/win/encoded_bytes.h"
#include "platform/win/files.h"
#include "tests/platform/gdiplus/codec_test_util.h"
#include "tests/platform/gdiplus/image_fixture.h"
#include "tests/support/private_copies.h"
#include "tests/support/resident_memory.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace gp;

namespace {

// Every fixture is larger than this and far below the default.
constexpr int64_t kThreshold = 64 * 1024;

// Noise compresses badly, so small pictures make files above the threshold.
FrameData noiseFrame(int32_t width, int32_t height, uint32_t seed) {
    FrameData f;
    f.width = width;
    f.height = height;
    f.format = PixelFormat24bppRGB;
    f.stride = codec::strideFor(width, f.format);
    f.pixels.resize(size_t(f.stride) * size_t(height));
    std::mt19937 rng(seed);
    for (uint8_t& b : f.pixels)
        b = uint8_t(rng());
    return f;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    return win::writeWholeFile(path, bytes);
}

bool writeEncoded(const std::string& path, const char* format, const FrameData& frame,
                  const EncoderParameters* params = nullptr) {
    std::vector<uint8_t> bytes;
    return encodeImage(test::encoderFor(format), frame, params, bytes) == Ok &&
           writeFile(path, bytes);
}

// Uncompressed RGB pages of noise, each different.
bool writePages(const std::string& path, uint16_t pages = 3) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    bool ok = true;
    for (uint16_t page = 0; page < pages && ok; ++page) {
        const FrameData f = noiseFrame(120, 100, 7 + page);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(f.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(f.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, pages);
        for (int32_t y = 0; y < f.height && ok; ++y)
            ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(codec::rowOf(f, y)), uint32_t(y), 0) >=
                 0;
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

struct Fixture {
    const char* name;
    bool keepsBytes; // the image keeps its encoded form after the load
};

const Fixture kFixtures[] = {
    {"photo.jpg", true},  // decoded on first need
    {"pages.tif", true},  // pages decoded one at a time
    {"photo.png", false}, // decoded at once from the copy
};

class LargeFileLoadTest : public GdiplusSessionTest {
protected:
    void SetUp() override {
        GdiplusSessionTest::SetUp();
        const std::string unique = std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_dir = std::filesystem::temp_directory_path() / ("tavimo-large-file-" + unique);
        m_temp = m_dir / "temp";
        std::filesystem::create_directories(m_temp);
        m_settings.emplace(m_temp.string(), kThreshold);
        for (const Fixture& f : kFixtures) {
            ASSERT_TRUE(writeFixture(f.name)) << f.name;
            ASSERT_GE(win::fileSize(path(f.name)), kThreshold) << f.name;
        }
    }
    bool writeFixture(const std::string& name) const {
        if (name == "photo.jpg")
            return writeEncoded(path(name), "JPEG", noiseFrame(400, 300, 1));
        if (name == "photo.png")
            return writeEncoded(path(name), "PNG", noiseFrame(200, 150, 2));
        return writePages(path(name));
    }
    void TearDown() override {
        for (GpImage i : m_images)
            GdipDisposeImage(i);
        m_settings.reset();
        std::error_code ignored;
        std::filesystem::permissions(m_temp, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_dir, ignored);
        GdiplusSessionTest::TearDown();
    }
    static void setTempFolder(const std::string& folder) {
        privatecopy::PrivateCopySettings::setTempFolder(folder);
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    GpImage load(const std::string& file) {
        GpImage image = 0;
        EXPECT_EQ(GdipLoadImageFromFile(file, &image), Ok) << file;
        if (image)
            m_images.push_back(image);
        return image;
    }
    // The raw rows of every frame of the page dimension (one for single-frame images).
    static std::vector<std::vector<uint8_t>> allFrames(GpImage image) {
        std::vector<std::vector<uint8_t>> frames;
        UINT count = 0;
        if (GdipImageGetFrameCount(image, &FrameDimensionPage, &count) != Ok || count == 0)
            count = 1;
        for (UINT i = 0; i < count; ++i) {
            if (count > 1) {
                EXPECT_EQ(GdipImageSelectActiveFrame(image, &FrameDimensionPage, i), Ok);
            }
            frames.push_back(frameBytes(image));
        }
        return frames;
    }
    // The frames as a load through memory gives them.
    std::vector<std::vector<uint8_t>> fromMemory(const std::string& file) {
        win::setPrivateCopyThreshold(INT64_MAX);
        const GpImage image = load(file);
        win::setPrivateCopyThreshold(kThreshold);
        EXPECT_FALSE(isMapped(image));
        return allFrames(image);
    }
    static bool isMapped(GpImage image) {
        const Image* i = peekImage(image);
        return i && i->deferred && i->deferred->encoded->isMapped();
    }
    bool tempFolderEmpty() const { return std::filesystem::is_empty(m_temp); }

    std::filesystem::path m_dir, m_temp;
    std::optional<privatecopy::PrivateCopySettings> m_settings;
    std::vector<GpImage> m_images;
};

TEST_F(LargeFileLoadTest, PrivateCopyDecodesAsMemoryAndIsSeenByNobody) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        const auto want = fromMemory(path(f.name));
        const GpImage image = load(path(f.name));
        EXPECT_EQ(isMapped(image), f.keepsBytes);
        // The copy has no name in the temp folder, while the image holds it.
        EXPECT_TRUE(tempFolderEmpty());
        EXPECT_EQ(allFrames(image), want);
    }
}

TEST_F(LargeFileLoadTest, ChangesToTheSourceAfterTheLoadLeaveTheImageIntact) {
    enum class Change { Delete, Truncate, Rewrite };
    const Change kChanges[] = {Change::Delete, Change::Truncate, Change::Rewrite};
    const win::Guid& png = test::encoderFor("PNG");
    for (const Fixture& f : kFixtures) {
        if (!f.keepsBytes)
            continue;
        for (Change change : kChanges) {
            SCOPED_TRACE(std::string(f.name) + " change " + std::to_string(int(change)));
            ASSERT_TRUE(writeFixture(f.name));
            const auto want = fromMemory(path(f.name));
            const GpImage image = load(path(f.name));
            ASSERT_TRUE(isMapped(image));
            switch (change) {
            case Change::Delete:
                ASSERT_TRUE(std::filesystem::remove(path(f.name)));
                break;
            case Change::Truncate:
                std::filesystem::resize_file(path(f.name), 0);
                break;
            case Change::Rewrite: {
                // In place, through the same inode: other content of the same size.
                FILE* file = std::fopen(path(f.name).c_str(), "r+b");
                ASSERT_NE(file, nullptr);
                const std::vector<uint8_t> other(size_t(win::fileSize(path(f.name))), 0x5A);
                ASSERT_EQ(std::fwrite(other.data(), 1, other.size(), file), other.size());
                std::fclose(file);
                break;
            }
            }
            GpImage clone = 0;
            ASSERT_EQ(GdipCloneImage(image, &clone), Ok);
            m_images.push_back(clone);
            EXPECT_EQ(allFrames(image), want);
            EXPECT_EQ(allFrames(clone), want);
            // A save reads the same pixels (the page shown last, for the pages).
            ASSERT_EQ(GdipSaveImageToFile(image, path("saved.png"), &png, nullptr), Ok);
            EXPECT_EQ(allFrames(load(path("saved.png"))).front(), want.back());
        }
    }
}

TEST_F(LargeFileLoadTest, AFileLetGoOfBeforeItsCopyIsWholeFailsLaterDecodes) {
    // A writer kept waiting past what the copy may allow is let in: pages decoded before
    // stay, later decodes answer an error instead of pixels from a changed file.
    win::setBackgroundCopyPatience(std::chrono::milliseconds(0));
    win::holdBackgroundCopies(true);
    const GpImage image = load(path("pages.tif"));
    const auto& encoded = *peekImage(image)->deferred->encoded;
    const bool pending = encoded.copyPending();
    std::filesystem::resize_file(path("pages.tif"), 0);
    win::holdBackgroundCopies(false);
    win::setBackgroundCopyPatience(std::chrono::milliseconds(-1));
    if (!pending)
        GTEST_SKIP() << "no read lease on this file system: the copy was made at once";
    while (encoded.copyPending())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(encoded.intact());
    UINT width = 0;
    EXPECT_EQ(GdipGetImageWidth(image, &width), Ok);
    EXPECT_EQ(GdipImageSelectActiveFrame(image, &FrameDimensionPage, 1), Win32Error);
}

TEST_F(LargeFileLoadTest, ClonesShareTheCopyAndOutliveTheOriginal) {
    for (const Fixture& f : kFixtures) {
        if (!f.keepsBytes)
            continue;
        SCOPED_TRACE(f.name);
        const auto want = fromMemory(path(f.name));
        GpImage image = 0, clone = 0;
        ASSERT_EQ(GdipLoadImageFromFile(path(f.name), &image), Ok);
        ASSERT_EQ(GdipCloneImage(image, &clone), Ok);
        m_images.push_back(clone);
        // A single frame is decoded for the clone; pages stay encoded, shared, not copied.
        if (want.size() > 1) {
            ASSERT_TRUE(peekImage(clone)->deferred);
            EXPECT_EQ(peekImage(clone)->deferred->encoded, peekImage(image)->deferred->encoded);
        }
        ASSERT_TRUE(std::filesystem::remove(path(f.name)));
        EXPECT_EQ(GdipDisposeImage(image), Ok);
        EXPECT_EQ(allFrames(clone), want);
    }
}

using probe::residentKiB;

TEST_F(LargeFileLoadTest, ReadersLetGoOfWhatTheyPassedAndStillDecodeAsMemory) {
    // Files of several MiB, so that the readers release pages on their way.
    ASSERT_TRUE(writeEncoded(path("large.png"), "PNG", noiseFrame(1800, 1300, 4)));
    const test::OneParameter best(EncoderQuality, 100);
    ASSERT_TRUE(writeEncoded(path("large.jpg"), "JPEG", noiseFrame(2200, 1600, 5), &best.block));
    ASSERT_TRUE(writePages(path("long.tif"), 200)); // directories spread over the file
    std::vector<std::string> names = {"large.png", "large.jpg", "long.tif"};
    // An animation and a progressive JPEG, where ImageMagick can make them.
    const std::string png = path("large.png");
    if (std::system(("convert '" + png + "' -interlace Plane -quality 100 '" +
                     path("progressive.jpg") + "' 2>/dev/null")
                        .c_str()) == 0)
        names.push_back("progressive.jpg");
    if (std::system(("convert '" + png + "' '" + png + "' '" + png + "' '" + png + "' '" +
                     path("anim.gif") + "' 2>/dev/null")
                        .c_str()) == 0)
        names.push_back("anim.gif");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const int64_t size = win::fileSize(path(name));
        ASSERT_GT(size, int64_t{6} << 20);
        const auto want = fromMemory(path(name));
        const auto encoded = win::EncodedBytes::readFile(path(name));
        ASSERT_TRUE(encoded && encoded->isMapped());
        DecodedImage decoded;
        DecodeOptions options;
        options.deferPixels = true;
        ASSERT_EQ(decodeImage(encoded->span(), decoded, options), Ok);
        // The load read the whole stream (the PNG its pixels, the JPEGs a walk to the end, the
        // TIFF every directory, the GIF every frame's blocks) and kept at most the last few
        // MiB of it.
        EXPECT_LT(residentKiB(encoded->span().data()), (size >> 10) - 1024);
        EXPECT_EQ(allFrames(load(path(name))), want);
    }
}

TEST_F(LargeFileLoadTest, ACopyThatCannotBeMadeLeavesTheLoadToMemory) {
    ASSERT_TRUE(writeFile(path("plain-file"), {1, 2, 3}));
    const std::string kFolders[] = {
        path("missing-folder"),
        path("plain-file"), // not a folder
    };
    for (const std::string& folder : kFolders) {
        setTempFolder(folder);
        for (const Fixture& f : kFixtures) {
            SCOPED_TRACE(folder + " " + f.name);
            const auto want = fromMemory(path(f.name));
            const GpImage image = load(path(f.name));
            EXPECT_FALSE(isMapped(image));
            EXPECT_EQ(allFrames(image), want);
        }
    }
}

} // namespace
