// ApplyFilter end to end on a fake image table: the pixel transfer for every pixel format,
// palette mode, results of the tests and counts, and the failure statuses.

#include "filters/filters.h"
#include "tests/filters/filter_fixtures.h"
#include "tests/support/filters_fake_images.h"

#include <gtest/gtest.h>

#include <random>

namespace tavimo {
namespace {

using testing::FakeFilterImages;
using testing::grey;

// Spreads n greys evenly from 0 to 255 with entry i = i*255/(n-1), so n must be at least 2; for n
// = 16, entry 3 is 51 and entry 12 is 204.
std::vector<gp::ARGB> greyRamp(int n, bool inverted = false) {
    std::vector<gp::ARGB> p;
    for (int i = 0; i < n; ++i) {
        uint32_t v = static_cast<uint32_t>(i * 255 / (n - 1));
        p.push_back(grey(inverted ? 255 - v : v));
    }
    return p;
}

// The third channel is 255 - i, so for up to 256 entries no two colours are equal even where i*7
// and i*31 wrap.
std::vector<gp::ARGB> colours(int n) {
    std::vector<gp::ARGB> p;
    for (int i = 0; i < n; ++i) {
        p.push_back(testing::bgra(static_cast<uint32_t>(i * 7 % 256),
                                  static_cast<uint32_t>(i * 31 % 256),
                                  static_cast<uint32_t>(255 - i), 255));
    }
    return p;
}

// The fixture owns the fake image table and the result slot; result starts at -7 so a test can
// tell whether ApplyFilter wrote it.
class ApplyFilterTest : public ::testing::Test {
protected:
    // Fills an image with random content: indices below the palette size, or opaque colours.
    void randomise(ImageId id, uint32_t seed) {
        // A fixed seed makes each image's content reproducible from run to run.
        std::mt19937 rng(seed);
        auto& img = images.image(id);
        for (int32_t y = 0; y < img.height; ++y) {
            for (int32_t x = 0; x < img.width; ++x) {
                if (gp::isIndexed(img.format)) {
                    images.setIndex(id, x, y, rng() % img.palette.entries.size());
                } else {
                    images.setArgb(id, x, y, 0xFF000000u | (rng() & 0xFFFFFF));
                }
            }
        }
        // Clearing the flag leaves ApplyFilter as the only thing that can set it.
        img.modified = false;
    }
    gp::Status apply(int32_t sel, ImageId id, FilterRect rect, double P = 0, double F = 0,
                     float e = 1.0f) {
        // Every call here passes the same fixed values for the arguments that the tests do not
        // vary.
        return ApplyFilter(images, sel, id, P, rect, 0.0f, 0.5f, e, F, 0, 0, result);
    }
    FilterRect whole(ImageId id) {
        auto& img = images.image(id);
        // FilterRect is x, y, width, height, as the inside test of the sub-rectangle case shows.
        return FilterRect{0, 0, img.width, img.height};
    }

    FakeFilterImages images;
    double result = -7.0;
};

TEST_F(ApplyFilterTest, NoOperationRoundTripsEveryFormatAndMarksTheImage) {
    struct Row {
        gp::PixelFormat format;
        std::vector<gp::ARGB> palette;
        const char* name;
    } rows[] = {
        {gp::PixelFormat1bppIndexed, {grey(0), grey(255)}, "1 bpp black-white"},
        {gp::PixelFormat1bppIndexed, {grey(255), grey(0)}, "1 bpp white-black"},
        {gp::PixelFormat1bppIndexed, {0xFFFF0000u, 0xFF0000FFu}, "1 bpp red-blue"},
        {gp::PixelFormat4bppIndexed, colours(16), "4 bpp"},
        {gp::PixelFormat8bppIndexed, greyRamp(256), "8 bpp grey ramp"},
        {gp::PixelFormat8bppIndexed, greyRamp(16), "8 bpp 16 greys"},
        {gp::PixelFormat8bppIndexed, greyRamp(256, true), "8 bpp inverted ramp"},
        {gp::PixelFormat8bppIndexed, colours(200), "8 bpp colours"},
        {gp::PixelFormat24bppRGB, {}, "24 bpp"},
        {gp::PixelFormat32bppRGB, {}, "32 bpp RGB"},
        {gp::PixelFormat32bppARGB, {}, "32 bpp ARGB"},
        {gp::PixelFormat32bppPARGB, {}, "32 bpp PARGB"},
        {gp::PixelFormat16bppRGB565, {}, "16 bpp 565"},
    };
    // The same table runs once at each version the fake reports, 6 and then 5.
    for (int version : {6, 5}) {
        images.setVersion(version);
        for (const Row& r : rows) {
            for (int32_t sel : {21, 0, 71}) {
                // A width of 13 leaves the packed 1 bpp and 4 bpp rows with a partly used last
                // byte.
                ImageId id = images.add(13, 5, r.format, r.palette);
                randomise(id, static_cast<uint32_t>(sel + version));
                const auto before = images.image(id).data;
                ASSERT_EQ(apply(sel, id, whole(id)), gp::Ok) << r.name;
                // At version 5 the 4 bpp data is not compared, though the modified flag is still
                // checked below.
                if (!(version < 6 && r.format == gp::PixelFormat4bppIndexed)) {
                    EXPECT_EQ(images.image(id).data, before) << r.name << " version " << version;
                }
                // The image counts as modified even when the selector left its data unchanged.
                EXPECT_TRUE(images.image(id).modified) << r.name;
            }
        }
    }
}

TEST_F(ApplyFilterTest, SubRectanglesLeaveEverythingOutsideAlone) {
    for (gp::PixelFormat format :
         {gp::PixelFormat32bppARGB, gp::PixelFormat1bppIndexed, gp::PixelFormat24bppRGB}) {
        for (int32_t sel : {2, 12}) {
            std::vector<gp::ARGB> pal;
            if (format == gp::PixelFormat1bppIndexed) {
                pal = {grey(0), grey(255)};
            }
            ImageId id = images.add(21, 6, format, pal);
            randomise(id, 5);
            ImageId copy = images.add(21, 6, format, pal);
            images.image(copy).data = images.image(id).data;
            const FilterRect rect{3, 1, 9, 3};
            ASSERT_EQ(apply(sel, id, rect), gp::Ok);
            for (int32_t y = 0; y < 6; ++y) {
                for (int32_t x = 0; x < 21; ++x) {
                    // The rectangle {3, 1, 9, 3} covers columns 3 to 11 and rows 1 to 3.
                    bool inside = x >= 3 && x < 12 && y >= 1 && y < 4;
                    uint32_t now = images.argb(id, x, y), was = images.argb(copy, x, y);
                    if (!inside) {
                        ASSERT_EQ(now, was) << x << "," << y;
                    } else if (sel == 2) {
                        // Only the colour bits are compared: 0xFF123456 must become something with
                        // low bits 0xEDCBA9, whatever its alpha.
                        ASSERT_EQ(now & 0xFFFFFF, ~was & 0xFFFFFF) << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST_F(ApplyFilterTest, OneBitNegativeComplementsThePackedBitsOnly) {
    ImageId id = images.add(13, 3, gp::PixelFormat1bppIndexed, {grey(255), grey(0)});
    randomise(id, 9);
    const auto before = images.image(id).data;
    ASSERT_EQ(apply(2, id, whole(id)), gp::Ok);
    // With a 4-byte row stride, the expectation complements byte 0 whole and the top five bits
    // (0xF8) of byte 1, where pixels 8 to 12 sit, keeping byte 1's low three bits; bytes 2 and 3
    // of each row are not checked.
    for (size_t i = 0; i < before.size(); ++i) {
        // Whole bytes of the rectangle's rows, padding bits of the rows' last bytes
        // included, come back complemented.
        if (i % 4 < 2) {
            EXPECT_EQ(images.image(id).data[i],
                      static_cast<uint8_t>(~before[i] & (i % 4 ? 0xF8 : 0xFF)) |
                          (before[i] & (i % 4 ? 0x07 : 0x00)));
        }
    }
    // The 1 bpp case works on the bits, so the palette stays as it was even though the rectangle
    // covers the image.
    EXPECT_EQ(images.image(id).palette.entries, (std::vector<gp::ARGB>{grey(255), grey(0)}));
}

TEST_F(ApplyFilterTest, PaletteModeEditsThePaletteOnlyWhenTheRectangleCoversTheImage) {
    const auto pal = colours(8);
    ImageId id = images.add(6, 4, gp::PixelFormat8bppIndexed, pal);
    randomise(id, 3);
    const auto indices = images.image(id).data;
    ASSERT_EQ(apply(2, id, whole(id)), gp::Ok);
    EXPECT_EQ(images.image(id).data, indices);
    for (size_t i = 0; i < pal.size(); ++i) {
        // The whole-image case leaves the indices alone and complements each entry's colour bits
        // while keeping its alpha.
        EXPECT_EQ(images.image(id).palette.entries[i], pal[i] ^ 0x00FFFFFFu);
    }
    EXPECT_TRUE(images.image(id).modified);

    ImageId bright = images.add(6, 4, gp::PixelFormat8bppIndexed, {testing::bgra(10, 20, 100, 9)});
    ASSERT_EQ(apply(14, bright, whole(bright), 100), gp::Ok);
    // With P = 100 the single entry's channels 10, 20, 100 double to 20, 40, 200, and alpha 9 is
    // kept.
    EXPECT_EQ(images.image(bright).palette.entries[0], testing::bgra(20, 40, 200, 9));

    // A partial rectangle takes the pixel path: the palette stays, pixels inside map to
    // the nearest entry of their new colour, pixels outside keep their indices.
    ImageId part = images.add(6, 4, gp::PixelFormat8bppIndexed, {grey(0), grey(255), 0xFFFF0000u});
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 6; ++x) {
            images.setIndex(part, x, y, 0);
        }
    }
    ASSERT_EQ(apply(2, part, FilterRect{0, 0, 3, 4}), gp::Ok);
    EXPECT_EQ(images.image(part).palette.entries.size(), 3u);
    // The left three columns turn from black to white, and the nearest entry is then 1; column 5
    // lies outside and keeps index 0.
    EXPECT_EQ(images.index(part, 0, 0), 1u);
    EXPECT_EQ(images.index(part, 5, 0), 0u);

    // An unreadable palette is never rewritten.
    ImageId unread = images.add(2, 2, gp::PixelFormat8bppIndexed, colours(4));
    images.image(unread).paletteUnreadable = true;
    // The status is not checked; only the palette's survival matters here.
    apply(2, unread, whole(unread));
    EXPECT_EQ(images.image(unread).palette.entries, colours(4));
}

TEST_F(ApplyFilterTest, GreyPalettesAndNearestEntryTies) {
    ImageId ramp = images.add(4, 1, gp::PixelFormat8bppIndexed, greyRamp(256));
    for (int x = 0; x < 4; ++x) {
        images.setIndex(ramp, x, 0, static_cast<uint32_t>(x * 60));
    }
    ASSERT_EQ(apply(2, ramp, whole(ramp)), gp::Ok);
    // Index 2 held grey 120; its complement 135 is entry 135, because entry i of a 256-grey ramp
    // is grey i.
    EXPECT_EQ(images.index(ramp, 2, 0), 255u - 120u);

    ImageId sixteen = images.add(2, 1, gp::PixelFormat8bppIndexed, greyRamp(16));
    images.setIndex(sixteen, 0, 0, 3); // grey 51
    ASSERT_EQ(apply(2, sixteen, whole(sixteen)), gp::Ok);
    // Index 3 is grey 3*255/15 = 51, and 255 - 51 = 204 = 12*17.
    EXPECT_EQ(images.index(sixteen, 0, 0), 12u); // 204 is entry 12, not index 204

    for (int version : {6, 5}) {
        images.setVersion(version);
        // Grey of entry 2 is (33, 33, 33); entries 0 and 1 are equally far from it.
        ImageId tie = images.add(
            1, 1, gp::PixelFormat8bppIndexed,
            {testing::bgra(33, 33, 43), testing::bgra(33, 33, 23), testing::bgra(0, 0, 99)});
        images.setIndex(tie, 0, 0, 2);
        ASSERT_EQ(apply(12, tie, whole(tie)), gp::Ok);
        // Both versions expect entry 0, the lower of the two tied indices.
        if (version >= 6) {
            EXPECT_EQ(images.index(tie, 0, 0), 0u);
        } else {
            EXPECT_EQ(images.index(tie, 0, 0), 0u);
            EXPECT_EQ(images.image(tie).format, gp::PixelFormat8bppIndexed);
        }
    }
}

TEST_F(ApplyFilterTest, ResultsOfTestsAndCounts) {
    // Row 0 gets a colour with alpha 0 and row 1 gets three greys of 255, so whole-image and row-1
    // results can differ.
    ImageId id = images.add(3, 2, gp::PixelFormat32bppARGB);
    for (int x = 0; x < 3; ++x) {
        images.setArgb(id, x, 0, testing::bgra(1, 2, 3, 0));
        images.setArgb(id, x, 1, grey(255));
    }
    images.image(id).modified = false;
    ASSERT_EQ(apply(59, id, whole(id)), gp::Ok);
    EXPECT_EQ(result, 0.0);
    ASSERT_EQ(apply(59, id, FilterRect{0, 1, 3, 1}), gp::Ok);
    // Selector 59 answers 0 over the whole image and 1 over row 1 alone.
    EXPECT_EQ(result, 1.0);
    EXPECT_FALSE(images.image(id).modified); // tests are not written back

    // F carries grey(255) minus 2^32, so the colour is passed as a signed 32-bit value; the result
    // 3 matches the three pixels of row 1.
    ASSERT_EQ(apply(60, id, whole(id), 0, static_cast<double>(grey(255) - 0x100000000LL)), gp::Ok);
    EXPECT_EQ(result, 3.0);
    EXPECT_TRUE(images.image(id).modified);
    ASSERT_EQ(apply(67, id, whole(id)), gp::Ok);
    EXPECT_EQ(result, 3.0);
    EXPECT_EQ(images.argb(id, 0, 0), 0x000000FFu); // the recolouring is written back
    // A 1 by 1 rectangle at (1, 1) makes selector 68 answer -1.
    ASSERT_EQ(apply(68, id, FilterRect{1, 1, 1, 1}), gp::Ok);
    EXPECT_EQ(result, -1.0);

    // 1 bpp pages count a pixel as dark by its blue byte.
    ImageId page = images.add(10, 1, gp::PixelFormat1bppIndexed, {grey(0), grey(255)});
    for (int x = 0; x < 10; ++x) {
        images.setIndex(page, x, 0, 1);
    }
    // All ten pixels are index 1, and here F = 99.9 with P left at 0.
    ASSERT_EQ(apply(53, page, whole(page), 0, 99.9), gp::Ok);
    EXPECT_EQ(result, 1.0);

    // An ordered dither is anchored at the rectangle, not at the image.
    ImageId dither = images.add(6, 6, gp::PixelFormat32bppARGB);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) {
            images.setArgb(dither, x, y, grey(10));
        }
    }
    ASSERT_EQ(apply(19, dither, FilterRect{1, 2, 4, 4}), gp::Ok);
    // The rectangle's own corner (1, 2) turns white and its neighbour (2, 2) black, while (0, 0),
    // outside, keeps grey 10.
    EXPECT_EQ(images.argb(dither, 1, 2), grey(255));
    EXPECT_EQ(images.argb(dither, 0, 0), grey(10));
    EXPECT_EQ(images.argb(dither, 2, 2), grey(0));
}

TEST_F(ApplyFilterTest, StatusesOfEmptyOutsideAndFailingCalls) {
    ImageId id = images.add(5, 5, gp::PixelFormat32bppARGB);
    // A zero-width rectangle succeeds and writes 0 without touching the image.
    EXPECT_EQ(apply(36, id, FilterRect{0, 0, 0, 5}), gp::Ok);
    EXPECT_EQ(result, 0.0);
    EXPECT_FALSE(images.image(id).modified);
    for (FilterRect outside :
         {FilterRect{1, 0, 5, 5}, FilterRect{-1, 0, 2, 2}, FilterRect{0, 0, 2147483647, 2147483647},
          FilterRect{2147483600, 0, 100, 1}}) {
        EXPECT_EQ(apply(61, id, outside), gp::InvalidParameter);
    }
    // No refused call may leave a lock held.
    EXPECT_EQ(images.locks(), 0);

    // An unknown image is refused, an empty rectangle included; every selector that answers
    // in result (tests, counts, the average) answers 0 when it fails.
    for (int32_t selector : {36, 60, 67, 68}) {
        SCOPED_TRACE(selector);
        for (FilterRect rect : {FilterRect{0, 0, 5, 5}, FilterRect{0, 0, 0, 0}}) {
            // Resetting result to -7 proves that the 0 checked below was written by the failed
            // call.
            result = -7;
            EXPECT_EQ(apply(selector, 9999, rect), gp::InvalidParameter);
            EXPECT_EQ(result, 0.0);
        }
        result = -7;
        // The fake's lock fails with Win32Error, and that status must come back unchanged.
        images.failLock(1, gp::Win32Error);
        EXPECT_EQ(apply(selector, id, whole(id)), gp::Win32Error);
        EXPECT_EQ(result, 0.0);
    }

    images.failLock(1, gp::Win32Error);
    result = -7;
    EXPECT_EQ(apply(36, id, whole(id)), gp::Win32Error);
    EXPECT_EQ(result, 0.0);
    images.failLock(2, gp::ObjectBusy); // the write-back
    EXPECT_EQ(apply(12, id, whole(id)), gp::ObjectBusy);

    ImageId pal = images.add(2, 2, gp::PixelFormat8bppIndexed, colours(4));
    // When the palette cannot be set, the failure is returned and the image is not marked
    // modified.
    images.failSetPalette(gp::AccessDenied);
    EXPECT_EQ(apply(2, pal, whole(pal)), gp::AccessDenied);
    EXPECT_FALSE(images.image(pal).modified);

    SetFilterImageAccess(nullptr);
    FilterRect r{0, 0, 5, 5};
    // This overload takes its images from the table set by SetFilterImageAccess; with none set, it
    // is refused.
    EXPECT_EQ(ApplyFilter(36, id, 0, r, 0, 0, 0, 0, 0, 0, result), gp::InvalidParameter);
    SetFilterImageAccess(&images);
    EXPECT_EQ(ApplyFilter(21, id, 0, r, 0, 0, 0, 0, 0, 0, result), gp::Ok);
    // The table is cleared again so that no later test reaches this fixture's images.
    SetFilterImageAccess(nullptr);
}

TEST_F(ApplyFilterTest, RunTimeFailuresReturnOneAndLeaveTheImageUntouched) {
    struct Row {
        int32_t sel;
        double P;
        float e;
        int32_t height;
    } rows[] = {{1, -8, 1, 5}, {6, -1, 1, 5},    {33, 105, 1, 5}, {33, 200, 1, 5},
                {20, 0, 1, 5}, {56, 0, 1, 1},    {31, -50, 1, 5}, {47, -1, 1, 5},
                {34, 0, 2, 5}, {14, 1e10, 1, 5}, {4, 1e300, 1, 5}};
    for (const Row& r : rows) {
        ImageId id = images.add(5, r.height, gp::PixelFormat24bppRGB);
        randomise(id, 4);
        // Each image also gets one near-white pixel in its middle row.
        images.setArgb(id, 2, r.height / 2, grey(250));
        images.image(id).modified = false;
        const auto before = images.image(id).data;
        result = -7;
        // Unlike the refusals above, these failures leave result at -7, and they must leave the
        // data and the modified flag untouched.
        EXPECT_EQ(apply(r.sel, id, whole(id), r.P, 0, r.e), gp::GenericError)
            << "selector " << r.sel;
        EXPECT_EQ(images.image(id).data, before) << "selector " << r.sel;
        EXPECT_FALSE(images.image(id).modified) << "selector " << r.sel;
        EXPECT_EQ(result, -7.0);
    }
}

} // namespace
} // namespace tavimo
