/*
 * Answers header queries about an image handle: size, resolution, pixel format, raw format, type,
 * flags, dimension and bounds, and sets a bitmap's resolution. Every getter looks the handle up
 * with peekImage, so deferred pixels are never decoded to answer. Values come from the active
 * frame, except raw format and type. readActive holds the shared lookup and null check for the
 * single-output getters, all inside guarded.
 */
#include "platform/gdiplus/gdiplus.h"
#include "platform/gdiplus/image_object.h"
#include "platform/gdiplus/pixel_format.h"

namespace gp {

namespace {

// Looks the image up and hands its active frame to `read`; 2 for an unknown image or a
// null output.
template <class Out, class Read> Status readActive(GpImage handle, Out* out, Read&& read) {
    return guarded([&] {
        Image* image = peekImage(handle);
        if (!image || !out)
            return InvalidParameter;
        // read runs only once both the image and the output exist, so the lambdas never check for
        // null.
        read(*image, *out);
        return Ok;
    });
}

} // namespace

Status GdipGetImageWidth(GpImage image, UINT* width) {
    return readActive(image, width,
                      [](const Image& i, UINT& out) { out = static_cast<UINT>(i.active().width); });
}

Status GdipGetImageHeight(GpImage image, UINT* height) {
    return readActive(image, height, [](const Image& i, UINT& out) {
        out = static_cast<UINT>(i.active().height);
    });
}

Status GdipGetImageHorizontalResolution(GpImage image, REAL* dpi) {
    return readActive(image, dpi,
                      [](const Image& i, REAL& out) { out = static_cast<REAL>(i.active().dpiX); });
}

Status GdipGetImageVerticalResolution(GpImage image, REAL* dpi) {
    return readActive(image, dpi,
                      [](const Image& i, REAL& out) { out = static_cast<REAL>(i.active().dpiY); });
}

Status GdipGetImagePixelFormat(GpImage image, PixelFormat* format) {
    return readActive(image, format,
                      [](const Image& i, PixelFormat& out) { out = i.active().format; });
}

Status GdipGetImageRawFormat(GpImage image, win::Guid* format) {
    return readActive(image, format, [](const Image& i, win::Guid& out) { out = i.rawFormat; });
}

Status GdipGetImageType(GpImage image, int32_t* type) {
    return readActive(image, type, [](const Image& i, int32_t& out) { out = i.type; });
}

Status GdipGetImageFlags(GpImage image, UINT* flags) {
    return readActive(image, flags, [](const Image& i, UINT& out) {
        const Frame& frame = i.active();
        UINT value = ImageFlagsNone;
        // Any image that is not a bitmap is reported as scalable.
        if (!i.isBitmap())
            value |= ImageFlagsScalable;
        // Alpha comes from the pixel format itself or, for an indexed format, from the palette's
        // alpha flag; an 8bpp indexed frame whose palette has PaletteFlagsHasAlpha reports
        // ImageFlagsHasAlpha.
        bool alpha = hasAlphaChannel(frame.format);
        if (isIndexed(frame.format) && (frame.palette.flags & PaletteFlagsHasAlpha))
            alpha = true;
        if (alpha)
            value |= ImageFlagsHasAlpha;
        const bool grey =
            frame.format == PixelFormat16bppGrayScale ||
            (isIndexed(frame.format) && (frame.palette.flags & PaletteFlagsGrayScale));
        // Exactly one colour-space flag is set: grey for 16bpp greyscale or a palette marked grey,
        // RGB for everything else.
        value |= grey ? ImageFlagsColorSpaceGRAY : ImageFlagsColorSpaceRGB;
        // Images that came from a file or stream know their real size and resolution.
        if (i.rawFormat != ImageFormatMemoryBMP && i.rawFormat != ImageFormatUndefined)
            value |= ImageFlagsHasRealPixelSize | ImageFlagsHasRealDPI;
        out = value;
    });
}

Status GdipGetImageDimension(GpImage image, REAL* width, REAL* height) {
    return guarded([&] {
        Image* i = peekImage(image);
        if (!i || !width || !height)
            return InvalidParameter;
        const Frame& frame = i->active();
        // Bitmaps report pixels; other images turn pixels into hundredths of a millimetre: 960
        // pixels at 96 dpi is 10 inches, times 2540 gives 25400.
        if (i->isBitmap()) {
            *width = static_cast<REAL>(frame.width);
            *height = static_cast<REAL>(frame.height);
        } else {
            *width = static_cast<REAL>(frame.width / frame.dpiX * 2540.0);
            *height = static_cast<REAL>(frame.height / frame.dpiY * 2540.0);
        }
        return Ok;
    });
}

// Bounds always start at the origin and are given in pixels, whatever the image type.
Status GdipGetImageBounds(GpImage image, RectF* bounds, Unit* unit) {
    return guarded([&] {
        Image* i = peekImage(image);
        if (!i || !bounds || !unit)
            return InvalidParameter;
        *bounds = RectF{0, 0, static_cast<REAL>(i->active().width),
                        static_cast<REAL>(i->active().height)};
        *unit = UnitPixel;
        return Ok;
    });
}

Status GdipBitmapSetResolution(GpBitmap bitmap, REAL xdpi, REAL ydpi) {
    return guarded([&] {
        // The resolution is no pixel: deferred pixels stay deferred.
        Image* image = peekImage(bitmap);
        // The negated comparisons also refuse NaN.
        if (!image || !image->isBitmap() || !(xdpi > 0) || !(ydpi > 0))
            return InvalidParameter;
        // Only the active frame's resolution changes; the other frames of a multi-frame image keep
        // theirs.
        image->active().dpiX = xdpi;
        image->active().dpiY = ydpi;
        return Ok;
    });
}

// Only checks that the handle is known; deferred pixels are not decoded, so a frame that would
// fail to decode still validates.
Status GdipImageForceValidation(GpImage image) {
    return guarded([&] { return peekImage(image) ? Ok : InvalidParameter; });
}

} // namespace gp
