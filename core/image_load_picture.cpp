/*
 * Converts picture objects into image-table images, provides the picture loader used last when
 * reading files, reads the clipboard, and builds a picture back from an image. Bitmaps load
 * straight from their handle. WMF and EMF pictures become GDI+ metafiles, which are then
 * rasterised. An icon is converted directly when possible; otherwise it is saved to a temporary
 * file and read back through LoadImageFromFile. A per-thread test switch can force that file
 * route.
 */
#include "core/image_picture.h"

#include "core/file_helpers.h"
#include "core/image_draw.h"
#include "core/image_load.h"
#include "core/image_load_metafile.h"
#include "core/quennet_status.h"
#include "platform/win/clipboard.h"
#include "platform/win/files.h"
#include "platform/win/gdi.h"
#include "platform/win/vb_number.h"

#include <algorithm>
#include <cstdlib>

namespace tavimo {

namespace {

// The units-per-inch value written to the WMF header before any scaling.
constexpr uint16_t kHimetricPerInchAsDeclared = 1440;

// While set, icons on this thread skip direct conversion and go through the temporary file.
thread_local bool t_failIconConversion = false;

// The placeable header of a WMF picture: its HIMETRIC size as the bounding box. Sizes
// beyond 16 bits are scaled down, and the units per inch with them, so the proportions
// and the physical size stay.
gp::WmfPlaceableFileHeader placeableFor(int32_t width, int32_t height) {
    gp::WmfPlaceableFileHeader header;
    double w = std::abs(static_cast<double>(width));
    double h = std::abs(static_cast<double>(height));
    double largest = std::max(w, h);
    // Negative sizes count by their absolute value. Example: 65534 x 1000 gives scale 0.5, a 32767
    // x 500 box, and Inch 720.
    double scale = largest > 32767.0 ? 32767.0 / largest : 1.0;
    header.BoundingBox.Left = 0;
    header.BoundingBox.Top = 0;
    header.BoundingBox.Right = static_cast<int16_t>(win::roundHalfEven(w * scale));
    header.BoundingBox.Bottom = static_cast<int16_t>(win::roundHalfEven(h * scale));
    // Inch is held at 1 or more, so a very small scale cannot write zero units per inch.
    header.Inch = static_cast<uint16_t>(
        std::max(1.0, win::roundHalfEven(kHimetricPerInchAsDeclared * scale)));
    return header;
}

// The temporary file is deleted on failure. On success it is attached to the image with
// SetTempSourceFile. The file is read with TIFF pages and GIF frames kept in place. No dialog can
// appear, because the path is never blank.
int32_t loadIconThroughFile(ImageId& id, const win::Picture* picture) {
    id = 0;
    std::string file = MakeTempFileName();
    if (file.empty())
        return GenericError;
    if (win::SavePicture(picture, file) != win::S_OK) {
        win::deleteFileQuietly(file);
        return GenericError;
    }
    int32_t status = LoadImageFromFile(id, file, false, false, true, 0, false, true);
    if (status != OK) {
        win::deleteFileQuietly(file);
        id = 0;
        return status;
    }
    SetTempSourceFile(id, file);
    return OK;
}

} // namespace

int32_t LoadFromPicture(ImageId& id, const win::Picture* picture) {
    id = 0;
    if (!picture)
        return InvalidParameter;
    try {
        // Handles are passed with deleteHandle false, so they stay owned by the picture.
        switch (picture->Type()) {
        case win::PICTYPE_BITMAP:
            return LoadFromHBitmap(picture->Handle(), picture->hPal(), id);
        case win::PICTYPE_METAFILE: {
            gp::WmfPlaceableFileHeader header = placeableFor(picture->Width(), picture->Height());
            ImageId metafile = 0;
            int32_t status = CreateMetafileFromWmf(picture->Handle(), false, &header, metafile);
            if (status != OK)
                return status;
            // RasterizeMetafileImage releases the metafile image whether or not it succeeds.
            return RasterizeMetafileImage(metafile, id);
        }
        case win::PICTYPE_ICON: {
            // Direct HICON conversion comes first; if it fails, the picture is written to a file
            // and read back.
            if (!t_failIconConversion && LoadFromHIcon(picture->Handle(), id) == OK)
                return OK;
            return loadIconThroughFile(id, picture);
        }
        case win::PICTYPE_ENHMETAFILE: {
            ImageId metafile = 0;
            int32_t status = CreateMetafileFromEmf(picture->Handle(), false, metafile);
            if (status != OK)
                return status;
            return RasterizeMetafileImage(metafile, id);
        }
        default:
            return InvalidParameter;
        }
    } catch (...) {
        // Any image created before the exception is released.
        if (id != 0)
            ReleaseImage(id);
        id = 0;
        return GenericError;
    }
}

// Every failure is reduced to OutOfMemory or UnknownImageFormat, the two statuses
// LoadImageFromFile tells apart when this loader is its last resort.
int32_t LoadThroughPicture(ImageId& id, const std::string& path) {
    id = 0;
    try {
        win::PicturePtr picture;
        const win::HRESULT loaded = win::LoadPicture(path, &picture);
        if (loaded == win::E_OUTOFMEMORY)
            return OutOfMemory; // declared larger than the pixel budget
        if (loaded != win::S_OK || !picture)
            return UnknownImageFormat;
        if (int32_t status = LoadFromPicture(id, picture.get()); status != OK) {
            id = 0;
            return status == OutOfMemory ? int32_t{OutOfMemory} : int32_t{UnknownImageFormat};
        }
        // Pictures carry no format of their own.
        SetImageFormatName(id, "");
        return OK;
    } catch (...) {
        if (id != 0)
            ReleaseImage(id);
        id = 0;
        return UnknownImageFormat;
    }
}

// Formats are tried in the listed order. The first one present is used, and its result is returned
// even if that load fails. With none present the result is GenericError.
int32_t LoadFromClipboard(ImageId& id) {
    id = 0;
    try {
        for (uint32_t format :
             {win::CF_DIB, win::CF_BITMAP, win::CF_PALETTE, win::CF_METAFILEPICT}) {
            if (!win::Clipboard::GetFormat(format))
                continue;
            win::PicturePtr picture = win::Clipboard::GetData(format);
            return LoadFromPicture(id, picture.get());
        }
        return GenericError;
    } catch (...) {
        id = 0;
        return GenericError;
    }
}

// The new picture is asked to own the HBITMAP. If creation fails the bitmap is still ours, so it
// is deleted here.
int32_t GetImageStdPicture(ImageId id, win::PicturePtr& picture) {
    picture.reset();
    if (FindImageIndex(id) < 0)
        return InvalidParameter;
    win::HBITMAP bitmap = 0;
    int32_t status = CreateHBitmapFromImage(id, bitmap, 0);
    if (status != OK)
        return status;
    win::PICTDESC desc;
    desc.picType = win::PICTYPE_BITMAP;
    desc.bmp.hbitmap = bitmap;
    desc.bmp.hpal = 0;
    if (win::OleCreatePictureIndirect(&desc, true, &picture) != win::S_OK || !picture) {
        win::DeleteObject(bitmap);
        picture.reset();
        return GenericError;
    }
    return OK;
}

namespace test {

// The setting stays in force for every icon conversion on this thread until it is called with
// false.
void FailNextIconConversion(bool fail) {
    t_failIconConversion = fail;
}

} // namespace test

// Any failure gives nullptr, and the status is dropped.
win::PicturePtr ImageToStdPicture(ImageId id) {
    win::PicturePtr picture;
    if (GetImageStdPicture(id, picture) != OK)
        return nullptr;
    return picture;
}

} // namespace tavimo
