// PNG encoder over libpng: palette (+tRNS), grey, RGB, RGBA, 16-bit, with pHYs from the
// resolution and gamma, chromaticities, sRGB, ICC and text chunks from the property items.

#include "platform/gdiplus/codec_internal.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string>

namespace gp::codec {

namespace {

// Called from inside libpng: no exception may leave it.
void writeToVector(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    // A failed allocation is caught here and only reported after the try block, so no C++
    // exception unwinds through libpng's C frames; png_error then reaches errorJump and longjmps
    // out.
    bool failed = false;
    try {
        out->insert(out->end(), data, data + length);
    } catch (...) {
        failed = true;
    }
    if (failed)
        png_error(png, "out of memory");
}
// Output goes to memory, so there is nothing to flush.
void flushNothing(png_structp) {}
// Warnings, including the benign errors enabled in writeImage, are dropped.
void quietWarning(png_structp, png_const_charp) {}
// Jumps back to the setjmp in encodePng; w.ok is still false there, so the partial output is
// cleared and GenericError is raised.
void errorJump(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Owns every buffer libpng keeps pointers to until png_write_end (palette, tRNS alphas, text
// strings and png_text records), so they outlive both writeImage and addMetadata; ok becomes true
// only after png_write_end returns.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t>* out = nullptr;
    std::vector<png_color> palette;
    std::vector<uint8_t> alpha;
    std::vector<uint8_t> row;
    std::vector<std::string> keys, values;
    std::vector<png_text> texts;
    bool ok = false;
};

// Reads the numerator or denominator of the i-th rational, stored as 8 bytes (numerator, then
// denominator) in host byte order; a value too short yields 0. Example: i = 1 with denominator
// reads bytes 12..15 and needs at least 16 bytes.
uint32_t rationalAt(const PropertyItem& item, size_t i, bool denominator) {
    uint32_t v = 0;
    if (item.value.size() >= 8 * (i + 1))
        std::memcpy(&v, item.value.data() + 8 * i + (denominator ? 4 : 0), 4);
    return v;
}

void addMetadata(PngWriter& w, const FrameData& frame) {
    png_structp png = w.png;
    png_infop info = w.info;
    const auto& props = frame.properties;
    // Converts dots per inch to pixels per metre, rounded: 96 dpi / 0.0254 = 3779.5, giving 3780.
    const uint32_t ppmX = uint32_t(std::lround(frame.dpiX / 0.0254));
    const uint32_t ppmY = uint32_t(std::lround(frame.dpiY / 0.0254));
    png_set_pHYs(png, info, ppmX, ppmY, PNG_RESOLUTION_METER);
    if (const PropertyItem* g = findItem(props, 0x0301); g && g->type == PropertyTagTypeRational) {
        // Example: a stored 22/10 becomes gAMA 10/22, about 0.4545; a zero numerator or
        // denominator writes no gAMA.
        uint32_t num = rationalAt(*g, 0, false), den = rationalAt(*g, 0, true);
        // The tag holds the display exponent (2.2); gAMA stores its inverse.
        if (num != 0 && den != 0)
            png_set_gAMA(png, info, double(den) / double(num));
    }
    const PropertyItem* white = findItem(props, 0x013E);
    const PropertyItem* prim = findItem(props, 0x013F);
    // The white point needs two rationals (16 bytes) and the primaries six (48 bytes); a zero
    // denominator turns that coordinate into 0.0.
    if (white && prim && white->value.size() >= 16 && prim->value.size() >= 48) {
        auto r = [](const PropertyItem& p, size_t i) {
            uint32_t d = rationalAt(p, i, true);
            return d ? double(rationalAt(p, i, false)) / d : 0.0;
        };
        // Passed as white x, y followed by the six primary coordinates in their stored order.
        png_set_cHRM(png, info, r(*white, 0), r(*white, 1), r(*prim, 0), r(*prim, 1), r(*prim, 2),
                     r(*prim, 3), r(*prim, 4), r(*prim, 5));
    }
    if (const PropertyItem* s = findItem(props, 0x0303); s && !s->value.empty())
        png_set_sRGB(png, info, s->value[0] & 3);
    // Values shorter than 132 bytes are skipped and no iCCP is written for them.
    if (const PropertyItem* icc = findItem(props, 0x8773); icc && icc->value.size() >= 132)
        png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc->value.data(),
                     png_uint_32(icc->value.size()));
    // Property ids paired with PNG text keywords; only ASCII-typed items are written, in this
    // table's order.
    static const struct {
        uint32_t id;
        const char* key;
    } kKeys[] = {{0x0320, "Title"},     {0x013B, "Author"},   {0x010E, "Description"},
                 {0x8298, "Copyright"}, {0x0131, "Software"}, {0x0132, "Creation Time"}};
    for (const auto& k : kKeys) {
        const PropertyItem* item = findItem(props, k.id);
        if (!item || item->type != PropertyTagTypeASCII)
            continue;
        std::string text(item->value.begin(), item->value.end());
        // Reassigning from c_str cuts the string at its first NUL, dropping the terminator the
        // ASCII value carries and anything after it.
        text = text.c_str();
        w.keys.push_back(k.key);
        w.values.push_back(text);
    }
    // The png_text records are built only after all strings are stored, so the key and text
    // pointers refer to the strings' final buffers.
    for (size_t i = 0; i < w.keys.size(); ++i) {
        png_text t{};
        t.compression = PNG_TEXT_COMPRESSION_NONE;
        t.key = const_cast<char*>(w.keys[i].c_str());
        t.text = const_cast<char*>(w.values[i].c_str());
        t.text_length = w.values[i].size();
        w.texts.push_back(t);
    }
    if (!w.texts.empty())
        png_set_text(png, info, w.texts.data(), int(w.texts.size()));
}

void writeImage(PngWriter& w, const FrameData& frame) {
    png_structp png = w.png;
    png_infop info = w.info;
    png_set_write_fn(png, w.out, writeToVector, flushNothing);
    // Damaged metadata (an ICC profile libpng dislikes) must not stop the save.
    png_set_benign_errors(png, 1);
    // The defaults describe 8-bit RGBA; each case below overrides colour type, depth and how rows
    // are produced.
    int colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    int depth = 8;
    // Direct writes rows straight from frame memory, Bgra converts each row through rowToBgra, and
    // Unpremultiplied16 rebuilds 16-bit straight-alpha rows.
    enum class Rows { Direct, Bgra, Unpremultiplied16 } rows = Rows::Direct;
    bool swap16 = false;
    switch (frame.format) {
    case PixelFormat1bppIndexed:
    case PixelFormat4bppIndexed:
    case PixelFormat8bppIndexed:
        // Indexed depth equals bits per pixel, 1, 4 or 8.
        depth = bitsPerPixel(frame.format);
        colorType = PNG_COLOR_TYPE_PALETTE;
        break;
    case PixelFormat24bppRGB:
        colorType = PNG_COLOR_TYPE_RGB;
        // Samples sit in memory as blue, green, red, so libpng is told to reverse them to PNG's
        // RGB order.
        png_set_bgr(png);
        break;
    case PixelFormat32bppRGB:
        // Declared as RGB even though pixels have four bytes; the fourth byte is stripped by the
        // filler set after png_write_info.
        colorType = PNG_COLOR_TYPE_RGB;
        png_set_bgr(png);
        break;
    case PixelFormat32bppARGB:
        png_set_bgr(png);
        break;
    case PixelFormat48bppRGB:
        colorType = PNG_COLOR_TYPE_RGB;
        depth = 16;
        png_set_bgr(png);
        swap16 = true;
        break;
    case PixelFormat64bppARGB:
        depth = 16;
        png_set_bgr(png);
        swap16 = true;
        break;
    case PixelFormat64bppPARGB:
        depth = 16;
        rows = Rows::Unpremultiplied16;
        png_set_bgr(png);
        swap16 = true;
        // Grows the scratch row from the 4 bytes per pixel set in encodePng to 8, the size of one
        // 64-bit pixel.
        w.row.resize(size_t(frame.width) * 8);
        break;
    default:
        // Any other format is converted row by row to 8-bit BGRA into the 4-byte-per-pixel scratch
        // row.
        rows = Rows::Bgra;
        png_set_bgr(png);
        break;
    }
    png_set_IHDR(png, info, png_uint_32(frame.width), png_uint_32(frame.height), depth, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        // At most 2^depth entries are written; for example, a 256-entry palette at depth 4 keeps
        // 16.
        const size_t n = std::min<size_t>(frame.palette.entries.size(), size_t(1) << depth);
        // One past the last entry whose alpha is not 255; tRNS stops there, since omitted trailing
        // entries count as opaque. Example: alphas 255, 0, 255, 255 give 2.
        size_t lastTransparent = 0;
        for (size_t i = 0; i < n; ++i) {
            ARGB e = frame.palette.entries[i];
            w.palette.push_back(png_color{uint8_t(e >> 16), uint8_t(e >> 8), uint8_t(e)});
            w.alpha.push_back(uint8_t(e >> 24));
            if ((e >> 24) != 255)
                lastTransparent = i + 1;
        }
        // Every index the pixels use must have an entry, or readers reject the file.
        size_t used = 0;
        for (int32_t y = 0; y < frame.height; ++y) {
            const uint8_t* row = rowOf(frame, y);
            for (int32_t x = 0; x < frame.width; ++x) {
                // At depth 4 the high nibble holds the even pixel; at depth 1 the most significant
                // bit comes first. Example: depth 4, x = 3 reads the low nibble of byte 1.
                size_t index = depth == 8   ? row[x]
                               : depth == 4 ? size_t((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF)
                                            : size_t((row[x >> 3] >> (7 - (x & 7))) & 1);
                used = std::max(used, index + 1);
            }
        }
        // Padding uses opaque black; the padded entries lie beyond lastTransparent, so tRNS never
        // covers them.
        while (w.palette.size() < used) {
            w.palette.push_back(png_color{0, 0, 0});
            w.alpha.push_back(255);
        }
        png_set_PLTE(png, info, w.palette.data(), int(w.palette.size()));
        if (lastTransparent > 0)
            png_set_tRNS(png, info, w.alpha.data(), int(lastTransparent), nullptr);
    }
    // Metadata is set before png_write_info so its chunks are written ahead of the image data.
    addMetadata(w, frame);
    png_write_info(png, info);
    // The filler is stripped by colour type, which png_write_info has just recorded.
    if (frame.format == PixelFormat32bppRGB)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    // Our 16-bit samples are little-endian; libpng only honours the swap once it knows the
    // depth, which png_write_info has just recorded too.
    if (swap16)
        png_set_swap(png);
    for (int32_t y = 0; y < frame.height; ++y) {
        if (rows == Rows::Direct) {
            png_write_row(png, rowOf(frame, y));
        } else if (rows == Rows::Unpremultiplied16) {
            const uint8_t* src = rowOf(frame, y);
            uint8_t* dst = w.row.data();
            for (int32_t x = 0; x < frame.width; ++x, src += 8, dst += 8) {
                uint16_t px[4];
                std::memcpy(px, src, 8);
                // Unpremultiplies with rounding and a clamp at 65535: a = 32768 and c = 16384 give
                // (16384 * 65535 + 16384) / 32768 = 32768; zero alpha gives black.
                const uint32_t a = px[3];
                for (int c = 0; c < 3; ++c)
                    px[c] = a == 0 ? 0
                                   : uint16_t(std::min<uint32_t>(
                                         65535, (uint32_t(px[c]) * 65535 + a / 2) / a));
                std::memcpy(dst, px, 8);
            }
            png_write_row(png, w.row.data());
        } else {
            rowToBgra(frame, y, w.row.data());
            png_write_row(png, w.row.data());
        }
    }
    png_write_end(png, info);
    w.ok = true;
}

} // namespace

// Appends the PNG to out; when libpng cannot be created it fails with OutOfMemory, and any later
// failure clears out and fails with GenericError.
void encodePng(const FrameData& frame, std::vector<uint8_t>& out) {
    PngWriter w;
    w.out = &out;
    // Sized for the 4-byte-per-pixel BGRA path; the 64-bit premultiplied case resizes it.
    w.row.resize(size_t(frame.width) * 4);
    w.keys.reserve(8);
    w.values.reserve(8);
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, errorJump, quietWarning);
    if (!w.png)
        fail(OutOfMemory);
    w.info = png_create_info_struct(w.png);
    // setjmp returns nonzero when errorJump longjmps back; writeImage is then abandoned with w.ok
    // false. A missing info struct also leaves w.ok false.
    if (w.info && setjmp(png_jmpbuf(w.png)) == 0) {
        try {
            writeImage(w, frame);
        } catch (const std::bad_alloc&) {
            w.ok = false;
        }
    }
    png_destroy_write_struct(&w.png, &w.info);
    if (!w.ok) {
        out.clear();
        fail(GenericError);
    }
}

} // namespace gp::codec
