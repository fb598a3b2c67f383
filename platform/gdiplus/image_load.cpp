/*
 * Creates images from files, streams and JPEG bytes, registers each in the image table and returns
 * its handle. loadFile and loadStream check the session and the output, gather all the encoded
 * bytes and pass them to decodeBytes. decodeBytes either builds a fully decoded image or one that
 * keeps the shared encoded bytes as deferred pixels. Once the output pointer is checked, a failure
 * leaves it at 0 and drops any partly built image. The public entry points differ only in their
 * source and in whether colour management is applied.
 */
#include "platform/gdiplus/codec_registry.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/gdiplus/image_object.h"
#include "platform/gdiplus/session.h"
#include "platform/win/encoded_bytes.h"
#include "platform/win/files.h"
#include "platform/win/stream.h"

namespace gp {

namespace {

// A JPEG or a large PNG that allows it keeps its encoded bytes and decodes its full pixels on
// first need (views drawn small decode less, or use the reduced copy the PNG load kept); a
// multi-page TIFF or an animated GIF keeps them too and decodes its frames one at a time as
// they become active, the first one here. Everything else is decoded here.
Status decodeBytes(std::shared_ptr<const win::EncodedBytes> encoded, bool icm, GpImage* out) {
    // A fault taken for the decode point ends the load with that status before the bytes are
    // looked at.
    const Status fault = takeFault(FaultPoint::Decode);
    if (fault != Ok)
        return fault;
    const std::span<const uint8_t> bytes = encoded->span();
    if (bytes.empty())
        return UnknownImageFormat;
    DecodedImage decoded;
    DecodeOptions options;
    options.applyIcm = icm;
    // Deferral is only requested; decoded.deferred tells whether the decoder actually kept the
    // pixels back.
    options.deferPixels = true;
    Status status = decodeImage(bytes, decoded, options);
    if (status == InvalidParameter)
        status = UnknownImageFormat; // only empty input gets here
    if (status != Ok)
        return status;
    std::unique_ptr<Image> image;
    if (decoded.deferred) {
        if (decoded.frames.empty())
            return UnknownImageFormat;
        image = std::make_unique<Image>();
        image->rawFormat = decoded.rawFormat;
        image->frameDimension = decoded.frameDimension;
        // A zero-sized frame refuses the whole load, and a missing or negative resolution becomes
        // 96 dpi.
        for (FrameData& frame : decoded.frames) {
            if (frame.width < 1 || frame.height < 1)
                return UnknownImageFormat;
            if (frame.dpiX <= 0)
                frame.dpiX = 96.0;
            if (frame.dpiY <= 0)
                frame.dpiY = 96.0;
            image->frames.emplace_back(std::move(frame));
        }
        // The encoded bytes are shared through the pointer, so clones of this image keep the same
        // buffer alive.
        image->deferred = std::make_unique<DeferredPixels>();
        image->deferred->options = options;
        image->deferred->encoded = std::move(encoded);
        // A reduction above 1 means the decoder also produced a smaller copy; it serves small
        // drawing until the full decode drops the deferred state.
        if (decoded.reducedBy > 1) {
            image->deferred->reduced = Frame(std::move(decoded.reduced));
            image->deferred->reducedBy = decoded.reducedBy;
        }
        if (image->frames.size() > 1) {
            // The first frame is the one shown: a file whose first frame cannot be decoded
            // is not loaded.
            image->deferred->perFrame = true;
            image->deferred->pageOffsets = std::move(decoded.pageOffsets);
            status = image->decodeDeferred();
            if (status != Ok)
                return status;
        }
    } else {
        image = imageFromDecoded(std::move(decoded));
    }
    // imageFromDecoded returns null when a frame's header does not fit its pixels, and that is
    // reported like an unreadable file.
    if (!image)
        return UnknownImageFormat;
    *out = addImage(std::move(image));
    return Ok;
}

Status loadFile(const std::string& path, bool icm, GpImage* out) {
    return guarded([&] {
        if (!isStarted())
            return GdiplusNotInitialized;
        if (!out)
            return InvalidParameter;
        *out = 0;
        // A path with an embedded NUL is refused before any file access.
        if (win::hasEmbeddedNul(path))
            return InvalidParameter;
        std::shared_ptr<const win::EncodedBytes> encoded = win::EncodedBytes::readFile(path);
        if (!encoded)
            return FileNotFound;
        return decodeBytes(std::move(encoded), icm, out);
    });
}

Status loadStream(win::IStream* stream, bool icm, GpImage* out) {
    return guarded([&] {
        if (!isStarted())
            return GdiplusNotInitialized;
        if (!out || !stream)
            return InvalidParameter;
        *out = 0;
        std::vector<uint8_t> bytes;
        // The whole stream is read before decoding; a read failure is reported as Win32Error, not
        // as a format problem.
        if (!win::ReadStreamToEnd(stream, bytes))
            return Win32Error;
        return decodeBytes(std::make_shared<const win::EncodedBytes>(std::move(bytes)), icm, out);
    });
}

} // namespace

// Makes a bitmap from JPEG bytes that decodes later with the fast IDCT and accepts only a single
// 24bpp RGB or 8bpp indexed frame; any other outcome, including a decode error, is
// UnknownImageFormat.
Status createDeferredJpeg(std::shared_ptr<const win::EncodedBytes> encoded, GpBitmap* bitmap) {
    return guarded([&] {
        if (!isStarted())
            return GdiplusNotInitialized;
        if (!bitmap || !encoded)
            return InvalidParameter;
        *bitmap = 0;
        const std::span<const uint8_t> bytes = encoded->span();
        DecodedImage decoded;
        DecodeOptions options;
        options.deferPixels = true;
        options.fastIdct = true;
        if (decodeImage(bytes, decoded, options) != Ok || !decoded.deferred ||
            decoded.rawFormat != ImageFormatJPEG || decoded.frames.size() != 1 ||
            (decoded.frames.front().format != PixelFormat24bppRGB &&
             decoded.frames.front().format != PixelFormat8bppIndexed))
            return UnknownImageFormat;
        auto image = std::make_unique<Image>();
        // Marked as a memory bitmap, so GdipGetImageFlags reports no real pixel size or DPI; the
        // file's resolution and properties are dropped as well.
        image->rawFormat = ImageFormatMemoryBMP;
        Frame& frame = image->frames.emplace_back(std::move(decoded.frames.front()));
        frame.dpiX = frame.dpiY = 96.0;
        frame.properties.clear();
        frame.palette.flags = 0; // grey entries, but not marked as such
        // perFrame stays false, so the first findImage decodes the whole frame and then drops the
        // deferred state.
        image->deferred = std::make_unique<DeferredPixels>();
        image->deferred->options = options;
        image->deferred->encoded = std::move(encoded);
        *bitmap = addImage(std::move(image));
        return Ok;
    });
}

Status GdipCreateBitmapFromFile(const std::string& path, GpBitmap* bitmap) {
    return loadFile(path, false, bitmap);
}

// The ICM variants differ only by setting applyIcm in the decode options.
Status GdipCreateBitmapFromFileICM(const std::string& path, GpBitmap* bitmap) {
    return loadFile(path, true, bitmap);
}

Status GdipLoadImageFromFile(const std::string& path, GpImage* image) {
    return loadFile(path, false, image);
}

Status GdipLoadImageFromFileICM(const std::string& path, GpImage* image) {
    return loadFile(path, true, image);
}

Status GdipCreateBitmapFromStream(win::IStream* stream, GpBitmap* bitmap) {
    return loadStream(stream, false, bitmap);
}

Status GdipCreateBitmapFromStreamICM(win::IStream* stream, GpBitmap* bitmap) {
    return loadStream(stream, true, bitmap);
}

Status GdipLoadImageFromStream(win::IStream* stream, GpImage* image) {
    return loadStream(stream, false, image);
}

Status GdipLoadImageFromStreamICM(win::IStream* stream, GpImage* image) {
    return loadStream(stream, true, image);
}

} // namespace gp
