// JPEGs loaded from files keep their encoded bytes and decode pixels on first need; draws at
// half size or less come from a DCT-scaled decode.

#include "session_fixture.h"

#include "platform/gdiplus/codec_registry.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/gdiplus/graphics.h"
#include "platform/gdiplus/image_object.h"
#include "platform/win/files.h"
#include "platform/win/pixel_budget.h"
#include "tests/platform/gdiplus/codec_test_util.h"

#include <gtest/gtest.h>

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace gp;

namespace {

constexpr int32_t kWidth = 483, kHeight = 361; // partial 8x8 blocks on both edges

// Photo-like content: soft gradients, a medium-frequency ripple and a blurred disc.
uint32_t photoPixel(int32_t x, int32_t y) {
    const double ripple = 40 * std::sin(x * 0.26) * std::cos(y * 0.19);
    const double dx = x - 300.0, dy = y - 150.0;
    const double disc = 90 / (1 + std::exp((std::sqrt(dx * dx + dy * dy) - 70) / 4));
    auto clamp = [](double v) { return uint32_t(std::lround(std::min(255.0, std::max(0.0, v)))); };
    const uint32_t r = clamp(40 + x * 0.3 + ripple + disc);
    const uint32_t g = clamp(60 + y * 0.4 - ripple * 0.5);
    const uint32_t b = clamp(200 - x * 0.2 - y * 0.1 + disc);
    return 0xFF000000u | r << 16 | g << 8 | b;
}

class JpegReducedTest : public GdiplusSessionTest {
protected:
    void SetUp() override {
        GdiplusSessionTest::SetUp();
        m_dir = std::filesystem::temp_directory_path() /
                ("tavimo-jpeg-reduced-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
        GpBitmap source = 0;
        ASSERT_EQ(
            GdipCreateBitmapFromScan0(kWidth, kHeight, 0, PixelFormat24bppRGB, nullptr, &source),
            Ok);
        Frame& f = findBitmap(source)->active();
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const uint32_t p = photoPixel(x, y);
                f.row(y)[3 * x] = uint8_t(p);
                f.row(y)[3 * x + 1] = uint8_t(p >> 8);
                f.row(y)[3 * x + 2] = uint8_t(p >> 16);
            }
        ASSERT_EQ(GdipBitmapSetResolution(source, 200, 150), Ok);
        const win::Guid clsid = test::encoderFor("JPEG");
        ASSERT_EQ(GdipSaveImageToFile(source, path("photo.jpg"), &clsid, nullptr), Ok);
        GdipDisposeImage(source);
        ASSERT_TRUE(win::readWholeFile(path("photo.jpg"), m_bytes));
        ASSERT_EQ(decodeImage(m_bytes, m_full), Ok);
        ASSERT_EQ(m_full.frames.size(), 1u);
    }
    void TearDown() override {
        for (GpImage i : m_images)
            GdipDisposeImage(i);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
        GdiplusSessionTest::TearDown();
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    GpBitmap load(const std::string& name = "photo.jpg") {
        GpBitmap b = 0;
        EXPECT_EQ(GdipCreateBitmapFromFile(path(name), &b), Ok);
        if (b)
            m_images.push_back(b);
        return b;
    }
    // An opaque white 32bppARGB canvas of the given size.
    GpBitmap canvas(int32_t w, int32_t h) {
        GpBitmap b = 0;
        EXPECT_EQ(GdipCreateBitmapFromScan0(w, h, 0, PixelFormat32bppARGB, nullptr, &b), Ok);
        m_images.push_back(b);
        return b;
    }
    // Draws source rectangle (sx, sy, sw, sh) of `image` into a w x h canvas with `mode`.
    std::vector<uint32_t> draw(GpImage image, int32_t w, int32_t h, InterpolationMode mode,
                               int32_t sx = 0, int32_t sy = 0, int32_t sw = kWidth,
                               int32_t sh = kHeight) {
        GpBitmap target = canvas(w, h);
        GpGraphics g = 0;
        EXPECT_EQ(GdipGetImageGraphicsContext(target, &g), Ok);
        EXPECT_EQ(GdipGraphicsClear(g, 0xFFFFFFFF), Ok);
        EXPECT_EQ(GdipSetInterpolationMode(g, mode), Ok);
        EXPECT_EQ(GdipSetPixelOffsetMode(g, PixelOffsetModeHalf), Ok);
        EXPECT_EQ(GdipDrawImageRectRectI(g, image, 0, 0, w, h, sx, sy, sw, sh, UnitPixel, 0,
                                         nullptr, nullptr),
                  Ok);
        GdipDeleteGraphics(g);
        const Frame& f = peekImage(target)->active();
        std::vector<uint32_t> out(size_t(w) * size_t(h));
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(&out[size_t(y) * w], f.row(y), size_t(w) * 4);
        return out;
    }

    std::filesystem::path m_dir;
    std::vector<uint8_t> m_bytes;
    DecodedImage m_full;
    std::vector<GpImage> m_images;
};

int channel(uint32_t p, int c) {
    return int(p >> (8 * c) & 0xFF);
}

// Columns equal to the column before them plus rows equal to the row before them: the mark
// of a view drawn from fewer pixels than it shows.
int repeatedLines(const std::vector<uint32_t>& px, int32_t w, int32_t h) {
    int repeated = 0;
    for (int32_t x = 1; x < w; ++x) {
        bool same = true;
        for (int32_t y = 0; y < h && same; ++y)
            same = px[size_t(y) * w + x] == px[size_t(y) * w + x - 1];
        repeated += same;
    }
    for (int32_t y = 1; y < h; ++y)
        repeated += std::equal(px.begin() + ptrdiff_t(y) * w, px.begin() + ptrdiff_t(y + 1) * w,
                               px.begin() + ptrdiff_t(y - 1) * w);
    return repeated;
}

struct Difference {
    double mean = 0;
    int worst = 0;
};

Difference compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    Difference d;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (int ch = 0; ch < 3; ++ch) {
            const int v = std::abs(channel(a[i], ch) - channel(b[i], ch));
            d.worst = std::max(d.worst, v);
            d.mean += v;
        }
    d.mean /= double(std::max<size_t>(a.size(), 1) * 3);
    return d;
}

TEST_F(JpegReducedTest, HeaderValuesComeWithoutPixelsAndPixelsWhenNeeded) {
    GpBitmap b = load();
    ASSERT_NE(b, 0u);
    ASSERT_TRUE(peekImage(b)->deferred);
    UINT w = 0, h = 0, count = 0;
    REAL dpiX = 0, dpiY = 0;
    PixelFormat format = 0;
    win::Guid raw{};
    EXPECT_EQ(GdipGetImageWidth(b, &w), Ok);
    EXPECT_EQ(GdipGetImageHeight(b, &h), Ok);
    EXPECT_EQ(GdipGetImageHorizontalResolution(b, &dpiX), Ok);
    EXPECT_EQ(GdipGetImageVerticalResolution(b, &dpiY), Ok);
    EXPECT_EQ(GdipGetImagePixelFormat(b, &format), Ok);
    EXPECT_EQ(GdipGetImageRawFormat(b, &raw), Ok);
    EXPECT_EQ(GdipGetPropertyCount(b, &count), Ok);
    EXPECT_EQ(GdipImageForceValidation(b), Ok);
    const FrameData& full = m_full.frames.front();
    EXPECT_EQ(int32_t(w), kWidth);
    EXPECT_EQ(int32_t(h), kHeight);
    EXPECT_NEAR(dpiX, full.dpiX, 1e-3);
    EXPECT_NEAR(dpiY, full.dpiY, 1e-3);
    EXPECT_EQ(format, full.format);
    EXPECT_EQ(raw, ImageFormatJPEG);
    EXPECT_EQ(count, full.properties.size());
    // A quarter-size draw decodes a reduced copy and leaves the full pixels undecoded.
    draw(b, 120, 90, InterpolationModeHighQualityBicubic);
    ASSERT_TRUE(peekImage(b)->deferred);
    EXPECT_EQ(peekImage(b)->deferred->reducedBy, 4);
    EXPECT_EQ(peekImage(b)->deferred->reduced.width, (kWidth + 3) / 4);
    EXPECT_EQ(peekImage(b)->deferred->reduced.height, (kHeight + 3) / 4);
    EXPECT_TRUE(peekImage(b)->active().pixels.empty());

    // Anything that needs pixels gets exactly the full decode's: a copy, a lock, a save.
    GpImage copy = 0;
    ASSERT_EQ(GdipCloneImage(b, &copy), Ok);
    m_images.push_back(copy);
    GpBitmap locked = load();
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(locked, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data),
              Ok);
    for (int32_t y = 0; y < kHeight; ++y)
        ASSERT_EQ(std::memcmp(static_cast<const uint8_t*>(data.Scan0) + ptrdiff_t(y) * data.Stride,
                              full.pixels.data() + size_t(y) * full.stride, size_t(kWidth) * 3),
                  0)
            << "row " << y;
    EXPECT_EQ(GdipBitmapUnlockBits(locked, &data), Ok);
    for (GpImage image : {GpImage(b), copy}) {
        const Image* i = findImage(image);
        ASSERT_TRUE(i);
        EXPECT_FALSE(i->deferred);
        EXPECT_EQ(i->active().stride, full.stride);
        EXPECT_EQ(i->active().pixels, full.pixels);
        EXPECT_NEAR(i->active().dpiX, full.dpiX, 1e-3);
    }
}

TEST_F(JpegReducedTest, ReducedDrawsMatchFullSizeDrawsAndNearestIsNeverCoarser) {
    GpBitmap full = load();
    ASSERT_TRUE(full);
    ASSERT_TRUE(findImage(full)); // decoded in full
    struct Case {
        int32_t w, h;
        int reduce;
    };
    for (const Case c : {Case{60, 45, 8}, Case{100, 75, 4}, Case{150, 112, 2}, Case{241, 180, 2}}) {
        GpBitmap reduced = load();
        ASSERT_TRUE(reduced);
        // The high-quality modes filter what they drop: the same view within a few levels (a ripple
        // near the view's resolution is the hardest case).
        for (InterpolationMode mode :
             {InterpolationModeHighQualityBilinear, InterpolationModeHighQualityBicubic}) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " mode " << int(mode));
            const Difference d = compare(draw(reduced, c.w, c.h, mode), draw(full, c.w, c.h, mode));
            EXPECT_LE(d.mean, 1.5);
            EXPECT_LE(d.worst, 12);
        }
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " nearest");
        ASSERT_TRUE(peekImage(reduced)->deferred);
        EXPECT_EQ(peekImage(reduced)->deferred->reducedBy, c.reduce);
        // Nearest neighbour samples a decode with at least as many pixels as the view, so
        // no source pixel fills two view pixels (never coarser); its samples are averages
        // of the full pixels, close to the full-size samples.
        EXPECT_GE(peekImage(reduced)->deferred->reduced.width, c.w);
        EXPECT_GE(peekImage(reduced)->deferred->reduced.height, c.h);
        const auto a = draw(reduced, c.w, c.h, InterpolationModeNearestNeighbor);
        EXPECT_EQ(repeatedLines(a, c.w, c.h), 0);
        EXPECT_LE(compare(a, draw(full, c.w, c.h, InterpolationModeNearestNeighbor)).mean, 4.0);
        // Plain bilinear and bicubic read a few pixels around each sample and use at most
        // the half-size decode: the same view within a few levels too.
        for (InterpolationMode mode : {InterpolationModeBilinear, InterpolationModeBicubic}) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " mode " << int(mode));
            const Difference d = compare(draw(reduced, c.w, c.h, mode), draw(full, c.w, c.h, mode));
            EXPECT_LE(d.mean, 1.5);
            EXPECT_LE(d.worst, 12);
        }
    }
}

TEST_F(JpegReducedTest, ZoomingInAfterAReducedDrawShowsExactPixels) {
    GpBitmap b = load();
    ASSERT_NE(b, 0u);
    draw(b, 120, 90, InterpolationModeNearestNeighbor);
    ASSERT_TRUE(peekImage(b)->deferred);
    // 100 % of a region, then a zoom above the reduced size: full pixels.
    const auto one = draw(b, 64, 48, InterpolationModeNearestNeighbor, 400, 300, 64, 48);
    EXPECT_FALSE(peekImage(b)->deferred);
    const FrameData& full = m_full.frames.front();
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            const uint8_t* p = full.pixels.data() + size_t(300 + y) * full.stride + (400 + x) * 3;
            const uint32_t expected = 0xFF000000u | uint32_t(p[2]) << 16 | p[1] << 8 | p[0];
            ASSERT_EQ(one[size_t(y) * 64 + x], expected) << x << "," << y;
        }
    // A draw between half and full size decodes in full too.
    GpBitmap other = load();
    draw(other, 300, 225, InterpolationModeHighQualityBicubic);
    EXPECT_FALSE(peekImage(other)->deferred);
}

TEST_F(JpegReducedTest, IncompleteStreamsAreDecodedAtLoadAndStillFail) {
    // Cut inside the scan: the load fails as it always did, nothing is deferred.
    std::vector<uint8_t> cut(m_bytes.begin(), m_bytes.begin() + m_bytes.size() / 2);
    ASSERT_TRUE(win::writeWholeFile(path("cut.jpg"), cut));
    GpBitmap b = 0;
    EXPECT_NE(GdipCreateBitmapFromFile(path("cut.jpg"), &b), Ok);
    EXPECT_EQ(b, 0u);
    // The end marker alone missing: the full decode runs out of data at load as before.
    std::vector<uint8_t> noEnd(m_bytes.begin(), m_bytes.end() - 2);
    ASSERT_TRUE(win::writeWholeFile(path("noend.jpg"), noEnd));
    GpBitmap c = 0;
    EXPECT_NE(GdipCreateBitmapFromFile(path("noend.jpg"), &c), Ok);
    EXPECT_EQ(c, 0u);
}

} // namespace

namespace {

enum class Scans { Progressive, OnePerComponent };

// The photo encoded by libjpeg in several scans, as colour, grey or Adobe CMYK (stored
// inverted, no black ink, so it decodes to the same colours).
std::vector<uint8_t> multiScanJpeg(Scans scans, J_COLOR_SPACE space) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    std::vector<jpeg_scan_info> script;
    if (scans == Scans::Progressive) {
        jpeg_simple_progression(&c);
    } else {
        for (int i = 0; i < c.num_components; ++i)
            script.push_back({1, {i}, 0, 63, 0, 0});
        c.scan_info = script.data();
        c.num_scans = int(script.size());
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(kWidth) * 4);
    while (c.next_scanline < c.image_height) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint32_t p = photoPixel(x, int32_t(c.next_scanline));
            const uint8_t rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
            uint8_t* out = row.data() + size_t(x) * c.input_components;
            if (space == JCS_GRAYSCALE) {
                out[0] = rgb[1];
            } else {
                std::memcpy(out, rgb, 3);
                if (space == JCS_CMYK)
                    out[3] = 255;
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The offsets of the start-of-scan markers in a stream.
std::vector<size_t> scanStarts(const std::vector<uint8_t>& bytes) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA)
            starts.push_back(i);
    return starts;
}

// The pixels of a frame as 32-bit ARGB, the way a 100 % draw shows them.
uint32_t shownPixel(const FrameData& f, int32_t x, int32_t y) {
    const uint8_t* row = f.pixels.data() + size_t(y) * f.stride;
    if (f.format == PixelFormat8bppIndexed)
        return f.palette.entries.at(row[x]) | 0xFF000000u;
    return 0xFF000000u | uint32_t(row[3 * x + 2]) << 16 | row[3 * x + 1] << 8 | row[3 * x];
}

TEST_F(JpegReducedTest, MultiScanStreamsOfEveryKindDrawSmallFromAReducedDecode) {
    struct Case {
        const char* name;
        Scans scans;
        J_COLOR_SPACE space;
    } cases[] = {
        {"progressive.jpg", Scans::Progressive, JCS_RGB},
        {"planar.jpg", Scans::OnePerComponent, JCS_RGB},
        {"grey.jpg", Scans::Progressive, JCS_GRAYSCALE},
        {"cmyk.jpg", Scans::Progressive, JCS_CMYK},
        {"cmyk-planar.jpg", Scans::OnePerComponent, JCS_CMYK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = multiScanJpeg(c.scans, c.space);
        ASSERT_TRUE(win::writeWholeFile(path(c.name), bytes));
        DecodedImage decoded;
        ASSERT_EQ(decodeImage(bytes, decoded), Ok);
        const FrameData& full = decoded.frames.at(0);

        GpBitmap whole = load(c.name);
        ASSERT_TRUE(findImage(whole)); // decoded in full
        GpBitmap b = load(c.name);
        ASSERT_TRUE(b);
        ASSERT_TRUE(peekImage(b)->deferred);
        PixelFormat format = 0;
        EXPECT_EQ(GdipGetImagePixelFormat(b, &format), Ok);
        EXPECT_EQ(format, full.format);
        const auto small = draw(b, 120, 90, InterpolationModeHighQualityBicubic);
        ASSERT_TRUE(peekImage(b)->deferred);
        EXPECT_EQ(peekImage(b)->deferred->reducedBy, 4);
        EXPECT_TRUE(peekImage(b)->active().pixels.empty());
        const Difference d =
            compare(small, draw(whole, 120, 90, InterpolationModeHighQualityBicubic));
        EXPECT_LE(d.mean, 1.5);
        EXPECT_LE(d.worst, 12);

        // 100 % of a region afterwards: exactly the full decode's pixels.
        const auto one = draw(b, 64, 48, InterpolationModeNearestNeighbor, 400, 300, 64, 48);
        EXPECT_FALSE(peekImage(b)->deferred);
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 64; ++x)
                ASSERT_EQ(one[size_t(y) * 64 + x], shownPixel(full, 400 + x, 300 + y))
                    << x << "," << y;
        EXPECT_EQ(findImage(b)->active().pixels, full.pixels);
    }
}

// A damaged stream of several scans loads as the full decode takes it: the same failure,
// or the same pixels when its damage is only in the coded data.
TEST_F(JpegReducedTest, DamagedMultiScanStreamsLoadAsAFullDecodeTakesThem) {
    const std::vector<uint8_t> good = multiScanJpeg(Scans::Progressive, JCS_RGB);
    const std::vector<size_t> starts = scanStarts(good);
    ASSERT_GE(starts.size(), 4u);
    std::vector<uint8_t> noEnd(good.begin(), good.end() - 2);
    std::vector<uint8_t> cut(good.begin(), good.begin() + ptrdiff_t(starts[2] + 40));
    std::vector<uint8_t> lastScanGone(good.begin(), good.begin() + ptrdiff_t(starts.back()));
    // A scan header naming a component the frame does not have.
    std::vector<uint8_t> badScan = good;
    badScan[starts[3] + 5] = 0x77;
    // Coded data scrambled in the middle of a later scan, kept free of marker codes.
    std::vector<uint8_t> noisy = good;
    for (size_t i = starts[2] + 30; i < starts[2] + 90; ++i)
        if (noisy[i] != 0xFF && noisy[i - 1] != 0xFF)
            noisy[i] = uint8_t((noisy[i] * 37 + 11) % 0xFF);
    struct Case {
        const char* name;
        const std::vector<uint8_t>& bytes;
        bool loads;
    } cases[] = {
        {"noend.jpg", noEnd, false},       {"cut.jpg", cut, false},
        {"gone.jpg", lastScanGone, false}, {"badscan.jpg", badScan, false},
        {"noisy.jpg", noisy, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedImage decoded;
        const Status full = decodeImage(c.bytes, decoded);
        EXPECT_EQ(full == Ok, c.loads);
        ASSERT_TRUE(win::writeWholeFile(path(c.name), c.bytes));
        GpBitmap b = 0;
        EXPECT_EQ(GdipCreateBitmapFromFile(path(c.name), &b), full);
        if (!b)
            continue;
        m_images.push_back(b);
        draw(b, 60, 45, InterpolationModeBilinear);
        const Image* image = findImage(b);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->active().pixels, decoded.frames.at(0).pixels);
    }
}

// Under an allowance the whole image's coefficients would crowd, a stream of several scans
// is decoded at load, so that what the allowance refuses is refused there.
TEST_F(JpegReducedTest, MultiScanStreamsNearTheAllowanceDecodeAtLoad) {
    const std::vector<uint8_t> bytes = multiScanJpeg(Scans::Progressive, JCS_RGB);
    ASSERT_TRUE(win::writeWholeFile(path("tight.jpg"), bytes));
    struct Reset {
        ~Reset() { win::setPixelBudget(0); }
    } reset;
    for (const int64_t budget : {int64_t(800) << 10, int64_t(560) << 10}) {
        SCOPED_TRACE(budget);
        win::setPixelBudget(budget);
        DecodedImage decoded;
        const Status full = decodeImage(bytes, decoded);
        GpBitmap b = 0;
        EXPECT_EQ(GdipCreateBitmapFromFile(path("tight.jpg"), &b), full);
        if (!b)
            continue;
        m_images.push_back(b);
        EXPECT_FALSE(peekImage(b)->deferred);
        EXPECT_EQ(peekImage(b)->active().pixels, decoded.frames.at(0).pixels);
    }
}

} // namespace
