// cPrinter on real CUPS queues of a private scheduler: the queue's own paper, printable area,
// resolution and options, and what its device receives.

#include "printing_fixture.h"

#include "platform/printer/print_dialog.h"
#include "tests/printing/private_cupsd.h"
#include "tests/support/pdf_output.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

namespace tavimo::testing {
namespace {

// Letter with 1/4 inch side margins and 1/2 inch top and bottom ones, at 600 (or 300) dpi,
// with two sources and no user sizes. The PDF pdftopdf makes is the device's output.
constexpr const char* kLetterPpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TAVLTR.PPD"
*Manufacturer: "Tavimo"
*Product: "(Test Letter)"
*ModelName: "Tavimo Test Letter"
*ShortNickName: "Tavimo Test Letter"
*NickName: "Tavimo Test Letter"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsManualCopies: True
*cupsFilter2: "application/vnd.cups-pdf application/pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: Letter
*PageSize Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: Letter
*PageRegion Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: Letter
*ImageableArea Letter/US Letter: "18 36 594 756"
*ImageableArea A4/A4: "18 36 577 806"
*DefaultPaperDimension: Letter
*PaperDimension Letter/US Letter: "612 792"
*PaperDimension A4/A4: "595 842"
*OpenUI *Resolution/Resolution: PickOne
*OrderDependency: 20 AnySetup *Resolution
*DefaultResolution: 600dpi
*Resolution 300dpi/300 DPI: "<</HWResolution[300 300]>>setpagedevice"
*Resolution 600dpi/600 DPI: "<</HWResolution[600 600]>>setpagedevice"
*CloseUI: *Resolution
*OpenUI *InputSlot/Media Source: PickOne
*OrderDependency: 20 AnySetup *InputSlot
*DefaultInputSlot: Upper
*InputSlot Upper/Tray 1: ""
*InputSlot Manual/Manual Feed: ""
*CloseUI: *InputSlot
*OpenUI *Duplex/Two-Sided: PickOne
*OrderDependency: 20 AnySetup *Duplex
*DefaultDuplex: None
*Duplex None/Off: ""
*Duplex DuplexNoTumble/Long Edge: ""
*Duplex DuplexTumble/Short Edge: ""
*CloseUI: *Duplex
*OpenUI *ColorModel/Color Mode: PickOne
*OrderDependency: 20 AnySetup *ColorModel
*DefaultColorModel: RGB
*ColorModel Gray/Grayscale: ""
*ColorModel RGB/Color: ""
*CloseUI: *ColorModel
*DefaultFont: Courier
*Font Courier: Standard "(002.004S)" Standard ROM
)PPD";

constexpr const char* kQueue = "TestLetter";
constexpr const char* kSecond = "Second";
// The same printer with the scheduler's default paper made A4, as `lpadmin -o PageSize=A4`
// does.
constexpr const char* kA4 = "TestA4";
// Uneven margins on Letter: 1/4 inch left and top, 3/4 inch right, 1 inch bottom.
constexpr const char* kUneven = "TestUneven";

std::string edited(std::string ppd, const std::string& from, const std::string& to) {
    const size_t at = ppd.find(from);
    if (at != std::string::npos)
        ppd.replace(at, from.size(), to);
    return ppd;
}

class CupsQueue : public PrintingTest {
protected:
    static void SetUpTestSuite() {
        s_cupsd = new PrivateCupsd;
        s_whyNot = s_cupsd->start(
            {{kQueue, kLetterPpd, true},
             {kSecond, kLetterPpd, false},
             {kA4, edited(kLetterPpd, "*DefaultPageSize: Letter", "*DefaultPageSize: A4"), true},
             {kUneven,
              edited(kLetterPpd, "*ImageableArea Letter/US Letter: \"18 36 594 756\"",
                     "*ImageableArea Letter/US Letter: \"18 72 558 774\""),
              true}});
    }
    static void TearDownTestSuite() {
        delete s_cupsd;
        s_cupsd = nullptr;
    }

    void SetUp() override {
        PrintingTest::SetUp();
        if (!s_whyNot.empty())
            GTEST_SKIP() << "cupsd cannot start: " << s_whyNot;
        prn::clearFilePrinters();
        // This thread's CUPS client talks to the private scheduler only.
        cupsSetServer(s_cupsd->socketPath().c_str());
        prn::setCupsEnabled(true);
        if (prn::installedPrinters().empty()) {
            const std::string log = s_cupsd->logTail();
            s_cupsd->stop();
            s_whyNot = "the scheduler does not answer";
            GTEST_SKIP() << "cupsd cannot start: " << log;
        }
    }
    void TearDown() override {
        cupsSetServer(nullptr);
        PrintingTest::TearDown();
    }

    // Prints through `print`, keeps the queue's output as a file and the job's attributes.
    std::string printed(const std::function<void()>& print, const std::string& queue = kQueue) {
        auto job = s_cupsd->collect(queue, print);
        if (!job) {
            ADD_FAILURE() << "no output from the queue\n" << s_cupsd->logTail();
            return {};
        }
        m_job = job->attributes;
        const std::string path = tempPath("job" + std::to_string(++m_jobs) + ".pdf");
        std::ofstream(path, std::ios::binary) << job->output;
        return path;
    }
    std::string jobAttribute(const std::string& name) const {
        auto it = m_job.find(name);
        return it == m_job.end() ? "(none)" : it->second;
    }

    static PrivateCupsd* s_cupsd;
    static std::string s_whyNot;
    int m_jobs = 0;
    std::map<std::string, std::string> m_job;
};

PrivateCupsd* CupsQueue::s_cupsd = nullptr;
std::string CupsQueue::s_whyNot;

TEST_F(CupsQueue, PaperMarginsResolutionAndSettingsAreTheQueuesOwn) {
    cPrinter p;
    EXPECT_EQ(p.GetPrintersCount(), 4);
    EXPECT_EQ(p.GetDefaultPrinter(), kQueue);
    EXPECT_EQ(p.GetpaperSize(), prn::DMPAPER_LETTER);
    EXPECT_NEAR(p.GetPaperWidth(), 215.9, 0.01);
    EXPECT_NEAR(p.GetPaperHeight(), 279.4, 0.01);
    float left = 0, top = 0;
    p.GetMargins(left, top);
    EXPECT_NEAR(left, 6.35, 0.05);
    EXPECT_NEAR(top, 12.7, 0.05);
    EXPECT_EQ(p.GetQuality(), 600); // no quality chosen: the queue's resolution
    EXPECT_EQ(p.GetPaperBin(), 7);  // it names no default source: the printer chooses

    // What the queue lacks is refused and changes nothing.
    EXPECT_FALSE(p.SetPaperBin(2));
    EXPECT_EQ(p.GetPaperBin(), 7);
    EXPECT_TRUE(p.SetPaperBin(1)); // "top"
    EXPECT_TRUE(p.SetPaperBin(4));
    EXPECT_EQ(p.GetPaperBin(), 4);
    p.SetPaperSize(prn::DMPAPER_A3);
    p.SetUserPaperSize(100, 150);
    EXPECT_EQ(p.GetpaperSize(), prn::DMPAPER_LETTER);
    // It has only "normal": draft, low and high are refused, as a resolution it lacks.
    for (int32_t q : {int32_t(PrintQualityDraft), int32_t(PrintQualityLowResolution),
                      int32_t(PrintQualityHightResolution), 1200}) {
        p.SetQuality(q);
        EXPECT_EQ(p.GetQuality(), 600) << q;
    }
    p.SetQuality(PrintQualityMediumResolution);
    EXPECT_EQ(p.GetQuality(), PrintQualityMediumResolution);
    p.SetCopies(10000);
    EXPECT_EQ(p.GetCopies(), 1);

    // What it has is taken, with its own geometry.
    p.SetPaperSize(prn::DMPAPER_A4);
    EXPECT_EQ(p.GetpaperSize(), prn::DMPAPER_A4);
    EXPECT_NEAR(p.GetPaperWidth(), 209.9, 0.05); // the queue's A4 is 595 x 842 points
    p.SetQuality(300);
    EXPECT_EQ(p.GetQuality(), 300);
    p.SetOrientation(2);
    p.GetMargins(left, top);
    EXPECT_NEAR(left, 12.7, 0.1); // turned: the bottom margin is on the left
    EXPECT_NEAR(top, 6.35, 0.1);

    auto printers = prn::describePrinters();
    ASSERT_EQ(printers.size(), 4u);
    EXPECT_EQ(printers[0].name, kSecond);
    EXPECT_FALSE(printers[0].isDefault);
    ASSERT_EQ(printers[2].name, kQueue);
    EXPECT_TRUE(printers[2].isDefault);
    const prn::PrinterCapabilities& caps = printers[2].capabilities;
    ASSERT_EQ(caps.papers.size(), 2u);
    EXPECT_EQ(caps.resolutions.size(), 2u);
    EXPECT_EQ(caps.defaultResolution.x, 600);
    EXPECT_EQ(caps.duplexModes, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(caps.colorModes, (std::vector<int32_t>{1, 2}));
    ASSERT_GE(caps.bins.size(), 2u);
    EXPECT_EQ(caps.bins[1].name, "manual");
}

TEST_F(CupsQueue, PrintsAtSizeAndFittedInsideThePrintableArea) {
    if (!havePopplerTools())
        GTEST_SKIP() << "pdfinfo and pdftoppm are not installed";
    // 600 x 300 pixels at 300 dpi: 50.8 x 25.4 mm, drawn 51 x 25; red left, blue right.
    ImageId id = makeImage(600, 300, 300, kRed, kBlue);
    ASSERT_NE(id, 0);
    cPrinter p;
    p.SetCopies(2);
    ASSERT_TRUE(p.SetPaperBin(4));
    p.SetQuality(300);
    const std::string atSize = printed([&] { p.PrintImage(id, false); });
    ASSERT_EQ(p.GetPrinterStat(), PrinterOK);
    ASSERT_FALSE(atSize.empty());

    auto sizes = pdfPageSizes(atSize);
    ASSERT_EQ(sizes.size(), 2u); // two copies of one Letter page
    EXPECT_EQ(sizes[1].widthPt, 612);
    EXPECT_EQ(sizes[1].heightPt, 792);
    // The page image is the printable area, 8 x 10 inches, at the 300 dpi chosen.
    auto images = pdfImageSizes(atSize, 1);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, 2400);
    EXPECT_EQ(images[0].height, 3000);
    auto page = rasterPdfPage(atSize, 2, 100);
    ASSERT_TRUE(page.has_value());
    auto red = colourBoxMm(*page, kRed), blue = colourBoxMm(*page, kBlue);
    ASSERT_TRUE(red && blue);
    // At the corner of the printable area, 6.35 mm and 12.7 mm in.
    EXPECT_NEAR(red->left, 6.35, 0.5);
    EXPECT_NEAR(red->top, 12.7, 0.5);
    EXPECT_NEAR(blue->right, 6.35 + 51, 0.5);
    EXPECT_NEAR(blue->bottom, 12.7 + 25, 0.5);
    EXPECT_EQ(jobAttribute("copies"), "2");
    EXPECT_EQ(jobAttribute("media"), "na_letter_8.5x11in");
    EXPECT_EQ(jobAttribute("media-source"), "manual");
    EXPECT_EQ(jobAttribute("sides"), "one-sided");
    EXPECT_EQ(jobAttribute("printer-resolution"), "300dpi");

    // Fitted and placed bottom right at the queue's 600 dpi: the width fills the printable
    // area (203.2 mm, drawn 203 x 102), the bottom edge sits on the bottom margin.
    cPrinter fit;
    fit.m_ImageAlignment = 9;
    fit.SetDuplexMode(2);
    const std::string fitted = printed([&] { fit.PrintImage(id, true); });
    ASSERT_EQ(fit.GetPrinterStat(), PrinterOK);
    ASSERT_EQ(pdfPageSizes(fitted).size(), 1u);
    page = rasterPdfPage(fitted, 1, 100);
    ASSERT_TRUE(page.has_value());
    red = colourBoxMm(*page, kRed), blue = colourBoxMm(*page, kBlue);
    ASSERT_TRUE(red && blue);
    EXPECT_NEAR(red->left, 6.35, 0.5);
    EXPECT_NEAR(blue->right, 6.35 + 203, 0.5);
    EXPECT_NEAR(red->bottom, 279.4 - 12.7, 0.5);
    EXPECT_NEAR(red->top, 279.4 - 12.7 - 102, 0.5);
    EXPECT_EQ(page->at(page->width / 2, page->height - 5), 0xFFFFFFu); // the margin is blank
    EXPECT_EQ(jobAttribute("copies"), "1");
    EXPECT_EQ(jobAttribute("sides"), "two-sided-long-edge");
    EXPECT_EQ(jobAttribute("printer-resolution"), "600dpi");
    EXPECT_EQ(jobAttribute("media-source"), "(none)"); // the automatic choice sends none
    ReleaseImage(id);
}

TEST_F(CupsQueue, TheSchedulersDefaultPaperIsTakenAndPrintedOn) {
    cPrinter p;
    ASSERT_TRUE(p.SelectPrinter(kA4));
    EXPECT_EQ(p.GetpaperSize(), prn::DMPAPER_A4);
    EXPECT_NEAR(p.GetPaperWidth(), 209.95, 0.06); // 595 x 842 points
    EXPECT_NEAR(p.GetPaperHeight(), 297.0, 0.1);
    float left = 0, top = 0;
    p.GetMargins(left, top);
    EXPECT_NEAR(left, 6.35, 0.05);
    EXPECT_NEAR(top, 12.7, 0.05);
    if (!havePopplerTools())
        GTEST_SKIP() << "pdfinfo and pdftoppm are not installed";
    ImageId id = makeImage(60, 30, 300, kRed, kBlue);
    ASSERT_NE(id, 0);
    const std::string path = printed([&] { p.PrintImage(id, false); }, kA4);
    ASSERT_EQ(p.GetPrinterStat(), PrinterOK);
    auto sizes = pdfPageSizes(path);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_NEAR(sizes[0].widthPt, 595, 0.5);
    EXPECT_NEAR(sizes[0].heightPt, 842, 0.5);
    EXPECT_EQ(jobAttribute("media"), "iso_a4_210x297mm");
    ReleaseImage(id);
}

TEST_F(CupsQueue, UnevenMarginsKeepTheFittedImageInsideThePrintableArea) {
    if (!havePopplerTools())
        GTEST_SKIP() << "pdfinfo and pdftoppm are not installed";
    cPrinter p;
    ASSERT_TRUE(p.SelectPrinter(kUneven));
    float left = 0, top = 0;
    p.GetMargins(left, top); // still the left and top offsets
    EXPECT_NEAR(left, 6.35, 0.05);
    EXPECT_NEAR(top, 6.35, 0.05);
    // The printable area is 190.5 x 247.65 mm, from (6.35, 6.35) to (196.85, 254).
    struct Case {
        int32_t w, h, alignment;
        double left, top, right, bottom; // the image's box on the sheet, mm
    };
    const Case cases[] = {
        // Tall: the height decides, 124 x 248 mm drawn.
        {300, 600, 3, 6.35, 6.35, 6.35 + 124, 254.0},
        // Wide, bottom right: the width decides, 191 x 95 mm drawn against the far margins.
        {600, 300, 9, 196.85 - 191, 254.0 - 95, 196.85, 254.0},
        // Wide, centred in the middle.
        {600, 300, 2, 6.35 + (190.5 - 191) / 2, 6.35 + (247.65 - 95) / 2, 6.35 + (190.5 + 191) / 2,
         6.35 + (247.65 + 95) / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alignment);
        ImageId id = makeImage(c.w, c.h, 300, kRed, kBlue);
        ASSERT_NE(id, 0);
        p.m_ImageAlignment = c.alignment;
        const std::string path = printed([&] { p.PrintImage(id, true); }, kUneven);
        ReleaseImage(id);
        ASSERT_EQ(p.GetPrinterStat(), PrinterOK);
        auto page = rasterPdfPage(path, 1, 100);
        ASSERT_TRUE(page.has_value());
        auto red = colourBoxMm(*page, kRed), blue = colourBoxMm(*page, kBlue);
        ASSERT_TRUE(red && blue);
        // Whole: the drawn size is there, not cut by the area's edge (rounding to whole
        // millimetres may reach half a millimetre past it).
        EXPECT_NEAR(red->left, c.left, 0.6);
        EXPECT_NEAR(red->top, c.top, 0.6);
        EXPECT_NEAR(blue->right, c.right, 0.6);
        EXPECT_NEAR(blue->bottom, c.bottom, 0.6);
        EXPECT_LE(blue->right, 196.85 + 0.6);
        EXPECT_LE(blue->bottom, 254.0 + 0.6);
    }
}

TEST_F(CupsQueue, ASchedulerThatFallsSilentEndsThePrintWithAFailureAndNoJob) {
    ImageId id = makeImage(60, 30, 300, kRed, kBlue);
    ASSERT_NE(id, 0);
    cPrinter p;
    ASSERT_TRUE(p.SelectPrinter(kSecond));
    p.PrintImage(id, false); // the queue prints when it answers
    ASSERT_EQ(p.GetPrinterStat(), PrinterOK);
    const std::string lastJob = s_cupsd->newestJob(kSecond)["job-id"];
    ASSERT_FALSE(lastJob.empty());

    s_cupsd->pause();
    // A guard against a hang, not a measure (each step gives up after a few seconds): when
    // the print is still waiting after a minute, the scheduler is woken so that it ends.
    std::mutex mutex;
    std::condition_variable cv;
    bool printed = false, woken = false;
    std::thread guard([&] {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return printed; })) {
            woken = true;
            s_cupsd->resume();
        }
    });
    p.PrintImage(id, false);
    {
        std::lock_guard lock(mutex);
        printed = true;
    }
    cv.notify_all();
    guard.join();
    // Asked again while it is silent (the list is older than five seconds by now), the
    // server keeps the printers it had.
    EXPECT_EQ(p.GetPrintersCount(), 4);
    s_cupsd->resume();
    EXPECT_FALSE(woken) << "the print waited on the silent scheduler";
    EXPECT_EQ(p.GetPrinterStat(), PrinterGdiplusWriteError);
    // Awake again, the scheduler finds only the question that went unanswered: no new job.
    EXPECT_EQ(s_cupsd->newestJob(kSecond)["job-id"], lastJob);
    ReleaseImage(id);
}

TEST_F(CupsQueue, ASchedulerThatFallsSilentDuringTheDocumentIsLeftWithNoJob) {
    // Noise, so that the document is large (tens of megabytes) and takes a while to send.
    const int32_t w = 4800, h = 6000;
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
    uint32_t state = 12345;
    for (size_t i = 0; i < pixels.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        pixels[i] = (i % 4 == 3) ? 0xFF : uint8_t(state >> 24);
    }
    ImageId id = registerBitmap(w, h, gp::PixelFormat32bppARGB, pixels);
    ASSERT_NE(id, 0);
    pixels = {};
    cPrinter p;
    ASSERT_TRUE(p.SelectPrinter(kSecond));
    const std::string lastJob = s_cupsd->newestJob(kSecond)["job-id"];

    // The scheduler is stopped once a megabyte of the document has arrived (files kept from
    // earlier jobs are far smaller).
    const uintmax_t arrived = s_cupsd->largestSpoolFile() + 1000000;
    std::mutex mutex;
    std::condition_variable cv;
    bool printed = false, paused = false, woken = false;
    std::thread watch([&] {
        std::unique_lock lock(mutex);
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!printed && !paused) {
            if (s_cupsd->largestSpoolFile() > arrived) {
                s_cupsd->pause();
                paused = true;
            } else if (cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return printed; })) {
                break;
            }
        }
        // A guard against a hang, not a measure, as above.
        if (paused && !cv.wait_until(lock, guard, [&] { return printed; })) {
            woken = true;
            s_cupsd->resume();
        }
    });
    p.PrintImage(id, true);
    {
        std::lock_guard lock(mutex);
        printed = true;
    }
    cv.notify_all();
    watch.join();
    s_cupsd->resume();
    ReleaseImage(id);
    if (!paused)
        GTEST_SKIP() << "the document went through before the scheduler could be stopped";
    EXPECT_FALSE(woken) << "the print waited on the silent scheduler";
    EXPECT_EQ(p.GetPrinterStat(), PrinterGdiplusWriteError);
    // Awake again, the scheduler drops the document that was cut off: no job is made.
    EXPECT_TRUE(p.SelectPrinter(kSecond)); // the scheduler answers again
    EXPECT_EQ(s_cupsd->newestJob(kSecond)["job-id"], lastJob);
}

TEST_F(CupsQueue, PrintDialogListsTheQueuesWithTheDefaultMarked) {
    auto scripted = std::make_shared<prn::ScriptedPrintDialogProvider>();
    auto previous = prn::setPrintDialogProvider(scripted);
    ImageId id = makeImage(20, 10, 96, kRed, kRed);
    cPrinter p;
    EXPECT_FALSE(p.PrintImageDialog(id, true, 0, 0, 0, 0, 0)); // cancelled
    prn::setPrintDialogProvider(previous);
    ASSERT_EQ(scripted->requests().size(), 1u);
    const prn::PrintDialogRequest r = scripted->requests()[0];
    EXPECT_EQ(r.printerName, kQueue);
    ASSERT_EQ(r.printers.size(), 4u);
    EXPECT_TRUE(r.printers[2].isDefault && r.printers[2].name == kQueue);
    EXPECT_EQ(r.printers[2].defaults.paperSize, prn::DMPAPER_LETTER);
    EXPECT_EQ(r.printers[1].defaults.paperSize, prn::DMPAPER_A4);
    ReleaseImage(id);
}

} // namespace
} // namespace tavimo::testing
