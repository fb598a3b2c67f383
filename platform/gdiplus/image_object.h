#pragma once

// The object model behind GpImage handles, shared by every part of the layer (codecs,
// drawing, metafiles): an image holds frames of one frame dimension and an active frame;
// a frame is a FrameData whose pixels live either in its own store or in a caller's
// memory used in place.
//
// Objects are owned by one process-wide handle table; a handle is resolved for one
// operation at a time and the pointer is not kept. An object is used by one thread at a
// time.

#include "platform/gdiplus/codec_registry.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/gdiplus/types.h"
#include "platform/win/encoded_bytes.h"

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace gp {

// The image types GDI+ reports (GdipGetImageType).
enum ImageType : int32_t {
    ImageTypeUnknown = 0,
    ImageTypeBitmap = 1,
    ImageTypeMetafile = 2,
};

// One frame. For an owned store `pixels` holds the rows and `stride` (inherited) is their
// distance. For external memory `pixels` is empty, `external` is the caller's first row
// and `stride` the caller's stride (negative for bottom-up memory); the layer never frees
// or reallocates it.
struct Frame : FrameData {
    uint8_t* external = nullptr;

    Frame() = default;
    explicit Frame(FrameData&& data) : FrameData(std::move(data)) {}

    bool isExternal() const { return external != nullptr; }
    uint8_t* scan0() { return external ? external : pixels.data(); }
    const uint8_t* scan0() const { return external ? external : pixels.data(); }
    uint8_t* row(int32_t y) { return scan0() + static_cast<ptrdiff_t>(y) * stride; }
    const uint8_t* row(int32_t y) const { return scan0() + static_cast<ptrdiff_t>(y) * stride; }

    // A copy of this frame (header, palette, properties) that owns its pixels; rows are
    // copied into a fresh 4-byte aligned store. Throws std::bad_alloc.
    Frame ownedCopy() const;
};

// Makes an owned, zero-filled frame of the given size and format with 96 dpi and the
// default palette of the format. Width/height below 1 or an unknown format: 2; a store
// larger than the layer allows (4 GiB) or a failed allocation: 3.
Status makeOwnedFrame(int32_t width, int32_t height, PixelFormat format, Frame& out);

// Data a metafile (or any non-bitmap image) attaches to its image object. The metafile
// layer derives from this; the image owns it.
class ImageExtension {
public:
    virtual ~ImageExtension() = default;
    // A deep copy for GdipCloneImage; null means the image cannot be cloned.
    virtual std::unique_ptr<ImageExtension> clone() const = 0;
    // Renders the image into `out`, an owned 32bppARGB frame already sized by the caller
    // (thumbnails of metafiles). False when it cannot.
    virtual bool rasterize(Frame& out) const {
        (void)out;
        return false;
    }
};

// The state of the one lock an image may hold (GdipBitmapLockBits).
struct LockState {
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t flags = 0;
    PixelFormat format = PixelFormatUndefined;
    uint8_t* scan0 = nullptr;
    int32_t stride = 0;
    bool direct = false;               // scan0 points into the frame's own rows
    std::unique_ptr<uint8_t[]> buffer; // the layer's temporary buffer, when it made one
    Palette palette;                   // palette of the locked format when it is indexed
};

// The encoded form of an image whose pixels are decoded when something first needs them;
// until then its frames hold the header's values and no pixels.
//
// A single-frame image decodes once and drops the encoded form. Views drawn at half size or
// less are served by a reduced decode, kept for the next draw.
//
// A multi-frame image (`perFrame`: TIFF pages, GIF animation frames) keeps the encoded form
// for its lifetime and holds the pixels of one frame at a time: the active frame is decoded
// when it becomes active (or is first needed after that), and the frame decoded before it
// gives its pixels back. An animation keeps the composed screen between frames, so playing
// it in order composes each frame once.
//
// The encoded form never changes once loaded, so clones share it.
struct DeferredPixels {
    std::shared_ptr<const win::EncodedBytes> encoded; // never null
    DecodeOptions options;
    Frame reduced; // valid when reducedBy > 1
    int reducedBy = 0;
    bool perFrame = false;
    size_t decodedFrame = SIZE_MAX;      // the frame holding pixels; SIZE_MAX for none
    std::unique_ptr<FrameCursor> cursor; // an animation's composition so far
    std::vector<uint64_t> pageOffsets;   // TIFF: each page's directory

    std::span<const uint8_t> bytes() const { return encoded->span(); }
};

class Image {
public:
    ImageType type = ImageTypeBitmap;
    win::Guid rawFormat = ImageFormatMemoryBMP;
    win::Guid frameDimension{}; // zero for a plain single-frame image
    std::vector<Frame> frames;  // never empty for a live image
    size_t activeFrame = 0;
    std::unique_ptr<ImageExtension> extension;
    std::unique_ptr<LockState> lock;
    std::unique_ptr<DeferredPixels> deferred;

    Frame& active() { return frames[activeFrame]; }
    const Frame& active() const { return frames[activeFrame]; }
    bool isBitmap() const { return type == ImageTypeBitmap; }
    bool isLocked() const { return lock != nullptr; }

    // Decodes deferred pixels into the active frame, keeping its other values (a single
    // frame then drops the encoded form). Ok when nothing is deferred or the active frame
    // already has its pixels; the image is unchanged on failure.
    Status decodeDeferred();

    // The deferred frame decoded at 1/reduce of its size or more (reduce 2, 4 or 8, or the
    // reduced decode already kept when that is larger); null when nothing is deferred or
    // the decode fails.
    const Frame* reducedFrame(int reduce);

    // An edited multi-frame image keeps only its active frame, as GDI+ does. The active
    // frame must hold its pixels (findImage sees to that).
    void keepOnlyActiveFrame();

    // A deep copy: every frame (owning its pixels), the active frame, palettes,
    // properties, DPI, raw format and the extension; the encoded form of deferred pixels is
    // shared, as it never changes. No lock is copied. Throws std::bad_alloc.
    std::unique_ptr<Image> clone() const;

private:
    Status decodeActiveFrame();
};

// An image made from a decoder's output; frames move in. Null when it has no frame or a
// frame's size, format, stride and pixel buffer do not agree.
std::unique_ptr<Image> imageFromDecoded(DecodedImage&& decoded);

// The palette a frame converted into `target` carries: the source palette when the
// source is indexed and it fits the target's depth, else the target's default palette.
Palette paletteFor(PixelFormat target, const Frame& source);

// Runs a flat-API body, turning an escaping exception into a status: std::bad_alloc is
// OutOfMemory, anything else GenericError.
template <class Body> Status guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    } catch (...) {
        return GenericError;
    }
}

// Handle table access. addImage takes ownership and returns the new handle.
GpImage addImage(std::unique_ptr<Image> image);
// findImage and findBitmap decode deferred pixels first (std::bad_alloc when memory runs
// out, null when the decode fails otherwise); peekImage leaves them deferred, for what the
// header gives: size, format, resolution, properties.
Image* findImage(GpImage handle); // null for 0, stale or forged handles
Image* peekImage(GpImage handle);
Image* findBitmap(GpImage handle); // as findImage, but also null for non-bitmaps
std::unique_ptr<Image> takeImage(GpImage handle);
size_t liveImageCount();

} // namespace gp
