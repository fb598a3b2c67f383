/*
 * Checks the bytes cPDF writes, mostly through Layout, which splits a file into cross-reference
 * offsets, objects and trailer. Each document is written with fixedWriter or with a cPDF under a
 * fixed environment, so dates and identifiers repeat and dictionaries can be compared as exact
 * text. The numbering the tests rely on: 1 Info, 2 Catalog, 3 Pages, 4 resources, then pages and
 * their contents from 5, with metadata, output intent or encryption objects taking 5 onward when
 * present. Further tests cover replacing the target file, write errors, setting ranges and running
 * out of object numbers.
 */
#include "pdf_test_util.h"

#include "pdf/cPDF.h"
#include "tests/support/file_limits.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace pdftest;
using tavimo::cPDF;

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// Every object the table lists starts with its "n 0 obj" line at the listed offset.
void expectConsistentTable(const Layout& layout) {
    ASSERT_TRUE(layout.ok);
    for (auto [n, offset] : layout.offsets) {
        std::string head = std::to_string(n) + " 0 obj\r\n";
        EXPECT_EQ(layout.bytes.compare(offset, head.size(), head), 0) << "object " << n;
    }
    EXPECT_EQ(int(layout.offsets.size()), layout.size - 1);
}

TEST(PdfWriter, EmptyPageDocumentHasTheExpectedLayout) {
    auto pdf = fixedWriter();
    std::string path = scratchPath("empty-page.pdf");
    ASSERT_TRUE(pdf->NewPdf(path, "T", "A", "C", "K", "S"));
    // NewPdf does not write the header; it is written when the first page begins.
    EXPECT_FALSE(pdf->PdfHeaderDone());
    EXPECT_EQ(pdf->BeginPage(), 1);
    EXPECT_TRUE(pdf->PdfHeaderDone());
    pdf->ClosePdfFile();
    // Once the file is closed, the native handle is 0 again.
    EXPECT_EQ(pdf->PdfGetNativePdf(), 0);

    Layout layout(readFile(path));
    expectConsistentTable(layout);
    EXPECT_EQ(layout.bytes.substr(0, 44), "%PDF-1.3\r%Quennet ActiveX 5.13.07 edition.\r\n");
    EXPECT_EQ(layout.size, 7);
    // Info and Catalog come first, then page 5 and its content 6; resources 4 and the Pages tree 3
    // are written last, after the pages they list.
    EXPECT_EQ(layout.fileOrder(), (std::vector<int>{1, 2, 5, 6, 4, 3}));
    EXPECT_TRUE(contains(layout.object(4), "<</ProcSet [/PDF/Text ]>>"));
    EXPECT_TRUE(
        contains(layout.object(3), "<</Type/Pages/Count 1/Kids [5 0 R ]/Resources 4 0 R>>"));
    EXPECT_TRUE(contains(layout.object(5), "/MediaBox [0 0 595.2 842]/CropBox [0 0 595.2 842]>>"));
    // The empty content stream still has its stream and endstream lines, with Length 0.
    EXPECT_TRUE(
        contains(layout.bytes, "6 0 obj\r\n<</Length  0>>stream\r\n\r\nendstream\rendobj\r"));
    EXPECT_TRUE(contains(layout.bytes, "0000000000 65535 f\r\n"));
    EXPECT_TRUE(contains(layout.trailer(), "<</Size 7/Root 2 0 R/Info 1 0 R>>\r\nstartxref\r\n"));
    EXPECT_EQ(layout.bytes.substr(layout.bytes.size() - 7), "%%EOF\r\n");
    EXPECT_TRUE(
        contains(layout.object(1),
                 "<</Title(T)/Author(A)/Creator(C)/Producer(Quennet ActiveX 5.13.07 "
                 "edition.)/Subject(S)/Keywords(K)/CreationDate(D:20240305140709+01'00')>>"));
    EXPECT_TRUE(
        contains(layout.object(2),
                 "<</PageMode/UseNone/ViewerPreferences<</HideWindowUI false/DisplayDocTitle "
                 "true/HideToolbar false>>/Pages 3 0 R/PageLayout/OneColumn/Type/Catalog>>"));
}

TEST(PdfWriter, MarginOrientationAndPaperSettings) {
    auto pdf = fixedWriter();
    std::string path = scratchPath("margin.pdf");
    ASSERT_TRUE(pdf->NewPdf(path, "", "", "", "", ""));
    // Margin 20 insets the CropBox on all four sides (595.2 - 20 = 575.2, 842 - 20 = 822), while
    // the MediaBox keeps the full page.
    pdf->Margin(20);
    // Orientation 1 is written as /Rotate 90 in the page dictionary, not by swapping the box
    // sizes.
    pdf->Orientation(1);
    pdf->BeginPage();
    // A paper size set after the first page affects only pages begun later: page 7 gets 612 by 792
    // with the same margin.
    pdf->PaperSize(2);
    pdf->BeginPage();
    pdf->ClosePdfFile();
    Layout layout(readFile(path));
    expectConsistentTable(layout);
    EXPECT_TRUE(contains(layout.object(5),
                         "/MediaBox [0 0 595.2 842]/CropBox [20 20 575.2 822]/Rotate 90>>"));
    EXPECT_TRUE(contains(layout.object(7), "/MediaBox [0 0 612 792]/CropBox [20 20 592 772]"));
    EXPECT_TRUE(contains(layout.object(3), "/Count 2/Kids [5 0 R 7 0 R ]"));
}

TEST(PdfWriter, SettingsKeepTheirRanges) {
    cPDF pdf;
    // CompressLevel accepts 0 but ignores 12 and -1, keeping the previous 9; JpegQuality ignores
    // 101 the same way.
    EXPECT_EQ(pdf.CompressLevel(), 9);
    pdf.CompressLevel(12);
    pdf.CompressLevel(-1);
    EXPECT_EQ(pdf.CompressLevel(), 9);
    pdf.CompressLevel(0);
    EXPECT_EQ(pdf.CompressLevel(), 0);
    EXPECT_EQ(pdf.JpegQuality(), 75);
    pdf.JpegQuality(101);
    EXPECT_EQ(pdf.JpegQuality(), 75);
    EXPECT_FLOAT_EQ(pdf.PaperWidth(), 595.2f);
    pdf.PaperSize(2);
    // A width set after PaperSize(2) changes only the width; PaperSize(7) is not taken and leaves
    // both values, and PaperSize(1) replaces them again.
    pdf.PaperWidth(500);
    EXPECT_FLOAT_EQ(pdf.PaperHeight(), 792);
    pdf.PaperSize(7);
    EXPECT_FLOAT_EQ(pdf.PaperWidth(), 500);
    EXPECT_FLOAT_EQ(pdf.PaperHeight(), 792);
    pdf.PaperSize(1);
    EXPECT_FLOAT_EQ(pdf.PaperHeight(), 1190.5f);
    EXPECT_TRUE(pdf.CompressData());
    EXPECT_EQ(pdf.Pages(), 0);
    EXPECT_EQ(pdf.ImageCount(), 0);
}

TEST(PdfWriter, NewPdfReplacesAnExistingFileAndFailsCleanly) {
    std::string path = scratchPath("replace.pdf");
    {
        // The old file is longer than any document written here, so leftover x bytes would show if
        // the new file were written over it in place.
        std::ofstream old(path, std::ios::binary);
        old << std::string(100000, 'x');
    }
    auto pdf = fixedWriter();
    ASSERT_TRUE(pdf->NewPdf(path, "", "", "", "", ""));
    EXPECT_NE(pdf->PdfGetNativePdf(), 0);
    EXPECT_EQ(pdf->PdfGetPath(), path);
    pdf->ClosePdfFile();
    EXPECT_EQ(readFile(path).find("xxxx"), std::string::npos);
    EXPECT_LT(readFile(path).size(), 100000u);

    // A missing folder, an empty name and a folder as target all fail and leave no document open.
    EXPECT_FALSE(pdf->NewPdf(scratchPath("no-such-dir/file.pdf"), "", "", "", "", ""));
    EXPECT_EQ(pdf->PdfGetNativePdf(), 0);
    EXPECT_FALSE(pdf->NewPdf("", "", "", "", "", ""));
    EXPECT_FALSE(pdf->NewPdf(scratchDir().string(), "", "", "", "", ""));
    // Drawing without a document changes nothing and opens no page.
    EXPECT_EQ(pdf->BeginPage(), 0);
    pdf->EndPage();
    pdf->ClosePdfFile();
}

TEST(PdfWriter, TheTargetIsReplacedOnlyByACompleteDocument) {
    const std::string path = scratchPath("whole.pdf");
    {
        std::ofstream old(path, std::ios::binary);
        old << "old";
    }
    // Until the document is closed the old file stays as it was.
    auto pdf = fixedWriter();
    ASSERT_TRUE(pdf->NewPdf(path, "", "", "", "", ""));
    EXPECT_EQ(pdf->BeginPage(), 1);
    // While the document is open the bytes go elsewhere, so the target still reads old after a
    // page has begun.
    EXPECT_EQ(readFile(path), "old");
    pdf->ClosePdfFile();
    EXPECT_EQ(readFile(path).substr(0, 5), "%PDF-");

    // A document cut short by a file-size limit leaves the old file, and none elsewhere.
    const std::string fresh = scratchPath("cut.pdf");
    // Under a 300-byte file-size limit both documents can be opened and begun but not written out
    // in full; 0 comes back only when both openings succeeded, so the checks below test what
    // closing left behind.
    const int result = test_support::runWithFileSizeLimit(300, [&] {
        auto cut = fixedWriter();
        bool opened = cut->NewPdf(path, "", "", "", "", "") && cut->BeginPage() == 1;
        cut->ClosePdfFile();
        opened = cut->NewPdf(fresh, "", "", "", "", "") && cut->BeginPage() == 1 && opened;
        cut->ClosePdfFile();
        return opened ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    // path still holds the complete document written above, from header to %%EOF.
    EXPECT_EQ(readFile(path).substr(0, 5), "%PDF-");
    EXPECT_EQ(readFile(path).substr(readFile(path).size() - 7), "%%EOF\r\n");
    // The second target was never created, so no partial file was moved into place.
    EXPECT_FALSE(std::filesystem::exists(fresh));

    // Targets that are no regular file, and names with a NUL, are refused untouched.
    const std::string fifo = scratchPath("fifo.pdf");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader keeps an open that wrongly takes the FIFO from blocking the test.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const std::string& target :
         {fifo, std::string("/dev/null"), path + std::string(1, '\0') + ".x"}) {
        EXPECT_FALSE(pdf->NewPdf(target, "", "", "", "", ""));
        EXPECT_EQ(pdf->PdfGetNativePdf(), 0);
    }
    ::close(reader);
    // The FIFO is still a FIFO: the refused open did not replace it with a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(readFile(path).substr(0, 5), "%PDF-");
}

// A write that fails part way is kept where the caller can read it: the members with a
// result answer failure from then on, the error number stays after ClosePdfFile, and the
// next document starts clean.
TEST(PdfWriter, AFailedWriteIsReportedUntilTheNextDocument) {
    const std::string path = scratchPath("limited.pdf");
    std::filesystem::remove(path);
    // 8192 bytes leave room to open the document but not for 500 pages of 200 lines each.
    const int result = test_support::runWithFileSizeLimit(8192, [&] {
        auto pdf = fixedWriter();
        if (!pdf->NewPdf(path, "Twenty pages", "", "", "", "") || pdf->PdfWriteError() != 0)
            return 1;
        // Pages until one cannot begin: output is buffered, so the failure shows once the
        // buffer goes to the file, well before the last page.
        int pages = 0;
        for (int i = 0; i < 500; ++i) {
            if (pdf->BeginPage() == 0)
                break;
            ++pages;
            for (int k = 0; k < 200; ++k) {
                // Large multipliers and moduli make each line differ from the last: k = 1, i = 0
                // moves to (7919 % 600, 31) = (119, 31).
                pdf->MoveTo(float((k * 7919 + i * 104729) % 600), float((k * 31 + i) % 800));
                pdf->LineTo(float((k * 65537 + i) % 600), float((k * 257 + i * 3) % 800), 1);
            }
        }
        // EFBIG is the error number a write past the size limit gets; 500 pages would mean the
        // limit never struck.
        if (pages == 500 || pdf->PdfWriteError() != EFBIG)
            return 2;
        // After the failure, BeginPage and PdfAddImage both answer 0.
        if (pdf->BeginPage() != 0 || pdf->PdfAddImage(std::string("x.png"), 1) != 0)
            return 3;
        pdf->ClosePdfFile();
        // Closing keeps the error, and the target, removed before the run, must still not exist.
        if (pdf->PdfWriteError() != EFBIG || std::filesystem::exists(path))
            return 4;
        // A new document under a name of its own starts without the old error.
        const bool fresh = pdf->NewPdf(path + ".2", "", "", "", "", "") && pdf->PdfWriteError() == 0;
        pdf->ClosePdfFile();
        return fresh && pdf->PdfWriteError() == 0 ? 0 : 5;
    });
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(path + ".2"));
    std::filesystem::remove(path + ".2");
}

TEST(PdfWriter, UnknownEncryptionModesAreRefused) {
    auto pdf = fixedWriter();
    std::string path = scratchPath("mode.pdf");
    // Modes 0 to 2 are used in the other tests; -1, 3 and 7 must fail without opening a document.
    for (int mode : {-1, 3, 7}) {
        EXPECT_FALSE(pdf->NewPdf(path, "", "", "", "", "", mode));
        EXPECT_EQ(pdf->PdfGetNativePdf(), 0);
    }
}

TEST(PdfWriter, CloseWithoutContentWritesAValidEmptyDocument) {
    auto pdf = fixedWriter();
    std::string path = scratchPath("nothing.pdf");
    ASSERT_TRUE(pdf->NewPdf(path, "T", "", "", "", ""));
    pdf->EndPage(); // no page open: ignored
    pdf->ClosePdfFile();
    Layout layout(readFile(path));
    expectConsistentTable(layout);
    // With no page begun there are no objects 5 and 6, and Pages lists no kids.
    EXPECT_EQ(layout.fileOrder(), (std::vector<int>{1, 2, 4, 3}));
    EXPECT_TRUE(contains(layout.object(3), "/Count 0/Kids []"));
}

TEST(PdfWriter, ReusedInstanceStartsEachDocumentClean) {
    auto pdf = fixedWriter();
    std::string first = scratchPath("first.pdf");
    std::string second = scratchPath("second.pdf");
    ASSERT_TRUE(
        pdf->NewPdf(first, "one", "", "", "", "", tavimo::PdfEncryption128BitRC4, -1, "u", "o"));
    pdf->BeginPage();
    pdf->BeginPage();
    // The second NewPdf finishes the first document under its own settings.
    ASSERT_TRUE(pdf->NewPdf(second, "two", "", "", "", ""));
    pdf->BeginPage();
    // Pages counts only the second document's page.
    EXPECT_EQ(pdf->Pages(), 1);
    pdf->ClosePdfFile();

    Layout one(readFile(first));
    expectConsistentTable(one);
    // The first file keeps its encryption and both pages, although the second NewPdf is what
    // finished it.
    EXPECT_TRUE(contains(one.trailer(), "/Encrypt "));
    EXPECT_TRUE(contains(one.object(3), "/Count 2"));
    Layout two(readFile(second));
    expectConsistentTable(two);
    // The second document's layout equals that of a fresh writer, so none of the first document's
    // encryption carried over.
    EXPECT_EQ(two.fileOrder(), (std::vector<int>{1, 2, 5, 6, 4, 3}));
    EXPECT_FALSE(contains(two.trailer(), "/Encrypt"));
    EXPECT_TRUE(contains(two.object(1), "/Title(two)"));
}

// Object numbers are 16-bit: once they run out, nothing more is begun, and the document
// still closes into a consistent file.
TEST(PdfWriter, RunningOutOfObjectNumbersKeepsTheFileConsistent) {
    auto pdf = fixedWriter();
    std::string path = scratchPath("many-pages.pdf");
    ASSERT_TRUE(pdf->NewPdf(path, "", "", "", "", ""));
    int pages = 0;
    // After the four fixed numbers each page takes two, page and content: (32767 - 4) / 2 = 16381
    // pages use 32762 numbers and leave one, 32767 being the highest.
    while (pdf->BeginPage() != 0)
        ++pages;
    EXPECT_EQ(pages, (32767 - 4) / 2);
    pdf->StartObject("late", 7); // needs two numbers, one is left
    pdf->EndObject();
    tavimo::PdfImageData pixel;
    pixel.width = pixel.height = 1;
    pixel.samples = "abc";
    // The answer 1 is the image's own number, the first image added, not the object number it uses
    // up.
    EXPECT_EQ(pdf->AddImageData(pixel), 1); // takes the last number
    EXPECT_EQ(pdf->AddImageData(pixel), 0);
    pdf->ClosePdfFile();
    Layout layout(readFile(path));
    expectConsistentTable(layout);
    // Size is one more than the highest object number, 32767.
    EXPECT_EQ(layout.size, 32768);
    EXPECT_TRUE(contains(layout.object(3), "/Count " + std::to_string(pages) + "/"));
}

TEST(PdfWriter, DestructorFinishesAnOpenDocument) {
    std::string path = scratchPath("destructor.pdf");
    {
        auto pdf = fixedWriter();
        ASSERT_TRUE(pdf->NewPdf(path, "", "", "", "", ""));
        pdf->BeginPage();
    }
    // The writer went out of scope with a page open; its destructor must have written the complete
    // file read here.
    Layout layout(readFile(path));
    expectConsistentTable(layout);
    EXPECT_TRUE(contains(layout.object(3), "/Count 1"));
}

TEST(PdfWriter, InfoValuesAreEscapedAndKeepTheirCharacters) {
    auto pdf = fixedWriter();
    std::string path = scratchPath("info.pdf");
    // Windows-1252 bytes that PDF text strings read alike stay single bytes; a value with
    // the euro sign (0x80, which PDF text reads as another character) becomes UTF-16BE.
    ASSERT_TRUE(pdf->NewPdf(path, "A (B) \\ \xC3\xA9", "\xE2\x82\xAC(", "", "", ""));
    pdf->ClosePdfFile();
    Layout layout(readFile(path));
    // The parentheses and the backslash are escaped, and é is the single byte E9.
    EXPECT_TRUE(contains(layout.object(1), "/Title(A \\(B\\) \\\\ \xE9)"));
    // The euro forces UTF-16BE: FE FF, then 20 AC, then 00 28 for '(', which is still escaped as
    // \(.
    EXPECT_TRUE(contains(layout.object(1),
                         std::string("/Author(\xFE\xFF\x20\xAC") + std::string(1, '\0') + "\\()"));
}

TEST(PdfWriter, DatesCarryTheLocalOffset) {
    struct Case {
        int offset;
        const char* info;
    } cases[] = {{60, "+01'00'"}, {0, "+00'00'"}, {-300, "-05'00'"}, {330, "+05'30'"}};
    for (auto c : cases) {
        tavimo::cPDF pdf;
        // The second argument to fixedEnvironment is the offset under test.
        pdf.SetEnvironment(fixedEnvironment(1, c.offset));
        std::string path = scratchPath("date.pdf");
        ASSERT_TRUE(pdf.NewPdf(path, "", "", "", "", ""));
        pdf.ClosePdfFile();
        EXPECT_TRUE(contains(readFile(path), std::string("(D:20240305140709") + c.info + ")"))
            << c.offset;
    }
}

TEST(PdfWriter, CallerXmpIsWrittenAsGivenWithoutOutputIntent) {
    auto pdf = fixedWriter();
    std::string path = scratchPath("xmp.pdf");
    std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\xC3\xA9</x:xmpmeta>";
    // The packet is set before NewPdf and becomes object 5, written byte for byte with its UTF-8
    // intact.
    pdf->XMP(packet);
    ASSERT_TRUE(pdf->NewPdf(path, "", "", "", "", ""));
    pdf->ClosePdfFile();
    Layout layout(readFile(path));
    expectConsistentTable(layout);
    EXPECT_TRUE(contains(layout.object(2), "/Metadata 5 0 R/Pages 3 0 R"));
    EXPECT_FALSE(contains(layout.object(2), "/OutputIntents"));
    EXPECT_TRUE(contains(layout.object(5),
                         "<</Subtype/XML/Length " + std::to_string(packet.size()) +
                             "/Type/Metadata>>stream\r\n" + packet + "\r\nendstream\r\nendobj"));
    // Without PDF/A no output intent and no /ID are added, even when caller metadata is present.
    EXPECT_FALSE(contains(layout.trailer(), "/ID"));
}

// Takes the stream body of object 5: from after the 8 bytes of "stream\r\n" up to the last
// "\r\nendstream".
std::string xmpOf(const Layout& layout) {
    std::string o = layout.object(5);
    std::size_t start = o.find("stream\r\n") + 8;
    std::size_t end = o.rfind("\r\nendstream");
    return o.substr(start, end - start);
}

TEST(PdfWriter, PdfaDocumentHasMetadataOutputIntentProfileAndIdentifier) {
    auto pdf = fixedWriter();
    std::string path = scratchPath("pdfa.pdf");
    pdf->PdfA(true);
    ASSERT_TRUE(pdf->NewPdf(path, "A (B) & <C>", "\xC3\xA9mile", "Maker", "k1, k2", "Sub"));
    pdf->BeginPage();
    pdf->ClosePdfFile();
    Layout layout(readFile(path));
    expectConsistentTable(layout);
    // PDF/A raises the header to 1.4, and a comment of four high bytes follows it in place of the
    // producer line.
    EXPECT_EQ(layout.bytes.substr(0, 16), "%PDF-1.4\r%\xE2\xE3\xCF\xD3\r\n");
    // 5 is the XMP, 6 the output intent array and 7 its colour profile, so the page and its
    // content move to 8 and 9.
    EXPECT_EQ(layout.fileOrder(), (std::vector<int>{1, 2, 5, 6, 7, 8, 9, 4, 3}));
    EXPECT_TRUE(contains(layout.object(2), "/Metadata 5 0 R/Pages 3 0 R/PageLayout/OneColumn"
                                           "/Type/Catalog/OutputIntents 6 0 R>>"));
    EXPECT_TRUE(contains(layout.object(6),
                         "[<</Info(sRGB IEC61966-2.1)/S/GTS_PDFA1/OutputConditionIdentifier("
                         "Custom)/OutputCondition()/DestOutputProfile 7 0 R/Type/OutputIntent/"
                         "RegistryName()>>]"));
    // The profile stream is Flate-compressed and has 3 components.
    EXPECT_TRUE(contains(layout.object(7), "/Filter/FlateDecode/N 3>>stream\r\n"));
    EXPECT_TRUE(contains(layout.object(1), "/Title(A \\(B\\) & <C>)/Author(\xE9mile)"));

    std::string xmp = xmpOf(layout);
    EXPECT_TRUE(contains(layout.object(5), "/Length " + std::to_string(xmp.size()) + "/"));
    // In the XMP the same title is XML-escaped (&amp;, &lt;, &gt;), while the Info string escapes
    // only the parentheses.
    EXPECT_TRUE(contains(xmp, "<rdf:li xml:lang=\"x-default\">A (B) &amp; &lt;C&gt;</rdf:li>"));
    EXPECT_TRUE(contains(xmp, "<rdf:li>\xC3\xA9mile</rdf:li>"));
    EXPECT_TRUE(contains(xmp, "<xmp:CreateDate>2024-03-05T14:07:09+01:00</xmp:CreateDate>"));
    EXPECT_TRUE(contains(xmp, "<pdf:Producer>Quennet ActiveX 5.13.07 edition.</pdf:Producer>"));
    EXPECT_FALSE(contains(xmp, "XXX_"));
    std::size_t doc = xmp.find("<xmpMM:DocumentID>uuid: ");
    std::size_t inst = xmp.find("<xmpMM:InstanceID>uuid: ");
    ASSERT_NE(doc, std::string::npos);
    ASSERT_NE(inst, std::string::npos);
    // 24 is the length of "<xmpMM:DocumentID>uuid: "; the two 36-character UUIDs must differ, and
    // each has a '-' after its first 8 hex digits.
    EXPECT_NE(xmp.substr(doc + 24, 36), xmp.substr(inst + 24, 36));
    EXPECT_EQ(xmp[doc + 24 + 8], '-');

    std::string trailer = layout.trailer();
    std::size_t id = trailer.find("/ID[<");
    ASSERT_NE(id, std::string::npos);
    // "/ID[<" is 5 characters and each identifier is 32 hex digits, so >< must follow at 5 + 32 =
    // 37 and >]>> at 37 + 2 + 32 = 71.
    EXPECT_EQ(trailer.substr(id + 37, 2), "><");
    EXPECT_EQ(trailer.substr(id + 71, 4), ">]>>");
}

TEST(PdfWriter, EncryptionSwitchesPdfaOff) {
    auto pdf = fixedWriter();
    std::string path = scratchPath("pdfa-r2.pdf");
    pdf->PdfA(true);
    ASSERT_TRUE(pdf->NewPdf(path, "t", "", "", "", "", tavimo::PdfEncryption40BitRC4));
    pdf->BeginPage();
    pdf->ClosePdfFile();
    Layout layout(readFile(path));
    expectConsistentTable(layout);
    // Encryption mode 1 wins over PDF/A: the header stays 1.3, object 5 holds the encryption
    // dictionary instead of XMP, and the page moves to 6 and 7.
    EXPECT_EQ(layout.bytes.substr(0, 10), "%PDF-1.3\r%");
    EXPECT_EQ(layout.fileOrder(), (std::vector<int>{1, 2, 5, 6, 7, 4, 3}));
    EXPECT_TRUE(contains(layout.object(5), "<< /Filter /Standard \r/O ("));
    // The default rights give P -4 with V 1 and R 2.
    EXPECT_TRUE(contains(layout.object(5), "\r/P -4\r/V 1 /R 2 >>"));
    EXPECT_FALSE(contains(layout.object(2), "/Metadata"));
    EXPECT_TRUE(contains(layout.trailer(), "/Encrypt 5 0 R /ID [<"));
}

TEST(PdfWriter, Revision3HeaderAndEncryptDictionary) {
    auto pdf = fixedWriter();
    std::string path = scratchPath("r3-layout.pdf");
    ASSERT_TRUE(pdf->NewPdf(path, "t", "", "", "", "", tavimo::PdfEncryption128BitRC4,
                            tavimo::PdfRightCanPrint | tavimo::PdfRightCanCopy, "u", "o"));
    pdf->ClosePdfFile();
    Layout layout(readFile(path));
    expectConsistentTable(layout);
    EXPECT_EQ(layout.bytes.substr(0, 44), "%PDF-1.4\r%Quennet ActiveX 5.13.07 edition.\r\n");
    // The print and copy rights give P -3884; mode 2 writes V 2, R 3 and a 128-bit key length.
    EXPECT_TRUE(contains(layout.object(5), "\r/P -3884\r/V 2 /R 3 /Length 128 >>"));
    std::string trailer = layout.trailer();
    std::size_t id = trailer.find("/ID [<");
    ASSERT_NE(id, std::string::npos);
    // Here both identifiers are 64 hex digits and identical; "/ID [<" is 6 characters, so the
    // second starts at 6 + 64 + 2.
    EXPECT_EQ(trailer.substr(id + 6 + 64, 2), "><");
    EXPECT_EQ(trailer.substr(id + 6, 64), trailer.substr(id + 6 + 66, 64));
}

} // namespace
