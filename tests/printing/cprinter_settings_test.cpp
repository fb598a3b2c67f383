// Printer choice, settings, page range, margins and the print dialog.

#include "printing_fixture.h"

#include "platform/printer/print_dialog.h"
#include "platform/win/module_version.h"
#include "printing/movrin_plugin.h"

#include <gtest/gtest.h>

namespace tavimo::testing {
namespace {

using Settings = PrintingTest;

// The three printers are added in this order, so "Office Laser Extra" comes first in the list. The
// rows run in order on one cPrinter, so a row that finds nothing expects whatever printer the row
// before it chose. For example, "Scanner" fails and "Photo" stays chosen.
TEST_F(Settings, SelectPrinterMatchesExactlyFirstThenByPrefixIgnoringCaseAndBlanks) {
    // Clearing the printer list first leaves only the three printers added below, which the count
    // and index checks at the end rely on.
    prn::clearFilePrinters();
    addPrinter("Office Laser Extra", 0);
    addPrinter("Office Laser", 0);
    addPrinter("Photo", 0);
    // The printer object is made after the printers are added, so its list and count include all
    // three.
    cPrinter p;
    struct Case {
        const char* ask;
        bool found;
        const char* chosen;
    } cases[] = {
        {"office laser", true, "Office Laser"},     // exact beats the earlier prefix match
        {"  office  ", true, "Office Laser Extra"}, // prefix: the first in list order
        {"PHOTO ", true, "Photo"},
        {"office laser extra\n", true, "Office Laser Extra"}, // a line's end is trimmed too
        {"\tphoto\r\n", true, "Photo"},
        {"Scanner", false, "Photo"}, // no match keeps the current printer
        {"   ", false, "Photo"},     // an empty name names no printer
    };
    // SCOPED_TRACE puts the asked name in any failure message, since several rows differ only in
    // blanks or case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ask);
        EXPECT_EQ(p.SelectPrinter(c.ask), c.found);
        EXPECT_EQ(p.GetDefaultPrinter(), c.chosen);
    }
    // Printer indices start at 1 and follow the order the printers were added: 1 is the first
    // added and 3 the last.
    EXPECT_EQ(p.GetPrintersCount(), 3);
    EXPECT_EQ(p.GetPrinterName(1), "Office Laser Extra");
    EXPECT_EQ(p.GetPrinterName(3), "Photo");
    // Index 0 and index 4, one past the count of 3, are out of range and give an empty name rather
    // than failing.
    EXPECT_EQ(p.GetPrinterName(0), "");
    EXPECT_EQ(p.GetPrinterName(4), "");
}

TEST_F(Settings, WithoutPrintersEverythingAnswersEmptyAndNothingPrints) {
    prn::clearFilePrinters();
    cPrinter p;
    EXPECT_EQ(p.GetDefaultPrinter(), "");
    EXPECT_EQ(p.GetPrintersCount(), 0);
    EXPECT_EQ(p.GetPaperWidth(), 0.0f);
    EXPECT_EQ(p.GetCopies(), 0);
    // The -1 starting values show that GetMargins writes 0 into its outputs when there is no
    // printer, rather than leaving them untouched.
    float l = -1, t = -1;
    p.GetMargins(l, t);
    EXPECT_EQ(l, 0.0f);
    EXPECT_FALSE(p.SetPaperBin(7));
    ImageId id = makeImage(10, 10, 96, kRed, kRed);
    // Printing with no printer sends nothing and still leaves the status at PrinterOK.
    p.PrintImage(id, true);
    EXPECT_EQ(p.GetPrinterStat(), PrinterOK);
    ReleaseImage(id);
}

// 210 x 297 mm is stored in whole twips at 1440/25.4 twips per mm. 210 mm is 11905.5 twips, kept
// as 11906, so the width reads back as about 210.009 mm, not exactly 210.
TEST_F(Settings, UserPaperSizeIsWrittenInWholeTwips) {
    cPrinter p;
    p.SetUserPaperSize(210, 297);
    EXPECT_EQ(p.GetpaperSize(), prn::DMPAPER_USER);
    EXPECT_NEAR(p.GetPaperWidth(), 11906 / (1440 / 25.4), 1e-3);
    EXPECT_NEAR(p.GetPaperHeight(), 16838 / (1440 / 25.4), 1e-3);
    // Setting a standard size replaces the user size; Letter is 215.9 mm wide.
    p.SetPaperSize(prn::DMPAPER_LETTER);
    EXPECT_NEAR(p.GetPaperWidth(), 215.9, 0.05);
    // Orientation 2 swaps the sides, so the width becomes Letter's 279.4 mm length.
    p.SetOrientation(2);
    EXPECT_EQ(p.GetOrientation(), 2);
    EXPECT_NEAR(p.GetPaperWidth(), 279.4, 0.05);
    p.SetOrientation(7); // refused by the device, silently
    EXPECT_EQ(p.GetOrientation(), 2);
}

// Each setter first gets a value the device accepts and then one it refuses; the getter must still
// show the accepted value.
TEST_F(Settings, SettersKeepToTheValuesTheDeviceAccepts) {
    cPrinter p;
    p.SetColorMode(1);
    p.SetColorMode(3);
    EXPECT_EQ(p.GetColorMode(), 1);
    p.SetCopies(3);
    p.SetCopies(0);
    EXPECT_EQ(p.GetCopies(), 3);
    p.SetDuplexMode(2);
    p.SetDuplexMode(9);
    EXPECT_EQ(p.GetDuplexMode(), 2);
    p.SetQuality(PrintQualityDraft);
    p.SetQuality(-9);
    EXPECT_EQ(p.GetQuality(), PrintQualityDraft);
    // Quality also takes a resolution given as a positive number, here the fixture's kDpi, besides
    // the named draft constant.
    p.SetQuality(int32_t(kDpi));
    EXPECT_EQ(p.GetQuality(), int32_t(kDpi));
    EXPECT_TRUE(p.SetPaperBin(2));
    EXPECT_FALSE(p.SetPaperBin(99));
    EXPECT_EQ(p.GetPaperBin(), 2);
    // An unknown paper code leaves the size it had before, which in a fresh object is A4.
    p.SetPaperSize(12345);
    EXPECT_EQ(p.GetpaperSize(), prn::DMPAPER_A4);
}

// Any range other than 0 to 0 counts as set, even one with a negative start; 0 to 0 clears the
// range.
TEST_F(Settings, PageRangeRules) {
    cPrinter p;
    EXPECT_FALSE(p.IsSetFromTo());
    p.SetFromToPage(-3, 5);
    EXPECT_TRUE(p.IsSetFromTo());
    p.SetFromToPage(0, 0);
    EXPECT_FALSE(p.IsSetFromTo());
}

TEST_F(Settings, MarginsComeFromTheDeviceInMillimetres) {
    prn::clearFilePrinters();
    // The printer's second argument becomes its margin, and both margins read back in millimetres
    // within 1e-4.
    addPrinter("Margins", 6.35);
    cPrinter p;
    float l = 0, t = 0;
    p.GetMargins(l, t);
    // 6.35 mm at 100 dpi is 25 pixels, read back through the device context.
    EXPECT_NEAR(l, 6.35, 1e-4);
    EXPECT_NEAR(t, 6.35, 1e-4);
}

TEST_F(Settings, MovrinVersionIsRegisteredAndUnknownWithoutThePlugin) {
    cPrinter p;
    EXPECT_EQ(win::GetFileVersion("Movrin.dll"), "1.0.0.0");
    test::SetMovrinAbsent(true);
    EXPECT_EQ(win::GetFileVersion("Movrin.dll"), "Unknown");
    EXPECT_EQ(MovrinOpenDocument("/nonexistent.pdf"), 0u);
    // Marking the plugin present again keeps the absent state from reaching later tests.
    test::SetMovrinAbsent(false);
}

// The fixture installs a scripted dialog provider for each test and puts back the previous one
// afterwards. Answers queued on m_provider are returned in order, and each request the code makes
// is recorded.
class Dialog : public PrintingTest {
protected:
    void SetUp() override {
        PrintingTest::SetUp();
        m_provider = std::make_shared<prn::ScriptedPrintDialogProvider>();
        // setPrintDialogProvider returns the provider it replaces, which TearDown restores.
        m_previous = prn::setPrintDialogProvider(m_provider);
    }
    void TearDown() override {
        prn::setPrintDialogProvider(m_previous);
        PrintingTest::TearDown();
    }
    std::shared_ptr<prn::ScriptedPrintDialogProvider> m_provider;
    std::shared_ptr<prn::PrintDialogProvider> m_previous;
};

TEST_F(Dialog, HeadlessDefaultCancels) {
    // With no provider at all, the dialog counts as cancelled: the call returns false and no job
    // is queued.
    prn::setPrintDialogProvider(nullptr);
    cPrinter p;
    ImageId id = makeImage(20, 20, 96, kRed, kRed);
    EXPECT_FALSE(p.PrintImageDialog(id, true, 0, 0, 0, 0, 0));
    EXPECT_TRUE(jobs().empty());
    ReleaseImage(id);
}

TEST_F(Dialog, CancelPrintsNothingAndASingleImageShowsNoRange) {
    cPrinter p;
    ImageId id = makeImage(20, 20, 96, kRed, kRed);
    // A queued nullopt answer stands for the user cancelling the dialog.
    m_provider->queueAnswer(std::nullopt);
    EXPECT_FALSE(p.PrintImageDialog(id, true, 0, 0, 0, 0, 77));
    EXPECT_TRUE(jobs().empty());
    auto requests = m_provider->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].flags, 0x1C0204u);
    // The last argument of PrintImageDialog is passed through as the dialog's owner window.
    EXPECT_EQ(requests[0].ownerWindow, 77u);
    // The page fields are checked as a sum of zero, because a single image offers no page range.
    EXPECT_EQ(requests[0].minPage + requests[0].maxPage + requests[0].fromPage + requests[0].toPage,
              0);
    EXPECT_EQ(requests[0].printerName, "Test Printer");
    ReleaseImage(id);
}

// The dialog answers with the full long name. The printer must still be found and chosen, and the
// dialog's choices must reach the job's settings.
TEST_F(Dialog, ChoiceIsAppliedAndALongNameFindsItsPrinterByPrefix) {
    const std::string longName = "Department Colour Printer On The Second Floor";
    addPrinter(longName, 0);
    cPrinter p;
    ImageId id = makeImage(20, 20, 96, kRed, kRed);
    prn::PrintDialogChoice choice;
    choice.deviceName = longName;
    choice.copies = 3;
    choice.orientation = 2;
    choice.color = 1;
    // The dialog's defaultSource is applied as the paper bin, seen in the job's paperBin of 4.
    choice.defaultSource = 4;
    m_provider->queueAnswer(choice);
    EXPECT_TRUE(p.PrintImageDialog(id, false, 0, 0, 0, 0, 0));
    EXPECT_EQ(p.GetDefaultPrinter(), longName);
    // jobs(longName) returns only the jobs sent to that printer.
    auto j = jobs(longName);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].settings.copies, 3);
    EXPECT_EQ(j[0].settings.orientation, 2);
    EXPECT_EQ(j[0].settings.colorMode, 1);
    EXPECT_EQ(j[0].settings.paperBin, 4);
    EXPECT_EQ(j[0].jobName, "Print Process");
    EXPECT_FALSE(p.IsSetFromTo());
    ReleaseImage(id);
}

} // namespace
} // namespace tavimo::testing
