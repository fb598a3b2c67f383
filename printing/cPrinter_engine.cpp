// The print engine: page loop, sizing, rotation, placement and PDF rasterising.

#include "printing/cPrinter.h"

#include "core/image_containers.h"
#include "core/image_convert.h"
#include "core/image_draw.h"
#include "core/image_info.h"
#include "core/image_load.h"
#include "platform/win/gdi.h"
#include "platform/win/vb_number.h"
#include "printing/movrin_plugin.h"

#include <cmath>

namespace tavimo {

namespace {

// Releases an image of the table when the scope ends (0 is nothing to release).
struct ScopedImage {
    // The owned id; 0 means the guard holds nothing.
    ImageId id = 0;
    ~ScopedImage() {
        if (id)
            ReleaseImage(id);
    }
};

// Placement values in millimetres become whole int32 values; one that tryToInt32 refuses gives 0.
int32_t roundedMm(float value) {
    int32_t out = 0;
    return win::tryToInt32(value, out) ? out : 0;
}

} // namespace

void cPrinter::PrintImage(int32_t ptImage, bool bFit) {
    try {
        // These returns leave m_status untouched, so GetPrinterStat still reports the previous
        // print.
        if (ptImage == 0 || GetPrintersCount() < 1 || !device())
            return;
        // Size 0 takes the natural size; automatic true lets layoutPage shrink a page larger than
        // the printable area, and x, y of 0 put it at the area's corner unless the alignment moves
        // it.
        printPages(ptImage, 0, 0, 0, 0, true, bFit);
    } catch (...) {
        m_status = PrinterUnexpectedError;
    }
}

bool cPrinter::PrintImage2Printer(int32_t ptImage, const std::string& sPrinterName, bool bFit) {
    try {
        if (!SelectPrinter(sPrinterName))
            return false;
        PrintImage(ptImage, bFit);
        // True once the printer was selected, whatever the print did; its outcome is in
        // GetPrinterStat.
        return true;
    } catch (...) {
        return false;
    }
}

void cPrinter::PrintImageBySize(int32_t ptImage, float nXDest, float nYDest, float nWidth,
                                float nHeight) {
    try {
        if (ptImage == 0 || GetPrintersCount() < 1 || !device())
            return;
        // Such a rectangle would print a blank sheet.
        if (!std::isfinite(nXDest) || !std::isfinite(nYDest) || !std::isfinite(nWidth) ||
            !std::isfinite(nHeight)) {
            m_status = InvalidParameter;
            return;
        }
        // automatic and fit are false: the given size is used as is, even past the printable area;
        // a width or height of 0 or below still takes the natural size.
        printPages(ptImage, nXDest, nYDest, nWidth, nHeight, false, false);
    } catch (...) {
        m_status = PrinterUnexpectedError;
    }
}

bool cPrinter::PrintImageBySize2Printer(int32_t ptImage, const std::string& sPrinterName,
                                        float nXDest, float nYDest, float nWidth, float nHeight) {
    try {
        if (!SelectPrinter(sPrinterName))
            return false;
        PrintImageBySize(ptImage, nXDest, nYDest, nWidth, nHeight);
        return true;
    } catch (...) {
        return false;
    }
}

// The Movrin page count in PDF mode, the TIFF frame count for a TIFF (0 if GetTiffPageCount leaves
// count untouched), and 1 for any other image.
int32_t cPrinter::getPageCount(int32_t document) {
    if (m_PDFMode)
        return MovrinPageCount(uint32_t(document));
    if (GetImageFormatName(document) == "TIFF") {
        int32_t count = 0;
        GetTiffPageCount(document, count);
        return count;
    }
    return 1;
}

float cPrinter::pdfResolution() {
    // Without a forced resolution a PDF page is rasterised at the printer's own.
    if (m_resolutionX > 0)
        return m_resolutionX;
    prn::PrinterDevice* d = device();
    return d ? float(d->geometry().dpiX) : 0.0f;
}

// Rasterises one page into a new table image whose id the caller must release; 0 with a PDF status
// on any failure.
ImageId cPrinter::rasterizePdfPage(int32_t document, int32_t page) {
    try {
        const uint32_t doc = uint32_t(document);
        if (MovrinSelectPage(doc, page) != 1) {
            m_status = PrinterPdfRenderingPageError;
            return 0;
        }
        const double dpi = pdfResolution();
        // The page size is divided by 72 and multiplied by the dpi: 612 at 300 dpi becomes 2550
        // pixels, and ceil rounds a part pixel up.
        const double hExact = MovrinPageHeight(doc) / 72.0 * dpi;
        const double wExact = MovrinPageWidth(doc) / 72.0 * dpi;
        int32_t h = 0, w = 0;
        // Written as !(x < max) so that a NaN is refused as well as a size past int32.
        if (!(hExact < 2147483647.0) || !(wExact < 2147483647.0)) {
            m_status = PrinterPdfRenderingPageError;
            return 0;
        }
        h = int32_t(std::ceil(hExact));
        w = int32_t(std::ceil(wExact));
        // abs folds -90 into 90; a quarter turn swaps the pixel width and height handed to the
        // rasterizer.
        const int32_t rotation = std::abs(MovrinPageRotation(doc));
        if (rotation == 90 || rotation == 270)
            std::swap(w, h);
        gp::GpBitmap bitmap = 0;
        if (MovrinRasterize(doc, dpi, bitmap, w, h, 0, -1) != 1) {
            m_status = PrinterPdfRenderingPageError;
            return 0;
        }
        ImageId id = 0;
        m_status = RegisterValidatedImage(id, bitmap);
        // A bitmap the table did not take would be lost.
        if (m_status != OK || id == 0) {
            gp::GdipDisposeImage(bitmap);
            if (m_status == OK)
                m_status = PrinterPdfRenderingPageError;
            return 0;
        }
        return id;
    } catch (...) {
        m_status = PrinterPdfUnexpectedError;
        return 0;
    }
}

// For a TIFF the same id comes back with frame page - 1 selected, pages being 1-based here; a
// failed selection sets the status, which stops printPages.
ImageId cPrinter::selectPrintPage(int32_t document, int32_t page) {
    if (m_PDFMode)
        return rasterizePdfPage(document, page);
    if (SelectTiffPage(document, page - 1) != OK)
        m_status = PrinterErrorSelectingFrame;
    return document;
}

// Works out the print rectangle in millimetres inside the printable area. A turned copy may be
// left in out.rotated, which the caller must release even when false is returned.
bool cPrinter::layoutPage(int32_t document, ImageId pageImage, int32_t page, float width,
                          float height, float x, float y, bool automatic, bool fit,
                          Placement& out) {
    float w = width, h = height;
    // The natural size, from the pixels and the resolution.
    if (w <= 0 || h <= 0) {
        int32_t pw = 0, ph = 0;
        GetImageWidth(pageImage, pw);
        GetImageHeight(pageImage, ph);
        float resX = m_resolutionX, resY = m_resolutionY;
        if (!m_PDFMode) {
            // For an image the fields take its own resolution, replacing any ForceResolution
            // values, with 72 when it has none.
            GetImageHorizontalResolution(pageImage, m_resolutionX);
            GetImageVerticalResolution(pageImage, m_resolutionY);
            if (m_resolutionX <= 0)
                m_resolutionX = 72;
            if (m_resolutionY <= 0)
                m_resolutionY = 72;
            resX = m_resolutionX;
            resY = m_resolutionY;
        } else {
            resX = pdfResolution();
            // For a PDF the vertical value is m_resolutionY when set, else the horizontal one.
            if (resY <= 0)
                resY = resX;
        }
        if (pw < 1 || ph < 1 || !(resX > 0) || !(resY > 0)) {
            m_status = PrinterGdiplusWriteError;
            return false;
        }
        // Example: 2480 pixels at 300 dpi give 2480 / 300 * 25.4 ≈ 210 mm.
        w = float(pw / resX * 25.4);
        h = float(ph / resY * 25.4);
    }

    const float paperW = GetPaperWidth(), paperH = GetPaperHeight();
    float marginX = 0, marginY = 0;
    GetMargins(marginX, marginY);
    // The right and bottom margins are the device's own: taking the left and top ones for
    // them would size the image past the printable area of a device with uneven margins.
    float marginRight = marginX, marginBottom = marginY;
    if (prn::PrinterDevice* d = device()) {
        const prn::PageGeometry g = d->geometry();
        if (g.dpiX > 0 && g.dpiY > 0) {
            // Example: sheet 4960 pixels, offset 100 and printable width 4760 at 600 dpi leave 100
            // pixels, about 4.23 mm on the right.
            marginRight = float((g.sheetWidth - g.offsetX - g.areaWidth) / g.dpiX * 25.4);
            marginBottom = float((g.sheetHeight - g.offsetY - g.areaHeight) / g.dpiY * 25.4);
        }
    }
    float aw = paperW - marginX - marginRight, ah = paperH - marginY - marginBottom;
    // Margins that use up the paper give way to the whole sheet.
    if (aw <= 0 || ah <= 0)
        aw = paperW, ah = paperH;

    // The turn is decided on the size asked for, before any fitting: once fitted, a page
    // always fits the paper and would never be turned.
    if (m_AutomaticRotation && w > 0 && h > 0 && paperW > 0 && paperH > 0) {
        // Example: 300 x 200 mm on 210 x 297 paper is landscape on portrait paper and wider than
        // the sheet, so it becomes 200 x 300 before any fitting or shrinking.
        const bool portraitImage = h >= w, portraitPaper = paperH >= paperW;
        if (portraitImage != portraitPaper && (h > paperH || w > paperW)) {
            std::swap(w, h);
            if (!m_PDFMode) {
                // An image is turned as a clone, leaving the caller's document as it was;
                // out.rotated is set before the check, so a clone whose turn failed is still
                // released by the caller.
                ImageId clone = 0;
                CloneImage(clone, document);
                out.rotated = clone;
                if (clone && page > 1)
                    SelectTiffPage(clone, page - 1); // a copy of one page: nothing to select
                if (!clone || RotateFlip(clone, 3, true) != OK) {
                    m_status = PrinterGdiplusWriteError;
                    return false;
                }
            } else if (RotateFlip(pageImage, 3, true) != OK) {
                m_status = PrinterGdiplusWriteError;
                return false;
            }
        }
    }

    if (fit) {
        // The side that meets the area first sets the scale: 100 x 50 mm in 190 x 277 has ratio 2
        // above 0.69, so k = 1.9 and the result is 190 x 95.
        const float k = (w / h >= aw / ah) ? aw / w : ah / h;
        w *= k;
        h *= k;
    } else if (automatic && (w > aw || h > ah)) {
        const float ratio = w / h;
        bool widthDecides;
        // When both sides overflow, the one overflowing by more millimetres takes the area's size
        // and the other follows the ratio: 250 x 300 in 190 x 277 overflows by 60 and 23, giving
        // 190 x 228.
        if (w > aw && h > ah)
            widthDecides = (h - ah) <= (w - aw);
        else
            widthDecides = w > aw;
        if (widthDecides) {
            w = aw;
            h = w / ratio;
        } else {
            h = ah;
            w = h * ratio;
        }
    }

    // Placement within the printable area, whose corner is the device context's origin.
    switch (m_ImageAlignment) {
    // Values 1, 5 and 8 put the right edge on the area's right and 2, 6 and 9 centre across; any
    // other value keeps x.
    case 1:
    case 5:
    case 8:
        x = aw - w;
        break;
    case 2:
    case 6:
    case 9:
        x = (aw - w) / 2;
        break;
    default:
        break;
    }
    switch (m_ImageAlignment) {
    // Values 0, 1 and 2 centre vertically and 7, 8 and 9 put the bottom edge on the area's bottom;
    // any other value keeps y, so the default 3 keeps both.
    case 0:
    case 1:
    case 2:
        y = (ah - h) / 2;
        break;
    case 7:
    case 8:
    case 9:
        y = ah - h;
        break;
    default:
        break;
    }
    out.x = x;
    out.y = y;
    out.w = w;
    out.h = h;
    return true;
}

// Starts a page under m_DocumentName and draws the turned copy when there is one, else the page,
// at the placement in whole millimetres.
void cPrinter::drawPage(ImageId pageImage, const Placement& placement) {
    prn::PrinterDevice* d = device();
    win::HDC dc = d ? d->startPage(m_DocumentName) : 0;
    const ImageId image = placement.rotated ? placement.rotated : pageImage;
    if (!dc || DrawImageToDC(image, dc, roundedMm(placement.x), roundedMm(placement.y),
                             roundedMm(placement.w), roundedMm(placement.h), 3, 7, 6) != OK) {
        m_status = PrinterGdiplusWriteError;
        // A page whose drawing failed is not printed blank.
        if (d)
            d->discardPage();
    }
}

// Runs one print job: resets the status, sets scale mode 6, prints the stored range of a
// multi-page document or a single page, and ends the document, after an exception too.
void cPrinter::printPages(int32_t document, float x, float y, float width, float height,
                          bool automatic, bool fit) {
    prn::PrinterDevice* d = device();
    if (!d)
        return;
    m_status = PrinterOK;
    try {
        d->setScaleMode(6);
        const int32_t count = getPageCount(document);
        // The stored range is the caller's; a print clamps its own copy.
        int32_t from = m_fromPage, to = m_toPage;
        bool usable = false;
        // A range is used only for two pages or more and when it runs forward; both ends are cut
        // to the count, so 3..9 on 5 pages prints 3..5.
        if (count < 2) {
            from = 1;
        } else if (to >= from) {
            usable = true;
            from = std::min(from, count);
            to = std::min(to, count);
        }
        if (usable && m_rangeSet) {
            bool first = true;
            // The loop stops at the first page whose selection, layout or drawing set an error.
            for (int32_t p = from; p <= to && m_status == PrinterOK; ++p) {
                ScopedImage pdfPage;
                const ImageId pageImage = selectPrintPage(document, p);
                if (m_PDFMode)
                    pdfPage.id = pageImage;
                if (m_status != PrinterOK)
                    break;
                Placement placement;
                ScopedImage rotated;
                const bool placed = layoutPage(document, pageImage, p, width, height, x, y,
                                               automatic, fit, placement);
                rotated.id = placement.rotated;
                if (!placed || m_status != PrinterOK)
                    break;
                // A new sheet comes before each page but the first, so the job starts on its first
                // page.
                if (!first)
                    d->newPage();
                first = false;
                int32_t pageNo = p, pageLeft = to - p;
                if (PrintPage)
                    PrintPage(pageNo, pageLeft);
                drawPage(pageImage, placement);
                // The handler's number drives the loop: setting it to 7 while page 3 prints makes
                // page 8 the next.
                p = pageNo;
            }
        } else {
            // Without a usable range one page prints: page from for a PDF, otherwise the document
            // as it is currently selected.
            ScopedImage pdfPage;
            ImageId pageImage = document;
            if (m_PDFMode)
                pdfPage.id = pageImage = selectPrintPage(document, from);
            if (m_status == PrinterOK) {
                Placement placement;
                ScopedImage rotated;
                const bool placed = layoutPage(document, pageImage, from, width, height, x, y,
                                               automatic, fit, placement);
                rotated.id = placement.rotated;
                if (placed && m_status == PrinterOK) {
                    int32_t pageNo = from, pageLeft = 0;
                    if (PrintPage)
                        PrintPage(pageNo, pageLeft);
                    drawPage(pageImage, placement);
                }
            }
        }
        // An endDoc failure counts only when nothing failed before, so GetPrinterStat reports the
        // first error.
        if (!d->endDoc() && m_status == PrinterOK)
            m_status = PrinterGdiplusWriteError;
    } catch (...) {
        m_status = PrinterUnexpectedError;
        // The cleanup has its own try so that nothing escapes printPages.
        try {
            d->endDoc();
        } catch (...) {
        }
    }
}

} // namespace tavimo
