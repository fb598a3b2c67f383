/*
 * Wraps GDI+ metafiles made from WMF or EMF handles as image-table images, and turns metafiles
 * into raster images. A metafile file is drawn, scaled, onto a new 32bpp ARGB image. An already
 * registered metafile image is drawn onto a white screen-compatible GDI bitmap, loaded from that
 * HBITMAP, and given the metafile's resolution. Each raster is checked against the pixel budget
 * before memory is taken for it. On failure no image is left registered.
 */
#include "core/image_load_metafile.h"

#include "core/file_helpers.h"
#include "core/image_convert.h"
#include "core/image_draw.h"
#include "core/image_info.h"
#include "core/image_load.h"
#include "core/quennet_status.h"
#include "platform/win/files.h"
#include "platform/win/gdi.h"
#include "platform/win/pixel_budget.h"
#include "platform/win/vb_number.h"

namespace tavimo {

namespace {

// Passes the GDI+ status through unchanged. A null metafile with an OK status becomes
// GenericError. If registration throws, the metafile is disposed and OutOfMemory is returned.
int32_t registerMetafile(ImageId& id, gp::GpMetafile metafile, int32_t status) {
    id = 0;
    if (metafile == 0)
        return status != OK ? status : GenericError;
    try {
        RegisterImage(id, metafile, "", "", SourceKindGdiImage);
    } catch (...) {
        gp::GdipDisposeImage(metafile);
        id = 0;
        return OutOfMemory;
    }
    return status;
}

// A disposable metafile image for one scope.
struct MetafileHolder {
    gp::GpMetafile handle = 0;
    ~MetafileHolder() {
        if (handle != 0)
            gp::GdipDisposeImage(handle);
    }
};

} // namespace

// GDI+ is told whether to delete the WMF handle through deleteHandle, passed as 1 or 0.
int32_t CreateMetafileFromWmf(win::HMETAFILE metafile, bool deleteHandle,
                              const gp::WmfPlaceableFileHeader* header, ImageId& id) {
    gp::GpMetafile image = 0;
    int32_t status = gp::GdipCreateMetafileFromWmf(metafile, deleteHandle ? 1 : 0, header, &image);
    return registerMetafile(id, image, status);
}

int32_t CreateMetafileFromEmf(win::HENHMETAFILE metafile, bool deleteHandle, ImageId& id) {
    gp::GpMetafile image = 0;
    int32_t status = gp::GdipCreateMetafileFromEmf(metafile, deleteHandle ? 1 : 0, &image);
    return registerMetafile(id, image, status);
}

// The checks run in a fixed order: an embedded NUL gives InvalidParameter, a missing file gives
// FileNotFound, and only then does allowed=false give Aborted. A refused caller therefore still
// learns that the file is absent.
int32_t LoadMetafileFromFile(ImageId& id, const std::string& path, double scale, bool allowed) {
    id = 0;
    if (win::hasEmbeddedNul(path))
        return InvalidParameter;
    std::string file = NormalizePath(path);
    if (file.empty() || FileExists(file).empty())
        return FileNotFound;
    if (!allowed)
        return Aborted;
    return RasterizeMetafileFile(file, scale, id);
}

int32_t RasterizeMetafileFile(const std::string& path, double scale, ImageId& id) {
    id = 0;
    try {
        MetafileHolder metafile;
        int32_t status = gp::GdipCreateMetafileFromFile(path, &metafile.handle);
        if (status != OK)
            return status;
        gp::UINT w = 0, h = 0;
        gp::GdipGetImageWidth(metafile.handle, &w);
        gp::GdipGetImageHeight(metafile.handle, &h);
        int32_t width = 0, height = 0;
        // The raster size is the metafile's own size times scale; for example, 200 x 100 at scale
        // 1.5 gives 300 x 150. A product that does not fit in int32 is refused.
        if (!win::tryToInt32(scale * w, width) || !win::tryToInt32(scale * h, height))
            return InvalidParameter;
        // The budget is checked at 32 bits per pixel before any memory is taken for the raster.
        if (!win::rasterFits(width, height, 32))
            return OutOfMemory;
        // Creates a blank 32bpp ARGB image of that size (no source bits are passed), which the
        // metafile is then drawn onto.
        status = LoadFromRawBits(width, height, 0, gp::PixelFormat32bppARGB, nullptr, id, false);
        if (status == OK) {
            gp::GpGraphics graphics = 0;
            status = GetImageGraphics(id, graphics, gp::PixelFormat32bppARGB);
            if (status == OK) {
                status = gp::GdipDrawImageRectI(graphics, metafile.handle, 0, 0, width, height);
                DeleteGraphics(graphics);
            }
        }
        // Once the target image exists, any later failure releases it, so a nonzero id means OK.
        if (status != OK && id != 0) {
            ReleaseImage(id);
            id = 0;
        }
        return status;
    } catch (...) {
        if (id != 0)
            ReleaseImage(id);
        id = 0;
        return GenericError;
    }
}

// Takes ownership of the metafile image and releases it on every return path. Size and DPI are
// read first, because the metafile is gone before the result is built.
int32_t RasterizeMetafileImage(ImageId metafile, ImageId& id) {
    id = 0;
    int32_t width = 0, height = 0;
    float dpiX = 0, dpiY = 0;
    GetImageWidth(metafile, width);
    GetImageHeight(metafile, height);
    GetImageHorizontalResolution(metafile, dpiX);
    GetImageVerticalResolution(metafile, dpiY);
    if (!win::rasterFits(width, height, 32)) {
        ReleaseImage(metafile);
        return OutOfMemory;
    }

    // A memory DC and bitmap compatible with the screen. The screen DC is only needed to create
    // them and is released at once.
    win::HDC screen = win::GetDC(0);
    win::HDC dc = win::CreateCompatibleDC(screen);
    win::HBITMAP bitmap = win::CreateCompatibleBitmap(screen, width, height);
    win::ReleaseDC(0, screen);
    // The DC's previous object is kept so it can be selected back before the DC is deleted.
    win::HGDIOBJ old = bitmap != 0 ? win::SelectObject(dc, bitmap) : 0;
    auto freeSurface = [&] {
        if (old != 0)
            win::SelectObject(dc, old);
        win::DeleteDC(dc);
        if (bitmap != 0)
            win::DeleteObject(bitmap);
    };

    gp::GpGraphics graphics = 0;
    int32_t status = bitmap != 0 ? CreateGraphicsFromHdc(dc, graphics) : int32_t{OutOfMemory};
    if (status != OK) {
        ReleaseImage(metafile);
        freeSurface();
        return status;
    }
    // Cleared to opaque white so that areas the metafile does not paint come out white.
    ClearGraphics(graphics, 0xFFFFFFFFu);
    status = DrawImageRect(graphics, metafile, 0, 0, width, height);
    DeleteGraphics(graphics);
    ReleaseImage(metafile);
    if (status != OK) {
        freeSurface();
        return status;
    }
    // The bitmap is deselected and the DC deleted before the bitmap is loaded. The HBITMAP is then
    // deleted whatever the load returns.
    win::SelectObject(dc, old);
    old = 0;
    win::DeleteDC(dc);
    dc = 0;
    status = LoadFromHBitmap(bitmap, 0, id);
    win::DeleteObject(bitmap);
    bitmap = 0;
    // The metafile's resolution, read before it was released, is applied to the new raster.
    if (status == OK)
        SetResolution(id, dpiX, dpiY, true);
    return status;
}

} // namespace tavimo
