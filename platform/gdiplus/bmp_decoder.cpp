// Windows bitmap (DIB) decoder: core, info, V4 and V5 headers; 1/4/8-bit colour tables,
// RLE4/RLE8, 16/32-bit bit fields, top-down rows.

#include "platform/gdiplus/codec_internal.h"

#include <bit>
#include <cmath>

namespace gp::codec {

namespace {

// Compression codes read from the header; only RGB, RLE8, RLE4 and the two bit-field forms are
// decoded, and any other code fails.
constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

// One colour channel of a bit-field pixel: mask picks its bits, shift moves them down to bit 0,
// and max is the largest value they can hold.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint64_t max = 0; // the channel's full scale
    explicit Channel(uint32_t m = 0) : mask(m) {
        if (m) {
            // E.g. mask 0x7C00 gives shift 10 and max 31.
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    // Scales the channel to 8 bits, rounding to nearest (a 10-bit 1023 reads 255, 512 reads 128).
    uint8_t get(uint32_t v) const {
        // A zero mask yields 0; the alpha caller tests a.mask itself to default to 0xFF.
        if (!mask)
            return 0;
        const uint64_t c = uint64_t(v & mask) >> shift;
        // 64-bit arithmetic keeps c * 255 from overflowing for wide masks; with max 31, c = 16
        // gives (4080 + 15) / 31 = 132.
        return uint8_t((c * 255 + max / 2) / max);
    }
};

double dpiFromPelsPerMetre(int32_t ppm) {
    // E.g. 3780 pixels per metre gives about 96.0; a zero or negative field falls back to 96.
    return ppm > 0 ? ppm * 0.0254 : 96.0;
}

// Expands RLE-coded rows into an indexed frame (rows stored bottom-up in the file).
void decodeRle(Bytes bits, FrameData& frame, bool rle4) {
    Reader r{bits};
    int32_t x = 0;
    int32_t y = frame.height - 1; // file row 0 is the bottom
    // Pixels outside the frame are dropped but still advance x, so later runs on the same row stay
    // aligned.
    auto put = [&](uint8_t index) {
        if (x < frame.width && y >= 0) {
            uint8_t* row = rowOf(frame, y);
            // RLE4 ORs nibbles into the row, high nibble first for even x, which relies on
            // allocateFrame zero-filling the pixels.
            if (rle4)
                row[x >> 1] |= (x & 1) ? (index & 0x0F) : uint8_t(index << 4);
            else
                row[x] = index;
        }
        ++x;
    };
    while (true) {
        if (!r.has(2))
            fail(); // every RLE bitmap ends with an end-of-bitmap code
        uint8_t count = r.u8();
        uint8_t value = r.u8();
        if (count > 0) {
            for (int i = 0; i < count; ++i)
                put(rle4 ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            --y;
        } else if (value == 1) { // end of bitmap
            return;
        } else if (value == 2) { // delta
            // The delta moves right and up by the next two bytes, since y counts down from the
            // bottom row.
            x += r.u8();
            y -= r.u8();
        } else { // absolute run of `value` pixels, padded to 16 bits
            // RLE4 packs two pixels per byte, so 5 pixels take 3 bytes.
            size_t bytes = rle4 ? (size_t(value) + 1) / 2 : value;
            if (!r.has(bytes))
                fail();
            for (int i = 0; i < value; ++i) {
                uint8_t b = bits[r.pos + size_t(rle4 ? i / 2 : i)];
                put(rle4 ? ((i & 1) ? (b & 0x0F) : (b >> 4)) : b);
            }
            // Absolute runs are padded to an even byte count: 3 bytes of RLE8 data advance r.pos
            // by 4.
            r.pos += bytes + (bytes & 1);
        }
        // y = -1 is still allowed so that an end-of-line after the top row can be followed by the
        // end-of-bitmap code.
        if (y < -1)
            return; // rows beyond the top are dropped, as the data cannot be placed
    }
}

} // namespace

size_t decodeDib(Bytes header, Bytes bits, FrameData& frame, int32_t heightOverride) {
    Reader h{header};
    // The first header field is the header's own size, which selects the layout parsed below.
    const uint32_t headerSize = h.u32();
    int64_t width = 0, height = 0;
    uint16_t bitCount = 0;
    uint32_t compression = BI_RGB, clrUsed = 0;
    int32_t xppm = 0, yppm = 0;
    size_t entrySize = 4;
    uint32_t masks[4] = {0, 0, 0, 0};
    bool headerHasMasks = false;

    // A 12-byte core header has 16-bit dimensions and 3-byte colour table entries.
    if (headerSize == 12) {
        width = h.u16();
        height = int16_t(h.u16());
        h.u16();
        bitCount = h.u16();
        entrySize = 3;
    } else if (headerSize >= 16 && headerSize <= 124) {
        // Larger headers store signed 32-bit dimensions, held in int64_t so negating a top-down
        // height cannot overflow.
        width = h.s32();
        height = h.s32();
        h.u16();
        bitCount = h.u16();
        if (headerSize >= 20)
            compression = h.u32();
        if (headerSize >= 40) {
            h.u32(); // image size
            xppm = h.s32();
            yppm = h.s32();
            clrUsed = h.u32();
            h.u32();
        }
        // Skips any fields not read, so the colour table or trailing masks are read from just
        // after the header.
        h.pos = headerSize;
        if (headerSize >= 52) {
            // Headers of 52 bytes or more carry the R, G, B masks at offset 40, and the alpha mask
            // too from 56 bytes.
            Reader m{header, 40};
            masks[0] = m.u32();
            masks[1] = m.u32();
            masks[2] = m.u32();
            if (headerSize >= 56)
                masks[3] = m.u32();
            headerHasMasks = true;
        }
    } else {
        fail();
    }
    // Icons pass the image height here because their header height also counts the mask rows.
    if (heightOverride != 0)
        height = heightOverride;
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    if (width <= 0 || height <= 0)
        fail();

    // With a 40-byte header the bit-field masks follow the header, where h.pos now points.
    if ((compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) && !headerHasMasks) {
        masks[0] = h.u32();
        masks[1] = h.u32();
        masks[2] = h.u32();
        if (compression == BI_ALPHABITFIELDS)
            masks[3] = h.u32();
    }

    frame.dpiX = dpiFromPelsPerMetre(xppm);
    frame.dpiY = dpiFromPelsPerMetre(yppm);

    // Colour table.
    if (bitCount <= 8) {
        if (bitCount != 1 && bitCount != 4 && bitCount != 8)
            fail();
        // clrUsed only shortens the table: 8-bit with clrUsed 16 reads 16 entries, while 0 or 300
        // read all 256.
        uint32_t maxEntries = 1u << bitCount;
        uint32_t entries = clrUsed != 0 && clrUsed < maxEntries ? clrUsed : maxEntries;
        frame.palette.entries.clear();
        frame.palette.flags = 0;
        for (uint32_t i = 0; i < entries; ++i) {
            // A short table (the pixels overlap it) keeps the entries that are there.
            if (!h.has(entrySize))
                break;
            uint8_t b = h.u8(), g = h.u8(), r = h.u8();
            if (entrySize == 4)
                h.u8();
            // Entries are stored B,G,R, plus a reserved byte except in core headers, and become
            // opaque ARGB.
            frame.palette.entries.push_back(makeArgb(255, r, g, b));
        }
        if (frame.palette.entries.empty())
            fail();
    }

    // Icons keep their pixels right after the colour table.
    const size_t bitsAt = h.pos;
    // A null span means the pixels follow the colour table in the same buffer; std::min keeps the
    // subspan in range when the table reaches the end.
    if (bits.data() == nullptr)
        bits = header.subspan(std::min(bitsAt, header.size()));

    const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
    if (rle) {
        // RLE data must match its bit depth and is read bottom-up only, so top-down RLE is
        // refused.
        if ((compression == BI_RLE8 && bitCount != 8) ||
            (compression == BI_RLE4 && bitCount != 4) || topDown)
            fail();
        allocateFrame(frame, width, height,
                      bitCount == 8 ? PixelFormat8bppIndexed : PixelFormat4bppIndexed);
        decodeRle(bits, frame, compression == BI_RLE4);
        return bitsAt;
    }
    if (compression != BI_RGB && compression != BI_BITFIELDS && compression != BI_ALPHABITFIELDS)
        fail();

    // Rows are padded to 4 bytes: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12.
    const size_t srcStride = size_t(((width * bitCount + 31) / 32) * 4);
    // Dividing rather than multiplying stride by height checks that every row is present without
    // overflow; extra trailing bytes are allowed.
    if (srcStride == 0 || bits.size() / srcStride < size_t(height))
        fail();
    auto srcRow = [&](int64_t y) {
        // For bottom-up files, output row y comes from file row height - 1 - y.
        return bits.data() + size_t(topDown ? y : height - 1 - y) * srcStride;
    };

    // Masks only mean something for 16- and 32-bit pixels; other depths keep their layout.
    bool fields = compression != BI_RGB && (bitCount == 16 || bitCount == 32);
    if (bitCount == 16 && !fields) {
        // BI_RGB ignores any masks a V4/V5 header carries: 16-bit pixels are then 5-5-5.
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
        masks[3] = 0;
        fields = true;
    }

    PixelFormat format;
    switch (bitCount) {
    case 1:
        format = PixelFormat1bppIndexed;
        break;
    case 4:
        format = PixelFormat4bppIndexed;
        break;
    case 8:
        format = PixelFormat8bppIndexed;
        break;
    case 16:
        // Masks matching 5-5-5 or 5-6-5 keep native 16-bit pixels; any other layout is unpacked to
        // 32 bits below.
        if (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F && masks[3] == 0)
            format = PixelFormat16bppRGB555;
        else if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F && masks[3] == 0)
            format = PixelFormat16bppRGB565;
        else
            format = masks[3] ? PixelFormat32bppARGB : PixelFormat32bppRGB;
        break;
    case 24:
        format = PixelFormat24bppRGB;
        break;
    case 32:
        // The standard 8-bit R, G, B positions are copied directly, keeping alpha when the alpha
        // mask is 0xFF000000, for icons, or for BI_RGB V4+ headers with any alpha mask.
        if (!fields || (masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF &&
                        (masks[3] == 0 || masks[3] == 0xFF000000u))) {
            // Icons carry alpha in 32-bit BI_RGB pixels.
            format = masks[3] == 0xFF000000u || heightOverride != 0 ||
                             (!fields && headerSize >= 108 && masks[3] != 0)
                         ? PixelFormat32bppARGB
                         : PixelFormat32bppRGB;
            fields = false;
        } else {
            format = masks[3] ? PixelFormat32bppARGB : PixelFormat32bppRGB;
        }
        break;
    default:
        fail();
    }

    allocateFrame(frame, width, height, format);
    const size_t rowBytes = size_t((width * bitsPerPixel(format) + 7) / 8);
    // Indexed, 24-bit, standard 32-bit and native 16-bit pixels share the file's byte layout, so
    // rows are copied as they are.
    if (!fields || (bitCount == 16 && bitsPerPixel(format) == 16)) {
        for (int64_t y = 0; y < height; ++y)
            std::memcpy(rowOf(frame, int32_t(y)), srcRow(y), rowBytes);
        // For 32bppRGB the fourth byte of each pixel is set to 0xFF whatever the file held.
        if (format == PixelFormat32bppRGB)
            for (int64_t y = 0; y < height; ++y) {
                uint8_t* row = rowOf(frame, int32_t(y));
                for (int64_t x = 0; x < width; ++x)
                    row[4 * x + 3] = 0xFF;
            }
        return bitsAt;
    }
    // Arbitrary bit fields: unpack each channel into 32-bit B,G,R,A.
    const Channel r(masks[0]), g(masks[1]), b(masks[2]), a(masks[3]);
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* src = srcRow(y);
        uint8_t* dst = rowOf(frame, int32_t(y));
        for (int64_t x = 0; x < width; ++x) {
            // Pixels are read little-endian, 2 bytes each for 16-bit and 4 for 32-bit.
            uint32_t v = bitCount == 16
                             ? uint32_t(src[2 * x] | src[2 * x + 1] << 8)
                             : uint32_t(src[4 * x]) | uint32_t(src[4 * x + 1]) << 8 |
                                   uint32_t(src[4 * x + 2]) << 16 | uint32_t(src[4 * x + 3]) << 24;
            dst[4 * x] = b.get(v);
            dst[4 * x + 1] = g.get(v);
            dst[4 * x + 2] = r.get(v);
            // Without an alpha mask the pixel is opaque.
            dst[4 * x + 3] = a.mask ? a.get(v) : 0xFF;
        }
    }
    return bitsAt;
}

void decodeBmp(Bytes bytes, DecodedImage& out) {
    Reader r{bytes};
    if (r.u8() != 'B' || r.u8() != 'M')
        fail();
    // The file size and reserved fields are skipped; only the pixel offset is used.
    r.u32();
    r.u32();
    const uint32_t offBits = r.u32();
    // The 14 bytes already read guarantee this subspan is in range.
    Bytes header = bytes.subspan(14);
    Reader hs{header};
    const uint32_t headerSize = hs.u32();
    // The whole info header must lie inside the file before decodeDib parses it.
    if (headerSize > header.size())
        fail();
    // The pixels must start after both headers and inside the file.
    if (offBits < 14 + headerSize || offBits >= bytes.size())
        fail();
    FrameData frame;
    // The bits span is given, so decodeDib's returned offset is not needed; a BMP yields one
    // frame.
    decodeDib(header, bytes.subspan(offBits), frame, 0);
    out.frames.push_back(std::move(frame));
}

} // namespace gp::codec
