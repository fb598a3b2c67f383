// cPDF of the C++ API, through libtavimo.so only.

#include <tavimo/image.h>
#include <tavimo/pdf.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bmp.h"
#include "file_limits.h"

namespace {

namespace fs = std::filesystem;
using namespace tavimo;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PublicPdfTest : public testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("tavimo-public-pdf-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
    ImageSession m_session;
};

TEST_F(PublicPdfTest, WritesADocumentWithTextGraphicsAndAnImage) {
    std::vector<uint8_t> bmp = publictest::bmp24(8, 6, [](int x, int) { return x * 0x202020u; });
    ImageId image = 0;
    ASSERT_EQ(LoadImageFromMemory(image, bmp.data(), bmp.size()), OK);

    const fs::path path = m_dir / "doc.pdf";
    cPDF pdf;
    pdf.CompressData(false); // readable content for the checks below
    ASSERT_TRUE(pdf.NewPdf(path.string(), "Report", "Tavimo", "test", "", ""));
    EXPECT_EQ(pdf.PdfGetPath(), path.string());
    EXPECT_NE(pdf.PdfGetNativePdf(), 0);
    EXPECT_EQ(pdf.BeginPage(), 1);
    const int32_t font = pdf.LoadFont("DejaVu Sans", false, false);
    EXPECT_GT(font, 0);
    pdf.DrawText(72, 720, "Grüße", font, 12);
    EXPECT_GT(pdf.TextWidth("Grüße", font, 12), 0);
    // A literal radius, clamped to half the shorter side; the radius used is the answer.
    EXPECT_EQ(pdf.Rectangle(72, 600, 20, 10, 1, 50), 5);
    EXPECT_EQ(pdf.Rectangle(72, 560, 20, 10, 1, 2.5f), 2.5f);
    EXPECT_EQ(pdf.Rectangle(72, 520, 20, 10, 1), 0);
    const int32_t added = pdf.PdfAddImage(image); // the source kind follows the argument
    EXPECT_EQ(pdf.PdfAddImage(image, PdfImageSourceImageId), 2);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(pdf.ImageWidth(added), 8);
    EXPECT_EQ(pdf.ImageHeight(added), 6);
    pdf.DrawImg(added, 72, 400, 80, 60);
    EXPECT_EQ(pdf.Pages(), 1);
    pdf.ClosePdfFile();
    EXPECT_EQ(pdf.PdfGetNativePdf(), 0);
    ReleaseImage(image);

    const std::string bytes = readFile(path);
    EXPECT_EQ(bytes.rfind("%PDF-1.", 0), 0u);
    EXPECT_NE(bytes.find("(Report)"), std::string::npos);
    EXPECT_NE(bytes.find("/Subtype/Image"), std::string::npos);
    // The text goes out in Windows-1252: one byte for each of the two umlauts and the sharp s.
    EXPECT_NE(bytes.find("Gr\xFC\xDF"
                         "e"),
              std::string::npos);
    EXPECT_EQ(bytes.substr(bytes.find_last_not_of("\r\n") - 4, 5), "%%EOF");
}

TEST_F(PublicPdfTest, RefusalsAreValues) {
    cPDF pdf;
    EXPECT_EQ(pdf.BeginPage(), 0); // no document
    EXPECT_FALSE(pdf.NewPdf((m_dir / "a.pdf").string(), "", "", "", "", "", 3));
    EXPECT_EQ(pdf.PdfGetNativePdf(), 0);
    EXPECT_FALSE(pdf.NewPdf((m_dir / "missing" / "a.pdf").string(), "", "", "", "", ""));
    ASSERT_TRUE(pdf.NewPdf((m_dir / "b.pdf").string(), "", "", "", "", "", PdfEncryption128BitRC4,
                           PdfRightCanPrint | PdfRightCanCopy, "user"));
    EXPECT_EQ(pdf.PdfAddImage((m_dir / "missing.png").string()), 0);
    EXPECT_EQ(pdf.PdfAddImage(12345), 0);
    // A source kind that does not go with the argument adds nothing.
    EXPECT_EQ(pdf.PdfAddImage(12345, PdfImageSourceFile), 0);
    EXPECT_EQ(pdf.PdfAddImage("12345", PdfImageSourceImageId), 0);
    EXPECT_EQ(pdf.LoadFont("No Such Font Family", false, false), 0);
    EXPECT_EQ(pdf.ImageWidth(1), 0);
    pdf.ClosePdfFile();
    EXPECT_NE(readFile(m_dir / "b.pdf").find("/Encrypt"), std::string::npos);
}

// A document cut short by a file-size limit says so through the API and leaves nothing
// under its name.
TEST_F(PublicPdfTest, AWriteCutShortIsReported) {
    const fs::path target = m_dir / "cut.pdf";
    const int result = test_support::runWithFileSizeLimit(8192, [&] {
        cPDF pdf;
        if (!pdf.NewPdf(target.string(), "", "", "", "", ""))
            return 1;
        for (int i = 0; i < 500 && pdf.BeginPage() != 0; ++i)
            for (int k = 0; k < 200; ++k) {
                pdf.MoveTo(float((k * 7919 + i * 104729) % 600), float((k * 31 + i) % 800));
                pdf.LineTo(float((k * 65537 + i) % 600), float((k * 257 + i * 3) % 800), 1);
            }
        pdf.ClosePdfFile();
        return pdf.PdfWriteError() == EFBIG ? 0 : 2;
    });
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(fs::exists(target));
}

} // namespace
