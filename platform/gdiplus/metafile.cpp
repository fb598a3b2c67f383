/*
 * Turns a WMF handle, an EMF handle or a metafile file into a registered metafile image, and
 * renders WMF or EMF bytes to a bitmap for the general image reader. Each creator runs inside
 * guarded. It zeroes the output, checks that the session has started, and gets the raw bytes. It
 * then hands them to makeMetafileImage and passes the result to registerMetafile, which records
 * whether the image must delete the handle. installMetafileReader plugs readMetafileAsBitmap in as
 * the reader callback.
 */
#include "platform/gdiplus/metafile.h"

#include "platform/gdiplus/image_object.h"
#include "platform/gdiplus/metafile_object.h"
#include "platform/gdiplus/session.h"
#include "platform/win/files.h"
#include "platform/win/gdi_metafile.h"
#include "platform/win/pixel_budget.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace gp {

namespace {

// A null image means makeMetafileImage could not parse the bytes, and it is reported as
// InvalidParameter. The cast relies on makeMetafileImage always attaching a MetafileExtension. An
// ownedHandle of 0 means the image deletes nothing.
Status registerMetafile(std::unique_ptr<Image> image, uint32_t ownedHandle, GpMetafile* out) {
    if (!image)
        return InvalidParameter;
    static_cast<MetafileExtension*>(image->extension.get())->ownedHandle = ownedHandle;
    *out = addImage(std::move(image));
    return Ok;
}

} // namespace

Status GdipCreateMetafileFromWmf(win::HMETAFILE hWmf, BOOL deleteWmf,
                                 const WmfPlaceableFileHeader* header, GpMetafile* metafile) {
    return guarded([&]() -> Status {
        // The output is zeroed right after its null check, so every later failure leaves 0 in it.
        if (!metafile)
            return InvalidParameter;
        *metafile = 0;
        if (!isStarted())
            return GdiplusNotInitialized;
        std::vector<uint8_t> bytes;
        if (!header || !win::metafileBytes(hWmf, &bytes))
            return InvalidParameter;
        // The caller's placeable header gives the frame: its bounding box and its units per inch
        // are passed to makeMetafileImage.
        WmfPlaceable frame;
        frame.left = header->BoundingBox.Left;
        frame.top = header->BoundingBox.Top;
        frame.right = header->BoundingBox.Right;
        frame.bottom = header->BoundingBox.Bottom;
        frame.inch = header->Inch;
        // With deleteWmf the handle goes to the extension, whose destructor deletes it. Otherwise
        // 0 is stored and the caller keeps the handle.
        return registerMetafile(makeMetafileImage(bytes.data(), bytes.size(), &frame),
                                deleteWmf ? hWmf : 0, metafile);
    });
}

Status GdipCreateMetafileFromEmf(win::HENHMETAFILE hEmf, BOOL deleteEmf, GpMetafile* metafile) {
    return guarded([&]() -> Status {
        if (!metafile)
            return InvalidParameter;
        *metafile = 0;
        if (!isStarted())
            return GdiplusNotInitialized;
        std::vector<uint8_t> bytes;
        if (!win::enhMetafileBytes(hEmf, &bytes))
            return InvalidParameter;
        // No placeable frame is passed, so makeMetafileImage has only the EMF bytes to work from.
        return registerMetafile(makeMetafileImage(bytes.data(), bytes.size(), nullptr),
                                deleteEmf ? hEmf : 0, metafile);
    });
}

Status GdipCreateMetafileFromFile(const std::string& path, GpMetafile* metafile) {
    return guarded([&]() -> Status {
        if (!metafile)
            return InvalidParameter;
        *metafile = 0;
        if (!isStarted())
            return GdiplusNotInitialized;
        // The stream opens the path as a C string, so a name with an embedded NUL would open only
        // the part before it.
        if (win::hasEmbeddedNul(path))
            return InvalidParameter;
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return FileNotFound;
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        // A file needs its placeable header: without it the picture has no frame.
        bool placeable = bytes.size() >= 4 && bytes[0] == 0xD7 && bytes[1] == 0xCD &&
                         bytes[2] == 0xC6 && bytes[3] == 0x9A;
        // A file counts as EMF when its first byte is 1 (the header record type) and bytes 40 to
        // 43 hold the " EMF" signature, which takes at least 44 bytes.
        bool emf = bytes.size() >= 44 && bytes[0] == 1 && std::memcmp(&bytes[40], " EMF", 4) == 0;
        if (!placeable && !emf)
            return UnknownImageFormat;
        auto image = makeMetafileImage(bytes.data(), bytes.size(), nullptr);
        if (!image)
            return UnknownImageFormat;
        // A file-backed image owns no handle, hence 0.
        return registerMetafile(std::move(image), 0, metafile);
    });
}

// Renders one frame of 32bppARGB pixels at the metafile's own pixel size and DPI. Any kind other
// than Wmf or Emf is refused.
Status readMetafileAsBitmap(std::span<const uint8_t> bytes, ImageKind kind, DecodedImage& out) {
    return guarded([&]() -> Status {
        if (kind != ImageKind::Wmf && kind != ImageKind::Emf)
            return UnknownImageFormat;
        auto image = makeMetafileImage(bytes.data(), bytes.size(), nullptr);
        if (!image)
            return UnknownImageFormat;
        // The pixel cap is 1 << 28, which is 268,435,456 pixels. For example, 20000 x 20000 is
        // 400,000,000 pixels and returns OutOfMemory before anything is allocated.
        const auto& ext = static_cast<const MetafileExtension&>(*image->extension);
        // The frame and the premultiplied layer it is drawn on: 64 bits a pixel.
        if (int64_t(ext.widthPx) * ext.heightPx > (int64_t(1) << 28) ||
            !win::rasterFits(ext.widthPx, ext.heightPx, 64))
            return OutOfMemory;
        Frame frame;
        Status s = makeOwnedFrame(ext.widthPx, ext.heightPx, PixelFormat32bppARGB, frame);
        if (s != Ok)
            return s;
        // A rasterize failure, whether from its size checks or from a canvas that fails to set up,
        // is reported as UnknownImageFormat.
        if (!ext.rasterize(frame))
            return UnknownImageFormat;
        frame.dpiX = ext.dpiX;
        frame.dpiY = ext.dpiY;
        // Resetting out drops any frames from an earlier use, so the result holds exactly one
        // frame.
        out = DecodedImage{};
        out.rawFormat = image->rawFormat;
        out.frames.push_back(std::move(static_cast<FrameData&>(frame)));
        return Ok;
    });
}

// Registers readMetafileAsBitmap through setMetafileReader.
void installMetafileReader() {
    setMetafileReader(&readMetafileAsBitmap);
}

} // namespace gp
