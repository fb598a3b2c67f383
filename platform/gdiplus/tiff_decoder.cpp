// TIFF decoder over libtiff: every page, every compression libtiff reads, strips and tiles.
// Bilevel, palette, grey and contiguous RGB(A) pages are read in their own depth; anything
// else (CMYK, YCbCr, planar, odd depths) goes through libtiff's RGBA reader.

#include "platform/gdiplus/codec_internal.h"
#include "platform/gdiplus/codec_tiff_io.h"
#include "platform/gdiplus/exif.h"
#include "platform/win/encoded_bytes.h"
#include "platform/win/pixel_budget.h"

#include <algorithm>

namespace gp::codec {

namespace {

uint8_t to8(uint16_t v) {
    return uint8_t((uint32_t(v) * 255 + 32767) / 65535);
}

struct PageInfo {
    uint32_t width = 0, height = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE, sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
};

void readStrips(TIFF* tif, const PageInfo& p, uint8_t* dst, tmsize_t lineSize) {
    const tstrip_t strips = TIFFNumberOfStrips(tif);
    uint32_t rowsPerStrip = p.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, p.height);
    for (tstrip_t s = 0; s < strips; ++s) {
        uint64_t row = uint64_t(s) * rowsPerStrip;
        if (row >= p.height)
            break;
        size_t rows = std::min<uint64_t>(rowsPerStrip, p.height - row);
        if (TIFFReadEncodedStrip(tif, s, dst + row * size_t(lineSize),
                                 tmsize_t(rows * size_t(lineSize))) < 0)
            fail();
    }
}

// Reads the whole page, strips or tiles, into contiguous packed rows of TIFFScanlineSize.
std::vector<uint8_t> readPacked(TIFF* tif, const PageInfo& p) {
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize <= 0)
        fail();
    std::vector<uint8_t> buf(size_t(lineSize) * p.height);
    if (!TIFFIsTiled(tif)) {
        readStrips(tif, p, buf.data(), lineSize);
        return buf;
    }
    uint32_t tileW = 0, tileH = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileW);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileH);
    const tmsize_t tileSize = TIFFTileSize(tif);
    const tmsize_t tileRow = TIFFTileRowSize(tif);
    if (tileW == 0 || tileH == 0 || tileSize <= 0 || tileRow <= 0)
        fail();
    std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
    const uint32_t bitsPerPixel = uint32_t(p.bps) * p.spp;
    for (uint32_t ty = 0; ty < p.height; ty += tileH) {
        for (uint32_t tx = 0; tx < p.width; tx += tileW) {
            if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0)
                fail();
            // Tiles start on pixel boundaries that are byte boundaries for whole-byte pixels;
            // bilevel and 4-bit tiles are multiples of 16 pixels wide by the format's rule.
            const size_t xByte = size_t(uint64_t(tx) * bitsPerPixel / 8);
            const size_t copyBytes = std::min<size_t>(
                size_t(tileRow), size_t(lineSize) - std::min(xByte, size_t(lineSize)));
            for (uint32_t y = 0; y < tileH && ty + y < p.height; ++y)
                std::memcpy(buf.data() + size_t(ty + y) * size_t(lineSize) + xByte,
                            tile.data() + size_t(y) * size_t(tileRow), copyBytes);
        }
    }
    return buf;
}

void readViaRgba(TIFF* tif, const PageInfo& p, FrameData& frame) {
    const bool alpha =
        p.extraCount > 0 || p.spp == 2 || (p.spp >= 4 && p.photometric == PHOTOMETRIC_RGB);
    // The work raster beside the frame makes a colour page cost up to 64 bits a pixel.
    if (!win::rasterFits(p.width, p.height, 64))
        fail(OutOfMemory);
    allocateFrame(frame, p.width, p.height, alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB);
    std::vector<uint32_t> raster(size_t(p.width) * p.height);
    if (!TIFFReadRGBAImageOriented(tif, p.width, p.height, raster.data(), ORIENTATION_TOPLEFT, 0))
        fail();
    for (uint32_t y = 0; y < p.height; ++y) {
        const uint32_t* src = raster.data() + size_t(y) * p.width;
        uint8_t* dst = rowOf(frame, int32_t(y));
        for (uint32_t x = 0; x < p.width; ++x) {
            uint32_t v = src[x];
            uint8_t r = TIFFGetR(v), g = TIFFGetG(v), b = TIFFGetB(v), a = TIFFGetA(v);
            if (alpha) {
                // The RGBA reader premultiplies associated alpha; undo it for straight ARGB.
                if (a != 0 && a != 255) {
                    r = uint8_t(std::min(255, (r * 255 + a / 2) / a));
                    g = uint8_t(std::min(255, (g * 255 + a / 2) / a));
                    b = uint8_t(std::min(255, (b * 255 + a / 2) / a));
                }
                dst[4 * x] = b;
                dst[4 * x + 1] = g;
                dst[4 * x + 2] = r;
                dst[4 * x + 3] = a;
            } else {
                dst[3 * x] = b;
                dst[3 * x + 1] = g;
                dst[3 * x + 2] = r;
            }
        }
    }
}

// How a page is read: in its own indexed depth, as packed 8/16-bit RGB(A) or grey, or
// through libtiff's RGBA reader.
enum class Route { Indexed, Direct, Rgba };

struct PagePlan {
    PageInfo p;
    Route route = Route::Rgba;
    PixelFormat format = PixelFormat24bppRGB;
    Palette palette;
};

// Reads the page's tags and settles its format and palette; no strip is read. Fails as the
// decode of the page would, before any pixels are allocated.
PagePlan planPage(TIFF* tif) {
    PagePlan plan;
    PageInfo& p = plan.p;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height))
        fail();
    if (p.width == 0 || p.height == 0)
        fail();
    if (int64_t(p.width) * p.height > kMaxPixels || !win::rasterFits(p.width, p.height, 8))
        fail(OutOfMemory);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &p.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &p.extraCount, &p.extra);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric))
        p.photometric = p.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;

    if (p.compression == COMPRESSION_JPEG && p.photometric == PHOTOMETRIC_YCBCR) {
        // Let the JPEG codec do the colour conversion; the page then reads as RGB.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        p.photometric = PHOTOMETRIC_RGB;
    }

    const bool contig = p.planar == PLANARCONFIG_CONTIG || p.spp == 1;
    const bool uintSamples = p.sampleFormat == SAMPLEFORMAT_UINT || p.sampleFormat == 0;
    const bool grey =
        p.photometric == PHOTOMETRIC_MINISBLACK || p.photometric == PHOTOMETRIC_MINISWHITE;

    if (contig && uintSamples && p.spp == 1 && (grey || p.photometric == PHOTOMETRIC_PALETTE) &&
        (p.bps == 1 || p.bps == 2 || p.bps == 4 || p.bps == 8)) {
        plan.route = Route::Indexed;
        plan.format = p.bps == 1   ? PixelFormat1bppIndexed
                      : p.bps == 8 ? PixelFormat8bppIndexed
                                   : PixelFormat4bppIndexed;
        if (p.photometric == PHOTOMETRIC_PALETTE) {
            uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
                fail();
            // Some writers store 8-bit colour maps; the 16-bit rule would make them black.
            const int n = 1 << p.bps;
            bool eightBit = true;
            for (int i = 0; i < n; ++i)
                if (r[i] > 255 || g[i] > 255 || b[i] > 255)
                    eightBit = false;
            for (int i = 0; i < n; ++i)
                plan.palette.entries.push_back(
                    eightBit ? makeArgb(255, uint8_t(r[i]), uint8_t(g[i]), uint8_t(b[i]))
                             : makeArgb(255, to8(r[i]), to8(g[i]), to8(b[i])));
        } else {
            plan.palette = greyPalette(1 << p.bps, p.photometric == PHOTOMETRIC_MINISWHITE);
        }
        return plan;
    }

    const bool rgb = p.photometric == PHOTOMETRIC_RGB;
    if (contig && uintSamples && (p.bps == 8 || p.bps == 16) &&
        ((rgb && (p.spp == 3 || p.spp == 4)) || (grey && p.bps == 16 && p.spp == 1))) {
        const bool alpha = p.spp == 4;
        plan.route = Route::Direct;
        plan.format = p.bps == 8 ? (alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB)
                                 : (alpha ? PixelFormat64bppARGB : PixelFormat48bppRGB);
        return plan;
    }

    char message[1024];
    if (!TIFFRGBAImageOK(tif, message))
        fail();
    const bool alpha =
        p.extraCount > 0 || p.spp == 2 || (p.spp >= 4 && p.photometric == PHOTOMETRIC_RGB);
    plan.route = Route::Rgba;
    plan.format = alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB;
    return plan;
}

void readPage(TIFF* tif, const PagePlan& plan, FrameData& frame) {
    const PageInfo& p = plan.p;
    if (TIFFIsTiled(tif)) {
        // A tile is decoded whole, whatever the page's size: its raster and the coding's row
        // state (up to 16 bytes a pixel of its width) answer to the budget too.
        uint32_t tileW = 0, tileH = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileW);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileH);
        if (!win::rasterFits(tileW, int64_t(tileH) + 2, 64))
            fail(OutOfMemory);
    }
    // A strip or tile is decoded whole into the samples as the file lays them out, which a
    // pixel of thousands of samples makes far larger than the frame.
    const uint64_t block = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    if (block > uint64_t(win::pixelBudget()))
        fail(OutOfMemory);
    if (plan.route == Route::Rgba) {
        readViaRgba(tif, p, frame);
        return;
    }
    allocateFrame(frame, p.width, p.height, plan.format);
    frame.palette = plan.palette;
    const size_t line = size_t(TIFFScanlineSize(tif));
    if (plan.route == Route::Indexed) {
        if (!TIFFIsTiled(tif) && p.bps != 2 && line == size_t(frame.stride)) {
            // Rows already have the frame's layout: decode straight into it.
            readStrips(tif, p, frame.pixels.data(), tmsize_t(line));
            return;
        }
        std::vector<uint8_t> packed = readPacked(tif, p);
        for (uint32_t y = 0; y < p.height; ++y) {
            const uint8_t* src = packed.data() + size_t(y) * line;
            uint8_t* dst = rowOf(frame, int32_t(y));
            if (p.bps != 2) {
                std::memcpy(dst, src, std::min<size_t>(line, size_t(frame.stride)));
                continue;
            }
            for (uint32_t x = 0; x < p.width; ++x) {
                uint8_t v = (src[x >> 2] >> (6 - 2 * (x & 3))) & 3;
                dst[x >> 1] |= (x & 1) ? v : uint8_t(v << 4);
            }
        }
        return;
    }

    const bool rgb = p.photometric == PHOTOMETRIC_RGB;
    const bool minIsWhite = p.photometric == PHOTOMETRIC_MINISWHITE;
    const bool alpha = p.spp == 4;
    const bool associated = alpha && p.extraCount > 0 && p.extra[0] == EXTRASAMPLE_ASSOCALPHA;
    if (rgb && p.bps == 8 && !associated && !TIFFIsTiled(tif) && line == size_t(frame.stride)) {
        // Rows have the frame's layout but for the order of red and blue: decode straight
        // into the frame and swap them there, without a second copy of the page.
        readStrips(tif, p, frame.pixels.data(), tmsize_t(line));
        const unsigned step = p.spp;
        for (uint32_t y = 0; y < p.height; ++y) {
            uint8_t* row = rowOf(frame, int32_t(y));
            for (uint32_t x = 0; x < p.width; ++x)
                std::swap(row[x * step], row[x * step + 2]);
        }
        return;
    }
    std::vector<uint8_t> packed = readPacked(tif, p);
    const int outChannels = alpha ? 4 : 3;
    for (uint32_t y = 0; y < p.height; ++y) {
        const uint8_t* src = packed.data() + size_t(y) * line;
        uint8_t* dst = rowOf(frame, int32_t(y));
        for (uint32_t x = 0; x < p.width; ++x) {
            uint32_t s[4] = {0, 0, 0, 0};
            for (int c = 0; c < p.spp; ++c)
                s[c] =
                    p.bps == 8
                        ? src[x * p.spp + unsigned(c)]
                        : uint32_t(reinterpret_cast<const uint16_t*>(src)[x * p.spp + unsigned(c)]);
            if (!rgb) {
                uint32_t v = minIsWhite ? 65535 - s[0] : s[0];
                s[0] = s[1] = s[2] = v;
            }
            if (associated && s[3] != 0) {
                const uint32_t full = p.bps == 8 ? 255 : 65535;
                for (int c = 0; c < 3; ++c)
                    s[c] = std::min(full, (s[c] * full + s[3] / 2) / s[3]);
            }
            // B,G,R(,A) order.
            const uint32_t ordered[4] = {s[2], s[1], s[0], s[3]};
            for (int c = 0; c < outChannels; ++c) {
                if (p.bps == 8)
                    dst[x * unsigned(outChannels) + unsigned(c)] = uint8_t(ordered[c]);
                else
                    reinterpret_cast<uint16_t*>(dst)[x * unsigned(outChannels) + unsigned(c)] =
                        uint16_t(ordered[c]);
            }
        }
    }
}

void readResolution(TIFF* tif, FrameData& frame) {
    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) ||
        !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres))
        return;
    if (!(xres > 0) || !(yres > 0) || xres > 1e6f || yres > 1e6f || unit == RESUNIT_NONE)
        return;
    const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    frame.dpiX = xres * scale;
    frame.dpiY = yres * scale;
}

// Resolution, properties and (when asked) the colour profile of the current page.
void finishPage(Bytes bytes, TIFF* tif, const DecodeOptions& options, FrameData& frame) {
    readResolution(tif, frame);
    exif::readTiffDirectory(bytes, TIFFCurrentDirOffset(tif), frame.properties);
    if (options.applyIcm && !frame.pixels.empty()) {
        uint32_t iccLength = 0;
        void* icc = nullptr;
        if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength)
            applyIccToSrgb(frame, Bytes(static_cast<const uint8_t*>(icc), iccLength));
    }
}

// The page's header: size, format, palette, resolution and properties, without pixels. A
// page after the first whose header cannot be read still counts as a page, so that the
// others stay usable; its own decode reports the fault when it is selected.
void readHeader(Bytes bytes, TIFF* tif, bool first, const DecodeOptions& options,
                FrameData& frame) {
    try {
        const PagePlan plan = planPage(tif);
        frame.width = int32_t(plan.p.width);
        frame.height = int32_t(plan.p.height);
        frame.format = plan.format;
        frame.palette = plan.palette;
    } catch (const CodecError&) {
        if (first)
            throw;
        uint32_t width = 0, height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        frame.width = int32_t(std::clamp<uint32_t>(width, 1, 0x7FFFFFF));
        frame.height = int32_t(std::clamp<uint32_t>(height, 1, 0x7FFFFFF));
        frame.format = PixelFormat24bppRGB;
    }
    frame.stride = strideFor(frame.width, frame.format);
    finishPage(bytes, tif, options, frame);
}

} // namespace

void decodeTiff(Bytes bytes, DecodedImage& out, const DecodeOptions& options) {
    TiffMemory memory{bytes};
    TiffCloser closer{openTiff(memory, "rm")};
    TIFF* tif = closer.tif;
    if (!tif)
        fail();
    out.frameDimension = FrameDimensionPage;
    // Directory loops are cut by libtiff; the page cap stops absurd page counts.
    constexpr int kMaxPages = 65536;
    // Directories and pages lie anywhere in the file: what a walk has read is given back
    // now and then, so that a long file kept as a mapped copy does not come into memory
    // page by page (nothing happens for bytes in memory).
    const auto releaseRead = [&] { win::releaseReadBytes(bytes, 0, bytes.size()); };
    if (options.frameIndex >= 0) {
        const bool found = options.pageOffset != 0
                               ? TIFFSetSubDirectory(tif, toff_t(options.pageOffset)) != 0
                               : options.frameIndex < kMaxPages &&
                                     TIFFSetDirectory(tif, tdir_t(options.frameIndex)) != 0;
        if (!found)
            fail();
        FrameData frame;
        readPage(tif, planPage(tif), frame);
        finishPage(bytes, tif, options, frame);
        out.frames.push_back(std::move(frame));
        releaseRead();
        return;
    }
    // The declared sizes were left to this walk: each page is checked as its directory is
    // read, before anything is allocated for it.
    const auto checkPage = [&] {
        if (const Status s = checkDeclaredTiffPage(bytes, TIFFCurrentDirOffset(tif)); s != Ok)
            fail(s);
    };
    if (options.deferPixels && TIFFLastDirectory(tif))
        checkPage();
    if (options.deferPixels && !TIFFLastDirectory(tif)) {
        // Pages are decoded one at a time when they are selected; here only the
        // directories are read.
        for (int page = 0; page < kMaxPages; ++page) {
            checkPage();
            FrameData frame;
            readHeader(bytes, tif, page == 0, options, frame);
            out.frames.push_back(std::move(frame));
            out.pageOffsets.push_back(uint64_t(TIFFCurrentDirOffset(tif)));
            if (page % 32 == 31)
                releaseRead();
            if (!TIFFReadDirectory(tif))
                break;
        }
        releaseRead();
        out.deferred = out.frames.size() > 1;
        if (out.deferred)
            return;
        out.frames.clear();
        out.pageOffsets.clear();
        if (!TIFFSetDirectory(tif, 0))
            fail();
    }
    // Every page at once: together they answer to the budget.
    int64_t total = 0;
    for (int page = 0; page < kMaxPages; ++page) {
        FrameData frame;
        const PagePlan plan = planPage(tif);
        total += win::rasterBytes(plan.p.width, plan.p.height, bitsPerPixel(plan.format));
        if (total > win::pixelBudget())
            fail(OutOfMemory);
        readPage(tif, plan, frame);
        finishPage(bytes, tif, options, frame);
        out.frames.push_back(std::move(frame));
        if (!TIFFReadDirectory(tif))
            break;
    }
}

} // namespace gp::codec
