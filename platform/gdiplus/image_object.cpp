/*
 * Keeps images in a process-wide handle table and manages the pixel storage of their frames. A
 * frame either owns a pixel vector or refers to external memory; ownedCopy and makeOwnedFrame
 * produce owned storage with aligned rows. An image with deferred pixels keeps its encoded bytes
 * until decodeDeferred runs. A single frame is decoded once, after which the deferred state is
 * dropped; a multi-frame image decodes one active frame at a time, and only that frame holds
 * pixels. peekImage returns an image as it stands, while findImage and findBitmap decode deferred
 * pixels first.
 */
#include "platform/gdiplus/image_object.h"

#include "platform/gdiplus/pixel_format.h"
#include "platform/win/handles.h"

#include <cstring>
#include <new>

namespace gp {

namespace {

// Stores past this size are refused up front: zero-filling them would take the machine's
// memory long before an allocation reports failure.
constexpr int64_t kMaxStoreBytes = int64_t{1} << 32;

// Created on first use and shared by every handle function in the process.
win::HandleTable<Image>& imageTable() {
    static win::HandleTable<Image> table(win::HandleKind::GdipImage);
    return table;
}

} // namespace

Frame Frame::ownedCopy() const {
    Frame copy;
    // Assigning the FrameData part copies the header and the pixel vector; clearing external makes
    // the copy own its storage.
    static_cast<FrameData&>(copy).operator=(static_cast<const FrameData&>(*this));
    copy.external = nullptr;
    if (!isExternal() && pixels.empty())
        return copy; // a frame without pixels (a metafile's, or a deferred header)
    const int64_t bytes = rowBytes(width, format);
    const int64_t newStride = alignedStride(width, format);
    // Rows are repacked when the source is external or its stride is not the aligned one; each row
    // copies rowBytes and leaves the padding zero.
    if (isExternal() || stride != newStride) {
        copy.stride = static_cast<int32_t>(newStride);
        copy.pixels.assign(static_cast<size_t>(newStride) * static_cast<size_t>(height), 0);
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(copy.pixels.data() + static_cast<size_t>(y) * newStride, row(y),
                        static_cast<size_t>(bytes));
    }
    return copy;
}

Status makeOwnedFrame(int32_t width, int32_t height, PixelFormat format, Frame& out) {
    if (width < 1 || height < 1 || !isKnownPixelFormat(format))
        return InvalidParameter;
    const int64_t stride = alignedStride(width, format);
    // For example, 40000 pixels wide at 32bpp needs a stride of at least 160000 bytes, so 30000
    // rows come to more than 4.8e9 bytes, beyond the 2^32 limit, and fail with OutOfMemory before
    // any allocation; on every failure out is untouched.
    if (stride > INT32_MAX || stride * height > kMaxStoreBytes)
        return OutOfMemory;
    try {
        Frame frame;
        frame.width = width;
        frame.height = height;
        frame.format = format;
        frame.stride = static_cast<int32_t>(stride);
        frame.pixels.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
        frame.palette = defaultPalette(format);
        out = std::move(frame);
        return Ok;
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
}

Palette paletteFor(PixelFormat target, const Frame& source) {
    if (!isIndexed(target))
        return {};
    // The source palette is reused when the formats match or when an indexed source's palette fits
    // the target; a 256-entry palette going to a 4bpp target (16 entries) falls back to the
    // default palette.
    if (source.format == target ||
        (isIndexed(source.format) && !source.palette.entries.empty() &&
         source.palette.entries.size() <= (size_t{1} << bitsPerPixel(target))))
        return source.palette;
    return defaultPalette(target);
}

void Image::keepOnlyActiveFrame() {
    // A single-frame image, deferred or not, is left as it is.
    if (frames.size() <= 1)
        return;
    Frame kept = std::move(frames[activeFrame]);
    frames.clear();
    frames.push_back(std::move(kept));
    activeFrame = 0;
    // The one frame left is an edited one: it has nothing to decode any more.
    if (deferred && deferred->perFrame)
        deferred.reset();
}

namespace {

// The deferred image decoded again at the given reduction; its one frame must agree with
// the header the image was made from (a reduced frame only in format).
Status decodeAgain(const DeferredPixels& d, const Frame& header, int reduce, Frame& out) {
    DecodedImage decoded;
    DecodeOptions options = d.options;
    options.deferPixels = false;
    options.reduce = reduce;
    if (!d.encoded->intact())
        return Win32Error;
    const Status status = decodeImage(d.bytes(), decoded, options);
    if (status != Ok)
        return status;
    if (decoded.frames.size() != 1)
        return UnknownImageFormat;
    FrameData& f = decoded.frames.front();
    // Reduced sizes round up: a header 1001 wide decoded at reduce 4 must come back (1001+3)/4 =
    // 251 wide.
    if (f.format != header.format || f.width != (header.width + reduce - 1) / reduce ||
        f.height != (header.height + reduce - 1) / reduce ||
        f.pixels.size() < size_t(f.stride) * size_t(f.height))
        return UnknownImageFormat;
    out = Frame(std::move(f));
    return Ok;
}

} // namespace

// Decodes the active frame of a multi-frame image alone; the frame that held pixels
// before gives them back.
Status Image::decodeActiveFrame() {
    DeferredPixels& d = *deferred;
    if (d.decodedFrame == activeFrame)
        return Ok;
    DecodedImage decoded;
    DecodeOptions options = d.options;
    options.deferPixels = false;
    options.reduce = 1;
    options.frameIndex = static_cast<int>(activeFrame);
    if (activeFrame < d.pageOffsets.size())
        options.pageOffset = d.pageOffsets[activeFrame];
    // The cursor lives in the deferred state, so successive frame decodes share it; a known page
    // offset for the frame is passed along too.
    options.cursor = &d.cursor;
    if (!d.encoded->intact())
        return Win32Error; // the file changed before it was copied whole
    const Status status = decodeImage(d.bytes(), decoded, options);
    if (status != Ok)
        return status;
    Frame& header = frames[activeFrame];
    if (decoded.frames.size() != 1)
        return UnknownImageFormat;
    FrameData& f = decoded.frames.front();
    if (f.format != header.format || f.width != header.width || f.height != header.height ||
        f.stride < rowBytes(f.width, f.format) ||
        f.pixels.size() < size_t(f.stride) * size_t(f.height))
        return UnknownImageFormat;
    // The previous frame gives up its pixels only after the new frame checks out; swapping with an
    // empty vector frees the memory, and its stride is reset to the aligned value.
    if (d.decodedFrame < frames.size()) {
        Frame& previous = frames[d.decodedFrame];
        std::vector<uint8_t>().swap(previous.pixels);
        previous.stride = static_cast<int32_t>(alignedStride(previous.width, previous.format));
    }
    // No frame is marked decoded while the pixels move; a failure before this point leaves the
    // previous frame decoded and the new active frame with only its header.
    d.decodedFrame = SIZE_MAX;
    header.pixels = std::move(f.pixels);
    header.stride = f.stride;
    if (isIndexed(header.format) && header.palette.entries.empty())
        header.palette = std::move(f.palette);
    d.decodedFrame = activeFrame;
    return Ok;
}

Status Image::decodeDeferred() {
    if (!deferred)
        return Ok;
    if (deferred->perFrame)
        return activeFrame < frames.size() ? decodeActiveFrame() : GenericError;
    if (frames.size() != 1)
        return GenericError;
    Frame full;
    const Status status = decodeAgain(*deferred, frames.front(), 1, full);
    if (status != Ok)
        return status;
    // Only the pixels come from the decode: the header's values may have been changed.
    Frame& f = frames.front();
    f.pixels = std::move(full.pixels);
    f.stride = full.stride;
    if (isIndexed(f.format) && f.palette.entries.empty())
        f.palette = std::move(full.palette);
    // Dropping the deferred state also frees the reduced copy, so pointers from reducedFrame are
    // invalid after a full decode.
    deferred.reset();
    return Ok;
}

const Frame* Image::reducedFrame(int reduce) {
    if (!deferred || frames.size() != 1 || (reduce != 2 && reduce != 4 && reduce != 8))
        return nullptr;
    DeferredPixels& d = *deferred;
    // A cached copy reduced by no more than asked is reused: a copy at 2 serves requests for 2, 4
    // or 8, while a copy at 4 asked for 2 is decoded again and replaced.
    if (d.reducedBy > 1 && d.reducedBy <= reduce)
        return &d.reduced;
    Frame reduced;
    if (decodeAgain(d, frames.front(), reduce, reduced) != Ok)
        return nullptr;
    // The reduced frame takes the header's palette, which may have changed since loading.
    reduced.palette = frames.front().palette;
    d.reduced = std::move(reduced);
    d.reducedBy = reduce;
    return &d.reduced;
}

std::unique_ptr<Image> Image::clone() const {
    auto copy = std::make_unique<Image>();
    copy->type = type;
    copy->rawFormat = rawFormat;
    copy->frameDimension = frameDimension;
    copy->activeFrame = activeFrame;
    // The clone shares the encoded bytes but starts without the reduced copy or the decode cursor.
    if (deferred) {
        copy->deferred = std::make_unique<DeferredPixels>();
        copy->deferred->encoded = deferred->encoded;
        copy->deferred->options = deferred->options;
        copy->deferred->perFrame = deferred->perFrame;
        copy->deferred->decodedFrame = deferred->decodedFrame;
        copy->deferred->pageOffsets = deferred->pageOffsets;
    }
    copy->frames.reserve(frames.size());
    for (const Frame& frame : frames)
        copy->frames.push_back(frame.ownedCopy());
    if (extension) {
        copy->extension = extension->clone();
        // A failed extension clone fails the whole clone.
        if (!copy->extension)
            return nullptr;
    }
    return copy;
}

namespace {

// A frame whose header does not match its pixel buffer would make every later access
// read past the buffer, so such a frame is refused at the door.
bool isConsistent(const FrameData& frame) {
    if (frame.width < 1 || frame.height < 1 || !isKnownPixelFormat(frame.format))
        return false;
    const int64_t bytes = rowBytes(frame.width, frame.format);
    if (frame.stride < bytes)
        return false;
    // The last row needs no padding: stride 32, 30 bytes per row and height 3 need 32*2+30 = 94
    // bytes.
    const int64_t need = int64_t{frame.stride} * (frame.height - 1) + bytes;
    return static_cast<int64_t>(frame.pixels.size()) >= need;
}

} // namespace

std::unique_ptr<Image> imageFromDecoded(DecodedImage&& decoded) {
    if (decoded.frames.empty())
        return nullptr;
    for (const FrameData& frame : decoded.frames)
        if (!isConsistent(frame))
            return nullptr;
    auto image = std::make_unique<Image>();
    image->rawFormat = decoded.rawFormat;
    image->frameDimension = decoded.frameDimension;
    image->frames.reserve(decoded.frames.size());
    for (FrameData& frame : decoded.frames) {
        if (frame.dpiX <= 0)
            frame.dpiX = 96.0;
        if (frame.dpiY <= 0)
            frame.dpiY = 96.0;
        image->frames.emplace_back(std::move(frame));
    }
    return image;
}

GpImage addImage(std::unique_ptr<Image> image) {
    return imageTable().add(std::move(image));
}

Image* peekImage(GpImage handle) {
    return imageTable().get(handle);
}

Image* findImage(GpImage handle) {
    Image* image = imageTable().get(handle);
    // Deferred pixels are decoded on lookup; running out of memory is thrown as bad_alloc, and any
    // other decode failure makes the handle look unknown to the caller.
    if (image && image->deferred) {
        const Status status = image->decodeDeferred();
        if (status == OutOfMemory)
            throw std::bad_alloc();
        if (status != Ok)
            return nullptr;
    }
    return image;
}

Image* findBitmap(GpImage handle) {
    Image* image = findImage(handle);
    return image && image->isBitmap() ? image : nullptr;
}

std::unique_ptr<Image> takeImage(GpImage handle) {
    return imageTable().take(handle);
}

size_t liveImageCount() {
    return imageTable().size();
}

} // namespace gp
