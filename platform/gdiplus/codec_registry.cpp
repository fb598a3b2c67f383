/*
 * Sniffs image bytes by their leading signatures, sends them to the matching codec decoder or to
 * the installed metafile reader, and runs the five built-in encoders listed in a static table.
 * decodeImage checks the declared size first, then resets the calling thread's pixel allowance,
 * which allocateFrame draws on, and only then starts a decoder. encodeImage looks the class id up
 * in the same table that encoderList and findEncoder expose, supplies a palette where one is
 * missing, and turns encoder parameters into settings. The metafile hook and the default pixel
 * limit are process-wide atomics, while the decoded-frame counter is per thread. Exceptions thrown
 * by codecs are caught and returned as Status values.
 */
#include "platform/gdiplus/codec_registry.h"

#include "platform/gdiplus/codec_internal.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace gp {

namespace {

// An atomic function pointer, so setMetafileReader may run while other threads decode; each decode
// loads it once.
std::atomic<MetafileReader> g_metafileReader{nullptr};
// Read by each decode whose options leave maxPixels at 0 or below; setDefaultMaxPixels keeps it
// within 1 and kMaxPixels.
std::atomic<int64_t> g_defaultMaxPixels{codec::kMaxPixels};
// Per thread, so decodedFrameCount reports only the decodes made on the calling thread.
thread_local uint64_t t_decodedFrames = 0;

// Little-endian 32-bit read. Span indexing is unchecked, so callers must make sure the bytes at at
// through at + 3 exist; each use in sniffImageKind follows a size test.
uint32_t le32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// False when the input is shorter than the signature, so truncated input never matches a longer
// pattern.
bool startsWith(std::span<const uint8_t> b, std::initializer_list<uint8_t> sig) {
    return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
}

// Signature tables for the encoder list: one pattern per encoder is enough to describe it.
constexpr uint8_t kBmpSig[] = {'B', 'M'};
constexpr uint8_t kJpegSig[] = {0xFF, 0xD8};
constexpr uint8_t kGifSig[] = {'G', 'I', 'F', '8'};
// Two four-byte patterns back to back, one for each byte order; the TIFF entry declares sigCount 2
// and sigSize 4.
constexpr uint8_t kTiffSig[] = {'I', 'I', 0x2A, 0x00, 'M', 'M', 0x00, 0x2A};
constexpr uint8_t kPngSig[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// One all-ones mask shared by every entry. Its eight bytes cover the largest table: sigCount times
// sigSize is 2, 2, 4, 8 and 8 for the five entries. With this mask every pattern byte must match
// exactly.
constexpr uint8_t kMask[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Our own class ids: {A1C4F6xx-5E0B-4C59-9F3B-6D2E8A7C1B40}, xx numbering the encoders.
constexpr win::Guid encoderClsid(uint8_t xx) {
    // Only the first field varies, so indices 1 to 5 give five distinct class ids that findEncoder
    // can tell apart.
    return win::Guid{0xA1C4F600u + xx, 0x5E0B, 0x4C59,
                     std::array<uint8_t, 8>{0x9F, 0x3B, 0x6D, 0x2E, 0x8A, 0x7C, 0x1B, 0x40}};
}

// Every entry reports itself as both encoder and decoder of bitmaps; the vector flag is never set.
constexpr uint32_t kEncoderFlags = ImageCodecFlagsEncoder | ImageCodecFlagsDecoder |
                                   ImageCodecFlagsSupportBitmap | ImageCodecFlagsBuiltin;

// The order here is the order encoderList reports. findEncoder returns pointers into this static
// array, so those pointers stay valid for the life of the process.
const CodecInfo kEncoders[] = {
    {encoderClsid(1), ImageFormatBMP, "Built-in BMP Codec", "BMP", "*.BMP;*.DIB;*.RLE", "image/bmp",
     kEncoderFlags, 1, 1, 2, kBmpSig, kMask},
    {encoderClsid(2), ImageFormatJPEG, "Built-in JPEG Codec", "JPEG", "*.JPG;*.JPEG;*.JPE;*.JFIF",
     "image/jpeg", kEncoderFlags, 1, 1, 2, kJpegSig, kMask},
    {encoderClsid(3), ImageFormatGIF, "Built-in GIF Codec", "GIF", "*.GIF", "image/gif",
     kEncoderFlags, 1, 1, 4, kGifSig, kMask},
    {encoderClsid(4), ImageFormatTIFF, "Built-in TIFF Codec", "TIFF", "*.TIF;*.TIFF", "image/tiff",
     kEncoderFlags, 1, 2, 4, kTiffSig, kMask},
    {encoderClsid(5), ImageFormatPNG, "Built-in PNG Codec", "PNG", "*.PNG", "image/png",
     kEncoderFlags, 1, 1, 8, kPngSig, kMask},
};

// Reads the first value of a Long (or Short/Byte) parameter; false for other types.
bool paramValue(const EncoderParameter& p, int64_t& value) {
    // A parameter with no values or with a null value pointer is skipped by readSettings, not
    // rejected.
    if (p.NumberOfValues < 1 || p.Value == nullptr)
        return false;
    switch (p.Type) {
    case EncoderParameterValueTypeLong:
        // The 32 bits are reinterpreted as signed: 0xFFFFFFFF reads as -1 and later clamps to a
        // quality of 0, not 100.
        value = *static_cast<const uint32_t*>(p.Value);
        // Quality arrives as a signed Long from callers that do not clamp.
        value = int32_t(uint32_t(value));
        return true;
    // Short and Byte values are zero-extended, so they are never negative.
    case EncoderParameterValueTypeShort:
        value = *static_cast<const uint16_t*>(p.Value);
        return true;
    case EncoderParameterValueTypeByte:
        value = *static_cast<const uint8_t*>(p.Value);
        return true;
    default:
        return false;
    }
}

// Walks the parameters in order. A later parameter of the same category overwrites an earlier one,
// and categories other than the three below are ignored. The first out-of-range Compression or
// ColorDepth ends the walk with InvalidParameter; settings already written stay in s.
Status readSettings(const EncoderParameters* params, codec::EncodeSettings& s) {
    if (params == nullptr)
        return Ok;
    for (uint32_t i = 0; i < params->Count; ++i) {
        const EncoderParameter& p = params->Parameter[i];
        int64_t v = 0;
        if (!paramValue(p, v))
            continue;
        if (p.Guid == EncoderQuality) {
            // Example: 150 becomes 100 and -5 becomes 0. Clamping on int64 before the int cast
            // keeps the conversion in range.
            s.quality = int(std::clamp<int64_t>(v, 0, 100));
        } else if (p.Guid == EncoderCompression) {
            // Only the range 2 to 6 is checked here; whether the value suits the frame is left to
            // the encoder.
            if (v < 2 || v > 6)
                return InvalidParameter;
            s.compression = int(v);
        } else if (p.Guid == EncoderColorDepth) {
            if (v != 1 && v != 4 && v != 8 && v != 24 && v != 32)
                return InvalidParameter;
            s.colorDepth = int(v);
        }
    }
    return Ok;
}

} // namespace

// The tests run in a fixed order and the first match wins. Each test reads only the bytes it
// checks, so short input fails the longer tests and ends as Unknown.
ImageKind sniffImageKind(std::span<const uint8_t> b) {
    if (startsWith(b, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}))
        return ImageKind::Png;
    if (startsWith(b, {0xFF, 0xD8, 0xFF}))
        return ImageKind::Jpeg;
    if (startsWith(b, {'G', 'I', 'F', '8', '7', 'a'}) ||
        startsWith(b, {'G', 'I', 'F', '8', '9', 'a'}))
        return ImageKind::Gif;
    // Classic TIFF, and BigTIFF (0x2B), which libtiff reads as well.
    if (startsWith(b, {'I', 'I', 0x2A, 0x00}) || startsWith(b, {'M', 'M', 0x00, 0x2A}) ||
        startsWith(b, {'I', 'I', 0x2B, 0x00}) || startsWith(b, {'M', 'M', 0x00, 0x2B}))
        return ImageKind::Tiff;
    // "BM" alone is a weak signature, so the 32-bit size after the 14-byte file header must also
    // be one of the listed info-header sizes. Reading it needs 18 bytes.
    if (startsWith(b, {'B', 'M'}) && b.size() >= 18) {
        uint32_t headerSize = le32(b, 14);
        if (headerSize == 12 || headerSize == 16 || headerSize == 40 || headerSize == 52 ||
            headerSize == 56 || headerSize == 64 || headerSize == 108 || headerSize == 124)
            return ImageKind::Bmp;
    }
    if (startsWith(b, {0xD7, 0xCD, 0xC6, 0x9A}))
        return ImageKind::Wmf;
    // EMF: record type 1 (EMR_HEADER) with " EMF" at offset 40.
    if (b.size() >= 44 && le32(b, 0) == 1 && le32(b, 40) == 0x464D4520)
        return ImageKind::Emf;
    // ICO/CUR: reserved 0, type 1 or 2, a non-zero count, and a plausible first entry.
    if (b.size() >= 22 && b[0] == 0 && b[1] == 0 && (b[2] == 1 || b[2] == 2) && b[3] == 0 &&
        (b[4] | b[5]) != 0 && b[9] == 0 && le32(b, 14) > 0 && le32(b, 18) >= 6)
        return ImageKind::Icon;
    return ImageKind::Unknown;
}

win::Guid rawFormatOf(ImageKind kind) {
    switch (kind) {
    case ImageKind::Bmp:
        return ImageFormatBMP;
    case ImageKind::Gif:
        return ImageFormatGIF;
    case ImageKind::Jpeg:
        return ImageFormatJPEG;
    case ImageKind::Png:
        return ImageFormatPNG;
    case ImageKind::Tiff:
        return ImageFormatTIFF;
    case ImageKind::Icon:
        return ImageFormatIcon;
    case ImageKind::Wmf:
        return ImageFormatWMF;
    case ImageKind::Emf:
        return ImageFormatEMF;
    case ImageKind::Unknown:
        break;
    }
    return ImageFormatUndefined;
}

Status decodeImage(std::span<const uint8_t> bytes, DecodedImage& out,
                   const DecodeOptions& options) {
    // out is reset first so that every failure path, the early returns included, leaves it empty;
    // a result is moved in only after full success.
    out = DecodedImage{};
    if (bytes.empty())
        return InvalidParameter;
    ImageKind kind = sniffImageKind(bytes);
    // A TIFF page decoded alone answers for itself; the pages of a TIFF read for their
    // headers are checked one by one as the decoder reads their directories.
    const bool tiff = kind == ImageKind::Tiff;
    // Three cases. A TIFF page decoded alone (frameIndex 0 or more) checks only that page's
    // directory. A deferred TIFF skips the whole-file check. Everything else, a fully decoded TIFF
    // included, checks the declared size of the whole content.
    const Status declared =
        tiff && options.frameIndex >= 0 ? checkDeclaredTiffPage(bytes, options.pageOffset)
        : tiff && options.deferPixels   ? Ok
                                        : checkDeclaredSize(bytes);
    if (declared != Ok)
        return declared;
    // Example: maxPixels 0 with the default set to 1000000 gives 1000000; maxPixels 5000 gives
    // 5000. In both cases the min below caps the result at kMaxPixels.
    const int64_t allowance = options.maxPixels > 0 ? options.maxPixels : g_defaultMaxPixels.load();
    // The allowance is thread-local and reset on every decode, so an earlier decode on this thread
    // never uses up this one's budget.
    codec::resetPixelAllowance(std::min(allowance, codec::kMaxPixels));
    try {
        DecodedImage image;
        image.rawFormat = rawFormatOf(kind);
        switch (kind) {
        case ImageKind::Bmp:
            codec::decodeBmp(bytes, image);
            break;
        case ImageKind::Gif:
            codec::decodeGif(bytes, image, options);
            break;
        case ImageKind::Jpeg:
            codec::decodeJpeg(bytes, image, options);
            break;
        case ImageKind::Png:
            codec::decodePng(bytes, image, options);
            break;
        case ImageKind::Tiff:
            codec::decodeTiff(bytes, image, options);
            break;
        case ImageKind::Icon:
            codec::decodeIcon(bytes, image);
            break;
        case ImageKind::Wmf:
        case ImageKind::Emf: {
            // Loaded once, so a concurrent setMetafileReader cannot change the reader between the
            // null test and the call.
            MetafileReader reader = g_metafileReader.load();
            if (reader == nullptr)
                return UnknownImageFormat;
            Status s = reader(bytes, kind, image);
            if (s != Ok)
                return s;
            break;
        }
        case ImageKind::Unknown:
            return UnknownImageFormat;
        }
        // A decoder or reader that returns without producing a frame is treated as unrecognised
        // content.
        if (image.frames.empty())
            return UnknownImageFormat;
        // Frames without pixels, such as deferred headers, are not counted.
        for (const FrameData& frame : image.frames)
            if (!frame.pixels.empty())
                ++t_decodedFrames;
        out = std::move(image);
        return Ok;
    } catch (const codec::CodecError& e) {
        return e.status;
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    } catch (...) {
        // Any other exception maps to UnknownImageFormat, so the function never throws.
        return UnknownImageFormat;
    }
}

uint64_t decodedFrameCount() {
    return t_decodedFrames;
}

void setDefaultMaxPixels(int64_t pixels) {
    // Example: 0 or -1 restores kMaxPixels, and a value above kMaxPixels is stored as kMaxPixels.
    g_defaultMaxPixels.store(pixels > 0 ? std::min(pixels, codec::kMaxPixels) : codec::kMaxPixels);
}

int64_t defaultMaxPixels() {
    return g_defaultMaxPixels.load();
}

void setMetafileReader(MetafileReader reader) {
    g_metafileReader.store(reader);
}
MetafileReader metafileReader() {
    return g_metafileReader.load();
}

std::span<const CodecInfo> encoderList() {
    return kEncoders;
}

// Linear search over the five entries; returns the first match or null.
const CodecInfo* findEncoder(const win::Guid& clsid) {
    for (const CodecInfo& info : kEncoders)
        if (info.clsid == clsid)
            return &info;
    return nullptr;
}

Status encodeImage(const win::Guid& clsid, const FrameData& frame, const EncoderParameters* params,
                   std::vector<uint8_t>& out) {
    // Cleared up front so that every failure leaves out empty.
    out.clear();
    const CodecInfo* info = findEncoder(clsid);
    if (info == nullptr)
        return InvalidParameter;
    // The frame's size, stride and buffer are checked before any copy is made or any encoder runs.
    if (!codec::frameIsValid(frame))
        return InvalidParameter;
    try {
        // Indexed frames without a palette are written with their depth's default palette.
        FrameData patched;
        const FrameData* source = &frame;
        // The copy is made only when needed, and source points at either the caller's frame or the
        // copy. Example: an 8-bit indexed frame with no palette gets the 256-entry halftone
        // palette, a 4-bit one the 16-entry palette, and a 1-bit one the two-entry grey palette.
        if (isIndexed(frame.format) && frame.palette.entries.empty()) {
            patched = frame;
            const int bits = bitsPerPixel(frame.format);
            patched.palette = bits == 1   ? codec::greyPalette(2)
                              : bits == 4 ? codec::halftonePalette16()
                                          : codec::halftonePalette256();
            source = &patched;
        }
        const FrameData& input = *source;
        codec::EncodeSettings settings;
        // Parameters are read after the palette step but before any encoder runs, so an invalid
        // value fails without producing output.
        if (Status s = readSettings(params, settings); s != Ok)
            return s;
        std::vector<uint8_t> bytes;
        // The class id has already been matched against kEncoders, so the final else is reached
        // only by the PNG entry.
        if (info->formatId == ImageFormatBMP)
            codec::encodeBmp(input, bytes);
        else if (info->formatId == ImageFormatJPEG)
            codec::encodeJpeg(input, settings, bytes);
        else if (info->formatId == ImageFormatGIF)
            codec::encodeGif(input, bytes);
        else if (info->formatId == ImageFormatTIFF)
            codec::encodeTiff(input, settings, bytes);
        else
            codec::encodePng(input, bytes);
        out = std::move(bytes);
        return Ok;
    } catch (const codec::CodecError& e) {
        return e.status;
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    } catch (...) {
        // Any other exception is reported as a library failure.
        return GenericError;
    }
}

} // namespace gp
