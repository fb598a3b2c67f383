// Multi-page TIFFs and animated GIFs loaded through the flat API keep their encoded bytes:
// headers answer counts, sizes, resolutions, delays and tags, and a frame's pixels are
// decoded when it becomes active, one frame at a time, each on its own against the pixel
// budget. Animation frames compose from the frame before, as a decode of them all does.

#include "session_fixture.h"

#include "platform/gdiplus/codec_internal.h"
#include "platform/gdiplus/codec_registry.h"
#include "platform/gdiplus/image_object.h"
#include "platform/gdiplus/pixel_format.h"
#include "platform/win/files.h"
#include "platform/win/pixel_budget.h"
#include "tests/platform/gdiplus/codec_test_util.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace gp;

namespace {

const win::Guid kTime{0x6AEDBD6D, 0x3FB5, 0x418A, {0x83, 0xA6, 0x7F, 0x45, 0x22, 0x9D, 0xC8, 0x72}};
const win::Guid kPage{0x7462DC86, 0x6180, 0x4C7E, {0x8E, 0x3F, 0xEE, 0x73, 0x33, 0xA7, 0xA4, 0x83}};

enum class Kind { Fax, Rgb, Grey, Float };

struct PageSpec {
    uint32_t width, height;
    Kind kind;
    float dpi = 72;
};

// Pixel (x, y) of page `page`: a pattern that differs from page to page.
uint8_t sample(uint32_t page, uint32_t x, uint32_t y, uint32_t channel) {
    return uint8_t(x * 7 + y * 13 + page * 41 + channel * 29);
}

// Writes the pages with libtiff: G4 bilevel, LZW RGB, deflate grey, or float samples no
// reader of the layer takes.
bool writeTiff(const std::string& path, const std::vector<PageSpec>& pages) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    bool ok = true;
    for (uint32_t n = 0; n < pages.size() && ok; ++n) {
        const PageSpec& p = pages[n];
        const bool fax = p.kind == Kind::Fax, rgb = p.kind == Kind::Rgb;
        const uint16_t spp = rgb ? 3 : 1;
        const uint16_t bps = fax ? 1 : p.kind == Kind::Float ? 32 : 8;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     fax   ? PHOTOMETRIC_MINISWHITE
                     : rgb ? PHOTOMETRIC_RGB
                           : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION,
                     fax   ? COMPRESSION_CCITTFAX4
                     : rgb ? COMPRESSION_LZW
                           : COMPRESSION_ADOBE_DEFLATE);
        if (p.kind == Kind::Float)
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, fax ? p.height : 16u);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, p.dpi);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, p.dpi);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(n), uint16_t(pages.size()));
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < p.height && ok; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (uint32_t x = 0; x < p.width; ++x) {
                if (fax) {
                    // A mark a page number wide on an otherwise blank fax page.
                    if (y == 2 * n + 1 && x < n + 1)
                        row[x / 8] |= uint8_t(0x80 >> (x % 8));
                } else if (p.kind == Kind::Float) {
                    const float v = 0.5f;
                    std::memcpy(&row[4 * x], &v, 4);
                } else {
                    for (uint16_t c = 0; c < spp; ++c)
                        row[x * spp + c] = sample(n, x, y, c);
                }
            }
            ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

// Row bytes of the active frame equal those of the reference frame, row by row.
void expectSamePixels(const Frame& got, const FrameData& want) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.format, want.format);
    ASSERT_FALSE(got.pixels.empty());
    const size_t bytes = size_t(rowBytes(got.width, got.format));
    for (int32_t y = 0; y < got.height; ++y)
        ASSERT_EQ(
            std::memcmp(got.row(y), want.pixels.data() + size_t(y) * size_t(want.stride), bytes), 0)
            << "row " << y;
}

class FramesOnDemandTest : public GdiplusSessionTest {
protected:
    void SetUp() override {
        GdiplusSessionTest::SetUp();
        m_dir = std::filesystem::temp_directory_path() /
                ("tavimo-frames-on-demand-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        for (GpImage i : m_images)
            GdipDisposeImage(i);
        win::setPixelBudget(0);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
        GdiplusSessionTest::TearDown();
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    GpImage load(const std::string& name, Status expect = Ok) {
        GpImage image = 0;
        EXPECT_EQ(GdipLoadImageFromFile(path(name), &image), expect);
        if (image)
            m_images.push_back(image);
        return image;
    }

    std::filesystem::path m_dir;
    std::vector<GpImage> m_images;
};

TEST_F(FramesOnDemandTest, HeadersAnswerWithoutPixelsAndEachSelectionDecodesThatPageOnly) {
    const std::vector<PageSpec> pages = {
        {64, 40, Kind::Fax, 200}, {33, 21, Kind::Rgb, 150}, {17, 45, Kind::Grey, 300}};
    ASSERT_TRUE(writeTiff(path("three.tif"), pages));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(win::readWholeFile(path("three.tif"), bytes));
    DecodedImage full;
    ASSERT_EQ(decodeImage(bytes, full), Ok);
    ASSERT_EQ(full.frames.size(), 3u);

    const uint64_t before = decodedFrameCount();
    GpImage image = load("three.tif");
    ASSERT_NE(image, 0u);
    // The load decodes the page it shows first, and only that one.
    EXPECT_EQ(decodedFrameCount(), before + 1);

    UINT count = 0;
    ASSERT_EQ(GdipImageGetFrameCount(image, &kPage, &count), Ok);
    EXPECT_EQ(count, 3u);
    const PixelFormat formats[] = {PixelFormat1bppIndexed, PixelFormat24bppRGB,
                                   PixelFormat8bppIndexed};
    for (UINT i = 0; i < 3; ++i) {
        // Headers of every page without their pixels: select through the object itself.
        Image* object = peekImage(image);
        ASSERT_NE(object, nullptr);
        const Frame& f = object->frames[i];
        EXPECT_EQ(uint32_t(f.width), pages[i].width) << i;
        EXPECT_EQ(uint32_t(f.height), pages[i].height) << i;
        EXPECT_EQ(f.format, formats[i]) << i;
        EXPECT_DOUBLE_EQ(f.dpiX, pages[i].dpi) << i;
        EXPECT_EQ(f.pixels.empty(), i != 0) << i;
        const PropertyItem* width = codec::findItem(f.properties, 0x0100);
        ASSERT_NE(width, nullptr) << i;
        EXPECT_EQ(width->value[0], uint8_t(pages[i].width)) << i;
    }
    UINT w = 0, h = 0;
    float dpi = 0;
    ASSERT_EQ(GdipGetImageWidth(image, &w), Ok);
    ASSERT_EQ(GdipGetImageHeight(image, &h), Ok);
    ASSERT_EQ(GdipGetImageHorizontalResolution(image, &dpi), Ok);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 40u);
    EXPECT_FLOAT_EQ(dpi, 200.0f);
    EXPECT_EQ(decodedFrameCount(), before + 1);

    // Page changes decode the new page alone and give back the pixels of the old one.
    const UINT order[] = {2, 1, 0, 2};
    uint64_t expected = before + 1;
    for (UINT page : order) {
        ASSERT_EQ(GdipImageSelectActiveFrame(image, &kPage, page), Ok) << page;
        EXPECT_EQ(decodedFrameCount(), ++expected) << page;
        Image* object = peekImage(image);
        for (UINT other = 0; other < 3; ++other)
            EXPECT_EQ(object->frames[other].pixels.empty(), other != page) << page;
        expectSamePixels(object->active(), full.frames[page]);
        ASSERT_EQ(GdipGetImageWidth(image, &w), Ok);
        EXPECT_EQ(w, pages[page].width);
    }
    // Selecting the active page again decodes nothing.
    ASSERT_EQ(GdipImageSelectActiveFrame(image, &kPage, 2), Ok);
    EXPECT_EQ(decodedFrameCount(), expected);

    // A clone carries the pages as they are; an edit keeps the edited page only.
    GpImage copy = 0;
    ASSERT_EQ(GdipCloneImage(image, &copy), Ok);
    m_images.push_back(copy);
    ASSERT_EQ(GdipImageSelectActiveFrame(copy, &kPage, 1), Ok);
    expectSamePixels(peekImage(copy)->active(), full.frames[1]);
    ASSERT_EQ(GdipImageRotateFlip(copy, Rotate180FlipNone), Ok);
    ASSERT_EQ(GdipImageGetFrameCount(copy, &kPage, &count), Ok);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(peekImage(copy)->deferred, nullptr);
    expectSamePixels(peekImage(image)->active(), full.frames[2]);
}

TEST_F(FramesOnDemandTest, PagesThatCannotBeDecodedFailWhereTheyAreShown) {
    // A first page nothing reads: the load answers the decoder's status.
    ASSERT_TRUE(writeTiff(path("bad-first.tif"),
                          {{8, 8, Kind::Float}, {8, 8, Kind::Grey}, {8, 8, Kind::Grey}}));
    EXPECT_EQ(load("bad-first.tif", UnknownImageFormat), 0u);

    // A later one: its selection answers the status; the others stay usable.
    const std::vector<PageSpec> pages = {
        {9, 7, Kind::Grey}, {8, 6, Kind::Float}, {5, 4, Kind::Rgb}};
    ASSERT_TRUE(writeTiff(path("bad-middle.tif"), pages));
    GpImage image = load("bad-middle.tif");
    ASSERT_NE(image, 0u);
    UINT count = 0, w = 0;
    ASSERT_EQ(GdipImageGetFrameCount(image, &kPage, &count), Ok);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(GdipImageSelectActiveFrame(image, &kPage, 1), UnknownImageFormat);
    EXPECT_EQ(GdipGetImageWidth(image, &w), Ok); // its header still answers
    EXPECT_EQ(w, 8u);
    ASSERT_EQ(GdipImageSelectActiveFrame(image, &kPage, 2), Ok);
    GpBitmap clone = 0;
    ASSERT_EQ(GdipCloneBitmapAreaI(0, 0, 5, 4, PixelFormat24bppRGB, image, &clone), Ok);
    m_images.push_back(clone);
    ASSERT_EQ(GdipImageSelectActiveFrame(image, &kPage, 0), Ok);
    EXPECT_EQ(peekImage(image)->active().row(3)[2], sample(0, 2, 3, 0));
}

TEST_F(FramesOnDemandTest, ABudgetForOnePageOpensAFaxOfManyPages) {
    // 130 A4 pages at 300 dpi: each fits the budget, all of them together would not.
    std::vector<PageSpec> pages(130, PageSpec{2480, 3508, Kind::Fax, 300});
    ASSERT_TRUE(writeTiff(path("fax.tif"), pages));
    win::setPixelBudget(int64_t(64) << 20);
    GpImage image = load("fax.tif");
    ASSERT_NE(image, 0u);
    UINT count = 0;
    ASSERT_EQ(GdipImageGetFrameCount(image, &kPage, &count), Ok);
    EXPECT_EQ(count, 130u);
    for (UINT page : {129u, 64u}) {
        ASSERT_EQ(GdipImageSelectActiveFrame(image, &kPage, page), Ok);
        const Frame& f = peekImage(image)->active();
        ASSERT_EQ(f.format, PixelFormat1bppIndexed);
        // The page's own mark: page + 1 black pixels on row 2 * page + 1.
        const uint8_t* row = f.row(int32_t(2 * page + 1));
        int black = 0;
        for (uint32_t x = 0; x < 2480; ++x)
            black += (row[x / 8] >> (7 - x % 8) & 1) == 0 ? 0 : 1;
        // Min-is-white pages read with palette index 1 as black.
        EXPECT_EQ(f.palette.entries.at(1) & 0xFFFFFF, 0u);
        EXPECT_EQ(black, int(page + 1)) << page;
    }
    // A page over the budget on its own is still refused.
    win::setPixelBudget(int64_t(8) << 20);
    GpImage refused = 0;
    EXPECT_EQ(GdipLoadImageFromFile(path("fax.tif"), &refused), OutOfMemory);
}

TEST_F(FramesOnDemandTest, AnimationFramesComposeOnDemandAsAWholeDecodeDoes) {
    // Disposal none, background and previous, a transparent overlay, and a frame partly off
    // the screen.
    std::vector<uint8_t> gif = test::magickMake(
        "-delay 7 -loop 3 -size 24x16 xc:red "
        "-dispose Background \\( -size 10x8 xc:blue -repage 24x16+10+4 \\) "
        "-dispose Previous \\( -size 6x6 xc:lime -repage 24x16+2+2 \\) "
        "-dispose None \\( -size 24x16 xc:none -fill yellow -draw 'rectangle 0,0 3,3' "
        "-repage 24x16+0+0 \\) "
        "-dispose Background \\( -size 8x8 xc:navy -repage 24x16+20+12 \\) "
        "\\( -size 5x5 xc:white -repage 24x16+1+9 \\)",
        "gif");
    ASSERT_FALSE(gif.empty());
    DecodedImage full;
    ASSERT_EQ(decodeImage(gif, full), Ok);
    ASSERT_EQ(full.frames.size(), 6u);
    ASSERT_TRUE(win::writeWholeFile(path("anim.gif"), gif));

    const uint64_t before = decodedFrameCount();
    GpImage image = load("anim.gif");
    ASSERT_NE(image, 0u);
    EXPECT_EQ(decodedFrameCount(), before + 1);
    UINT count = 0, size = 0;
    ASSERT_EQ(GdipImageGetFrameCount(image, &kTime, &count), Ok);
    EXPECT_EQ(count, 6u);
    // The delays of every frame come from the headers.
    ASSERT_EQ(GdipGetPropertyItemSize(image, 0x5100, &size), Ok);
    std::vector<uint8_t> buffer(size);
    auto* item = reinterpret_cast<GdipPropertyItem*>(buffer.data());
    ASSERT_EQ(GdipGetPropertyItem(image, 0x5100, size, item), Ok);
    EXPECT_EQ(item->length, 24u);
    EXPECT_EQ(decodedFrameCount(), before + 1);

    // In order (each frame one step from the one before), backwards (composition starts
    // again), and the same frame twice (nothing to decode).
    const UINT order[] = {1, 2, 3, 4, 5, 2, 0, 5, 5};
    uint64_t expected = before + 1;
    UINT active = 0;
    for (UINT frame : order) {
        ASSERT_EQ(GdipImageSelectActiveFrame(image, &kTime, frame), Ok) << frame;
        if (frame != active)
            ++expected;
        active = frame;
        EXPECT_EQ(decodedFrameCount(), expected) << frame;
        const Frame& f = peekImage(image)->active();
        for (UINT other = 0; other < 6; ++other)
            EXPECT_EQ(peekImage(image)->frames[other].pixels.empty(), other != frame);
        expectSamePixels(f, full.frames[frame]);
        EXPECT_NE(codec::findItem(f.properties, 0x5101), nullptr);
    }
}

// Inputs that once broke the decoders go through header reads and single-frame decodes
// without faults.
TEST_F(FramesOnDemandTest, FuzzRegressionsDecodeFrameByFrameWithoutFaults) {
    const char* root = std::getenv("TAVIMO_SOURCE_DIR");
    if (!root)
        GTEST_SKIP() << "TAVIMO_SOURCE_DIR is not set";
    const std::filesystem::path dir =
        std::filesystem::path(root) / "tests/platform/gdiplus/fuzz/regressions";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(win::readWholeFile(entry.path().string(), bytes));
        DecodeOptions options;
        options.deferPixels = true;
        DecodedImage headers;
        if (decodeImage(bytes, headers, options) != Ok || !headers.deferred)
            continue;
        std::unique_ptr<FrameCursor> cursor;
        for (size_t i = 0; i < std::min<size_t>(headers.frames.size(), 64); ++i) {
            DecodeOptions one;
            one.frameIndex = int(i);
            one.cursor = &cursor;
            DecodedImage frame;
            const Status s = decodeImage(bytes, frame, one);
            EXPECT_TRUE(s == Ok || s == UnknownImageFormat || s == OutOfMemory) << entry.path();
            if (s == Ok) {
                ASSERT_EQ(frame.frames.size(), 1u);
                EXPECT_EQ(frame.frames[0].width, headers.frames[i].width) << entry.path();
            }
        }
        GpImage image = 0;
        if (GdipLoadImageFromFile(entry.path().string(), &image) == Ok)
            m_images.push_back(image);
    }
}

} // namespace
