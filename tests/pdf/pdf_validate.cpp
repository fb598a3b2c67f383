// Checks written files with independent tools from Debian: qpdf, poppler-utils and, for
// PDF/A, Apache PDFBox Preflight. A tool that is not installed skips its checks.

#include "pdf_golden.h"
#include "pdf_test_util.h"
#include "tests/platform/fonts/test_fonts.h"

#include "core/image_info.h"
#include "core/plugin.h"
#include "pdf/pdf_format.h"
#include "tests/support/core_fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <limits>
#include <functional>
#include <cstdio>
#include <sys/wait.h>

namespace {

using namespace pdftest;

// Result of one shell command: status is the exit code, or -1 when popen fails or the process ends
// without a normal exit (for example by a signal); output holds stdout and stderr together.
struct ToolRun {
    int status = -1;
    std::string output;
};

ToolRun run(const std::string& command) {
    ToolRun r;
    // stderr is redirected into the pipe, so tool messages such as qpdf warnings land in output,
    // where the tests search them and print them with a failing expectation.
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return r;
    std::array<char, 4096> buffer;
    std::size_t n;
    // Reads until fread returns 0, so output stays whole even when a tool writes more than one
    // 4096-byte buffer.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        r.output.append(buffer.data(), n);
    int status = pclose(pipe);
    // pclose gives a wait status, not the exit code; WEXITSTATUS is valid only when WIFEXITED
    // holds.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Runs of blanks as one blank, for tools that align their columns.
std::string squeezed(const std::string& text) {
    std::string out;
    // A blank is kept only when the previous output character is not a blank, so "TrueType
    // WinAnsi" becomes "TrueType WinAnsi"; tabs and line breaks pass unchanged.
    for (char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ')
            out += c;
    return out;
}

bool have(const std::string& tool) {
    // command -v exits 0 only when the shell finds the tool; the tests use this to skip rather
    // than fail.
    return run("command -v " + tool).status == 0;
}

// Wraps the text in single quotes for the shell and turns each single quote into '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s' and a path with blanks or quotes reaches the
// tool as one argument.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// qpdf --check: exit 0 only; 3 (warnings) counts as a failure.
void expectQpdfClean(const std::string& path, const std::string& password = "") {
    // With no password the option is left out, so qpdf opens the file as any reader would.
    std::string pw = password.empty() ? "" : " --password=" + quote(password);
    ToolRun r = run("qpdf" + pw + " --check " + quote(path));
    EXPECT_EQ(r.status, 0) << path << "\n" << r.output;
    // Both must be clean: a WARNING line in the output fails the test on its own.
    EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output;
}

// The literal value of /Title after qpdf has decrypted the file and written it plainly.
std::string decryptedTitle(const std::string& path, const std::string& password) {
    // The decrypted copy goes beside the input with .plain.pdf appended; --qdf with object streams
    // disabled leaves the Info dictionary as plain text that a string search can find.
    std::string plain = path + ".plain.pdf";
    ToolRun r =
        run("qpdf --password=" + quote(password) + " --decrypt --qdf --object-streams=disable " +
            quote(path) + " " + quote(plain));
    if (r.status != 0)
        return "<qpdf failed: " + r.output + ">";
    ToolRun json = run("qpdf --json --json-key=objects " + quote(plain));
    std::string text = readFile(plain);
    // Only the first /Title in the file is read; p below skips the 7 characters of "/Title " to
    // land on the value's opening delimiter.
    std::size_t at = text.find("/Title ");
    if (at == std::string::npos)
        return "<no title>";
    // qpdf writes literal strings with its own escapes or as hex; read either form.
    std::size_t p = at + 7;
    std::string value;
    // Hex form: each pair of digits after < becomes one byte, up to the >, so <4761> gives "Ga";
    // the i + 1 < end bound drops a trailing odd digit.
    if (text[p] == '<') {
        std::size_t end = text.find('>', p);
        for (std::size_t i = p + 1; i + 1 < end; i += 2)
            value += char(std::stoi(text.substr(i, 2), nullptr, 16));
        return value;
    }
    // Literal form: the loop starts one past the opening parenthesis; depth counts unescaped
    // nested parentheses, so only the ')' that matches the opening one ends the value, and inner
    // pairs are kept as characters.
    int depth = 0;
    for (++p; p < text.size(); ++p) {
        char c = text[p];
        // A backslash consumes the next character as an escape, so \( and \) never change depth.
        if (c == '\\') {
            char e = text[++p];
            switch (e) {
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            case 't':
                value += '\t';
                break;
            case 'b':
                value += '\b';
                break;
            case 'f':
                value += '\f';
                break;
            default:
                // An octal escape takes one to three digits, starting with the one after the
                // backslash: \351 gives 3*64 + 5*8 + 1 = 233. p is then stepped back once because
                // the for loop advances it again.
                if (e >= '0' && e <= '7') {
                    int v = 0, k = 0;
                    while (k < 3 && text[p] >= '0' && text[p] <= '7') {
                        v = v * 8 + (text[p] - '0');
                        ++p;
                        ++k;
                    }
                    --p;
                    value += char(v);
                } else {
                    value += e;
                }
            }
            continue;
        }
        if (c == '(')
            ++depth;
        // depth-- compares before it decrements: at depth 0 this ')' closes the string; otherwise
        // it closes a nested '(' and is kept.
        if (c == ')' && depth-- == 0)
            break;
        value += c;
    }
    return value;
}

// A PDF text string as UTF-8: UTF-16BE after its byte order mark, else single bytes (the
// values written here use only bytes that PDF text and Windows-1252 read alike).
std::string textStringToUtf8(const std::string& value) {
    // Without the FE FF byte order mark, AnsiToUtf8 converts the string as single Windows-1252
    // bytes.
    if (value.size() < 2 || value[0] != '\xFE' || value[1] != '\xFF')
        return tavimo::pdf::AnsiToUtf8(value);
    std::string out;
    // Each 16-bit unit becomes one to three UTF-8 bytes: 0x20AC (euro) is written as E2 82 AC. A
    // trailing odd byte is ignored.
    for (std::size_t i = 2; i + 1 < value.size(); i += 2) {
        unsigned cp = unsigned(static_cast<unsigned char>(value[i])) << 8 |
                      static_cast<unsigned char>(value[i + 1]);
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Fixture for the tests that need qpdf: on a machine without it, each test is skipped rather than
// failed.
class Validate : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("qpdf"))
            GTEST_SKIP() << "qpdf is not installed";
    }
};

TEST_F(Validate, PlainMarginAndPdfaDocumentsPassQpdfAndPoppler) {
    // Each case names its output file and sets PDF/A, the margin and the number of pages begun;
    // the zero-page case checks that closing with no page still gives a file qpdf accepts.
    struct Case {
        const char* name;
        bool pdfa;
        float margin;
        int pages;
    } cases[] = {{"v-empty.pdf", false, 0, 1},
                 {"v-margin.pdf", false, 20, 3},
                 {"v-pdfa.pdf", true, 0, 1},
                 {"v-nothing.pdf", false, 0, 0}};
    for (auto c : cases) {
        auto pdf = fixedWriter();
        std::string path = scratchPath(c.name);
        pdf->PdfA(c.pdfa);
        pdf->Margin(c.margin);
        ASSERT_TRUE(pdf->NewPdf(path, "Garden plan", "Ann", "Tool", "a, b", "Sub"));
        for (int i = 0; i < c.pages; ++i)
            pdf->BeginPage();
        pdf->ClosePdfFile();
        expectQpdfClean(path);
        // poppler refuses a document without pages, which is valid PDF syntax all the same.
        if (have("pdfinfo") && c.pages > 0) {
            ToolRun info = run("pdfinfo " + quote(path));
            EXPECT_EQ(info.status, 0) << info.output;
            // pdfinfo aligns its values in columns, so the expected text keeps the exact run of
            // blanks after each label.
            EXPECT_NE(info.output.find("Title:           Garden plan"), std::string::npos)
                << info.output;
            EXPECT_NE(info.output.find("Pages:           " + std::to_string(c.pages)),
                      std::string::npos)
                << info.output;
        }
    }
}

TEST_F(Validate, EncryptedDocumentsOpenWithBothPasswordsOnly) {
    // Modes 1 and 2 are told apart by the revision qpdf reports (R = 2, R = 3), and rights -1
    // shows as P = -4. The other P values are signed permission words: -60 keeps 4 (print) and
    // clears 8, 16 and 32; -3884 keeps 4 and 16 (print and copy) and clears 8, 32 and 256 through
    // 2048.
    struct Case {
        const char* name;
        int mode;
        int rights;
        const char* user;
        const char* owner;
        const char* expectR;
        const char* expectP;
    } cases[] = {
        {"v-r2.pdf", 1, -1, "", "", "R = 2", "P = -4"},
        {"v-r2pw.pdf", 1, tavimo::PdfRightCanPrint, "user", "owner", "R = 2", "P = -60"},
        {"v-r3.pdf", 2, tavimo::PdfRightCanPrint | tavimo::PdfRightCanCopy, "user", "owner",
         "R = 3", "P = -3884"},
        {"v-r3blank.pdf", 2, -1, "secret", "  ", "R = 3", "P = -4"},
    };
    for (auto c : cases) {
        auto pdf = fixedWriter();
        std::string path = scratchPath(c.name);
        ASSERT_TRUE(
            pdf->NewPdf(path, "Garden plan", "Ann", "", "", "", c.mode, c.rights, c.user, c.owner));
        pdf->BeginPage();
        pdf->ClosePdfFile();
        // An owner password made only of blanks is expected to be replaced by the user password,
        // so both checks for v-r3blank open with secret.
        std::string owner =
            std::string(c.owner).find_first_not_of(' ') == std::string::npos ? c.user : c.owner;
        expectQpdfClean(path, c.user);
        expectQpdfClean(path, owner);
        ToolRun show = run("qpdf --password=" + quote(owner) + " --show-encryption " + quote(path));
        EXPECT_NE(show.output.find(c.expectR), std::string::npos) << show.output;
        EXPECT_NE(show.output.find(c.expectP), std::string::npos) << show.output;
        // The wrong-password check runs only for cases that set a user password; qpdf exits 2 when
        // it refuses.
        if (*c.user) {
            ToolRun wrong = run("qpdf --password=wrong --check " + quote(path));
            EXPECT_EQ(wrong.status, 2) << wrong.output;
            EXPECT_NE(wrong.output.find("invalid password"), std::string::npos) << wrong.output;
        }
        // The title must also come back through the user password, including the empty one of
        // v-r2.pdf.
        EXPECT_EQ(decryptedTitle(path, c.user), "Garden plan");
        if (have("pdfinfo")) {
            std::string upw = *c.user ? " -upw " + quote(c.user) : "";
            ToolRun info = run("pdfinfo" + upw + " " + quote(path));
            EXPECT_NE(info.output.find("Title:           Garden plan"), std::string::npos)
                << info.output;
        }
    }
}

TEST_F(Validate, GoldenFilesPassQpdf) {
    // Each stored golden document must exist and must check clean when opened with its own
    // password, if it has one.
    for (const auto& doc : goldenDocuments()) {
        std::string path = goldenPath(doc.name);
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        expectQpdfClean(path, doc.password);
    }
}

// Every first byte, including those whose cipher byte is CR or LF, survives decryption.
TEST_F(Validate, DecryptedTitlesEqualWhatWasWrittenForEveryFirstByte) {
    // All 512 documents reuse one path, and each overwrites the last before it is read.
    std::string path = scratchPath("v-bytes.pdf");
    for (int mode : {1, 2}) {
        for (int b = 0; b < 256; ++b) {
            // The first byte takes every value while the rest stays fixed; AnsiToUtf8 turns it
            // into the UTF-8 the writer takes, so bytes outside ASCII also exercise its
            // text-string choice.
            std::string title = tavimo::pdf::AnsiToUtf8(std::string(1, char(b)) + "arden plan");
            auto pdf = fixedWriter(); // same identifier, so one key stream for all 256
            ASSERT_TRUE(pdf->NewPdf(path, title, "", "", "", "", mode, -1, "pw", "pw"));
            pdf->ClosePdfFile();
            // textStringToUtf8 undoes whichever form the writer chose, single bytes or UTF-16BE,
            // before comparing; ASSERT ends the test at the first failing mode and byte.
            ASSERT_EQ(textStringToUtf8(decryptedTitle(path, "pw")), title)
                << "mode " << mode << " byte " << b;
        }
    }
}

// The class path of Apache PDFBox Preflight (Debian: libpdfbox2-java, libactivation-java,
// libjaxb-api-java), or empty when it or java is missing.
std::string preflightClassPath() {
    // The jars are joined with ':' in the order listed; the first missing jar returns an empty
    // path at once, and java is checked only after every jar is found.
    std::string jars;
    for (const char* jar : {"preflight", "pdfbox2", "fontbox2", "xmpbox", "commons-logging",
                            "javax.activation", "jaxb-api"}) {
        std::string file = std::string("/usr/share/java/") + jar + ".jar";
        if (!std::filesystem::exists(file))
            return {};
        jars += (jars.empty() ? "" : ":") + file;
    }
    return have("java") ? jars : std::string();
}

TEST_F(Validate, PdfaDocumentsPassPreflight) {
    std::string jars = preflightClassPath();
    if (jars.empty())
        GTEST_SKIP() << "PDFBox Preflight or java is not installed";
    // Fonts are looked up by family name below, so the test font set is installed first.
    fonttest::useTestFonts();
    struct Case {
        // a-escapes mixes PDF delimiters, a backslash and UTF-8 for the euro and é in its title;
        // a-form defines a form before any page is begun.
        const char* name;
        const char* title;
        int pages;
        bool text;
        bool form;
    } cases[] = {{"a-empty.pdf", "Plain", 1, false, false},
                 {"a-escapes.pdf", "A (B) & <C> \\ \xE2\x82\xAC \xC3\xA9", 2, false, false},
                 {"a-text.pdf", "Text", 1, true, false},
                 {"a-form.pdf", "Form", 2, false, true}};
    for (auto c : cases) {
        auto pdf = fixedWriter();
        std::string path = scratchPath(c.name);
        pdf->PdfA(true);
        ASSERT_TRUE(pdf->NewPdf(path, c.title, "Ann", "Tool", "k", "Subject"));
        if (c.form) {
            int font = pdf->LoadFont("DejaVu Sans", false, false);
            pdf->StartObject("Footer", 7);
            pdf->DrawText(72, 40, "Footer text", font, 10);
            pdf->EndObject();
        }
        for (int i = 0; i < c.pages; ++i)
            pdf->BeginPage();
        if (c.text) {
            int sans = pdf->LoadFont("DejaVu Sans", false, false);
            // Bold and italic are both requested; ASSERT_GT needs a positive font number, so a
            // missing face stops the case before drawing.
            int serif = pdf->LoadFont("Liberation Serif", true, true);
            ASSERT_GT(serif, 0);
            pdf->DrawText(72, 700, "Archived text \xC3\xA9\xE2\x82\xAC", sans, 14);
            pdf->DrawText(72, 600, "Bold italic", serif, 20, 0, 30);
            pdf->SetColorFill(0x3366CC);
            float ray = 8;
            pdf->Rectangle(72, 300, 200, 100, 5, ray);
        }
        pdf->ClosePdfFile();
        expectQpdfClean(path);
        // Validator_A1b is the PDF/A-1b check in PDFBox Preflight; exit 0 is a pass, and on
        // failure its report is printed with the case name.
        ToolRun r =
            run("java -cp " + jars + " org.apache.pdfbox.preflight.Validator_A1b " + quote(path));
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.output;
    }
}

TEST_F(Validate, PdfaMetadataWithLineBreaksAndControlsMatchesItsXmp) {
    std::string jars = preflightClassPath();
    if (jars.empty())
        GTEST_SKIP() << "PDFBox Preflight or java is not installed";
    // The last value is split into three adjacent literals because \x takes every hex digit that
    // follows: "\x01B" would be one character, 0x1B, not 0x01 followed by B.
    const char* values[] = {"A\r\nB", "A\rB", "A\nB", "A\tB", "A\x01" "B\x1F" "C"};
    int i = 0;
    for (const char* v : values) {
        // SCOPED_TRACE reads i before the file name below advances it, so the trace matches the
        // number in a-controlsN.pdf.
        SCOPED_TRACE(i);
        auto pdf = fixedWriter();
        std::string path = scratchPath("a-controls" + std::to_string(i++) + ".pdf");
        pdf->PdfA(true);
        // The same value goes into title, author, keywords and subject, so each of these Info
        // entries carries the line breaks or control bytes.
        ASSERT_TRUE(pdf->NewPdf(path, v, v, "Tool", v, v));
        pdf->BeginPage();
        pdf->ClosePdfFile();
        expectQpdfClean(path);
        // PDF/A-1b fails a file whose Info entries and XMP metadata disagree, so exit 0 shows the
        // writer encoded both forms to match.
        ToolRun r =
            run("java -cp " + jars + " org.apache.pdfbox.preflight.Validator_A1b " + quote(path));
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

TEST_F(Validate, ASecondFormUnderAUsedNameIsRefused) {
    auto pdf = fixedWriter();
    std::string path = scratchPath("v-forms.pdf");
    ASSERT_TRUE(pdf->NewPdf(path, "Forms", "", "", "", ""));
    // F is open from here; the refused StartObject calls below must leave it open, so the MoveTo
    // still draws into it.
    pdf->StartObject("F", 7);
    pdf->Rectangle(10, 10, 20, 20, 4, *std::make_unique<float>(0));
    pdf->StartObject("F", 7); // refused: F stays open and keeps its content
    pdf->MoveTo(0, 0);
    // EndObject closes F, the only form that was ever started.
    pdf->EndObject();
    pdf->StartObject("F", 7); // refused after it was written too
    // The name holds a NUL byte; the later search for #00, a NUL written as a name escape, shows
    // it never reached the file.
    pdf->StartObject(std::string("G\0H", 3), 7); // a NUL in a name
    pdf->BeginPage();
    pdf->DrawObject("F");
    pdf->ClosePdfFile();
    expectQpdfClean(path);
    // qpdf writes the uncompressed QDF form to stdout ('-'), so stream contents such as 0 0 m and
    // the resource dictionary can be searched as text.
    ToolRun qdf = run("qpdf --qdf --object-streams=disable " + quote(path) + " -");
    std::size_t resources = qdf.output.find("/XObject");
    ASSERT_NE(resources, std::string::npos);
    // dict runs from /XObject to the first >> after it; /F may appear there only once, which shows
    // neither refused call added an entry.
    std::string dict = qdf.output.substr(resources, qdf.output.find(">>", resources) - resources);
    std::size_t first = dict.find("/F ");
    EXPECT_NE(first, std::string::npos) << dict;
    EXPECT_EQ(dict.find("/F ", first + 1), std::string::npos) << dict;
    EXPECT_EQ(qdf.output.find("#00"), std::string::npos);
    EXPECT_NE(qdf.output.find("0 0 m"), std::string::npos) << "the open form took the drawing";
}

// Extreme values leave a file that checks clean and renders; NaN and infinities draw nothing,
// and a huge sweep draws one turn.
TEST_F(Validate, ExtremeNumbersLeaveAFileThatChecksAndRenders) {
    if (!have("pdftoppm"))
        GTEST_SKIP() << "poppler-utils are not installed";
    fonttest::useTestFonts();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 1e38 lies close to the float maximum of about 3.4e38, so scaling or adding such values can
    // overflow to infinity.
    const float big = 1e38f;
    struct Case {
        const char* name;
        // Each case is a generic lambda adapted to std::function; it receives the writer and the
        // font loaded for it.
        std::function<void(tavimo::cPDF&, int font)> draw;
    } cases[] = {
        {"dash", [&](auto& p, int) { p.SetDash(inf, 1e30f); p.SetDash(1e30f, 1e30f); p.MoveTo(0, 0); p.LineTo(500, 500, 1); }},
        {"rectangle", [&](auto& p, int) { float r = 0; p.Rectangle(0, 0, big, -big, 7, r); }},
        {"rounded", [&](auto& p, int) { float r = 5; p.Rectangle(-big, -big, big, big, 7, r); }},
        {"lines", [&](auto& p, int) { p.MoveTo(big, -big); p.LineTo(-big, big, 1); p.MoveTo(nan, 0); p.LineTo(inf, 0, 1); p.MoveTo(0, 0); p.LineTo(10, 10, 1); }},
        {"width", [&](auto& p, int) { p.SetLineWidth(big); p.SetLineWidth(nan); p.MoveTo(0, 0); p.LineTo(100, 100, 1); }},
        {"text", [&](auto& p, int font) { p.DrawText(big, -big, "x", font, 1e30f); p.DrawText(nan, 0, "y", font, 12); p.DrawText(72, 72, "z", font, 12, 0, big); }},
        {"circle", [&](auto& p, int) { p.DrawCircle(0, 0, big, 5); p.DrawCircle(inf, 0, 5, 1); }},
        {"curve", [&](auto& p, int) { p.MoveTo(0, 0); p.Curve(big, big, -big, big, nan, 0, 1); p.Curve(big, big, -big, big, 1, 1, 1); }},
        {"arcs", [&](auto& p, int) {
             // These calls feed very large, infinite and NaN values into Arc; the 200000-byte
             // limit below fails any sweep drawn turn after turn.
             p.Arc(100, 100, 50, 0, 1e7f, 1, false, 0, 1, 1);
             p.Arc(100, 100, 50, 0, 1e18f, 1, true, 0, 1, 5);
             p.Arc(100, 100, 50, 0, inf, 1, false, 0, 1, 1);
             p.Arc(100, 100, 50, nan, 90, 1, false, 0, 1, 1);
             p.Arc(100, 100, big, -big, big, big, false, big, 1, 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pdf = fixedWriter();
        std::string path = scratchPath(std::string("v-extreme-") + c.name + ".pdf");
        ASSERT_TRUE(pdf->NewPdf(path, "Extremes", "", "", "", ""));
        int font = pdf->LoadFont("DejaVu Sans", false, false);
        pdf->BeginPage();
        c.draw(*pdf, font);
        pdf->ClosePdfFile();
        // A file under 200000 bytes shows that no case turned extreme input into runaway output.
        EXPECT_LT(std::filesystem::file_size(path), 200000u);
        expectQpdfClean(path);
        // A 10 dpi raster of page 1 is enough to make poppler parse every operator; the pixels are
        // not inspected.
        ToolRun render = run("pdftoppm -r 10 -f 1 -l 1 " + quote(path) + " " + quote(path + ".img"));
        EXPECT_EQ(render.status, 0) << render.output;
        // Besides the exit status, the merged output must contain none of these poppler complaint
        // phrases.
        for (const char* complaint : {"Syntax Error", "Bogus", "Internal Error"})
            EXPECT_EQ(render.output.find(complaint), std::string::npos) << render.output;
    }
}

// Renders page 1 at 72 dpi and answers the colour of a pixel (x right, y down, in points).
std::array<int, 3> pixelAt(const std::string& path, int x, int y,
                           const std::string& password = "") {
    // The raster is written to path + ".render.ppm"; -singlefile stops pdftoppm from adding a page
    // number to the name.
    std::string base = path + ".render";
    std::string upw = password.empty() ? "" : " -upw " + quote(password);
    ToolRun r =
        run("pdftoppm -r 72 -f 1 -l 1 -singlefile" + upw + " " + quote(path) + " " + quote(base));
    std::string ppm = readFile(base + ".ppm");
    // P6 header: "P6\n<w> <h>\n255\n".
    std::istringstream head(ppm);
    std::string magic;
    int w = 0, h = 0, max = 0;
    // The header is read as whitespace-separated fields; tellg then points at the single
    // whitespace byte that ends the header, which the + 1 skips.
    head >> magic >> w >> h >> max;
    std::size_t data = std::size_t(head.tellg()) + 1;
    // A failed run, a header that is not binary RGB, or a point past the right or bottom edge
    // gives {-1, -1, -1}, which matches no expected colour.
    if (r.status != 0 || magic != "P6" || x >= w || y >= h)
        return {-1, -1, -1};
    // Pixels are 3 bytes each in rows of w, so with w = 600 the point (25, 25) is at data + (25 *
    // 600 + 25) * 3 = data + 45075.
    std::size_t at = data + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3;
    return {static_cast<unsigned char>(ppm[at]), static_cast<unsigned char>(ppm[at + 1]),
            static_cast<unsigned char>(ppm[at + 2])};
}

TEST_F(Validate, TextShapesAndFormsRenderWhereTheyShould) {
    if (!have("pdftotext") || !have("pdffonts") || !have("pdftoppm"))
        GTEST_SKIP() << "poppler-utils are not installed";
    fonttest::useTestFonts();
    // Mode 0 writes a plain file and mode 2 a password-protected one, so every reader check below
    // also runs through decryption.
    for (int mode : {0, 2}) {
        auto pdf = fixedWriter();
        std::string path = scratchPath(mode ? "v-text-r3.pdf" : "v-text.pdf");
        std::string pw = mode ? "pw" : "";
        ASSERT_TRUE(pdf->NewPdf(path, "Text", "", "", "", "", mode, -1, pw, pw));
        int font = pdf->LoadFont("dejavu sans", false, false);
        // The first font loaded is expected to get number 1.
        ASSERT_EQ(font, 1);
        // Footer is never placed with DrawObject, yet the pixel at (25, 817) must show its red
        // square, so a form started this way appears on the page by itself.
        pdf->StartObject("Footer", 7);
        pdf->SetColorFill(0x0000FF); // red
        float noRadius = 0;
        pdf->Rectangle(0, 0, 50, 50, 4, noRadius);
        pdf->EndObject();
        pdf->DrawText(72, 700, "Hello (World) \xC3\xA9\xE2\x82\xAC", font, 12);
        // TextWidth only has to exceed 20 for five characters at size 12; where Right lands is not
        // checked by pixel.
        float width = pdf->TextWidth("Right", font, 12);
        pdf->DrawText(500, 680, "Right", font, 12, 1);
        EXPECT_GT(width, 20);
        pdf->SetColorFill(0xFF0000); // blue
        float ray = 10;
        pdf->Rectangle(200, 300, 100, 100, 4, ray);
        pdf->SetColorStroke(0x00FF00);
        pdf->SetLineWidth(4);
        // The arc is centred at (400, 200) with radius 40, so the green sample at x = 440 lies on
        // its stroke, which is 4 units wide.
        pdf->Arc(400, 200, 40, 0, 360, 1, false, 0, 5, 1);
        pdf->DrawCircle(400, 500, 30, 5);
        pdf->BeginPage();
        pdf->DrawText(72, 700, "Second page", font, 12);
        pdf->ClosePdfFile();

        expectQpdfClean(path, pw);
        std::string upw = pw.empty() ? "" : " -upw " + quote(pw);
        ToolRun text = run("pdftotext -enc UTF-8" + upw + " " + quote(path) + " -");
        EXPECT_NE(text.output.find("Hello (World) \xC3\xA9\xE2\x82\xAC"), std::string::npos)
            << text.output;
        EXPECT_NE(text.output.find("Right"), std::string::npos);
        EXPECT_NE(text.output.find("Second page"), std::string::npos);
        ToolRun fontsList = run("pdffonts" + upw + " " + quote(path));
        EXPECT_NE(fontsList.output.find("DejaVuSans"), std::string::npos) << fontsList.output;
        // After squeezing, "TrueType WinAnsi no" reads the type, encoding and emb columns of
        // pdffonts: the font is not embedded outside PDF/A.
        EXPECT_NE(squeezed(fontsList.output).find("TrueType WinAnsi no"), std::string::npos)
            << fontsList.output;
        // Page height 842: a PDF y becomes 842 - y in the raster.
        EXPECT_EQ(pixelAt(path, 250, 842 - 350, pw), (std::array<int, 3>{0, 0, 255}));
        EXPECT_EQ(pixelAt(path, 25, 842 - 25, pw), (std::array<int, 3>{255, 0, 0}));
        EXPECT_EQ(pixelAt(path, 440, 842 - 200, pw), (std::array<int, 3>{0, 255, 0}));
        // The circle at (400, 500) is sampled at its centre and must show the blue fill still in
        // effect.
        EXPECT_EQ(pixelAt(path, 400, 842 - 500, pw), (std::array<int, 3>{0, 0, 255}));
        // (100, 100) lies in no shape and must stay white.
        EXPECT_EQ(pixelAt(path, 100, 842 - 100, pw), (std::array<int, 3>{255, 255, 255}));
    }
}

// Images of every kind land where DrawImg puts them, in their own colours (a 1-bit image with
// a palette that is not black and white, coded as group 4, included).
TEST_F(Validate, ImagesRenderInTheirColours) {
    if (!have("pdftoppm") || !have("pdfimages"))
        GTEST_SKIP() << "poppler-utils are not installed";
    // The plug-in is built next to the tests: <build>/plugins, two folders above this program.
    if (!std::getenv("TAVIMO_PLUGIN_PATH")) {
        std::error_code error;
        // /proc/self/exe names the running test program; if it cannot be read, the variable is
        // left unset.
        auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error)
            setenv("TAVIMO_PLUGIN_PATH",
                   (self.parent_path().parent_path().parent_path() / "plugins").c_str(), 0);
    }
    // Group 4 coding is used only when the plug-in loads and offers its compressor; otherwise the
    // 1-bit images use codec 0 and the ccitt list checks are skipped.
    bool ccitt = tavimo::plugin() && tavimo::plugin()->KELVRA_VB_CompressCCITT4;
    auto make = [](int w, int h, int depth, int mode, std::vector<std::uint32_t> palette,
                   std::string samples) {
        tavimo::PdfImageData d;
        d.width = w;
        d.height = h;
        d.depth = depth;
        d.mode = mode;
        d.palette = std::move(palette);
        d.samples = std::move(samples);
        return d;
    };
    // rgb is 2 x 2 pixels of 3 bytes each, row by row: red, green, then blue, white.
    std::string rgb;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            rgb += y == 0 ? (x == 0 ? std::string("\xFF\0\0", 3) : std::string("\0\xFF\0", 3))
                          : (x == 0 ? std::string("\0\0\xFF", 3) : std::string("\xFF\xFF\xFF", 3));
    // 16 x 16, left half index 0, right half index 1.
    std::string halves;
    // Each row is two bytes holding eight 1-bit pixels each: 0x00 gives eight index-0 pixels and
    // 0xFF eight index-1.
    for (int y = 0; y < 16; ++y)
        halves += std::string("\x00\xFF", 2);
    std::string nibbles(16 * 8, '\x11'); // 4-bit: every pixel index 1
    for (int mode : {0, 2}) {
        auto pdf = fixedWriter();
        std::string path = scratchPath(mode ? "v-images-r3.pdf" : "v-images.pdf");
        std::string pw = mode ? "pw" : "";
        ASSERT_TRUE(pdf->NewPdf(path, "Images", "", "", "", "", mode, -1, pw, pw));
        int codec = ccitt ? 2 : 0;
        int a = pdf->AddImageData(make(2, 2, 24, 1, {}, rgb));
        // b, c and e share the halves samples under different palettes: black/white, then
        // 0xFF0000FF/0xFFFF0000, which render blue/red, then white/black. Palette values keep blue
        // in the low byte, the reverse of the fill colours.
        int b = pdf->AddImageData(make(16, 16, 1, codec, {0xFF000000, 0xFFFFFFFF}, halves));
        int c = pdf->AddImageData(make(16, 16, 1, codec, {0xFF0000FF, 0xFFFF0000}, halves));
        int d = pdf->AddImageData(make(16, 16, 4, 1, {0xFF000000, 0xFF00FF00}, nibbles));
        int e = pdf->AddImageData(make(16, 16, 1, codec, {0xFFFFFFFF, 0xFF000000}, halves));
        // Image numbers run from 1 in the order added, so e, the fifth, must be 5.
        ASSERT_EQ(e, 5);
        // Each image is drawn 100 by 100; at y = 742 its top reaches the page top, so a, b and c
        // cover raster rows 0 to 100 and are sampled at 25 to 75 without the 842 - y conversion.
        pdf->DrawImg(a, 0, 742, 100, 100);
        pdf->DrawImg(b, 200, 742, 100, 100);
        pdf->DrawImg(c, 400, 742, 100, 100);
        pdf->DrawImg(d, 0, 500, 100, 100);
        pdf->DrawImg(e, 200, 500, 100, 100);
        pdf->ClosePdfFile();
        expectQpdfClean(path, pw);

        using RGB = std::array<int, 3>;
        // The 2 x 2 image scales to four 50-point squares, and each sample sits in the middle of
        // one.
        EXPECT_EQ(pixelAt(path, 25, 25, pw), (RGB{255, 0, 0}));
        EXPECT_EQ(pixelAt(path, 75, 25, pw), (RGB{0, 255, 0}));
        EXPECT_EQ(pixelAt(path, 25, 75, pw), (RGB{0, 0, 255}));
        EXPECT_EQ(pixelAt(path, 75, 75, pw), (RGB{255, 255, 255}));
        EXPECT_EQ(pixelAt(path, 225, 50, pw), (RGB{0, 0, 0}));
        EXPECT_EQ(pixelAt(path, 275, 50, pw), (RGB{255, 255, 255}));
        EXPECT_EQ(pixelAt(path, 425, 50, pw), (RGB{0, 0, 255}));
        EXPECT_EQ(pixelAt(path, 475, 50, pw), (RGB{255, 0, 0}));
        // d is all index 1, so green; e at (200, 500) puts its white left half at x 200..250 and
        // its black right half at 250..300, sampled at raster y 292 (PDF y 550).
        EXPECT_EQ(pixelAt(path, 50, 842 - 550, pw), (RGB{0, 255, 0}));
        EXPECT_EQ(pixelAt(path, 225, 842 - 550, pw), (RGB{255, 255, 255}));
        EXPECT_EQ(pixelAt(path, 275, 842 - 550, pw), (RGB{0, 0, 0}));

        std::string upw = pw.empty() ? "" : " -upw " + quote(pw);
        // After squeezing, each pdfimages row reads type, width, height, colour space, components,
        // bits per component and encoding, as in the texts below.
        std::string list = squeezed(run("pdfimages -list" + upw + " " + quote(path)).output);
        EXPECT_NE(list.find("image 2 2 rgb 3 8 image"), std::string::npos) << list;
        EXPECT_NE(list.find("image 16 16 index 1 4 image"), std::string::npos) << list;
        if (ccitt) {
            EXPECT_NE(list.find("image 16 16 gray 1 1 ccitt"), std::string::npos) << list;
            EXPECT_NE(list.find("image 16 16 index 1 1 ccitt"), std::string::npos) << list;
        }
    }
    // The skip comes after the other checks have run, so their results stand, and the report still
    // shows that group 4 went untested.
    if (!ccitt)
        GTEST_SKIP() << "the codec plug-in is not available: group 4 was not checked";
}

// Uses the core session fixture instead of Validate, so the test repeats the qpdf check that
// Validate does in SetUp.
class ValidateImages : public tavimo::testing::CoreSessionTest {};

// Images from the image table: JPEG for colour, Flate for indexed colour, in plain, encrypted
// and PDF/A documents.
TEST_F(ValidateImages, TableImagesRenderAndPassTheCheckers) {
    if (!have("qpdf") || !have("pdftoppm"))
        GTEST_SKIP() << "qpdf or poppler-utils are not installed";
    fonttest::useTestFonts();
    // 64 x 64: left half red, right half blue (B, G, R rows).
    std::vector<std::uint8_t> rows;
    // Each pixel is stored blue, green, red: (0, 0, 255) gives red on the left and (255, 0, 0)
    // blue on the right.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            bool left = x < 32;
            rows.push_back(left ? 0 : 255);
            rows.push_back(0);
            rows.push_back(left ? 255 : 0);
        }
    tavimo::ImageId rgb = tavimo::testing::registerBitmap(64, 64, 0x21808, rows);
    // 32 x 32 one-byte indices, all 1, so with the palette below the whole image is entry
    // 0xFF00FF00, which renders green.
    std::vector<std::uint8_t> indices(32 * 32, 1);
    tavimo::ImageId indexed = tavimo::testing::registerBitmap(32, 32, 0x30803, indices);
    gp::Palette palette;
    palette.entries = {0xFF000000, 0xFF00FF00};
    // SetImagePalette answers 0 when it accepts the palette.
    ASSERT_EQ(tavimo::SetImagePalette(indexed, palette), 0);
    // An empty class path only skips the Preflight step of the PDF/A case; the other checks still
    // run.
    std::string jars = preflightClassPath();
    struct Case {
        const char* name;
        int mode;
        bool pdfa;
    } cases[] = {
        {"v-table.pdf", 0, false}, {"v-table-r2.pdf", 1, false}, {"a-images.pdf", 0, true}};
    for (auto c : cases) {
        auto pdf = fixedWriter();
        std::string path = scratchPath(c.name);
        std::string pw = c.mode ? "pw" : "";
        pdf->PdfA(c.pdfa);
        ASSERT_TRUE(pdf->NewPdf(path, "Images", "", "", "", "", c.mode, -1, pw, pw));
        int a = pdf->PdfAddImage(rgb, 2);
        int b = pdf->PdfAddImage(indexed, 2);
        // The indexed image, added second, must be image 2.
        ASSERT_EQ(b, 2);
        pdf->DrawImg(a, 100, 500, 200, 200);
        pdf->DrawImg(b, 350, 500, 100, 100);
        int font = pdf->LoadFont("DejaVu Sans", false, false);
        pdf->DrawText(100, 400, "Caption", font, 12);
        pdf->ClosePdfFile();
        expectQpdfClean(path, pw);
        // near accepts a colour when each channel is within 40 of the expected one.
        auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
            for (int i = 0; i < 3; ++i)
                if (std::abs(got[i] - want[i]) > 40)
                    return false;
            return true;
        };
        // JPEG is lossy: compare within a margin, away from the colour edge.
        EXPECT_TRUE(near(pixelAt(path, 130, 842 - 600, pw), {255, 0, 0})) << c.name;
        EXPECT_TRUE(near(pixelAt(path, 270, 842 - 600, pw), {0, 0, 255})) << c.name;
        // The indexed image goes through Flate, which loses nothing, so its green is compared
        // exactly at PDF point (400, 550), the middle of its 100-point square.
        EXPECT_EQ(pixelAt(path, 400, 842 - 550, pw), (std::array<int, 3>{0, 255, 0})) << c.name;
        if (c.pdfa && !jars.empty()) {
            ToolRun r = run("java -cp " + jars + " org.apache.pdfbox.preflight.Validator_A1b " +
                            quote(path));
            EXPECT_EQ(r.status, 0) << r.output;
        }
    }
}

TEST_F(Validate, PdfaFontsAreEmbedded) {
    if (!have("pdffonts"))
        GTEST_SKIP() << "poppler-utils are not installed";
    fonttest::useTestFonts();
    auto pdf = fixedWriter();
    std::string path = scratchPath("v-pdfa-font.pdf");
    pdf->PdfA(true);
    ASSERT_TRUE(pdf->NewPdf(path, "Fonts", "", "", "", ""));
    int font = pdf->LoadFont("Liberation Sans", false, false);
    pdf->DrawText(72, 700, "Embedded", font, 12);
    pdf->ClosePdfFile();
    expectQpdfClean(path);
    ToolRun fontsList = run("pdffonts " + quote(path));
    // With PDF/A the same pdffonts row must end in yes: the TrueType font is embedded.
    EXPECT_NE(squeezed(fontsList.output).find("TrueType WinAnsi yes"), std::string::npos)
        << fontsList.output;
}

} // namespace
