/*
 * Exercises resampleDraw, which draws a rectangle of a source pixel view into a rectangle of a
 * destination view under a chosen filter, and fillRect. Small hand-built buffers pin exact values
 * for nearest and bilinear scaling, one-to-one copies, clipping, mirroring, per-layout blending,
 * colour adjustment and refused geometry. Random cases from randomCases, drawn into padded Surface
 * targets, hold the fast paths against the generic path that test::ForceGenericResample selects,
 * and the wider kernels against those that test::ForceBaselineSimd selects. Both switches are
 * global, so every test that sets one turns it back off before moving on. Two signal tests measure
 * how well high-quality shrinks suppress aliasing.
 */
#include "platform/gdiplus/resample.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace gp;

// Owns width * height 32-bit pixels in row order with no row padding, so the stride that view and
// target hand out is always width * 4 bytes.
struct Buffer {
    int32_t width, height;
    std::vector<uint32_t> px;
    Buffer(int32_t w, int32_t h, uint32_t fill = 0)
        : width(w), height(h), px(size_t(w) * h, fill) {}
    // No bounds check: x must lie in [0, width) and y in [0, height).
    uint32_t& at(int32_t x, int32_t y) { return px[size_t(y) * width + x]; }
    // The layout argument only labels the same bytes; the pixels themselves are not converted.
    ConstPixelView view(PixelLayout l = PixelLayout::ARGB32) const {
        return {reinterpret_cast<const uint8_t*>(px.data()), ptrdiff_t(width) * 4, width, height,
                l};
    }
    PixelView target(PixelLayout l = PixelLayout::ARGB32) {
        return {reinterpret_cast<uint8_t*>(px.data()), ptrdiff_t(width) * 4, width, height, l};
    }
};

// Fields not set here, such as clip, threads and adjust, keep ResampleRequest's defaults; the
// half-pixel offset is on unless asked otherwise.
ResampleRequest request(double sx, double sy, double sw, double sh, double dx, double dy, double dw,
                        double dh, ResampleFilter f, bool half = true) {
    ResampleRequest r;
    r.srcX = sx;
    r.srcY = sy;
    r.srcW = sw;
    r.srcH = sh;
    r.dstX = dx;
    r.dstY = dy;
    r.dstW = dw;
    r.dstH = dh;
    r.filter = f;
    r.halfPixelOffset = half;
    return r;
}

// The colour term is reduced modulo 0xFFFFFF before the OR, so it never reaches the alpha byte,
// and neighbouring pixels differ, which makes any shifted or duplicated pixel show up.
Buffer checker(int32_t w, int32_t h) {
    Buffer b(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            b.at(x, y) = 0xFF000000u | uint32_t(x * 37 + y * 101) * 0x010203u % 0xFFFFFF;
    return b;
}

// With the offset, destination centre x + 0.5 maps to source (x + 0.5) / 2; for x = 3 that is
// 1.75, inside source pixel 1, which equals 3 / 2.
TEST(Resample, NearestDoubleWithHalfOffsetReplicatesEveryPixel) {
    Buffer src = checker(5, 3);
    Buffer dst(10, 6);
    ASSERT_TRUE(resampleDraw(src.view(), dst.target(),
                             request(0, 0, 5, 3, 0, 0, 10, 6, ResampleFilter::Nearest)));
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 10; ++x)
            ASSERT_EQ(dst.at(x, y), src.at(x / 2, y / 2)) << x << "," << y;
}

// The expected row fits sampling source position x / 2 rounded half up and clamped: positions 0,
// 0.5, 1, 1.5, 2, 2.5 give pixels 0, 1, 1, 2, 2, 2.
TEST(Resample, NearestWithoutOffsetShiftsByHalfASourcePixel) {
    Buffer src(3, 1);
    src.at(0, 0) = 0xFF0000FF;
    src.at(1, 0) = 0xFF00FF00;
    src.at(2, 0) = 0xFFFF0000;
    Buffer dst(6, 1);
    ASSERT_TRUE(resampleDraw(src.view(), dst.target(),
                             request(0, 0, 3, 1, 0, 0, 6, 1, ResampleFilter::Nearest, false)));
    // The first source pixel shows once, the last three times.
    const uint32_t expected[6] = {0xFF0000FF, 0xFF00FF00, 0xFF00FF00,
                                  0xFFFF0000, 0xFFFF0000, 0xFFFF0000};
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(dst.at(x, 0), expected[x]) << x;
}

TEST(Resample, BilinearPutsTheMidpointBetweenTwoPixels) {
    Buffer src(2, 1);
    src.at(0, 0) = 0xFF000000;
    src.at(1, 0) = 0xFFC8C8C8;
    Buffer dst(3, 1);
    // Both filters draw into the same buffer; the opaque source replaces all three pixels each
    // time, so the second pass does not see the first.
    for (ResampleFilter f : {ResampleFilter::Bilinear, ResampleFilter::HighQualityBilinear}) {
        ASSERT_TRUE(resampleDraw(src.view(), dst.target(), request(0, 0, 2, 1, 0, 0, 3, 1, f)));
        EXPECT_EQ(dst.at(0, 0), 0xFF000000u);
        EXPECT_EQ(dst.at(1, 0), 0xFF646464u);
        EXPECT_EQ(dst.at(2, 0), 0xFFC8C8C8u);
    }
}

// A fresh destination per filter; pixels outside the drawn rectangle must stay zero.
TEST(Resample, EveryFilterCopiesAtOneToOne) {
    Buffer src = checker(9, 7);
    for (ResampleFilter f :
         {ResampleFilter::Nearest, ResampleFilter::Bilinear, ResampleFilter::Bicubic,
          ResampleFilter::HighQualityBilinear, ResampleFilter::HighQualityBicubic}) {
        Buffer dst(12, 12);
        ASSERT_TRUE(resampleDraw(src.view(), dst.target(), request(2, 1, 5, 4, 3, 6, 5, 4, f)));
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 12; ++x) {
                bool inside = x >= 3 && x < 8 && y >= 6 && y < 10;
                // Source rectangle origin (2, 1) lands at (3, 6), so destination (x, y) shows
                // source (x - 1, y - 5).
                ASSERT_EQ(dst.at(x, y), inside ? src.at(x - 1, y - 5) : 0u) << x << "," << y;
            }
    }
}

// The destination rectangle overhangs the whole target, so only the clip limits the write; a
// uniform source keeps bicubic overshoot out of the result.
TEST(Resample, ClipLimitsTheChangedPixels) {
    Buffer src(4, 4, 0xFF112233);
    Buffer dst(8, 8);
    ResampleRequest r = request(0, 0, 4, 4, -2, -2, 8, 8, ResampleFilter::Bicubic);
    r.clip = {1, 1, 3, 4};
    ASSERT_TRUE(resampleDraw(src.view(), dst.target(), r));
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            // The expected region shows clip holding left, top, right and bottom edges with right
            // and bottom exclusive.
            bool inside = x >= 1 && x < 3 && y >= 1 && y < 4;
            ASSERT_EQ(dst.at(x, y), inside ? 0xFF112233u : 0u) << x << "," << y;
        }
}

// Expected 0xFF80007F: red 255 * 128 / 255 = 128, blue 255 * 127 / 255 = 127. RGB32 treats the
// destination as opaque whatever its alpha byte holds, and ARGB32 over fully transparent leaves
// the source pixel as it was.
TEST(Resample, SourceOverBlendsTranslucentPixelsPerLayout) {
    Buffer src(1, 1, 0x80FF0000); // half-transparent red, straight
    struct Case {
        PixelLayout layout;
        uint32_t before, after;
    };
    const Case cases[] = {
        {PixelLayout::RGB32, 0x000000FF, 0xFF80007F},
        {PixelLayout::PARGB32, 0xFF0000FF, 0xFF80007F},
        {PixelLayout::ARGB32, 0xFF0000FF, 0xFF80007F},
        {PixelLayout::ARGB32, 0x00000000, 0x80FF0000},
    };
    for (const Case& c : cases) {
        Buffer dst(1, 1, c.before);
        ASSERT_TRUE(resampleDraw(src.view(), dst.target(c.layout),
                                 request(0, 0, 1, 1, 0, 0, 1, 1, ResampleFilter::Nearest)));
        EXPECT_EQ(dst.at(0, 0), c.after) << int(c.layout) << " " << std::hex << c.before;
    }
    // A transparent pixel drawn onto its own buffer, source and destination sharing memory; only
    // the success result is checked.
    Buffer clear(1, 1, 0x00000000);
    ASSERT_TRUE(resampleDraw(clear.view(), clear.target(),
                             request(0, 0, 1, 1, 0, 0, 1, 1, ResampleFilter::Nearest)));
}

// Random words give translucent as well as opaque pixels; one geometry enlarges from a fractional
// source origin, the other shrinks, and both fit inside the 520 x 410 targets.
TEST(Resample, ResultsDoNotDependOnTheThreadCount) {
    Buffer src(300, 200);
    std::mt19937 rng(7);
    for (auto& p : src.px)
        p = rng();
    for (ResampleFilter f :
         {ResampleFilter::Nearest, ResampleFilter::Bilinear, ResampleFilter::HighQualityBicubic}) {
        for (auto geometry : {request(3.5, 2, 290, 190, 0, 0, 517, 403, f),
                              request(0, 0, 300, 200, 0, 0, 97, 61, f)}) {
            Buffer one(520, 410), many(520, 410);
            geometry.threads = 1;
            ASSERT_TRUE(resampleDraw(src.view(), one.target(), geometry));
            geometry.threads = 7;
            ASSERT_TRUE(resampleDraw(src.view(), many.target(), geometry));
            EXPECT_EQ(one.px, many.px);
        }
    }
}

TEST(Resample, FastBilinearStaysWithinOneLevelOfTheGenericPath) {
    Buffer src(97, 61);
    std::mt19937 rng(3);
    for (auto& p : src.px)
        p = rng() | (rng() % 3 == 0 ? 0xFF000000u : 0); // some opaque, some translucent
    for (auto geometry : {request(0, 0, 97, 61, 0, 0, 300, 200, ResampleFilter::Bilinear),
                          request(1.5, 2, 90, 50, 3, 1, 23, 17, ResampleFilter::Bilinear),
                          request(0, 0, 97, 61, 50, 0, -50, 40, ResampleFilter::Bilinear, false)}) {
        // Compared premultiplied: straight alpha would magnify rounding at low alpha.
        Buffer fast(300, 200), generic(300, 200);
        ASSERT_TRUE(resampleDraw(src.view(), fast.target(PixelLayout::PARGB32), geometry));
        // The generic path is global state, so it is switched off again straight after the
        // reference draw.
        test::ForceGenericResample(true);
        ASSERT_TRUE(resampleDraw(src.view(), generic.target(PixelLayout::PARGB32), geometry));
        test::ForceGenericResample(false);
        for (size_t i = 0; i < fast.px.size(); ++i)
            for (int c = 0; c < 32; c += 8) {
                // Shifts 0, 8, 16 and 24 select one byte of the pixel, alpha included.
                int a = int((fast.px[i] >> c) & 0xFF), b = int((generic.px[i] >> c) & 0xFF);
                ASSERT_LE(std::abs(a - b), 1) << i << " channel " << c;
            }
    }
}

// Random drawing cases for holding the fast paths against the reference: every source
// width from 1 to 67 in every source layout, whole and fractional source rectangles,
// fractional and odd destination offsets, enlargements and strong shrinks, mirroring and
// clipping. The source is premultiplied where its layout says so.
struct RandomCase {
    // Bytes hold stride * height; rows may carry padding beyond width * bytes per pixel.
    PixelLayout layout;
    int32_t width, height;
    ptrdiff_t stride;
    std::vector<uint8_t> bytes;
    ResampleRequest request;
    ConstPixelView view() const { return {bytes.data(), stride, width, height, layout}; }
};

// The fixed seed makes every call produce the same 201 cases; the random draws do not depend on
// the filter, so only the filter field differs between calls.
std::vector<RandomCase> randomCases(ResampleFilter filter) {
    std::mt19937 rng(11);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution(a, b)(rng); };
    std::vector<RandomCase> cases;
    for (int32_t width = 1; width <= 67; ++width) {
        for (int variant = 0; variant < 3; ++variant) {
            RandomCase c;
            // Cycles through the enum values 0 to 3 so each width meets several source layouts.
            c.layout = PixelLayout((width + variant) % 4);
            c.width = width;
            c.height = 1 + (width * 5 + variant) % 17;
            const int bpp = c.layout == PixelLayout::RGB24 ? 3 : 4;
            // Variant 1 adds four bytes of padding per row, so a reader that ignores the stride
            // goes wrong.
            c.stride = ptrdiff_t(width) * bpp + (variant == 1 ? 4 : 0);
            c.bytes.resize(size_t(c.stride) * size_t(c.height));
            for (int32_t y = 0; y < c.height; ++y)
                for (int32_t x = 0; x < width; ++x) {
                    // About a third of the pixels are forced opaque and a quarter of the rest
                    // fully transparent, so blending meets both extremes.
                    uint32_t p = rng();
                    if (rng() % 3 == 0)
                        p |= 0xFF000000u;
                    else if (rng() % 4 == 0)
                        p &= 0x00FFFFFFu;
                    // Premultiplies each colour channel by alpha with truncating division; for
                    // example alpha 128 and channel 255 give 128.
                    if (c.layout == PixelLayout::PARGB32) {
                        uint32_t a = p >> 24, q = a << 24;
                        for (int ch = 0; ch < 24; ch += 8)
                            q |= (((p >> ch) & 0xFF) * a / 255) << ch;
                        p = q;
                    }
                    // Copies the first bpp bytes of p's memory representation, so an RGB24 pixel
                    // keeps three of its four bytes.
                    std::memcpy(&c.bytes[size_t(y) * c.stride + size_t(x) * bpp], &p, bpp);
                }
            ResampleRequest& r = c.request;
            r.filter = filter;
            r.halfPixelOffset = variant != 2;
            // Variant 0 draws the whole source; the others pick a fractional rectangle whose
            // origin lies in the first half of the source and whose size stays within what
            // remains, at least 0.3.
            if (variant == 0) {
                r.srcW = width;
                r.srcH = c.height;
            } else {
                r.srcX = uniform(0, width / 2.0);
                r.srcY = uniform(0, c.height / 2.0);
                r.srcW = uniform(0.3, width - r.srcX);
                r.srcH = uniform(0.3, c.height - r.srcY);
            }
            // Integer offsets from -3 to 3 on x and -2 to 2 on y, with an added fraction only in
            // variant 1.
            r.dstX = int(rng() % 7) - 3 + (variant == 1 ? uniform(0, 1) : 0);
            r.dstY = int(rng() % 5) - 2 + (variant == 1 ? uniform(0, 1) : 0);
            // Variant 2 uses widths of 1 to 9, strong shrinks for the wider sources.
            r.dstW = variant == 2 ? 1 + rng() % 9 : 1 + rng() % 97;
            r.dstH = 1 + rng() % 45;
            // Mirroring moves the origin to the far edge and negates the size; width 35 mirrors
            // both ways.
            if (width % 5 == 0) {
                r.dstX += r.dstW;
                r.dstW = -r.dstW;
            }
            if (width % 7 == 0) {
                r.dstY += r.dstH;
                r.dstH = -r.dstH;
            }
            // Clip edges run from 0-19 to 30-89 on x and from 0-9 to 10-39 on y.
            if (width % 3 == 0)
                r.clip = {int32_t(rng() % 20), int32_t(rng() % 10), int32_t(30 + rng() % 60),
                          int32_t(10 + rng() % 30)};
            cases.push_back(std::move(c));
        }
    }
    return cases;
}

// A destination surface of 100 x 50 in any layout, filled with random pixels.
struct Surface {
    // Rows are padded by eight bytes past the 100 pixels, and the padding is compared too, so a
    // write past a row's end shows.
    PixelLayout layout;
    ptrdiff_t stride;
    std::vector<uint8_t> bytes;
    Surface(PixelLayout l, uint32_t seed) : layout(l) {
        stride = 100 * (l == PixelLayout::RGB24 ? 3 : 4) + 8;
        bytes.resize(size_t(stride) * 50);
        std::mt19937 rng(seed);
        for (auto& b : bytes)
            b = uint8_t(rng() % 8 == 0 ? rng() : 255 - rng() % 2);
    }
    PixelView target() { return {bytes.data(), stride, 100, 50, layout}; }
};

TEST(Resample, FastNearestMatchesTheReferenceExactly) {
    for (const RandomCase& c : randomCases(ResampleFilter::Nearest)) {
        const PixelLayout dl = PixelLayout((c.width + c.height) % 4);
        // The copy gives the generic draw the same random starting bytes.
        Surface fast(dl, uint32_t(c.width)), generic = fast;
        ASSERT_TRUE(resampleDraw(c.view(), fast.target(), c.request));
        test::ForceGenericResample(true);
        ASSERT_TRUE(resampleDraw(c.view(), generic.target(), c.request));
        test::ForceGenericResample(false);
        ASSERT_EQ(fast.bytes, generic.bytes) << "width " << c.width << " height " << c.height;
    }
}

TEST(Resample, FastBilinearStaysWithinOneLevelOfTheReferenceOnRandomImages) {
    for (const RandomCase& c : randomCases(ResampleFilter::Bilinear)) {
        // Zero-filled premultiplied targets, so only the drawn pixels can differ.
        Buffer fast(100, 50), generic(100, 50);
        ASSERT_TRUE(resampleDraw(c.view(), fast.target(PixelLayout::PARGB32), c.request));
        test::ForceGenericResample(true);
        ASSERT_TRUE(resampleDraw(c.view(), generic.target(PixelLayout::PARGB32), c.request));
        test::ForceGenericResample(false);
        for (size_t i = 0; i < fast.px.size(); ++i)
            for (int ch = 0; ch < 32; ch += 8) {
                int a = int((fast.px[i] >> ch) & 0xFF), b = int((generic.px[i] >> ch) & 0xFF);
                ASSERT_LE(std::abs(a - b), 1)
                    << "width " << c.width << " pixel " << i << " channel " << ch;
            }
    }
}

// The SSE2 kernels and the wider ones do the same integer steps, so they agree exactly, and
// the fixed-point bilinear results are pinned: the digest was taken from the first fixed-
// point implementation, so a change of its rounding shows here and must be deliberate.
TEST(Resample, FixedPointKernelsAgreeAndKeepTheirResults) {
    test::ForceGenericResample(false); // whatever TAVIMO_GENERIC_PIXELS says
    // The hash folds each byte in with xor and then multiply, starting from this seed.
    uint64_t digest = 1469598103934665603ull;
    for (ResampleFilter f : {ResampleFilter::Bilinear, ResampleFilter::Nearest}) {
        for (const RandomCase& c : randomCases(f)) {
            const PixelLayout dl = PixelLayout((c.width * 3 + c.height) % 4);
            // The copy starts the baseline draw from the same random surface.
            Surface wide(dl, uint32_t(c.height)), baseline = wide;
            ASSERT_TRUE(resampleDraw(c.view(), wide.target(), c.request));
            test::ForceBaselineSimd(true);
            ASSERT_TRUE(resampleDraw(c.view(), baseline.target(), c.request));
            test::ForceBaselineSimd(false);
            ASSERT_EQ(wide.bytes, baseline.bytes) << "width " << c.width;
            // Only bilinear output feeds the digest; nearest results are compared between kernels
            // only.
            if (f == ResampleFilter::Bilinear)
                for (uint8_t b : wide.bytes)
                    digest = (digest ^ b) * 1099511628211ull;
        }
    }
#ifdef __SSE2__
    // Checked only in SSE2 builds, where the pinned value applies.
    EXPECT_EQ(digest, 0x77a5a83460a7e3deull);
#endif
}

// A source whose rows are made on demand from the bytes of an in-place view: the fetch
// checks that it is only asked for pixels inside the source.
struct FetchedSource {
    ConstPixelView in;
    // Atomic and mutable because fetch reaches it through a const context and may run on several
    // drawing threads.
    mutable std::atomic<bool> outside{false};

    // Copies count pixels of row y from column x into out, in the source layout's bytes per pixel;
    // any request outside the source, or with no pixels, sets the flag and writes nothing.
    static void fetch(const void* context, int32_t y, int32_t x, int32_t count, uint8_t* out) {
        const auto* s = static_cast<const FetchedSource*>(context);
        if (y < 0 || y >= s->in.height || x < 0 || count <= 0 || x + count > s->in.width) {
            s->outside = true;
            return;
        }
        const int bpp = s->in.layout == PixelLayout::RGB24 ? 3 : 4;
        std::memcpy(out, s->in.top + s->in.step * y + ptrdiff_t(x) * bpp, size_t(count) * bpp);
    }
    ConstPixelView view() const {
        // No pixel pointer and zero stride, so every row must come through fetch; this
        // FetchedSource must outlive the draw.
        return {nullptr, 0, in.width, in.height, in.layout, RowFetch{&FetchedSource::fetch, this}};
    }
};

TEST(Resample, FetchedRowsDrawExactlyLikeTheSamePixelsInPlace) {
    ColorAdjust gamma;
    // Applied below to cases with width % 4 == 1, so fetched rows are also checked under colour
    // adjustment.
    gamma.setGamma(0.7f);
    for (bool generic : {false, true}) {
        test::ForceGenericResample(generic);
        for (ResampleFilter f :
             {ResampleFilter::Nearest, ResampleFilter::Bilinear, ResampleFilter::Bicubic,
              ResampleFilter::HighQualityBilinear, ResampleFilter::HighQualityBicubic}) {
            for (const RandomCase& c : randomCases(f)) {
                ResampleRequest r = c.request;
                if (c.width % 4 == 1)
                    r.adjust = &gamma;
                // Wraps the view of c's own bytes, which live as long as c.
                FetchedSource fetched{c.view()};
                const PixelLayout dl = PixelLayout((c.width + c.height) % 4);
                Surface inPlace(dl, uint32_t(c.width)), made = inPlace;
                ASSERT_TRUE(resampleDraw(c.view(), inPlace.target(), r));
                ASSERT_TRUE(resampleDraw(fetched.view(), made.target(), r));
                ASSERT_FALSE(fetched.outside);
                ASSERT_EQ(made.bytes, inPlace.bytes)
                    << "filter " << int(f) << " generic " << generic << " width " << c.width
                    << " height " << c.height;
            }
        }
        test::ForceGenericResample(false);
    }
    // Large enough to be split into bands: each band makes its own rows.
    Buffer src(300, 200);
    std::mt19937 rng(5);
    for (auto& p : src.px)
        p = rng() | (rng() % 2 ? 0xFF000000u : 0);
    FetchedSource fetched{src.view()};
    for (ResampleFilter f :
         {ResampleFilter::Nearest, ResampleFilter::Bilinear, ResampleFilter::HighQualityBicubic}) {
        for (auto geometry : {request(3.5, 2, 290, 190, 0, 0, 517, 403, f),
                              request(0, 0, 300, 200, 5, 0, 97, 61, f, false)}) {
            // A translucent starting fill makes blending take part; the single-threaded in-place
            // draw is the reference for the seven-thread fetched one.
            Buffer one(520, 410, 0x80402010), many = one;
            geometry.threads = 1;
            ASSERT_TRUE(resampleDraw(src.view(), one.target(), geometry));
            geometry.threads = 7;
            ASSERT_TRUE(resampleDraw(fetched.view(), many.target(), geometry));
            EXPECT_EQ(one.px, many.px) << "filter " << int(f);
        }
    }
    // Checked once, after every fetched draw, since the flag is never cleared.
    EXPECT_FALSE(fetched.outside);
}

TEST(Resample, MirrorsOnNegativeDestinationSize) {
    Buffer src = checker(4, 3);
    Buffer dst(4, 3);
    // Origin x = 4 with width -4 covers columns 0 to 3 in reverse.
    ASSERT_TRUE(resampleDraw(src.view(), dst.target(),
                             request(0, 0, 4, 3, 4, 0, -4, 3, ResampleFilter::Nearest)));
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            ASSERT_EQ(dst.at(x, y), src.at(3 - x, y));
}

TEST(Resample, ColourAdjustRemapsBeforeGamma) {
    Buffer src(2, 1);
    src.at(0, 0) = 0xFF0000FF;
    src.at(1, 0) = 0xFF404040;
    ColorAdjust adjust;
    // The entry pairs a colour to find with its replacement; pixel 1 matches no entry and gets
    // gamma only.
    adjust.remap.push_back({0xFF0000FF, 0xFF808080});
    adjust.setGamma(2.0f);
    Buffer dst(2, 1);
    ResampleRequest r = request(0, 0, 2, 1, 0, 0, 2, 1, ResampleFilter::Nearest);
    r.adjust = &adjust;
    ASSERT_TRUE(resampleDraw(src.view(), dst.target(), r));
    // 255 * (128 / 255)^2 = 64.25 and 255 * (64 / 255)^2 = 16.06.
    EXPECT_EQ(dst.at(0, 0), 0xFF404040u);
    EXPECT_EQ(dst.at(1, 0), 0xFF101010u);
}

// Alternating black and white columns average to 127.5, which a shrink to one pixel must reproduce
// within 2.
TEST(Resample, ExtremeShrinkAveragesTheWholeSource) {
    Buffer src(4000, 3);
    for (int32_t x = 0; x < 4000; ++x)
        for (int32_t y = 0; y < 3; ++y)
            src.at(x, y) = x % 2 ? 0xFFFFFFFFu : 0xFF000000u;
    Buffer dst(1, 1);
    ASSERT_TRUE(
        resampleDraw(src.view(), dst.target(),
                     request(0, 0, 4000, 3, 0, 0, 1, 1, ResampleFilter::HighQualityBilinear)));
    EXPECT_NEAR(int(dst.at(0, 0) & 0xFF), 128, 2);
}

TEST(Resample, RefusesBadGeometry) {
    Buffer src(4, 4), dst(4, 4);
    // A zero source width, a source rectangle reaching past the 4-pixel-wide source and a NaN
    // destination width are refused; a destination rectangle wholly outside the target still
    // succeeds.
    EXPECT_FALSE(resampleDraw(src.view(), dst.target(),
                              request(0, 0, 0, 4, 0, 0, 4, 4, ResampleFilter::Nearest)));
    EXPECT_FALSE(resampleDraw(src.view(), dst.target(),
                              request(1, 0, 4, 4, 0, 0, 4, 4, ResampleFilter::Nearest)));
    EXPECT_FALSE(resampleDraw(src.view(), dst.target(),
                              request(0, 0, 4, 4, 0, 0, NAN, 4, ResampleFilter::Nearest)));
    EXPECT_TRUE(resampleDraw(src.view(), dst.target(),
                             request(0, 0, 4, 4, 100, 100, 4, 4, ResampleFilter::Nearest)));
}

// Energy of the output that nearest neighbour aliases into low frequencies: a fine
// horizontal grating at 0.45 cycles per pixel shrunk 4x must come out flat grey with a
// prefiltering filter, while nearest neighbour keeps strong stripes.
double stripeContrast(ResampleFilter f) {
    // 0.45 cycles per pixel lies under the source's Nyquist limit, but after a 4x shrink the
    // output can hold only 0.125 source cycles, so a prefiltering shrink must leave it flat.
    Buffer src(400, 8);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 400; ++x) {
            uint32_t v = uint32_t(std::lround(127.5 + 127.5 * std::cos(2 * M_PI * 0.45 * x)));
            src.at(x, y) = 0xFF000000u | v * 0x010101u;
        }
    Buffer dst(100, 2);
    // The result is ignored; a refused draw would leave the zeroed buffer, whose contrast is 0.
    resampleDraw(src.view(), dst.target(), request(0, 0, 400, 8, 0, 0, 100, 2, f));
    int lo = 255, hi = 0;
    // Row 1 only, skipping four columns at each end where edge handling could add contrast.
    for (int32_t x = 4; x < 96; ++x) {
        int v = int(dst.at(x, 1) & 0xFF);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return hi - lo;
}

TEST(Resample, HighQualityShrinkFiltersDetailThatNearestAliases) {
    EXPECT_GT(stripeContrast(ResampleFilter::Nearest), 150);
    EXPECT_LT(stripeContrast(ResampleFilter::HighQualityBicubic), 30);
    EXPECT_LT(stripeContrast(ResampleFilter::HighQualityBilinear), 30);
}

// A zone plate whose local frequency rises to the source's Nyquist limit at the edges,
// shrunk 4x: where the source frequency passes twice the output's Nyquist limit, a
// prefiltering shrink leaves flat grey, while nearest neighbour folds the rings back into
// strong false patterns.
double aliasedEnergy(ResampleFilter f) {
    const int32_t n = 512;
    // The phase k * r^2 gives a local frequency of k * r / pi = r / 512 cycles per pixel, reaching
    // 0.5 at r = 256.
    const double k = 0.5 * M_PI / (n / 2);
    Buffer src(n, n);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            double dx = x - n / 2 + 0.5, dy = y - n / 2 + 0.5;
            uint32_t v = uint32_t(std::lround(127.5 + 127.5 * std::cos(k * (dx * dx + dy * dy))));
            src.at(x, y) = 0xFF000000u | v * 0x010101u;
        }
    Buffer dst(n / 4, n / 4);
    resampleDraw(src.view(), dst.target(), request(0, 0, n, n, 0, 0, n / 4, n / 4, f));
    double sum = 0, sum2 = 0;
    int count = 0;
    for (int32_t y = 0; y < n / 4; ++y)
        for (int32_t x = 0; x < n / 4; ++x) {
            // Distance of the output pixel's centre, in source coordinates, from the plate's
            // centre.
            double r = std::hypot((x + 0.5) * 4 - n / 2, (y + 0.5) * 4 - n / 2);
            // r = 144 gives 144 / 512 = 0.28, above twice the output's Nyquist limit in source
            // units (0.25); the outer 8 pixels and the corners are left out.
            if (r < n / 4 + 16 || r > n / 2 - 8) // source frequency above 0.28 cycles/pixel
                continue;
            double v = dst.at(x, y) & 0xFF;
            sum += v;
            sum2 += v * v;
            ++count;
        }
    double mean = sum / count;
    // The standard deviation over the ring: flat grey gives near 0, aliased rings give a large
    // spread.
    return std::sqrt(sum2 / count - mean * mean);
}

TEST(Resample, HighQualityShrinkOfAZonePlateShowsNoAliasing) {
    EXPECT_GT(aliasedEnergy(ResampleFilter::Nearest), 60);
    EXPECT_LT(aliasedEnergy(ResampleFilter::HighQualityBicubic), 8);
    EXPECT_LT(aliasedEnergy(ResampleFilter::HighQualityBilinear), 8);
}

TEST(Resample, FillRectWritesTheLayoutsColour) {
    Buffer dst(3, 2);
    // The rectangle reaches past the 3-pixel width and covers only row 0; a PARGB32 target stores
    // the colour premultiplied, 255 * 128 / 255 = 128 giving 0x80800000.
    fillRect(dst.target(PixelLayout::PARGB32), {1, 0, 5, 1}, 0x80FF0000);
    EXPECT_EQ(dst.at(0, 0), 0u);
    EXPECT_EQ(dst.at(1, 0), 0x80800000u);
    EXPECT_EQ(dst.at(2, 1), 0u);
}

} // namespace
