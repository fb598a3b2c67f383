/*
 * Paints three 960x640 RGB pages, each a diagonal gradient over its own tint with a light grid
 * every 80 pixels and its page number as a white seven-segment digit, and stores them as a
 * multi-page LZW TIFF through libtiff. writeSampleImageTo encodes onto a descriptor it takes over;
 * writeSampleImage hands it a duplicate of an AtomicFileWriter's descriptor so the target changes
 * only on commit(). One buffer serves all pages, repainted whole before each page's rows are
 * written.
 */
#include "hosts/tavimo-view/sample.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/shared/files.h"

namespace tavimo_view {

namespace {

constexpr int kWidth = 960, kHeight = 640, kPages = 3;

// Seven-segment digits: bits a b c d e f g.
constexpr uint8_t kSegments[10] = {0x7E, 0x30, 0x6D, 0x79, 0x33, 0x5B, 0x5F, 0x70, 0x7F, 0x7B};

// With size 120, t is 24 and the box 120 by 240; the middle bar covers rows where |y - 120| < 13.
// Bits 0x40 down to 0x01 switch on top, upper right, lower right, bottom, lower left, upper left
// and middle.
bool inDigit(int digit, int x, int y, int size) {
    // A size x 2*size box with bars size/5 thick.
    const int t = size / 5, w = size, h = 2 * size;
    if (x < 0 || y < 0 || x >= w || y >= h)
        return false;
    const uint8_t s = kSegments[digit % 10];
    bool top = y < t, middle = std::abs(y - h / 2) < t / 2 + 1, bottom = y >= h - t;
    bool left = x < t, right = x >= w - t, upper = y < h / 2, lower = y >= h / 2;
    return ((s & 0x40) && top) || ((s & 0x20) && right && upper) ||
           ((s & 0x10) && right && lower) || ((s & 0x08) && bottom) ||
           ((s & 0x04) && left && lower) || ((s & 0x02) && left && upper) || ((s & 0x01) && middle);
}

void paintPage(std::vector<uint8_t>& rgb, int page) {
    static const uint8_t tint[kPages][3] = {{40, 110, 200}, {200, 90, 40}, {50, 160, 80}};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
            // A diagonal gradient over the page's tint.
            double f = 0.35 + 0.65 * (double(x) / kWidth + double(y) / kHeight) / 2;
            // f runs from 0.35 at the top-left corner to 1 at the bottom right; at (0, 0) the
            // first page's first channel is 40*0.35 + 255*0.65*0.3, about 63.7, stored as 63.
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(tint[page][c] * f + 255 * (1 - f) * 0.3);
            if (x % 80 == 0 || y % 80 == 0) // grid
                p[0] = p[1] = p[2] = 235;
            // The digit's 120 by 240 box starts at (420, 200), centred on the page, and is drawn
            // over the grid.
            if (inDigit(page + 1, x - (kWidth / 2 - 60), y - (kHeight / 2 - 120), 120))
                p[0] = p[1] = p[2] = 255;
        }
    }
}

} // namespace

bool writeSampleImage(const std::string& path) {
    // The file replaces the target only when it is whole.
    tavimo_shared::AtomicFileWriter output(path);
    // A duplicate, because TIFFClose closes the descriptor it was given while output still needs
    // its own for commit().
    int fd = output.ok() ? ::fcntl(output.fd(), F_DUPFD_CLOEXEC, 0) : -1;
    return fd >= 0 && writeSampleImageTo(fd, path) && output.commit();
}

bool writeSampleImageTo(int fd, const std::string& name) {
    TIFF* tif = TIFFFdOpen(fd, name.c_str(), "w");
    if (!tif) {
        ::close(fd);
        return false;
    }
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    bool ok = true;
    for (int page = 0; page < kPages && ok; ++page) {
        paintPage(rgb, page);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 96.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 96.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, kPages);
        for (int y = 0; y < kHeight && ok; ++y)
            ok = TIFFWriteScanline(tif, &rgb[size_t(y) * kWidth * 3], uint32_t(y), 0) >= 0;
        // Ends the page so the next round's fields start a new directory; after the first failure
        // no further page is written.
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

} // namespace tavimo_view
