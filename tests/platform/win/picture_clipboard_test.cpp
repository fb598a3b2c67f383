/*
 * Tests the win layer's picture objects and clipboard. It covers creating pictures from a PICTDESC
 * with or without owning the handle, sizes in HIMETRIC, enhanced metafile frames, save and load
 * round trips for bitmaps, icons and metafiles, LoadPicture's error codes, and a clipboard that
 * copies pictures in and hands copies out. The helpers build DIB sections with a fixed colour
 * table and wrap a bitmap handle in a picture.
 */
#include "platform/win/clipboard.h"
#include "platform/win/gdi.h"
#include "platform/win/gdi_metafile.h"
#include "platform/win/gdi_objects.h"
#include "platform/win/picture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace win;

// The static counter makes each name unique within the process, and the process id keeps parallel
// test runs apart.
std::string tempPath(const std::string& suffix) {
    static int n = 0;
    return "/tmp/tavimo-picture-" + std::to_string(getpid()) + "-" + std::to_string(++n) + suffix;
}

// A non-zero signedHeight replaces h, so a caller can pass a negative, top-down height. All 256
// colour entries are filled whatever the depth: entry i has blue i, green 255 - i and red i / 2.
HBITMAP makeDib(int32_t w, int32_t h, uint16_t bpp, int32_t signedHeight) {
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD c[256];
    } info{};
    info.h.biWidth = w;
    info.h.biHeight = signedHeight ? signedHeight : h;
    info.h.biBitCount = bpp;
    for (int i = 0; i < 256; ++i)
        info.c[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
    void* bits = nullptr;
    // bits receives the pixel pointer; the tests reach the pixels through bitmapSurface instead.
    return CreateDIBSection(0, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits);
}

// own decides whether the picture deletes the bitmap when it goes away. EXPECT_EQ is used here
// because gtest's ASSERT macros cannot be used in a function that returns a value.
PicturePtr bitmapPicture(HBITMAP h, bool own) {
    PICTDESC d;
    d.picType = PICTYPE_BITMAP;
    d.bmp.hbitmap = h;
    d.bmp.hpal = 0;
    PicturePtr p;
    EXPECT_EQ(OleCreatePictureIndirect(&d, own, &p), S_OK);
    return p;
}

// 96 by 48 pixels come out as 2540 by 1270 HIMETRIC. That is 96 pixels to the inch, since an inch
// is 2540 hundredths of a millimetre.
TEST(Picture, OwnedHandlesGoWithThePictureAndSizesAreHimetric) {
    HBITMAP owned = makeDib(96, 48, 32, 0);
    HBITMAP kept = makeDib(10, 10, 32, 0);
    {
        PicturePtr a = bitmapPicture(owned, true);
        PicturePtr b = bitmapPicture(kept, false);
        EXPECT_EQ(a->Type(), PICTYPE_BITMAP);
        EXPECT_EQ(a->Handle(), owned);
        EXPECT_EQ(a->Width(), 2540);
        EXPECT_EQ(a->Height(), 1270);
    }
    EXPECT_EQ(DeleteObject(owned), 0); // already deleted by the picture
    // kept was not owned, so it outlived the picture and can still be deleted here.
    EXPECT_EQ(DeleteObject(kept), 1);

    PICTDESC bad;
    // cbSizeofstruct is the only field set, and with 16 the description is refused with
    // E_INVALIDARG.
    bad.cbSizeofstruct = 16;
    PicturePtr p;
    EXPECT_EQ(OleCreatePictureIndirect(&bad, true, &p), E_INVALIDARG);
    PICTDESC stale;
    stale.picType = PICTYPE_BITMAP;
    stale.bmp.hbitmap = owned;
    // owned was deleted with its picture above, so this handle is stale.
    EXPECT_EQ(OleCreatePictureIndirect(&stale, true, &p), E_INVALIDARG);
    PICTDESC wrongKind;
    wrongKind.picType = PICTYPE_ICON;
    // A bitmap handle given as an icon is refused because it is the wrong kind of object.
    wrongKind.icon.hicon = kept;
    EXPECT_EQ(OleCreatePictureIndirect(&wrongKind, true, &p), E_INVALIDARG);
    // A null description is not an error: it yields a picture of type PICTYPE_UNINITIALIZED.
    EXPECT_EQ(OleCreatePictureIndirect(nullptr, true, &p), S_OK);
    EXPECT_EQ(p->Type(), PICTYPE_UNINITIALIZED);
}

// An enhanced metafile's size is its header's frame; frames whose size no 32-bit extent
// holds are refused, the others taken as they are.
TEST(Picture, EnhancedMetafileFramesOfAnySizeAreTakenOrRefused) {
    // In case 2 the width is 147483647 - (-2000000000) = 2147483647, exactly INT32_MAX, so it is
    // taken. In case 3 it is 4196304 + 2146893568 = 2151089872, one more than 32 bits hold.
    // INT32_MAX - INT32_MIN is too large as well, and a frame whose right edge is INT32_MIN
    // against a left edge of INT32_MAX has a magnitude just as large.
    struct Case {
        int32_t left, top, right, bottom;
        HRESULT expected;
        int32_t width, height;
    } cases[] = {
        {0, 0, 2540, 1270, S_OK, 2540, 1270},
        {-2000000000, 0, 147483647, 10, S_OK, 2147483647, 10},
        {-2146893568, 0, 4196304, 10, E_INVALIDARG, 0, 0},
        {0, INT32_MIN, 10, INT32_MAX, E_INVALIDARG, 0, 0},
        {INT32_MAX, 0, INT32_MIN, 10, E_INVALIDARG, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + " " + std::to_string(c.top));
        uint8_t header[88] = {};
        // put stores a 32-bit value at a byte offset. The frame's four edges go at 24 to 36, and
        // the bytes the test does not set stay zero.
        auto put = [&](size_t at, int32_t v) { std::memcpy(header + at, &v, 4); };
        put(0, 1);
        put(4, 88);
        put(24, c.left);
        put(28, c.top);
        put(32, c.right);
        put(36, c.bottom);
        put(40, 0x464D4520);
        HENHMETAFILE emf = SetEnhMetaFileBits(sizeof header, header);
        ASSERT_NE(emf, 0u);
        PICTDESC d;
        d.picType = PICTYPE_ENHMETAFILE;
        d.emf.hemf = emf;
        PicturePtr p;
        // false leaves emf with the test, which deletes it at the end of each case whatever the
        // result.
        ASSERT_EQ(OleCreatePictureIndirect(&d, false, &p), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(p->Width(), c.width);
            EXPECT_EQ(p->Height(), c.height);
        }
        DeleteEnhMetaFile(emf);
    }
}

TEST(Picture, SaveAndLoadRoundTripEveryType) {
    // Bitmap: an 8-bpp bottom-up DIB with a colour table.
    HBITMAP bmp = makeDib(5, 3, 8, 0);
    // Changes one pixel in row 1 of the 8-bpp surface, so the checks below compare both a changed
    // and an unchanged pixel after the round trip.
    bitmapSurface(bmp)->row(1)[2] = 200;
    PicturePtr pb = bitmapPicture(bmp, true);
    std::string bmpPath = tempPath(".bmp");
    ASSERT_EQ(SavePicture(pb.get(), bmpPath), S_OK);
    PicturePtr lb;
    ASSERT_EQ(LoadPicture(bmpPath, &lb), S_OK);
    EXPECT_EQ(lb->Type(), PICTYPE_BITMAP);
    auto s = bitmapSurface(lb->Handle());
    EXPECT_EQ(s->bpp(), 8);
    EXPECT_EQ(s->width(), 5);
    EXPECT_EQ(s->pixel(2, 1), bitmapSurface(bmp)->pixel(2, 1));
    EXPECT_EQ(s->pixel(0, 0), bitmapSurface(bmp)->pixel(0, 0));

    // Icon: colour plus mask, saved as ICO and read back with the same transparency.
    HBITMAP color = CreateCompatibleBitmap(0, 4, 4);
    bitmapSurface(color)->setPixel(1, 1, 0x123456);
    // A 1-bpp bitmap made by CreateBitmap has rows padded to 2 bytes, so 8 bytes cover the 4 rows.
    // 0x80 sets only pixel (0, 0) of the mask.
    uint8_t maskBits[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
    HBITMAP mask = CreateBitmap(4, 4, 1, 1, maskBits);
    // The 1 marks an icon rather than a cursor, the two zeros are the hotspot, then come the mask
    // and colour bitmaps.
    ICONINFO ii{1, 0, 0, mask, color};
    PICTDESC di;
    di.picType = PICTYPE_ICON;
    di.icon.hicon = CreateIconIndirect(&ii);
    // CreateIconIndirect copies both bitmaps, so the originals can be deleted before the icon is
    // used.
    DeleteObject(color);
    DeleteObject(mask);
    PicturePtr pi;
    ASSERT_EQ(OleCreatePictureIndirect(&di, true, &pi), S_OK);
    EXPECT_EQ(pi->Width(), pixelsToHimetric(4));
    std::string icoPath = tempPath(".ico");
    ASSERT_EQ(SavePicture(pi.get(), icoPath), S_OK);
    PicturePtr li;
    ASSERT_EQ(LoadPicture(icoPath, &li), S_OK);
    ASSERT_EQ(li->Type(), PICTYPE_ICON);
    auto icon = iconData(li->Handle());
    EXPECT_EQ(icon->width(), 4);
    // The colour was set without an alpha byte and reads back with 0xFF added. The mask reads
    // white where its bit was set and black elsewhere.
    EXPECT_EQ(icon->color->pixel(1, 1), 0xFF123456u);
    EXPECT_EQ(icon->mask->pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(icon->mask->pixel(1, 0), 0xFF000000u);

    // Metafile: a minimal WMF (header and EOF) with a HIMETRIC size.
    const uint8_t wmf[] = {1, 0, 9, 0, 0, 3, 12, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0};
    PICTDESC dm;
    dm.picType = PICTYPE_METAFILE;
    dm.wmf.hmeta = SetMetaFileBitsEx(sizeof wmf, wmf);
    // The extents are given in HIMETRIC and must come back unchanged from the saved file.
    dm.wmf.xExt = 2540;
    dm.wmf.yExt = 1270;
    PicturePtr pm;
    ASSERT_EQ(OleCreatePictureIndirect(&dm, true, &pm), S_OK);
    std::string wmfPath = tempPath(".wmf");
    ASSERT_EQ(SavePicture(pm.get(), wmfPath), S_OK);
    PicturePtr lm;
    ASSERT_EQ(LoadPicture(wmfPath, &lm), S_OK);
    EXPECT_EQ(lm->Type(), PICTYPE_METAFILE);
    EXPECT_EQ(lm->Width(), 2540);
    EXPECT_EQ(lm->Height(), 1270);

    for (const std::string& p : {bmpPath, icoPath, wmfPath})
        std::remove(p.c_str());
}

TEST(Picture, LoadPictureFailuresAreRuntimeErrors) {
    PicturePtr p;
    EXPECT_EQ(LoadPicture("/nonexistent/file.bmp", &p), CTL_E_FILENOTFOUND);
    // A failed load leaves the out pointer empty.
    EXPECT_FALSE(p);
    std::string path = tempPath(".bmp");
    {
        std::ofstream out(path, std::ios::binary);
        // The file starts like a bitmap, so it fails on its content with CTL_E_INVALIDPICTURE
        // rather than as a missing file.
        out << "BM this is not a bitmap";
    }
    EXPECT_EQ(LoadPicture(path, &p), CTL_E_INVALIDPICTURE);
    std::remove(path.c_str());
    // An empty path is not an error: it gives an empty picture of type PICTYPE_NONE. Saving such a
    // picture is refused.
    EXPECT_EQ(LoadPicture("", &p), S_OK);
    EXPECT_EQ(p->Type(), PICTYPE_NONE);
    EXPECT_EQ(SavePicture(p.get(), path), CTL_E_INVALIDPICTURE);
}

TEST(Clipboard, HoldsCopiesAndHandsOutCopies) {
    // Clears whatever earlier tests left, so the first checks start from an empty clipboard.
    Clipboard::Clear();
    EXPECT_FALSE(Clipboard::GetFormat(CF_BITMAP));
    EXPECT_FALSE(Clipboard::GetData(CF_DIB));

    HBITMAP bmp = makeDib(3, 3, 32, 0);
    bitmapSurface(bmp)->setPixel(0, 0, 0xFF0000);
    {
        PicturePtr pic = bitmapPicture(bmp, true);
        ASSERT_TRUE(Clipboard::SetData(pic.get(), CF_BITMAP));
        // A bitmap picture cannot be stored as a metafile picture.
        EXPECT_FALSE(Clipboard::SetData(pic.get(), CF_METAFILEPICT));
    }
    // The picture (and its bitmap) are gone; the clipboard kept its own copy.
    EXPECT_TRUE(Clipboard::GetFormat(CF_BITMAP));
    // Storing CF_BITMAP also makes CF_DIB available, but not a palette or metafile format.
    EXPECT_TRUE(Clipboard::GetFormat(CF_DIB));
    EXPECT_FALSE(Clipboard::GetFormat(CF_PALETTE));
    EXPECT_FALSE(Clipboard::GetFormat(CF_METAFILEPICT));
    PicturePtr a = Clipboard::GetData(CF_DIB);
    PicturePtr b = Clipboard::GetData(CF_BITMAP);
    ASSERT_TRUE(a && b);
    // Each GetData hands out its own copy, so the two handles differ.
    EXPECT_NE(a->Handle(), b->Handle());
    EXPECT_EQ(bitmapSurface(a->Handle())->pixel(0, 0), 0xFFFF0000u);
    bitmapSurface(a->Handle())->setPixel(0, 0, 0x00FF00);
    // The change made to a's copy does not reach the clipboard's copy, which a fresh GetData
    // shows. The fresh copy is released again at the end of the statement.
    EXPECT_EQ(bitmapSurface(Clipboard::GetData(CF_BITMAP)->Handle())->pixel(0, 0), 0xFFFF0000u);

    auto before = gdiObjectCounts();
    Clipboard::Clear();
    EXPECT_FALSE(Clipboard::GetFormat(CF_BITMAP));
    // a and b are still alive, so Clear frees exactly one bitmap, the clipboard's own copy.
    EXPECT_EQ(gdiObjectCounts().bitmaps, before.bitmaps - 1);
    PicturePtr empty;
    LoadPicture("", &empty);
    // Both an empty picture and a null pointer are refused.
    EXPECT_FALSE(Clipboard::SetData(empty.get()));
    EXPECT_FALSE(Clipboard::SetData(nullptr));
}

} // namespace
