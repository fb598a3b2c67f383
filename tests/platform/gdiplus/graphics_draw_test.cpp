/*
 * Exercises the graphics layer by drawing bitmaps onto memory DCs, DIB sections, printer DCs and
 * image-backed graphics contexts, and checks the exact output pixels. A fixture starts the session
 * before each test. After each test it disposes every image made through its helper or pushed onto
 * its list, then resets the session. The tests trace how scale, pixel offset, page units, source
 * clipping, colour keying, gamma, palettes and row order decide each output pixel. They also
 * compare draws from converted source formats, and an image drawn onto itself, against reference
 * draws from plain 32bppARGB copies.
 */
#include "platform/gdiplus/graphics.h"

#include "platform/gdiplus/gdiplus.h"
#include "platform/gdiplus/hbitmap.h"
#include "platform/gdiplus/image_object.h"
#include "platform/gdiplus/pixel_convert.h"
#include "platform/gdiplus/pixel_format.h"
#include "platform/gdiplus/session.h"
#include "platform/win/gdi.h"
#include "platform/win/gdi_objects.h"
#include "platform/win/picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace {

using namespace gp;

// Images are disposed first and the session reset after, so the disposals run while the session is
// still started.
class GraphicsTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartExternally(); }
    void TearDown() override {
        for (GpImage i : m_images)
            GdipDisposeImage(i);
        test::ResetSession();
    }

    // A 32bppARGB bitmap owning its pixels, filled from `pixels` (row-major).
    GpImage bitmap(int32_t w, int32_t h, const std::vector<uint32_t>& pixels,
                   PixelFormat format = PixelFormat32bppARGB) {
        GpImage img = 0;
        // Stride 0 with a null scan0 asks the bitmap to allocate and own its pixel memory.
        EXPECT_EQ(GdipCreateBitmapFromScan0(w, h, 0, format, nullptr, &img), Ok);
        Frame& f = findBitmap(img)->active();
        // Each row copies w * 4 bytes to the frame's own row address; an empty vector skips the
        // loop and leaves the bitmap as created.
        for (int32_t y = 0; y < h && !pixels.empty(); ++y)
            std::memcpy(f.row(y), &pixels[size_t(y) * w], size_t(w) * 4);
        // Registered here so TearDown disposes it whatever way the test ends.
        m_images.push_back(img);
        return img;
    }

    // Images disposed in TearDown; tests also push images they create directly so none has to be
    // freed by hand.
    std::vector<GpImage> m_images;
};

// A memory DC with a 32-bpp bitmap, cleared to one colour.
struct MemorySurface {
    win::HDC dc = 0;
    win::HBITMAP bmp = 0;
    win::HGDIOBJ old = 0;
    MemorySurface(int32_t w, int32_t h) {
        dc = win::CreateCompatibleDC(0);
        bmp = win::CreateCompatibleBitmap(dc, w, h);
        // The previously selected object is kept so the destructor can select it back before the
        // bitmap is deleted.
        old = win::SelectObject(dc, bmp);
    }
    // Order matters: the bitmap is deselected, then deleted, then the DC.
    ~MemorySurface() {
        win::SelectObject(dc, old);
        win::DeleteObject(bmp);
        win::DeleteDC(dc);
    }
    uint32_t at(int32_t x, int32_t y) const { return win::dcSurface(dc)->pixel(x, y); }
};

// Scaling 2x2 up to 4x4 gives each source pixel a 2x2 block; for example, output (5,6) maps to
// src[(6-3)/2][(5-2)/2] = src[1][1] = 0xFF123456.
TEST_F(GraphicsTest, NearestDoubleIntoAMemoryDcReplicatesBlocksAndKeepsTheRest) {
    GpImage img = bitmap(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF123456});
    MemorySurface s(8, 8);
    GpGraphics g = 0;
    ASSERT_EQ(GdipCreateFromHDC(s.dc, &g), Ok);
    // The white clear marks every pixel outside the destination rectangle so the check can prove
    // those stay untouched.
    ASSERT_EQ(GdipGraphicsClear(g, 0xFFFFFFFF), Ok);
    ASSERT_EQ(GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor), Ok);
    ASSERT_EQ(GdipSetPixelOffsetMode(g, PixelOffsetModeHalf), Ok);
    ASSERT_EQ(GdipDrawImageRectI(g, img, 2, 3, 4, 4), Ok);
    const uint32_t src[2][2] = {{0xFFFF0000, 0xFF00FF00}, {0xFF0000FF, 0xFF123456}};
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            bool inside = x >= 2 && x < 6 && y >= 3 && y < 7;
            uint32_t expected = inside ? src[(y - 3) / 2][(x - 2) / 2] : 0xFFFFFFFF;
            ASSERT_EQ(s.at(x, y), expected) << x << "," << y;
        }
    // A handle already deleted and the zero handle both come back as InvalidParameter rather than
    // being used.
    EXPECT_EQ(GdipDeleteGraphics(g), Ok);
    EXPECT_EQ(GdipDeleteGraphics(g), InvalidParameter);
    EXPECT_EQ(GdipDeleteGraphics(0), InvalidParameter);
}

TEST_F(GraphicsTest, BottomUpDibsAreDrawnTopRowFirstOnBothSides) {
    // The source wraps a bottom-up DIB in place; the target is a bottom-up DIB section.
    struct {
        win::BITMAPINFOHEADER h;
    } info{};
    info.h.biWidth = 1;
    info.h.biHeight = 2;
    info.h.biBitCount = 32;
    // A positive biHeight makes the DIB bottom-up, so the image's top row is 0x11 even though it
    // sits second in memory.
    uint32_t srcBits[2] = {0x00000022, 0x00000011}; // memory order: bottom row first
    GpBitmap src = 0;
    ASSERT_EQ(GdipCreateBitmapFromGdiDib(reinterpret_cast<win::BITMAPINFO*>(&info), srcBits, &src),
              Ok);
    m_images.push_back(src);
    void* bits = nullptr;
    win::HBITMAP dib = win::CreateDIBSection(0, reinterpret_cast<win::BITMAPINFO*>(&info),
                                             win::DIB_RGB_COLORS, &bits);
    win::HDC dc = win::CreateCompatibleDC(0);
    win::HGDIOBJ old = win::SelectObject(dc, dib);
    GpGraphics g = 0;
    ASSERT_EQ(GdipCreateFromHDC(dc, &g), Ok);
    GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor);
    ASSERT_EQ(GdipDrawImageRectI(g, src, 0, 0, 1, 2), Ok);
    auto* out = static_cast<uint32_t*>(bits);
    // The zero alpha bytes of the source come out as 0xFF, so this source is drawn as opaque.
    EXPECT_EQ(out[0], 0xFF000022u); // the bottom row stays at the lowest address
    EXPECT_EQ(out[1], 0xFF000011u);
    GdipDeleteGraphics(g);
    win::SelectObject(dc, old);
    win::DeleteDC(dc);
    win::DeleteObject(dib);
}

// lastDrawn is the pixel count minus one, where the count is size times device pixels per unit.
// UnitDisplay counts as 1/100 inch on the printer (10 * 300 / 100 = 30, last 29) but as one pixel
// on the screen DC. UnitPixel stays one pixel even at 300 dpi.
TEST_F(GraphicsTest, PageUnitsMapOnTheDcResolution) {
    GpImage img = bitmap(1, 1, {0xFF000000});
    struct Case {
        Unit unit;
        double dpi;
        bool printer;
        float size;        // page units
        int32_t lastDrawn; // last device pixel covered on each axis
    };
    const Case cases[] = {
        {UnitPixel, 300, true, 10, 9},        {UnitDisplay, 96, false, 10, 9},
        {UnitDisplay, 300, true, 10, 29},     {UnitInch, 96, false, 1, 95},
        {UnitPoint, 96, false, 72, 95},       {UnitDocument, 300, true, 300, 299},
        {UnitMillimeter, 300, true, 10, 117}, // 118.11 pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.unit));
        // Printer cases get a DC at the requested resolution; screen cases use a memory surface,
        // held in mem until the end of the iteration.
        win::HDC dc = c.printer ? win::createPrinterDc(400, 400, c.dpi, c.dpi) : 0;
        std::unique_ptr<MemorySurface> mem;
        if (!c.printer) {
            mem = std::make_unique<MemorySurface>(400, 400);
            dc = mem->dc;
        }
        GpGraphics g = 0;
        ASSERT_EQ(GdipCreateFromHDC(dc, &g), Ok);
        ASSERT_EQ(GdipGraphicsClear(g, 0xFFFFFFFF), Ok);
        ASSERT_EQ(GdipSetPageUnit(g, c.unit), Ok);
        ASSERT_EQ(GdipSetPixelOffsetMode(g, PixelOffsetModeHalf), Ok);
        ASSERT_EQ(GdipDrawImageRect(g, img, 0, 0, c.size, c.size), Ok);
        // Both DC kinds expose their pixels through dcSurface, so the checks below are the same
        // for each.
        auto surface = win::dcSurface(dc);
        EXPECT_EQ(surface->pixel(c.lastDrawn, c.lastDrawn), 0xFF000000u);
        EXPECT_EQ(surface->pixel(c.lastDrawn + 1, 0), 0xFFFFFFFFu);
        EXPECT_EQ(surface->pixel(0, c.lastDrawn + 1), 0xFFFFFFFFu);
        GdipDeleteGraphics(g);
        // Only the printer DC is deleted here; the memory surface frees its own DC when mem goes
        // out of scope.
        if (c.printer)
            win::DeleteDC(dc);
    }
}

// A source width of 4 over a destination width of 8 gives a scale of 2, so source columns -2 and
// -1 would fill destination columns 0 to 3. Source column c lands on 4 + 2c. For example, output
// (7,5) reads source row 2, column 1, which is value 9.
TEST_F(GraphicsTest, SourceRectangleOutsideTheImageIsCutKeepingTheScale) {
    std::vector<uint32_t> px(16);
    for (int i = 0; i < 16; ++i)
        px[size_t(i)] = 0xFF000000u | uint32_t(i);
    GpImage img = bitmap(4, 4, px);
    MemorySurface s(8, 8);
    GpGraphics g = 0;
    ASSERT_EQ(GdipCreateFromHDC(s.dc, &g), Ok);
    GdipGraphicsClear(g, 0xFFFFFFFF);
    GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor);
    GdipSetPixelOffsetMode(g, PixelOffsetModeHalf);
    // Source x from -2: the first two source columns do not exist, so the first four
    // destination columns stay untouched.
    ASSERT_EQ(
        GdipDrawImageRectRectI(g, img, 0, 0, 8, 8, -2, 0, 4, 4, UnitPixel, 0, nullptr, nullptr),
        Ok);
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 4; ++x)
            ASSERT_EQ(s.at(x, y), 0xFFFFFFFFu) << x << "," << y;
        for (int32_t x = 4; x < 8; ++x)
            ASSERT_EQ(s.at(x, y), 0xFF000000u | uint32_t((y / 2) * 4 + (x - 4) / 2)) << x;
    }
    // A source unit other than UnitPixel is refused with NotImplemented.
    EXPECT_EQ(GdipDrawImageRectRectI(g, img, 0, 0, 8, 8, 0, 0, 4, 4, UnitInch, 0, nullptr, nullptr),
              NotImplemented);
    GdipDeleteGraphics(g);
}

TEST_F(GraphicsTest, RemapBeforeGammaMakesTheMaskColourTransparent) {
    const ARGB mask = 0xFF00FF00;
    GpImage img = bitmap(2, 1, {mask, 0xFF808080});
    // An empty pixel list leaves the target as created; the blue clear then gives the keyed pixel
    // a visible background.
    GpImage target = bitmap(2, 1, {});
    GpGraphics g = 0;
    ASSERT_EQ(GdipGetImageGraphicsContext(target, &g), Ok);
    ASSERT_EQ(GdipGraphicsClear(g, 0xFF0000FF), Ok);
    GpImageAttributes a = 0;
    ASSERT_EQ(GdipCreateImageAttributes(&a), Ok);
    // The map replaces the mask colour with fully transparent black.
    ColorMap map{mask, 0x00000000};
    // The arguments are the adjust type, the enable flag and the entry count.
    ASSERT_EQ(GdipSetImageAttributesRemapTable(a, ColorAdjustTypeDefault, 1, 1, &map), Ok);
    ASSERT_EQ(GdipSetImageAttributesGamma(a, ColorAdjustTypeDefault, 1, 0.5f), Ok);
    GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor);
    ASSERT_EQ(
        GdipDrawImageRectRectI(g, img, 0, 0, 2, 1, 0, 0, 2, 1, UnitPixel, a, nullptr, nullptr), Ok);
    const Frame& f = findBitmap(target)->active();
    uint32_t p0, p1;
    std::memcpy(&p0, f.row(0), 4);
    std::memcpy(&p1, f.row(0) + 4, 4);
    EXPECT_EQ(p0, 0xFF0000FFu); // the background shows through the keyed colour
    EXPECT_EQ(p1, 0xFFB5B5B5u); // 255 * (128 / 255) ^ 0.5 = 180.6
    // A gamma of 0 and a remap table with no entries are both refused.
    EXPECT_EQ(GdipSetImageAttributesGamma(a, ColorAdjustTypeDefault, 1, 0.0f), InvalidParameter);
    EXPECT_EQ(GdipSetImageAttributesRemapTable(a, ColorAdjustTypeDefault, 1, 0, &map),
              InvalidParameter);
    EXPECT_EQ(GdipDisposeImageAttributes(a), Ok);
    // Once disposed, the attributes handle makes the draw fail with InvalidParameter.
    EXPECT_EQ(
        GdipDrawImageRectRectI(g, img, 0, 0, 2, 1, 0, 0, 2, 1, UnitPixel, a, nullptr, nullptr),
        InvalidParameter);
    GdipDeleteGraphics(g);
}

TEST_F(GraphicsTest, DrawingIntoAPictureKeepsTheKeyedColourTransparent) {
    // The transparent-control path: draw into a transparent 32bppARGB view bitmap with the
    // mask colour keyed out, hand it over as an HBITMAP and wrap it in a picture.
    const ARGB mask = 0xFFFF00FF;
    // With nearest neighbour, half offset and a 2x scale, each source pixel fills a 2x2 block of
    // the 4x4 view. Block (0,0) is keyed and block (1,0) is 0xFF102030.
    GpImage img = bitmap(2, 2, {mask, 0xFF102030, 0xFF405060, mask});
    GpImage view = bitmap(4, 4, {});
    GpGraphics g = 0;
    ASSERT_EQ(GdipGetImageGraphicsContext(view, &g), Ok);
    GpImageAttributes a = 0;
    GdipCreateImageAttributes(&a);
    ColorMap map{mask, 0};
    GdipSetImageAttributesRemapTable(a, ColorAdjustTypeDefault, 1, 1, &map);
    GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor);
    GdipSetPixelOffsetMode(g, PixelOffsetModeHalf);
    ASSERT_EQ(
        GdipDrawImageRectRectI(g, img, 0, 0, 4, 4, 0, 0, 2, 2, UnitPixel, a, nullptr, nullptr), Ok);
    GdipDeleteGraphics(g);
    GdipDisposeImageAttributes(a);
    win::HBITMAP hbm = 0;
    ASSERT_EQ(GdipCreateHBITMAPFromBitmap(view, &hbm, 0), Ok);
    win::PICTDESC d;
    d.picType = win::PICTYPE_BITMAP;
    d.bmp.hbitmap = hbm;
    d.bmp.hpal = 0;
    win::PicturePtr picture;
    // Passing true gives the picture ownership of the HBITMAP, so the test does not delete it.
    ASSERT_EQ(win::OleCreatePictureIndirect(&d, true, &picture), win::S_OK);
    auto s = win::bitmapSurface(picture->Handle());
    uint32_t keyed, kept;
    std::memcpy(&keyed, s->row(0), 4);
    // Byte offset 8 is pixel x = 2, the first pixel of the second block on row 0.
    std::memcpy(&kept, s->row(0) + 8, 4);
    // The keyed block leaves the view's transparent pixels as they were, read back as 0.
    EXPECT_EQ(keyed, 0u);
    EXPECT_EQ(kept, 0xFF102030u);
    // The picture reports its width in HIMETRIC, converted from the 4 pixels of the view.
    EXPECT_EQ(picture->Width(), win::pixelsToHimetric(4));
}

TEST_F(GraphicsTest, ImageGraphicsNeedsANonIndexedBitmap) {
    GpImage indexed = 0;
    ASSERT_EQ(GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat8bppIndexed, nullptr, &indexed), Ok);
    m_images.push_back(indexed);
    // A nonzero start value proves that the failing call resets the output handle to 0.
    GpGraphics g = 123;
    EXPECT_EQ(GdipGetImageGraphicsContext(indexed, &g), InvalidParameter);
    EXPECT_EQ(g, 0u);
    EXPECT_EQ(GdipGetImageGraphicsContext(0, &g), InvalidParameter);
    // Every non-indexed target format is accepted, whatever its depth. Red is cleared in, then
    // blue is drawn at x = 1, and both are read back through the format's own conversion.
    for (PixelFormat f : {PixelFormat24bppRGB, PixelFormat16bppRGB565, PixelFormat32bppPARGB,
                          PixelFormat64bppARGB}) {
        GpImage img = 0;
        ASSERT_EQ(GdipCreateBitmapFromScan0(3, 2, 0, f, nullptr, &img), Ok);
        m_images.push_back(img);
        ASSERT_EQ(GdipGetImageGraphicsContext(img, &g), Ok) << f;
        ASSERT_EQ(GdipGraphicsClear(g, 0xFFFF0000), Ok);
        GpImage src = bitmap(1, 1, {0xFF0000FF});
        ASSERT_EQ(GdipDrawImageRectI(g, src, 1, 0, 1, 1), Ok);
        const Frame& fr = findBitmap(img)->active();
        EXPECT_EQ(pixelToArgb(fr.row(0), 0, f, nullptr), 0xFFFF0000u) << f;
        EXPECT_EQ(pixelToArgb(fr.row(0), 1, f, nullptr), 0xFF0000FFu) << f;
        GdipDeleteGraphics(g);
    }
    // After the reset the same call reports GdiplusNotInitialized. Restarting the session lets
    // TearDown dispose the images and reset the session again.
    test::ResetSession();
    EXPECT_EQ(GdipGetImageGraphicsContext(indexed, &g), GdiplusNotInitialized);
    test::StartExternally();
}

TEST_F(GraphicsTest, ModeSettersRefuseValuesOutsideTheirEnumerations) {
    MemorySurface s(1, 1);
    GpGraphics g = 0;
    ASSERT_EQ(GdipCreateFromHDC(s.dc, &g), Ok);
    // 8 and -1 lie outside the interpolation enumeration; the other setters are probed with 5 in
    // the same way.
    EXPECT_EQ(GdipSetInterpolationMode(g, InterpolationMode(8)), InvalidParameter);
    EXPECT_EQ(GdipSetInterpolationMode(g, InterpolationMode(-1)), InvalidParameter);
    EXPECT_EQ(GdipSetSmoothingMode(g, SmoothingMode(5)), InvalidParameter);
    EXPECT_EQ(GdipSetPixelOffsetMode(g, PixelOffsetMode(5)), InvalidParameter);
    EXPECT_EQ(GdipSetCompositingQuality(g, CompositingQuality(5)), InvalidParameter);
    // UnitWorld is a valid unit in general but is refused as a page unit.
    EXPECT_EQ(GdipSetPageUnit(g, UnitWorld), InvalidParameter);
    EXPECT_EQ(GdipSetPageUnit(g, Unit(7)), InvalidParameter);
    EXPECT_EQ(GdipSetSmoothingMode(g, SmoothingModeAntiAlias), Ok);
    SmoothingMode sm;
    EXPECT_EQ(GdipGetSmoothingMode(g, &sm), Ok);
    EXPECT_EQ(sm, SmoothingModeAntiAlias);
    EXPECT_EQ(GdipSetInterpolationMode(0, InterpolationModeBilinear), InvalidParameter);
    GdipDeleteGraphics(g);
    // A DC handle that names no DC is refused.
    EXPECT_EQ(GdipCreateFromHDC(0x07FFFFFF, &g), InvalidParameter);
}

TEST_F(GraphicsTest, FaultSeamFailsTheNextDrawsOnly) {
    GpImage img = bitmap(1, 1, {0xFF000000});
    MemorySurface s(2, 2);
    GpGraphics g = 0;
    ASSERT_EQ(GdipCreateFromHDC(s.dc, &g), Ok);
    // The next two draws on this fault point fail with OutOfMemory. Both draw entry points count
    // against the same point, and the third draw succeeds and actually paints.
    test::FailNext(FaultPoint::Draw, 2, OutOfMemory);
    EXPECT_EQ(GdipDrawImageRectI(g, img, 0, 0, 1, 1), OutOfMemory);
    EXPECT_EQ(
        GdipDrawImageRectRectI(g, img, 0, 0, 1, 1, 0, 0, 1, 1, UnitPixel, 0, nullptr, nullptr),
        OutOfMemory);
    EXPECT_EQ(GdipDrawImageRectI(g, img, 0, 0, 1, 1), Ok);
    EXPECT_EQ(s.at(0, 0), 0xFF000000u);
    GdipDeleteGraphics(g);
}

TEST_F(GraphicsTest, DrawsIndexedSourcesAndOntoPaletteDibSections) {
    GpImage src = 0;
    ASSERT_EQ(GdipCreateBitmapFromScan0(2, 1, 0, PixelFormat1bppIndexed, nullptr, &src), Ok);
    m_images.push_back(src);
    // Pixels are packed most significant bit first, so 0x40 sets only bit 6, which is pixel 1.
    findBitmap(src)->active().row(0)[0] = 0x40; // pixel 1 white, pixel 0 black

    struct {
        win::BITMAPINFOHEADER h;
        win::RGBQUAD c[2];
    } info{};
    info.h.biWidth = 4;
    info.h.biHeight = 1;
    info.h.biBitCount = 1;
    // RGBQUAD order is blue, green, red, reserved. Entry 1 is white and entry 0 stays black from
    // the zero initialisation.
    info.c[1] = {255, 255, 255, 0};
    void* bits = nullptr;
    win::HBITMAP dib = win::CreateDIBSection(0, reinterpret_cast<win::BITMAPINFO*>(&info),
                                             win::DIB_RGB_COLORS, &bits);
    win::HDC dc = win::CreateCompatibleDC(0);
    win::HGDIOBJ old = win::SelectObject(dc, dib);
    GpGraphics g = 0;
    ASSERT_EQ(GdipCreateFromHDC(dc, &g), Ok);
    GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor);
    GdipSetPixelOffsetMode(g, PixelOffsetModeHalf);
    ASSERT_EQ(GdipDrawImageRectI(g, src, 0, 0, 4, 1), Ok);
    // Two source pixels stretched to four give 0 0 1 1, which packed from the high bit is 0x30.
    EXPECT_EQ(static_cast<uint8_t*>(bits)[0], 0x30); // 0 0 1 1
    GdipDeleteGraphics(g);
    win::SelectObject(dc, old);
    win::DeleteDC(dc);
    win::DeleteObject(dib);
}

// Sources the resampler cannot read in place are converted as they are read; every draw
// must equal drawing the same pixels converted beforehand into a 32bppARGB bitmap.
TEST_F(GraphicsTest, ConvertedSourcesDrawLikeTheirArgbCopy) {
    // Seeding with n gives each palette size a fixed palette. Alpha cycles through opaque, half
    // and transparent so that blending with each is covered.
    auto palette = [](size_t n) {
        std::vector<ARGB> entries;
        std::mt19937 rng{uint32_t(n)};
        for (size_t i = 0; i < n; ++i) {
            ARGB c = rng() & 0x00FFFFFFu;
            ARGB alpha = i % 3 == 0 ? 0xFF000000u : i % 3 == 1 ? 0x80000000u : 0;
            entries.push_back(c | alpha);
        }
        return entries;
    };
    struct Source {
        PixelFormat format;
        size_t paletteSize; // indexed: entries; an index past them reads opaque black
    };
    // Palettes of 13 and 200 entries leave some 4- and 8-bit indices past the end, so the random
    // fill also covers that case.
    const Source sources[] = {
        {PixelFormat1bppIndexed, 2},    {PixelFormat4bppIndexed, 13}, {PixelFormat8bppIndexed, 200},
        {PixelFormat16bppGrayScale, 0}, {PixelFormat16bppRGB555, 0},  {PixelFormat16bppRGB565, 0},
        {PixelFormat16bppARGB1555, 0},  {PixelFormat48bppRGB, 0},     {PixelFormat64bppARGB, 0},
        {PixelFormat64bppPARGB, 0},
    };
    struct Draw {
        int32_t sx, sy, sw, sh; // source rectangle
        float dx, dy, dw, dh;
    };
    const Draw draws[] = {
        {0, 0, 53, 37, 1, 2, 21, 15},        // shrink
        {0, 0, 53, 37, 2.5f, 1, 131, 97},    // enlarge, fractional position
        {0, 0, 53, 37, -40, -30, 360, 270},  // enlarge past the target: clipped, in bands
        {8, 4, 40, 30, 3, 3, 60, -45},       // part of the source, mirrored
        {0, 0, 53, 37, 10, 5, 26.5f, 18.5f}, // halved
    };
    const InterpolationMode modes[] = {
        InterpolationModeNearestNeighbor, InterpolationModeBilinear, InterpolationModeBicubic,
        InterpolationModeHighQualityBilinear, InterpolationModeHighQualityBicubic};
    // Shared across every case and disposed at the end; gamma 0.6 adds a colour adjustment after
    // the read.
    GpImageAttributes gamma = 0;
    ASSERT_EQ(GdipCreateImageAttributes(&gamma), Ok);
    ASSERT_EQ(GdipSetImageAttributesGamma(gamma, ColorAdjustTypeDefault, 1, 0.6f), Ok);

    const int32_t w = 53, h = 37;
    std::mt19937 rng(17);
    for (const Source& source : sources) {
        GpImage img = 0;
        ASSERT_EQ(GdipCreateBitmapFromScan0(w, h, 0, source.format, nullptr, &img), Ok);
        m_images.push_back(img);
        Frame& f = findBitmap(img)->active();
        // Non-indexed formats get an empty palette since their paletteSize is 0.
        f.palette.entries = palette(source.paletteSize);
        // Random bytes fill the whole stride, padding included, so every bit pattern of every
        // format can turn up.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t i = 0; i < f.stride; ++i)
                f.row(y)[i] = uint8_t(rng());
        GpImage copy = bitmap(w, h, {});
        Frame& c = findBitmap(copy)->active();
        // The reference copy is converted with the source's own palette through convertRect, the
        // conversion the draw path must match.
        convertRect(f.row(0), f.stride, f.format, &f.palette, 0, c.row(0), c.stride,
                    PixelFormat32bppARGB, nullptr, 0, w, h);

        // Each source runs 5 draws x 5 modes x 2 offsets x 2 attribute sets, which is 100 compared
        // pairs.
        for (const Draw& d : draws)
            for (InterpolationMode mode : modes)
                for (PixelOffsetMode offset : {PixelOffsetModeHalf, PixelOffsetModeNone})
                    for (GpImageAttributes attributes : {GpImageAttributes(0), gamma}) {
                        std::vector<uint32_t> out[2];
                        for (int k = 0; k < 2; ++k) {
                            // Each run gets a fresh target. The half-transparent clear makes alpha
                            // blending with partly transparent sources show up in the output.
                            GpImage target = bitmap(320, 250, {});
                            GpGraphics g = 0;
                            ASSERT_EQ(GdipGetImageGraphicsContext(target, &g), Ok);
                            ASSERT_EQ(GdipGraphicsClear(g, 0x80336699), Ok);
                            GdipSetInterpolationMode(g, mode);
                            GdipSetPixelOffsetMode(g, offset);
                            ASSERT_EQ(GdipDrawImageRectRect(g, k ? copy : img, d.dx, d.dy, d.dw,
                                                            d.dh, float(d.sx), float(d.sy),
                                                            float(d.sw), float(d.sh), UnitPixel,
                                                            attributes, nullptr, nullptr),
                                      Ok);
                            GdipDeleteGraphics(g);
                            const Frame& t = findBitmap(target)->active();
                            for (int32_t y = 0; y < t.height; ++y) {
                                const auto* row = reinterpret_cast<const uint32_t*>(t.row(y));
                                out[k].insert(out[k].end(), row, row + t.width);
                            }
                        }
                        // The whole target is compared bit for bit; any difference in conversion,
                        // resampling or blending fails the case.
                        ASSERT_EQ(out[0], out[1])
                            << "format " << std::hex << source.format << std::dec << " draw "
                            << (&d - draws) << " mode " << mode << " offset " << offset << " gamma "
                            << (attributes != 0);
                    }
    }
    GdipDisposeImageAttributes(gamma);
}

// A bitmap drawn onto itself reads its pixels as they were before the draw, whether its
// format is read in place or converted.
TEST_F(GraphicsTest, AnImageDrawnOntoItselfReadsItsPixelsFromBeforeTheDraw) {
    std::mt19937 rng(23);
    for (PixelFormat format : {PixelFormat32bppARGB, PixelFormat16bppRGB565}) {
        for (InterpolationMode mode :
             {InterpolationModeNearestNeighbor, InterpolationModeHighQualityBicubic}) {
            GpImage img = 0;
            ASSERT_EQ(GdipCreateBitmapFromScan0(40, 30, 0, format, nullptr, &img), Ok);
            m_images.push_back(img);
            Frame& f = findBitmap(img)->active();
            for (int32_t y = 0; y < f.height; ++y)
                for (int32_t i = 0; i < f.stride; ++i)
                    f.row(y)[i] =
                        uint8_t(rng() | (format == PixelFormat32bppARGB && i % 4 == 3 ? 0xFF : 0));
            GpImage before = 0, expected = 0;
            // before keeps the original pixels as a source that cannot change. expected starts
            // equal to img and receives the reference draw.
            ASSERT_EQ(GdipCloneImage(img, &before), Ok);
            ASSERT_EQ(GdipCloneImage(img, &expected), Ok);
            m_images.push_back(before);
            m_images.push_back(expected);
            // Enlarged from the top left corner over itself: each output row lands on source
            // rows still to be read.
            for (auto [target, source] : {std::pair{img, img}, std::pair{expected, before}}) {
                GpGraphics g = 0;
                ASSERT_EQ(GdipGetImageGraphicsContext(target, &g), Ok);
                GdipSetInterpolationMode(g, mode);
                // Source (0,0,20,15) is enlarged about 1.85 times to (3,2,37,28). Because the
                // destination starts below and to the right of the source origin, writes reach
                // rows the draw has not yet read.
                ASSERT_EQ(GdipDrawImageRectRectI(g, source, 3, 2, 37, 28, 0, 0, 20, 15, UnitPixel,
                                                 0, nullptr, nullptr),
                          Ok);
                GdipDeleteGraphics(g);
            }
            const Frame& a = findBitmap(img)->active();
            const Frame& b = findBitmap(expected)->active();
            for (int32_t y = 0; y < a.height; ++y)
                ASSERT_EQ(
                    std::memcmp(a.row(y), b.row(y), size_t(a.width) * bitsPerPixel(format) / 8), 0)
                    << "format " << std::hex << format << std::dec << " mode " << mode << " row "
                    << y;
        }
    }
}

} // namespace
