// 24-bit PNGs decode at 1/2, 1/4 or 1/8 as box averages of their rows; a large one loaded
// from a file reads its whole stream once, keeps only a reduced copy and decodes its full
// pixels when something needs them.

#include "session_fixture.h"

#include "platform/gdiplus/codec_registry.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/gdiplus/graphics.h"
#include "platform/gdiplus/image_object.h"
#include "platform/win/files.h"
#include "tests/platform/gdiplus/codec_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace gp;

namespace {

// Each test works in its own temporary directory, named by process id and test name. Bitmaps
// loaded through load() or pushed onto m_images are disposed in TearDown.
class PngReducedTest : public GdiplusSessionTest {
protected:
    void SetUp() override {
        GdiplusSessionTest::SetUp();
        m_dir = std::filesystem::temp_directory_path() /
                ("tavimo-png-reduced-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        // Images are disposed before the base TearDown, while the session from the base fixture is
        // still open.
        for (GpImage i : m_images)
            GdipDisposeImage(i);
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
        GdiplusSessionTest::TearDown();
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // Writes a w x h picture of `format` with detail in every channel as a PNG file.
    std::vector<uint8_t> writePng(const std::string& name, int32_t w, int32_t h,
                                  PixelFormat format = PixelFormat24bppRGB) {
        GpBitmap source = 0;
        EXPECT_EQ(GdipCreateBitmapFromScan0(w, h, 0, format, nullptr, &source), Ok);
        Frame& f = findBitmap(source)->active();
        // Bytes per pixel: 4 for 32bpp ARGB, 3 for 24bpp RGB, and 1 for anything else, such as
        // 8bpp indexed.
        const int bytes = format == PixelFormat32bppARGB  ? 4
                          : format == PixelFormat24bppRGB ? 3
                                                          : 1;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int k = 0; k < bytes; ++k)
                    f.row(y)[bytes * x + k] =
                        uint8_t(k == 3 ? 128 + (x & 64) : x * (k + 3) + y * (5 - k) + (x * y >> 4));
        const win::Guid clsid = test::encoderFor("PNG");
        EXPECT_EQ(GdipSaveImageToFile(source, path(name), &clsid, nullptr), Ok);
        GdipDisposeImage(source);
        std::vector<uint8_t> out;
        // The written bytes are returned so a test can decode the same data in memory and compare
        // it with what a file load gives.
        EXPECT_TRUE(win::readWholeFile(path(name), out));
        return out;
    }

    GpBitmap load(const std::string& name) {
        GpBitmap b = 0;
        EXPECT_EQ(GdipCreateBitmapFromFile(path(name), &b), Ok);
        // Only handles that were made are recorded, so TearDown disposes nothing that is 0.
        if (b)
            m_images.push_back(b);
        return b;
    }

    std::filesystem::path m_dir;
    std::vector<GpImage> m_images;
};

// The r x r box average of `full` (partial boxes at the edges average what they cover).
std::vector<uint8_t> boxAverage(const FrameData& full, int r, int32_t stride) {
    // Output sizes round up, so 5 pixels at r = 2 give 3 columns, the last covering a single
    // pixel.
    const int32_t w = (full.width + r - 1) / r, h = (full.height + r - 1) / r;
    std::vector<uint8_t> out(size_t(stride) * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                uint32_t sum = 0, n = 0;
                for (int32_t yy = y * r; yy < std::min(full.height, (y + 1) * r); ++yy)
                    for (int32_t xx = x * r; xx < std::min(full.width, (x + 1) * r); ++xx, ++n)
                        sum += full.pixels[size_t(yy) * full.stride + size_t(xx) * 3 + k];
                // n counts only the pixels the box covers after clipping, and the sum is rounded
                // to nearest: a sum of 7 over 2 pixels gives 4.
                out[size_t(y) * stride + size_t(x) * 3 + k] = uint8_t((sum + n / 2) / n);
            }
    return out;
}

TEST_F(PngReducedTest, ReducedDecodesAreBoxAveragesOfTheFullDecode) {
    struct Case {
        int32_t w, h;
    };
    // Odd sizes and sizes smaller than the factor, such as 1x9 at 1/8 giving 1x2, exercise the
    // partial boxes at the right and bottom edges.
    for (const Case c : {Case{483, 361}, Case{5, 3}, Case{1, 9}, Case{16, 8}}) {
        const std::vector<uint8_t> bytes =
            writePng("p" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png", c.w, c.h);
        DecodedImage full;
        ASSERT_EQ(decodeImage(bytes, full), Ok);
        ASSERT_EQ(full.frames.front().format, PixelFormat24bppRGB);
        for (int r : {2, 4, 8}) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " 1/" << r);
            DecodedImage reduced;
            DecodeOptions options;
            options.reduce = r;
            ASSERT_EQ(decodeImage(bytes, reduced, options), Ok);
            const FrameData& f = reduced.frames.front();
            // A reduced decode from bytes in memory hands back its pixels at once rather than
            // deferring them.
            EXPECT_FALSE(reduced.deferred);
            ASSERT_EQ(f.width, (c.w + r - 1) / r);
            ASSERT_EQ(f.height, (c.h + r - 1) / r);
            EXPECT_EQ(f.format, PixelFormat24bppRGB);
            EXPECT_EQ(f.properties.size(), full.frames.front().properties.size());
            EXPECT_EQ(f.pixels, boxAverage(full.frames.front(), r, f.stride));
        }
    }
    // Formats a box average does not suit decode at full size whatever is asked.
    for (PixelFormat format : {PixelFormat32bppARGB, PixelFormat8bppIndexed}) {
        const std::vector<uint8_t> bytes = writePng("other.png", 40, 24, format);
        DecodedImage decoded;
        DecodeOptions options;
        options.reduce = 4;
        options.deferPixels = true;
        ASSERT_EQ(decodeImage(bytes, decoded, options), Ok);
        EXPECT_FALSE(decoded.deferred);
        EXPECT_EQ(decoded.frames.front().width, 40);
        EXPECT_EQ(decoded.frames.front().height, 24);
    }
}

TEST_F(PngReducedTest, ALargePngKeepsAReducedCopyAndDecodesInFullWhenNeeded) {
    // Large enough that half size still fills a large screen: a half-size copy is kept.
    constexpr int32_t kW = 5201, kH = 2899;
    const std::vector<uint8_t> bytes = writePng("large.png", kW, kH);
    DecodedImage full;
    ASSERT_EQ(decodeImage(bytes, full), Ok);
    const FrameData& whole = full.frames.front();

    GpBitmap b = load("large.png");
    ASSERT_NE(b, 0u);
    const Image* image = peekImage(b);
    // A load from a file keeps no full pixels, only the copy at half size, which must equal the
    // box average of a full decode.
    ASSERT_TRUE(image->deferred);
    EXPECT_TRUE(image->active().pixels.empty());
    EXPECT_EQ(image->deferred->reducedBy, 2);
    EXPECT_EQ(image->deferred->reduced.pixels,
              boxAverage(whole, 2, image->deferred->reduced.stride));
    // Width, height, format, raw format and property count still report the full image from its
    // header, though the active frame is empty.
    UINT w = 0, h = 0, count = 0;
    PixelFormat format = 0;
    win::Guid raw{};
    EXPECT_EQ(GdipGetImageWidth(b, &w), Ok);
    EXPECT_EQ(GdipGetImageHeight(b, &h), Ok);
    EXPECT_EQ(GdipGetImagePixelFormat(b, &format), Ok);
    EXPECT_EQ(GdipGetImageRawFormat(b, &raw), Ok);
    EXPECT_EQ(GdipGetPropertyCount(b, &count), Ok);
    EXPECT_EQ(int32_t(w), kW);
    EXPECT_EQ(int32_t(h), kH);
    EXPECT_EQ(format, PixelFormat24bppRGB);
    EXPECT_EQ(raw, ImageFormatPNG);
    EXPECT_EQ(count, whole.properties.size());

    // A draw at a quarter comes from the copy; a lock gets exactly the full decode's pixels.
    GpBitmap target = 0;
    ASSERT_EQ(GdipCreateBitmapFromScan0(kW / 4, kH / 4, 0, PixelFormat32bppARGB, nullptr, &target),
              Ok);
    m_images.push_back(target);
    GpGraphics g = 0;
    ASSERT_EQ(GdipGetImageGraphicsContext(target, &g), Ok);
    EXPECT_EQ(GdipSetInterpolationMode(g, InterpolationModeHighQualityBicubic), Ok);
    // The image is still deferred after the draw, so the draw was served from the reduced copy.
    EXPECT_EQ(GdipDrawImageRectI(g, b, 0, 0, kW / 4, kH / 4), Ok);
    GdipDeleteGraphics(g);
    EXPECT_TRUE(peekImage(b)->deferred);
    BitmapData data{};
    // Locking forces the full decode. Rows are compared over kW * 3 bytes, as the lock's stride
    // and the decode's stride need not be equal.
    ASSERT_EQ(GdipBitmapLockBits(b, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), Ok);
    for (int32_t y = 0; y < kH; ++y)
        ASSERT_EQ(std::memcmp(static_cast<const uint8_t*>(data.Scan0) + ptrdiff_t(y) * data.Stride,
                              whole.pixels.data() + size_t(y) * whole.stride, size_t(kW) * 3),
                  0)
            << "row " << y;
    EXPECT_EQ(GdipBitmapUnlockBits(b, &data), Ok);
    EXPECT_FALSE(peekImage(b)->deferred);

    // Damaged image data is found at load, as before: the load fails and nothing is made.
    std::vector<uint8_t> damaged = bytes;
    // 64 bytes in the middle of the file are flipped; the load must fail and leave the handle at
    // 0.
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i)
        damaged[i] ^= 0x5A;
    ASSERT_TRUE(win::writeWholeFile(path("damaged.png"), damaged));
    GpBitmap bad = 0;
    EXPECT_NE(GdipCreateBitmapFromFile(path("damaged.png"), &bad), Ok);
    EXPECT_EQ(bad, 0u);
}

} // namespace
