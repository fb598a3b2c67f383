#pragma once

// Multi-page TIFF files for the page benchmarks, written with libtiff: a long fax of dense
// typed text, and colour pages of photograph-like noise.

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// `pages` A4 pages at 300 dpi (2480 x 3508), G4-compressed, each the same page of text-like
// strokes. False when the file cannot be written.
inline bool writeFax(const std::string& path, uint32_t pages) {
    constexpr uint32_t kWidth = 2480, kHeight = 3508;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    // Lines of "words": strokes a few pixels wide, repeated over the rows of a text line so
    // that the page compresses as typed text does.
    std::vector<uint8_t> page(size_t(kWidth / 8) * kHeight, 0);
    std::vector<uint8_t> strokes(kWidth, 0);
    uint32_t state = 12345;
    auto next = [&](uint32_t range) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % range;
    };
    for (uint32_t top = 200; top + 40 < kHeight - 200; top += 50) {
        std::fill(strokes.begin(), strokes.end(), 0);
        for (uint32_t x = 250; x < kWidth - 250;) {
            const uint32_t word = 30 + next(150);
            for (uint32_t end = std::min(x + word, kWidth - 250); x < end; x += 4 + next(8))
                for (uint32_t k = 0; k < 3 + next(3); ++k)
                    strokes[std::min(x + k, kWidth - 1)] = 1;
            x += 25;
        }
        for (uint32_t y = top; y < top + 32; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                if (strokes[x] && (y - top) % 16 < 13)
                    page[size_t(y) * (kWidth / 8) + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    bool ok = true;
    for (uint32_t p = 0; p < pages && ok; ++p) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        ok = TIFFWriteEncodedStrip(tif, 0, page.data(), tmsize_t(page.size())) >= 0 &&
             TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

// `pages` 8-bit RGB pages of `width` x `height`, LZW-compressed, of gradients under strong
// noise (they compress about as badly as photographs do). False when the file cannot be
// written.
inline bool writeRgbPages(const std::string& path, uint32_t pages, uint32_t width,
                          uint32_t height) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    std::vector<uint8_t> row(size_t(width) * 3);
    uint32_t state = 777;
    bool ok = true;
    for (uint32_t p = 0; p < pages && ok; ++p) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(p), uint16_t(pages));
        for (uint32_t y = 0; y < height && ok; ++y) {
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t c = 0; c < 3; ++c) {
                    state = state * 1103515245u + 12345u;
                    row[size_t(x) * 3 + c] =
                        uint8_t((x * (c + 1) + y + p * 40) / 16 + ((state >> 16) & 63));
                }
            ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

} // namespace bench
