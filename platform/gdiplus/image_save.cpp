/*
 * Encodes images and reports the built-in encoders and their parameters. A save resolves the
 * handle with findImage, which decodes deferred pixels. It then checks the encoder CLSID, returns
 * any fault set for the encode point, picks the frame to encode and passes it to encodeImage. The
 * whole encoded file is built in memory before it is written to a file or stream. Encoder and
 * parameter listings work in two calls: a size query computes the bytes needed, and the fetch lays
 * out fixed-size records followed by the strings, signature bytes or values they point into.
 */
#include "platform/gdiplus/codec_registry.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/gdiplus/image_object.h"
#include "platform/gdiplus/session.h"
#include "platform/win/files.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace gp {

namespace {

// Bytes a string takes in the tail, terminator included. A null string takes none, matching
// copyText.
size_t textBytes(const char* text) {
    return text ? std::strlen(text) + 1 : 0;
}

// GdipGetImageEncoders demands a buffer of exactly this size. It is one record per encoder plus
// its strings, plus a signature pattern and a mask of sigCount * sigSize bytes each (hence the
// factor 2). For example, 2 signatures of 8 bytes add 32.
size_t encoderListBytes() {
    size_t total = 0;
    for (const CodecInfo& info : encoderList()) {
        total += sizeof(ImageCodecInfo) + textBytes(info.codecName) +
                 textBytes(info.formatDescription) + textBytes(info.filenameExtension) +
                 textBytes(info.mimeType) + 2 * size_t{info.sigCount} * info.sigSize;
    }
    return total;
}

// The frame an encoder gets: the active frame as it is, or an owned copy when its pixels
// are a caller's memory (encoders read `pixels`), or the raster of a metafile.
Status frameForEncoding(const Image& image, Frame& scratch, const FrameData*& frame) {
    // `frame` may point into `scratch`, so the caller must keep `scratch` alive while it uses
    // `frame`.
    const Frame& active = image.active();
    // A non-bitmap is rasterized at the active frame's size into a 32bppARGB frame that carries
    // that frame's DPI. It yields NotImplemented when there is no extension or the extension
    // cannot rasterize.
    if (!image.isBitmap()) {
        Status status = makeOwnedFrame(active.width, active.height, PixelFormat32bppARGB, scratch);
        if (status != Ok)
            return status;
        if (!image.extension || !image.extension->rasterize(scratch))
            return NotImplemented;
        scratch.dpiX = active.dpiX;
        scratch.dpiY = active.dpiY;
        frame = &scratch;
    } else if (active.isExternal()) {
        // ownedCopy may throw std::bad_alloc, which guarded reports as OutOfMemory.
        scratch = active.ownedCopy();
        frame = &scratch;
    } else {
        frame = &active;
    }
    return Ok;
}

Status encodeActiveFrame(GpImage handle, const win::Guid* clsid, const EncoderParameters* params,
                         std::vector<uint8_t>& bytes) {
    // Because findImage decodes deferred pixels first, the encoder receives real rows. A failed
    // decode shows up here as an unknown handle.
    Image* image = findImage(handle);
    if (!image || !clsid || !findEncoder(*clsid))
        return InvalidParameter;
    // A fault set for the encode point is returned only after the handle and encoder checks pass.
    const Status fault = takeFault(FaultPoint::Encode);
    if (fault != Ok)
        return fault;
    Frame scratch;
    const FrameData* frame = nullptr;
    Status status = frameForEncoding(*image, scratch, frame);
    if (status != Ok)
        return status;
    return encodeImage(*clsid, *frame, params, bytes);
}

// The parameter block of one encoder, values behind the entries.
struct ParameterSpec {
    win::Guid category;
    uint32_t type;
    std::vector<uint32_t> values; // a range is two values
    uint32_t count;               // NumberOfValues
};

// JPEG offers a quality range of 0 to 100, stored as the two values of one LongRange entry with a
// count of 1. TIFF lists five compressions and five colour depths. Every other encoder has no
// parameters.
std::vector<ParameterSpec> parametersOf(const CodecInfo& info) {
    if (info.formatId == ImageFormatJPEG)
        return {{EncoderQuality, EncoderParameterValueTypeLongRange, {0, 100}, 1}};
    if (info.formatId == ImageFormatTIFF)
        return {{EncoderCompression,
                 EncoderParameterValueTypeLong,
                 {EncoderValueCompressionLZW, EncoderValueCompressionCCITT3,
                  EncoderValueCompressionCCITT4, EncoderValueCompressionRle,
                  EncoderValueCompressionNone},
                 5},
                {EncoderColorDepth, EncoderParameterValueTypeLong, {1, 4, 8, 24, 32}, 5}};
    return {};
}

size_t parameterBlockBytes(const std::vector<ParameterSpec>& specs) {
    // The size is the header up to the Parameter array, one EncoderParameter per spec, then 4
    // bytes per value; TIFF adds two entries and 40 value bytes. With no specs the total is raised
    // to sizeof(EncoderParameters), so the block always holds the full struct.
    size_t total = offsetof(EncoderParameters, Parameter) + specs.size() * sizeof(EncoderParameter);
    for (const ParameterSpec& spec : specs)
        total += spec.values.size() * 4;
    return std::max(total, sizeof(EncoderParameters));
}

} // namespace

Status GdipGetImageEncodersSize(UINT* count, UINT* size) {
    return guarded([&] {
        if (!count || !size)
            return InvalidParameter;
        *count = static_cast<UINT>(encoderList().size());
        *size = static_cast<UINT>(encoderListBytes());
        return Ok;
    });
}

Status GdipGetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders) {
    return guarded([&] {
        const auto list = encoderList();
        // The size must equal encoderListBytes exactly, and the count must match the encoder list.
        if (!encoders || count != list.size() || size != encoderListBytes())
            return InvalidParameter;
        // Strings and signature bytes go into the tail after the record array. Each pointer in a
        // record refers into the caller's buffer.
        auto* tail = reinterpret_cast<uint8_t*>(encoders + list.size());
        auto copyText = [&](const char* text) -> const char* {
            if (!text)
                return nullptr;
            const size_t n = std::strlen(text) + 1;
            std::memcpy(tail, text, n);
            const char* copy = reinterpret_cast<const char*>(tail);
            tail += n;
            return copy;
        };
        auto copyBytes = [&](const uint8_t* bytes, size_t n) -> const uint8_t* {
            // A null or empty pattern stores null and uses no tail bytes.
            if (!bytes || n == 0)
                return nullptr;
            std::memcpy(tail, bytes, n);
            const uint8_t* copy = tail;
            tail += n;
            return copy;
        };
        for (size_t i = 0; i < list.size(); ++i) {
            const CodecInfo& info = list[i];
            ImageCodecInfo& out = encoders[i];
            out.Clsid = info.clsid;
            out.FormatID = info.formatId;
            out.CodecName = copyText(info.codecName);
            out.DllName = nullptr; // built in
            out.FormatDescription = copyText(info.formatDescription);
            out.FilenameExtension = copyText(info.filenameExtension);
            out.MimeType = copyText(info.mimeType);
            out.Flags = info.flags;
            out.Version = info.version;
            out.SigCount = info.sigCount;
            out.SigSize = info.sigSize;
            const size_t sigBytes = size_t{info.sigCount} * info.sigSize;
            out.SigPattern = copyBytes(info.sigPattern, sigBytes);
            out.SigMask = copyBytes(info.sigMask, sigBytes);
        }
        return Ok;
    });
}

Status GdipGetEncoderParameterListSize(GpImage image, const win::Guid* clsid, UINT* size) {
    return guarded([&] {
        const CodecInfo* info = clsid ? findEncoder(*clsid) : nullptr;
        // The image only has to resolve, which decodes any deferred pixels. The list itself
        // depends on the encoder alone.
        if (!findImage(image) || !info || !size)
            return InvalidParameter;
        *size = static_cast<UINT>(parameterBlockBytes(parametersOf(*info)));
        return Ok;
    });
}

Status GdipGetEncoderParameterList(GpImage image, const win::Guid* clsid, UINT size,
                                   EncoderParameters* buffer) {
    return guarded([&] {
        const CodecInfo* info = clsid ? findEncoder(*clsid) : nullptr;
        if (!findImage(image) || !info || !buffer)
            return InvalidParameter;
        const std::vector<ParameterSpec> specs = parametersOf(*info);
        if (size < parameterBlockBytes(specs))
            return InvalidParameter;
        buffer->Count = static_cast<uint32_t>(specs.size());
        // Values sit after the parameter array in spec order, with the same layout that
        // parameterBlockBytes counted. Each entry's Value points at its own slice.
        auto* values = reinterpret_cast<uint8_t*>(buffer) + offsetof(EncoderParameters, Parameter) +
                       specs.size() * sizeof(EncoderParameter);
        for (size_t i = 0; i < specs.size(); ++i) {
            EncoderParameter& p = buffer->Parameter[i];
            p.Guid = specs[i].category;
            p.NumberOfValues = specs[i].count;
            p.Type = specs[i].type;
            p.Value = values;
            std::memcpy(values, specs[i].values.data(), specs[i].values.size() * 4);
            values += specs[i].values.size() * 4;
        }
        return Ok;
    });
}

Status GdipSaveImageToFile(GpImage image, const std::string& path, const win::Guid* clsid,
                           const EncoderParameters* params) {
    return guarded([&] {
        // The path is checked before encoding, so a bad path costs no encode.
        if (win::hasEmbeddedNul(path))
            return InvalidParameter;
        std::vector<uint8_t> bytes;
        Status status = encodeActiveFrame(image, clsid, params, bytes);
        if (status != Ok)
            return status;
        // The file is replaced only when every byte is written: a failed save leaves the
        // old file, or none, never a truncated one.
        if (path.empty() || !win::writeWholeFile(path, bytes))
            return Win32Error;
        return Ok;
    });
}

Status GdipSaveImageToStream(GpImage image, win::IStream* stream, const win::Guid* clsid,
                             const EncoderParameters* params) {
    return guarded([&] {
        if (!stream)
            return InvalidParameter;
        std::vector<uint8_t> bytes;
        Status status = encodeActiveFrame(image, clsid, params, bytes);
        if (status != Ok)
            return status;
        // Writes in chunks of at most 1 GiB (1u << 30) so each count fits Write's 32-bit argument;
        // 2.5 GiB goes out as 1, 1 and 0.5 GiB. A failed call or a short write returns Win32Error,
        // and earlier chunks may already be in the stream.
        size_t done = 0;
        while (done < bytes.size()) {
            const uint32_t chunk =
                static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, 1u << 30));
            uint32_t written = 0;
            if (!win::succeeded(stream->Write(bytes.data() + done, chunk, &written)) ||
                written != chunk)
                return Win32Error;
            done += chunk;
        }
        return Ok;
    });
}

} // namespace gp
