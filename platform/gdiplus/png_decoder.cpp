// PNG decoder over libpng: every colour type and depth, tRNS, Adam7, and the ancillary
// chunks that have property tags.

#include "platform/gdiplus/codec_internal.h"
#include "platform/win/encoded_bytes.h"
#include "platform/win/pixel_budget.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <new>

namespace gp::codec {

namespace {

// The stream is read once, front to back: what lies behind is released as the read moves on
// (a large file's pages then do not stay in memory).
struct MemoryInput {
    explicit MemoryInput(Bytes bytes) : data(bytes), behind(bytes) {}
    Bytes data;
    size_t pos = 0;
    win::ReadBehindReleaser behind;
};

void readFromMemory(png_structp png, png_bytep out, size_t length) {
    auto* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
    if (in->data.size() - in->pos < length)
        png_error(png, "truncated");
    std::memcpy(out, in->data.data() + in->pos, length);
    in->pos += length;
    in->behind.advance(in->pos);
}

void quietWarning(png_structp, png_const_charp) {}
void errorJump(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Everything the decode builds lives here, outside the frames a longjmp may skip.
struct PngContext {
    explicit PngContext(Bytes bytes) : input(bytes) {}
    MemoryInput input;
    png_structp png = nullptr;
    png_infop info = nullptr;
    FrameData frame;
    std::vector<uint8_t> scratch;
    std::vector<png_bytep> rows;
    std::vector<uint32_t> sums; // one reduced row being summed up
    FrameData reduced;          // the box-averaged pixels of a reduced decode
    bool applyIcm = false;
    int reduce = 1;           // asked for: 2, 4 or 8 (else full size)
    bool deferPixels = false; // keep a reduced copy only, when the image allows it
    int reducedBy = 1;        // what was made
    Status failure = UnknownImageFormat;
    bool bad = false;
    bool ok = false; // kept here, as a local would not survive the longjmp // a non-libpng failure
                     // found between the jumps
    std::vector<uint8_t> icc;
};

void addTextTags(PngContext& c) {
    png_textp text = nullptr;
    int count = 0;
    png_get_text(c.png, c.info, &text, &count);
    static const struct {
        const char* key;
        uint32_t id;
    } kKeys[] = {{"Title", 0x0320},     {"Author", 0x013B},   {"Description", 0x010E},
                 {"Copyright", 0x8298}, {"Software", 0x0131}, {"Creation Time", 0x0132}};
    for (int i = 0; i < count; ++i) {
        for (const auto& k : kKeys) {
            if (std::strcmp(text[i].key, k.key) != 0)
                continue;
            size_t len = text[i].compression >= 1 ? text[i].itxt_length : text[i].text_length;
            std::string value(text[i].text ? text[i].text : "", text[i].text ? len : 0);
            // A later chunk with the same keyword replaces the earlier one.
            auto& props = c.frame.properties;
            for (auto it = props.begin(); it != props.end(); ++it)
                if (it->id == k.id) {
                    props.erase(it);
                    break;
                }
            props.push_back(makeAscii(k.id, value));
        }
    }
}

void addChunkTags(PngContext& c) {
    png_structp png = c.png;
    png_infop info = c.info;
    auto& props = c.frame.properties;
    double gamma = 0;
    if (png_get_gAMA(png, info, &gamma))
        props.push_back(makeRational(0x0301, 100000, uint32_t(std::lround(gamma * 100000))));
    double wx, wy, rx, ry, gx, gy, bx, by;
    if (png_get_cHRM(png, info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by)) {
        auto rat = [](double v) { return uint32_t(std::lround(v * 100000)); };
        uint32_t white[4] = {rat(wx), 100000, rat(wy), 100000};
        props.push_back(makeItem(0x013E, PropertyTagTypeRational, white, sizeof white));
        uint32_t prim[12] = {rat(rx), 100000, rat(ry), 100000, rat(gx), 100000,
                             rat(gy), 100000, rat(bx), 100000, rat(by), 100000};
        props.push_back(makeItem(0x013F, PropertyTagTypeRational, prim, sizeof prim));
    }
    int intent = 0;
    if (png_get_sRGB(png, info, &intent)) {
        uint8_t v = uint8_t(intent);
        props.push_back(makeItem(0x0303, PropertyTagTypeByte, &v, 1));
    }
    png_charp name = nullptr;
    int compressionType = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(png, info, &name, &compressionType, &profile, &profileLength) && profile) {
        props.push_back(makeItem(0x8773, PropertyTagTypeUndefined, profile, profileLength));
        c.icc.assign(profile, profile + profileLength);
    }
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resX, &resY, &unit)) {
        uint8_t u = uint8_t(unit);
        props.push_back(makeItem(0x5110, PropertyTagTypeByte, &u, 1));
        props.push_back(makeLong(0x5111, resX));
        props.push_back(makeLong(0x5112, resY));
        if (unit == PNG_RESOLUTION_METER && resX > 0 && resY > 0) {
            c.frame.dpiX = resX * 0.0254;
            c.frame.dpiY = resY * 0.0254;
        }
    }
    png_uint_16p hist = nullptr;
    if (png_get_hIST(png, info, &hist) && hist) {
        int entries = 0;
        png_colorp palette = nullptr;
        png_get_PLTE(png, info, &palette, &entries);
        props.push_back(makeItem(0x5113, PropertyTagTypeShort, hist, size_t(entries) * 2));
    }
    png_timep time = nullptr;
    if (png_get_tIME(png, info, &time) && time) {
        char text[32];
        std::snprintf(text, sizeof text, "%04u:%02u:%02u %02u:%02u:%02u", unsigned(time->year),
                      unsigned(time->month) % 100, unsigned(time->day) % 100,
                      unsigned(time->hour) % 100, unsigned(time->minute) % 100,
                      unsigned(time->second) % 100);
        props.push_back(makeAscii(0x0132, text));
    }
    addTextTags(c);
}

// The reduction a deferred load keeps: the strongest that still leaves a large screen's worth
// of pixels (2560 x 1440), so a fitted view never needs the full size; 1 for smaller images.
int loadReduction(png_uint_32 width, png_uint_32 height) {
    for (int r : {8, 4, 2})
        if (uint64_t((width + r - 1) / r) * ((height + r - 1) / r) >= uint64_t(2560) * 1440)
            return r;
    return 1;
}

// Decodes the rows one at a time into box averages of r x r pixels (a partial block at the
// right or bottom edge averages what it covers): reduced pixel i covers full pixels
// [i * r, (i + 1) * r). 24-bit rows only, never interlaced.
void readBoxReduced(PngContext& c, png_uint_32 width, png_uint_32 height, int r) {
    FrameData& out = c.reduced;
    out.width = int32_t((width + r - 1) / r);
    out.height = int32_t((height + r - 1) / r);
    out.format = PixelFormat24bppRGB;
    out.stride = strideFor(out.width, out.format);
    out.pixels.assign(size_t(out.stride) * size_t(out.height), 0);
    c.scratch.assign(size_t(width) * 3, 0);
    c.sums.assign(size_t(out.width) * 3, 0);
    const uint32_t ur = uint32_t(r);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(c.png, c.scratch.data(), nullptr);
        const uint8_t* src = c.scratch.data();
        uint32_t* sum = c.sums.data();
        for (png_uint_32 x0 = 0; x0 < width; x0 += ur, sum += 3) {
            const png_uint_32 x1 = std::min(width, x0 + ur);
            uint32_t b = 0, g = 0, rr = 0;
            for (png_uint_32 x = x0; x < x1; ++x) {
                b += src[3 * x];
                g += src[3 * x + 1];
                rr += src[3 * x + 2];
            }
            sum[0] += b;
            sum[1] += g;
            sum[2] += rr;
        }
        if ((y + 1) % ur != 0 && y + 1 != height)
            continue;
        const uint32_t rows = y % ur + 1;
        uint8_t* dst = rowOf(out, int32_t(y / ur));
        sum = c.sums.data();
        for (int32_t i = 0; i < out.width; ++i) {
            const uint32_t n = rows * std::min(ur, width - uint32_t(i) * ur);
            for (int k = 0; k < 3; ++k)
                dst[3 * i + k] = uint8_t((sum[3 * i + k] + n / 2) / n);
        }
        std::fill(c.sums.begin(), c.sums.end(), 0u);
    }
}

// Runs between setjmp and the last libpng call; keeps no non-trivial locals of its own.
void readImage(PngContext& c) {
    png_structp png = c.png;
    png_infop info = c.info;
    png_set_read_fn(png, &c.input, readFromMemory);
    png_set_user_limits(png, 0x7FFFFFF, 0x7FFFFFF);
    // A chunk header may declare gigabytes: cap what one ancillary chunk may allocate, and
    // how many of them are kept.
    png_set_chunk_malloc_max(png, size_t(64) << 20);
    png_set_chunk_cache_max(png, 1000);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    const int outBits =
        (colorType == PNG_COLOR_TYPE_PALETTE || (colorType == PNG_COLOR_TYPE_GRAY && depth <= 8))
            ? 8
        : depth == 16 ? 64
                      : 32;
    if (int64_t(width) * height > kMaxPixels || !win::rasterFits(width, height, outBits) ||
        !takePixels(int64_t(width) * height)) {
        c.failure = OutOfMemory;
        c.bad = true;
        return;
    }
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

    PixelFormat format = PixelFormat32bppARGB;
    bool expand2bit = false;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        format = depth == 1   ? PixelFormat1bppIndexed
                 : depth == 8 ? PixelFormat8bppIndexed
                              : PixelFormat4bppIndexed;
        expand2bit = depth == 2;
        png_colorp plte = nullptr;
        int entries = 0;
        png_get_PLTE(png, info, &plte, &entries);
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        if (hasTrns)
            png_get_tRNS(png, info, &alpha, &alphaCount, nullptr);
        c.frame.palette.entries.clear();
        for (int i = 0; i < entries; ++i) {
            uint8_t a = i < alphaCount ? alpha[i] : 255;
            if (a != 255)
                c.frame.palette.flags |= PaletteFlagsHasAlpha;
            c.frame.palette.entries.push_back(
                makeArgb(a, plte[i].red, plte[i].green, plte[i].blue));
        }
    } else if (colorType == PNG_COLOR_TYPE_GRAY && !hasTrns && depth <= 8) {
        format = depth == 1   ? PixelFormat1bppIndexed
                 : depth == 8 ? PixelFormat8bppIndexed
                              : PixelFormat4bppIndexed;
        expand2bit = depth == 2;
        c.frame.palette = greyPalette(1 << depth);
    } else {
        const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || hasTrns;
        if (depth == 16)
            format = alpha ? PixelFormat64bppARGB : PixelFormat48bppRGB;
        else
            format = alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB;
        if (depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        if (hasTrns)
            png_set_tRNS_to_alpha(png);
        if (!(colorType & PNG_COLOR_MASK_COLOR))
            png_set_gray_to_rgb(png);
        png_set_bgr(png);
        if (depth == 16)
            png_set_swap(png);
    }
    const int passes = png_set_interlace_handling(png);
    (void)passes;
    png_read_update_info(png, info);

    // 24-bit images read row by row can be box-reduced as they are read; a profile that the
    // decode would apply keeps them whole (it applies to the full pixels).
    const bool reducible = format == PixelFormat24bppRGB && interlace == PNG_INTERLACE_NONE &&
                           png_get_rowbytes(png, info) == size_t(width) * 3 &&
                           !(c.applyIcm && png_get_valid(png, info, PNG_INFO_iCCP));
    if (reducible) {
        if (c.reduce == 2 || c.reduce == 4 || c.reduce == 8)
            c.reducedBy = c.reduce;
        else if (c.deferPixels)
            c.reducedBy = loadReduction(width, height);
    }
    if (c.reducedBy > 1) {
        c.frame.width = int32_t(width);
        c.frame.height = int32_t(height);
        c.frame.format = format;
        c.frame.stride = strideFor(int32_t(width), format);
        readBoxReduced(c, width, height, c.reducedBy);
        png_read_end(png, info);
        addChunkTags(c);
        return;
    }

    // allocateFrame reports through exceptions, which must not cross libpng; check first.
    c.frame.width = int32_t(width);
    c.frame.height = int32_t(height);
    c.frame.format = format;
    c.frame.stride = strideFor(int32_t(width), format);
    c.frame.pixels.assign(size_t(c.frame.stride) * height, 0);

    const size_t rowBytes = png_get_rowbytes(png, info);
    c.rows.resize(height);
    if (expand2bit) {
        c.scratch.assign(rowBytes * height, 0);
        for (png_uint_32 y = 0; y < height; ++y)
            c.rows[y] = c.scratch.data() + y * rowBytes;
    } else {
        if (rowBytes > size_t(c.frame.stride)) {
            c.bad = true;
            return;
        }
        for (png_uint_32 y = 0; y < height; ++y)
            c.rows[y] = c.frame.pixels.data() + size_t(y) * size_t(c.frame.stride);
    }
    png_read_image(png, c.rows.data());
    png_read_end(png, info);
    addChunkTags(c);

    if (expand2bit) {
        // 2-bit samples widen to 4-bit indices; the palette indexes are unchanged.
        for (png_uint_32 y = 0; y < height; ++y) {
            const uint8_t* src = c.rows[y];
            uint8_t* dst = rowOf(c.frame, int32_t(y));
            for (png_uint_32 x = 0; x < width; ++x) {
                uint8_t v = (src[x >> 2] >> (6 - 2 * (x & 3))) & 3;
                dst[x >> 1] |= (x & 1) ? v : uint8_t(v << 4);
            }
        }
    }
}

} // namespace

// Walks the chunk headers: a chunk that claims more bytes than the file holds makes the
// file corrupt before libpng allocates a buffer of the claimed size for it.
void checkChunkLengths(Bytes bytes) {
    size_t pos = 8;
    win::ReadBehindReleaser behind(bytes);
    while (true) {
        behind.advance(pos);
        if (bytes.size() - pos < 12)
            fail();
        const uint32_t length = uint32_t(bytes[pos]) << 24 | uint32_t(bytes[pos + 1]) << 16 |
                                uint32_t(bytes[pos + 2]) << 8 | bytes[pos + 3];
        if (length > bytes.size() - pos - 12)
            fail();
        if (std::memcmp(bytes.data() + pos + 4, "IEND", 4) == 0)
            return;
        pos += 12 + size_t(length);
    }
}

void decodePng(Bytes bytes, DecodedImage& out, const DecodeOptions& options) {
    if (bytes.size() < 8)
        fail();
    checkChunkLengths(bytes);
    PngContext c(bytes);
    c.applyIcm = options.applyIcm;
    c.reduce = options.reduce;
    c.deferPixels = options.deferPixels;
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, errorJump, quietWarning);
    if (!c.png)
        fail(OutOfMemory);
    c.info = png_create_info_struct(c.png);
    if (!c.info) {
        png_destroy_read_struct(&c.png, nullptr, nullptr);
        fail(OutOfMemory);
    }
    if (setjmp(png_jmpbuf(c.png)) == 0) {
        try {
            readImage(c);
            c.ok = !c.bad;
        } catch (const std::bad_alloc&) {
            c.failure = OutOfMemory;
        }
    }
    png_destroy_read_struct(&c.png, &c.info, nullptr);
    if (!c.ok)
        fail(c.failure);
    if (c.reducedBy > 1 && c.reduce == c.reducedBy) {
        // A reduced decode: the reduced pixels are the frame's.
        c.frame.width = c.reduced.width;
        c.frame.height = c.reduced.height;
        c.frame.stride = c.reduced.stride;
        c.frame.pixels = std::move(c.reduced.pixels);
    } else if (c.reducedBy > 1) {
        // A deferred load: the frame is the header, the whole stream has been read once
        // (so a later decode cannot fail on its data) and a reduced copy is kept.
        out.deferred = true;
        out.reduced = std::move(c.reduced);
        out.reducedBy = c.reducedBy;
    } else if (options.applyIcm && !c.icc.empty()) {
        applyIccToSrgb(c.frame, c.icc);
    }
    out.frames.push_back(std::move(c.frame));
}

} // namespace gp::codec
