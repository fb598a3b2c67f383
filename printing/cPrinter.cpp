// Printer choice, settings and the print dialog.

#include "printing/cPrinter.h"

#include "platform/printer/print_dialog.h"
#include "platform/win/gdi.h"
#include "platform/win/message_loop.h"
#include "platform/win/vb_number.h"
#include "printing/movrin_plugin.h"

#include <algorithm>
#include <cctype>

namespace tavimo {

namespace {

// Twips per millimetre: 1440 twips make an inch of 25.4 mm, about 56.69, so 210 mm is about 11906
// twips.
constexpr double kTwipsPerMm = 1440.0 / 25.4;

// Returns s without its leading and trailing blanks, upper-cased byte by byte; a string of blanks
// only gives "". The cast to unsigned char keeps bytes above 127 a valid argument for toupper.
std::string trimUpper(const std::string& s) {
    // Blanks, tabs and line ends: a name read from a line of text keeps its end.
    constexpr const char* kBlank = " \t\r\n\v\f";
    size_t a = s.find_first_not_of(kBlank), b = s.find_last_not_of(kBlank);
    // When a is npos the string holds blanks only, so substr is never reached with the npos
    // bounds.
    std::string t = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    for (char& c : t)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return t;
}

} // namespace

// A failing Movrin registration is swallowed so that constructing a cPrinter never throws.
cPrinter::cPrinter() {
    try {
        registerMovrinVersion();
    } catch (...) {
    }
}

cPrinter::~cPrinter() = default;

// Opens the default printer on first need and keeps it. With no default printer, or one that fails
// to open, m_device stays empty, the result is null and the next call tries again. Every other
// member reaches the printer through here, so after SelectPrinter they all use its choice.
prn::PrinterDevice* cPrinter::device() {
    if (!m_device) {
        std::string name = prn::defaultPrinterName();
        if (!name.empty())
            m_device = prn::PrinterDevice::open(name);
    }
    return m_device.get();
}

void cPrinter::SetUserPaperSize(float nPaperWidthMM, float nPaperHeightMM) {
    try {
        prn::PrinterDevice* d = device();
        // Example: 210 x 297 mm gives about 11905.5 x 16837.8 twips; when either side does not
        // convert to int32, nothing is written.
        int32_t w = 0, h = 0;
        if (!d)
            return;
        // Both sides in one write: a printer that takes only its listed papers would refuse
        // the half-changed size in between.
        if (win::tryToInt32(double(nPaperWidthMM) * 1440.0 / 25.4, w) &&
            win::tryToInt32(double(nPaperHeightMM) * 1440.0 / 25.4, h))
            d->setSize(w, h);
    } catch (...) {
    }
}

// width() is divided by twips per millimetre, so it is read in twips: 11906 gives about 210 mm.
float cPrinter::GetPaperWidth() {
    try {
        prn::PrinterDevice* d = device();
        return d ? float(d->width() / kTwipsPerMm) : 0.0f;
    } catch (...) {
        return 0.0f;
    }
}

float cPrinter::GetPaperHeight() {
    try {
        prn::PrinterDevice* d = device();
        if (!d)
            return 0.0f;
        // Scale mode 6 is the case that GetMargins converts to millimetres.
        d->setScaleMode(6);
        return float(d->height() / kTwipsPerMm);
    } catch (...) {
        return 0.0f;
    }
}

std::string cPrinter::GetDefaultPrinter() {
    try {
        prn::PrinterDevice* d = device();
        return d ? d->deviceName() : std::string();
    } catch (...) {
        return {};
    }
}

bool cPrinter::SelectPrinter(const std::string& sPrinter) {
    try {
        const std::string s = trimUpper(sPrinter);
        // An empty name would match every printer as a prefix; it names none.
        if (s.empty())
            return false;
        std::vector<prn::PrinterInfo> printers = prn::installedPrinters();
        const prn::PrinterInfo* chosen = nullptr;
        for (const auto& p : printers)
            if (trimUpper(p.name) == s) {
                // chosen points into printers, which lives until return, so chosen->name stays
                // valid for open below.
                chosen = &p;
                break;
            }
        // Exact matches win over prefixes: with printers "HP LASER" and "HP" in that order, " hp "
        // picks "HP", not the first listed.
        if (!chosen)
            for (const auto& p : printers)
                if (trimUpper(p.name).compare(0, s.size(), s) == 0) {
                    chosen = &p;
                    break;
                }
        if (!chosen)
            return false;
        auto opened = prn::PrinterDevice::open(chosen->name);
        if (!opened)
            return false;
        // The device is replaced only after the new one opened, so a failed open keeps the old
        // printer and its settings; a successful one leaves behind every setting written to the
        // previous device.
        m_device = std::move(opened);
        return true;
    } catch (...) {
        return false;
    }
}

int32_t cPrinter::GetColorMode() {
    try {
        prn::PrinterDevice* d = device();
        return d ? d->settings().colorMode : 0;
    } catch (...) {
        return 0;
    }
}

void cPrinter::SetColorMode(int32_t nColorMode) {
    try {
        // Any value but 1 or 2 is dropped before the device is touched.
        if (nColorMode != 1 && nColorMode != 2)
            return;
        if (prn::PrinterDevice* d = device())
            d->setColorMode(nColorMode);
    } catch (...) {
    }
}

int32_t cPrinter::GetpaperSize() {
    try {
        prn::PrinterDevice* d = device();
        return d ? d->settings().paperSize : 0;
    } catch (...) {
        return 0;
    }
}

void cPrinter::SetPaperSize(int32_t nPaperSize) {
    try {
        if (prn::PrinterDevice* d = device())
            d->setPaperSize(nPaperSize);
    } catch (...) {
    }
}

void cPrinter::SetCopies(int32_t nCopies) {
    try {
        if (prn::PrinterDevice* d = device())
            d->setCopies(nCopies);
    } catch (...) {
    }
}

int32_t cPrinter::GetCopies() {
    try {
        prn::PrinterDevice* d = device();
        return d ? d->settings().copies : 0;
    } catch (...) {
        return 0;
    }
}

int32_t cPrinter::GetPrintersCount() {
    try {
        return int32_t(prn::installedPrinters().size());
    } catch (...) {
        return 0;
    }
}

std::string cPrinter::GetPrinterName(int32_t nPrinterID) {
    try {
        std::vector<prn::PrinterInfo> printers = prn::installedPrinters();
        // Ids are 1-based: with three printers, ids 1..3 map to indices 0..2, and 0, negatives or
        // 4 give "". The list is read afresh on each call.
        if (nPrinterID < 1 || size_t(nPrinterID) > printers.size())
            return {};
        return printers[size_t(nPrinterID) - 1].name;
    } catch (...) {
        return {};
    }
}

void cPrinter::SetDuplexMode(int32_t nDuplexMode) {
    try {
        if (prn::PrinterDevice* d = device())
            d->setDuplex(nDuplexMode);
    } catch (...) {
    }
}

int32_t cPrinter::GetDuplexMode() {
    try {
        prn::PrinterDevice* d = device();
        return d ? d->settings().duplex : 0;
    } catch (...) {
        return 0;
    }
}

void cPrinter::SetOrientation(int32_t nOrientation) {
    try {
        if (prn::PrinterDevice* d = device())
            d->setOrientation(nOrientation);
    } catch (...) {
    }
}

int32_t cPrinter::GetOrientation() {
    try {
        prn::PrinterDevice* d = device();
        return d ? d->settings().orientation : 0;
    } catch (...) {
        return 0;
    }
}

void cPrinter::SetFromToPage(int32_t nFromParam, int32_t nToParam) {
    // Both zero only clears the flag; m_fromPage and m_toPage keep their old values.
    if (nFromParam == 0 && nToParam == 0) {
        m_rangeSet = false;
        return;
    }
    // Example: (0, 5) stores pages 1..5 and sets the flag; (-2, 0) stores 1..1. No order is
    // enforced here; printPages treats a range ending before its start as no range.
    m_fromPage = nFromParam > 0 ? nFromParam : 1;
    m_toPage = nToParam > 0 ? nToParam : 1;
    m_rangeSet = true;
}

bool cPrinter::IsSetFromTo() {
    return m_rangeSet;
}

int32_t cPrinter::GetQuality() {
    try {
        prn::PrinterDevice* d = device();
        return d ? d->settings().printQuality : 0;
    } catch (...) {
        return 0;
    }
}

void cPrinter::SetQuality(int32_t nPrintQuality) {
    try {
        if (prn::PrinterDevice* d = device())
            d->setPrintQuality(nPrintQuality);
    } catch (...) {
    }
}

void cPrinter::GetMargins(float& sgMargeGauche, float& sgMargeHaute) {
    // Both outputs are zeroed first, so an early return or an exception leaves margins of 0.
    sgMargeGauche = 0;
    sgMargeHaute = 0;
    try {
        prn::PrinterDevice* d = device();
        if (!d)
            return;
        // Scale mode 6 makes the switch below, which reads the device's scale mode, take the
        // millimetre case.
        d->setScaleMode(6);
        win::HDC dc = d->hDC();
        const int offX = win::GetDeviceCaps(dc, win::PHYSICALOFFSETX);
        const int offY = win::GetDeviceCaps(dc, win::PHYSICALOFFSETY);
        const int dpiX = win::GetDeviceCaps(dc, win::LOGPIXELSX);
        const int dpiY = win::GetDeviceCaps(dc, win::LOGPIXELSY);
        if (dpiX == 0 || dpiY == 0)
            return;
        // Each case turns the offset in device pixels into the scale mode's unit through the dpi,
        // with 1440 (case 1), 72 (case 2), 1 (case 5), 25.4 (case 6) or 2.54 (case 7) per inch;
        // case 3 keeps pixels. Example, case 6: 50 pixels at 600 dpi give 50 / 600 * 25.4 ≈ 2.12
        // mm.
        double x = offX, y = offY;
        switch (d->scaleMode()) {
        case 1:
            x = x / dpiX * 1440, y = y / dpiY * 1440;
            break;
        case 2:
            x = x / dpiX * 72, y = y / dpiY * 72;
            break;
        case 3:
            break;
        case 4:
            x = x / dpiX * 1440 / 120, y = y / dpiY * 1440 / 240;
            break;
        case 5:
            x = x / dpiX, y = y / dpiY;
            break;
        case 6:
            x = x / dpiX * 25.4, y = y / dpiY * 25.4;
            break;
        case 7:
            x = x / dpiX * 2.54, y = y / dpiY * 2.54;
            break;
        default:
            break;
        }
        sgMargeGauche = float(x);
        sgMargeHaute = float(y);
    } catch (...) {
    }
}

bool cPrinter::SetPaperBin(int32_t nPaperBin) {
    try {
        prn::PrinterDevice* d = device();
        // False without a printer; otherwise the device's own answer.
        return d && d->setPaperBin(nPaperBin);
    } catch (...) {
        return false;
    }
}

int32_t cPrinter::GetPaperBin() {
    try {
        prn::PrinterDevice* d = device();
        return d ? d->settings().paperBin : 0;
    } catch (...) {
        return 0;
    }
}

PrinterStatus cPrinter::GetPrinterStat() {
    // m_status is kept as a plain integer; printPages resets it to PrinterOK when a print starts.
    return PrinterStatus(m_status);
}

void cPrinter::ForceResolution(int32_t nHorizontal, int32_t nVertical) {
    // Only stored: pdfResolution uses the horizontal value when above 0, and layoutPage overwrites
    // both with an image's own resolution for non-PDF documents.
    m_resolutionX = float(nHorizontal);
    m_resolutionY = float(nVertical);
}

bool cPrinter::PrintImageDialog(int32_t ptImage, bool bFit, float nXDest, float nYDest,
                                float nWidth, float nHeight, uint32_t nHWND) {
    try {
        const int32_t n = getPageCount(ptImage);
        prn::PrintDialogRequest request;
        request.ownerWindow = nHWND;
        request.flags = prn::PD_RETURNIC | prn::PD_NOSELECTION |
                        prn::PD_USEDEVMODECOPIESANDCOLLATE | prn::PD_DISABLEPRINTTOFILE |
                        prn::PD_HIDEPRINTTOFILE;
        // The dialog is offered a page range only for two pages or more; its 16-bit page fields
        // cap it, so 70000 pages offer 1..65535.
        if (n >= 2) {
            const uint16_t last = uint16_t(std::min<int32_t>(n, 0xFFFF));
            request.fromPage = 1;
            request.toPage = last;
            request.minPage = 1;
            request.maxPage = last;
        }
        // Preselects the current printer in the dialog.
        request.printerName = GetDefaultPrinter();
        // With no owner window, pending messages are processed before the dialog opens.
        if (nHWND == 0)
            win::DoEvents();
        std::optional<prn::PrintDialogChoice> choice = prn::PrintDlg(request);
        // No choice returns false with every setting untouched.
        if (!choice)
            return false;
        // The printer is chosen first because SelectPrinter replaces the device: settings written
        // before it would stay on the old one. Its result is not checked, so when it fails the
        // settings go to the printer already current.
        SelectPrinter(choice->deviceName);
        SetCopies(choice->copies);
        // Pages 0..0 from the dialog clear the range flag.
        SetFromToPage(choice->fromPage, choice->toPage);
        SetOrientation(choice->orientation);
        SetDuplexMode(choice->duplex);
        SetPaperSize(choice->paperSize);
        SetColorMode(choice->color);
        SetQuality(choice->printQuality);
        SetPaperBin(choice->defaultSource);
        // Four zeros mean no rectangle: PrintImage with bFit; any other value prints by size.
        if (nXDest == 0 && nYDest == 0 && nWidth == 0 && nHeight == 0)
            PrintImage(ptImage, bFit);
        else
            PrintImageBySize(ptImage, nXDest, nYDest, nWidth, nHeight);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace tavimo
