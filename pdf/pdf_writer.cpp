/*
 * Writes a PDF document to a file as pages are ended. beginObject records each object's byte
 * offset from the running m_position, which writeRaw advances, so finishDocument can write the
 * cross-reference table after the shared resources object 4 and the page tree object 3. NewPdf
 * finishes and closes any open document, stores the metadata and two random identifiers, and opens
 * a file beside the target through an atomic writer. closeFile commits that file over the target
 * only when finishDocument completed and no write failed. Each page ends as two consecutive
 * objects; write failures are kept in m_writeError and thrown as WriteError, which the public
 * methods swallow.
 */
#include "pdf/cPDF.h"

#include "pdf/pdf_compress.h"
#include "pdf/pdf_format.h"
#include "pdf/rc4.h"

#include <cerrno>
#include <ctime>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimo {

using namespace pdf;

namespace {

// Object numbers and the page count are 16-bit values in the file layout readers expect.
constexpr int kMaxObjectNumber = 32767;

// Reads the wall clock in local time through the reentrant localtime_r. tm_year counts years from
// 1900 and tm_mon counts months from 0, hence the additions. tm_gmtoff is seconds east of UTC, so
// 5400 becomes 90 minutes.
PdfLocalTime systemLocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    PdfLocalTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    t.utcOffsetMinutes = int(local.tm_gmtoff / 60);
    return t;
}

// The generator is held by shared_ptr, so every copy of the lambda draws from the same
// std::mt19937 sequence, including copies SetEnvironment takes out. It is seeded once from
// random_device.
PdfEnvironment defaultEnvironment() {
    PdfEnvironment e;
    e.clock = systemLocalTime;
    auto generator = std::make_shared<std::mt19937>(std::random_device{}());
    e.random = [generator] { return std::uint32_t((*generator)()); };
    return e;
}

} // namespace

cPDF::cPDF() : m_environment(defaultEnvironment()) {}

// Finishing may throw WriteError from writeRaw or beginObject, which must not escape a destructor.
// closeFile still runs afterwards, so the stream is released, and it is committed only if the
// document completed.
cPDF::~cPDF() {
    try {
        finishDocument();
    } catch (...) {
    }
    closeFile();
}

// An empty function in either slot falls back to the system default, so neither member is ever
// left empty; calling an empty std::function would throw bad_function_call.
void cPDF::SetEnvironment(PdfEnvironment environment) {
    PdfEnvironment defaults = defaultEnvironment();
    m_environment.clock = environment.clock ? std::move(environment.clock) : defaults.clock;
    m_environment.random = environment.random ? std::move(environment.random) : defaults.random;
}

// ---- settings ----

void cPDF::XMP(const std::string& sXMP) {
    m_xmp = sXMP;
}

void cPDF::PdfA(bool bPdfA) {
    m_pdfA = bPdfA;
}

// Values outside 0..9 are ignored and the previous level stays.
void cPDF::CompressLevel(std::int32_t nLevel) {
    if (nLevel >= 0 && nLevel <= 9)
        m_compressLevel = nLevel;
}

// Values outside 0..100 are ignored and the previous quality stays.
void cPDF::JpegQuality(std::int32_t nQuality) {
    if (nQuality >= 0 && nQuality <= 100)
        m_jpegQuality = nQuality;
}

// Setting a width marks the paper size as 255, which the switch in PaperSize leaves alone. A later
// PaperSize(255) therefore keeps these custom dimensions.
void cPDF::PaperWidth(float vData) {
    m_paperWidth = vData;
    m_paperSize = 255;
}

void cPDF::PaperHeight(float vData) {
    m_paperHeight = vData;
    m_paperSize = 255;
}

// Numbers 0 to 3 load a fixed width and height. Any other number is stored but keeps the current
// dimensions.
void cPDF::PaperSize(std::int32_t New_PaperSize) {
    m_paperSize = New_PaperSize;
    switch (New_PaperSize) {
    case 0:
        m_paperWidth = 595.2f;
        m_paperHeight = 842;
        break;
    case 1:
        m_paperWidth = 842;
        m_paperHeight = 1190.5f;
        break;
    case 2:
        m_paperWidth = 612;
        m_paperHeight = 792;
        break;
    case 3:
        m_paperWidth = 612;
        m_paperHeight = 864;
        break;
    default:
        break;
    }
}

// Gives the descriptor under the open stream, or 0 when no document is open. That descriptor is
// the duplicate NewPdf made, not the atomic writer's own.
std::int32_t cPDF::PdfGetNativePdf() const {
    return m_file ? fileno(m_file) : 0;
}

// ---- object writer ----

void cPDF::writeRaw(std::string_view bytes) {
    // Without an open file, writes do nothing, so callers need not test m_file.
    if (!m_file)
        return;
    // After a failed write nothing more goes to the file: the document cannot be whole.
    if (m_writeError != 0)
        throw WriteError{};
    // A short fwrite records errno, or EIO when errno is 0, and m_position is not advanced, so
    // offsets only count bytes the stream accepted.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) {
        m_writeError = errno != 0 ? errno : EIO;
        throw WriteError{};
    }
    // m_position is the byte offset of the next write and beginObject stores it for the
    // cross-reference table, so every byte of the file must pass through writeRaw.
    m_position += bytes.size();
}

// Lines end with CR LF, and both bytes are counted into m_position through writeRaw.
void cPDF::writeLine(std::string_view text) {
    if (!m_file)
        return;
    writeRaw(text);
    writeRaw("\r\n");
}

// Passing 0 takes the next free number. A fixed number, such as 3 or 4, may lie below m_highest
// and then only fills its offset slot. New slots start at -1, which finishDocument lists as free.
// Example: with m_highest at 7, beginObject(0) grows m_offsets to 9 entries, stores the position
// at index 8 and writes "8 0 obj".
int cPDF::beginObject(int number) {
    if (!m_file)
        return 0;
    if (number == 0)
        number = m_highest + 1;
    if (number > kMaxObjectNumber)
        throw WriteError{};
    if (number > m_highest) {
        m_highest = number;
        m_offsets.resize(std::size_t(number) + 1, -1);
    }
    m_offsets[std::size_t(number)] = std::int64_t(m_position);
    writeLine(IntText(number) + " 0 obj");
    return number;
}

// Example: with m_highest at 32764 and a page open, count 1 gives 32764+1+2 = 32767 and passes,
// while count 2 gives 32768 and fails.
bool cPDF::haveObjects(int count) const {
    // The open page's two objects are spoken for.
    return m_highest + count + (m_pageOpen ? 2 : 0) <= kMaxObjectNumber;
}

// Takes a number without recording an offset. Its slot stays -1 until beginObject is called with
// that number, and it is listed as free if that never happens.
int cPDF::reserveObject() {
    if (!m_file)
        return 0;
    if (m_highest + 1 > kMaxObjectNumber)
        throw WriteError{};
    ++m_highest;
    m_offsets.resize(std::size_t(m_highest) + 1, -1);
    return m_highest;
}

// RC4 with a key derived from the security values and the object number, so the caller must pass
// the number of the object that will hold the data. The same text encrypts differently in each
// object.
std::string cPDF::encryptFor(int objectNumber, std::string_view data) const {
    return Rc4::crypt(ObjectKey(m_security, objectNumber), data);
}

// Without encryption, shortEscape chooses EscapeString over EscapeText; with encryption the flag
// is ignored.
std::string cPDF::encodeTextValue(std::string_view text, int objectNumber, bool shortEscape) const {
    if (encrypting()) {
        // Cipher bytes may be CR or LF, which a reader would fold by its end-of-line rule:
        // they are always escaped.
        return EscapeText(encryptFor(objectNumber, text));
    }
    return shortEscape ? EscapeString(text) : EscapeText(text);
}

// ---- lifecycle ----

void cPDF::resetDocument() {
    // Puts all per-document state back to a fresh document: m_offsets holds only slot 0 for the
    // head of the free list, and there are no pages, no open page or form, and no fonts, images or
    // forms. Character and word spacing return to 0 and scaling to 100. The file, metadata,
    // environment and m_writeError are not touched here.
    m_headerDone = false;
    m_pdfAActive = false;
    m_highest = 0;
    m_offsets.assign(1, -1);
    m_pages = 0;
    m_kids.clear();
    m_pageOpen = false;
    m_content.clear();
    m_charSpacing = m_wordSpacing = 0;
    m_horizontalScaling = 100;
    m_fontText.clear();
    m_imageText.clear();
    m_formText.clear();
    m_images.clear();
    m_fonts.clear();
    m_forms.clear();
    m_formOpen = false;
    m_formObject = 0;
    m_formContent.clear();
    m_formHead.clear();
    m_security = SecurityValues{};
    m_encryptObject = 0;
    m_position = 0;
}

// written starts true only when finishDocument set m_complete and no error was recorded. If fclose
// then fails, its errno is stored and written becomes false, so a failed final flush also leaves
// the target untouched.
void cPDF::closeFile() {
    bool written = m_complete && m_writeError == 0;
    if (m_file) {
        errno = 0;
        const bool closed = std::fclose(m_file) == 0;
        if (!closed && written)
            m_writeError = errno != 0 ? errno : EIO;
        written = closed && written;
        m_file = nullptr;
    }
    // An unfinished or failed document never takes the target's place.
    if (m_output && written) {
        // A failed commit is recorded in m_writeError too. m_output is then released and
        // m_complete cleared in every case, so a second call neither commits nor closes again.
        errno = 0;
        if (!m_output->commit())
            m_writeError = errno != 0 ? errno : EIO;
    }
    m_output.reset();
    m_complete = false;
}

bool cPDF::NewPdf(const std::string& sFilename, const std::string& sTitle,
                  const std::string& sAuthor, const std::string& sCreator,
                  const std::string& sKeywords, const std::string& sSubject,
                  std::int32_t nPdfEncryption, std::int32_t nPDFRight,
                  const std::string& sUserpassWord, const std::string& sOwnerPassword) {
    // A bad encryption mode or a name with an embedded NUL is rejected before the open document is
    // touched, which then stays open. Every later failure returns false with no document open,
    // because the handler closes whatever was opened.
    try {
        // An unknown mode would leave every encrypted string and stream empty.
        if (nPdfEncryption < 0 || nPdfEncryption > 2)
            return false;
        // Cut at its NUL, the name would be another file's.
        if (win::hasEmbeddedNul(sFilename))
            return false;
        // The open document is finished under its own settings and identifier before any of
        // the new document's values are stored.
        try {
            finishDocument();
        } catch (...) {
        }
        closeFile();
        resetDocument();
        m_writeError = 0;

        m_title = ToAnsi(sTitle);
        m_author = ToAnsi(sAuthor);
        m_creator = ToAnsi(sCreator);
        m_keywords = ToAnsi(sKeywords);
        m_subject = ToAnsi(sSubject);
        m_encryption = nPdfEncryption;
        m_rights = nPDFRight;
        m_ownerPassword = ToAnsi(sOwnerPassword);
        m_userPassword = ToAnsi(sUserpassWord);
        m_path = sFilename;

        // Each identifier is 32 hex digits, each taken from the top four bits of one random draw.
        // Example: a draw of 0xA0000000 shifted right by 28 gives 10, which picks 'A'. The two
        // identifiers take turns drawing.
        static constexpr char kHex[] = "0123456789ABCDEF";
        m_id1.clear();
        m_id2.clear();
        for (int i = 0; i < 32; ++i) {
            m_id1 += kHex[m_environment.random() >> 28];
            m_id2 += kHex[m_environment.random() >> 28];
        }

        // An empty path is refused only after the old document was closed and the new values
        // stored.
        if (m_path.empty())
            return false;
        // The document is written beside the target and replaces it when complete; a
        // target that is no regular file is refused.
        m_output = std::make_unique<win::AtomicFileWriter>(win::NormalizePath(m_path));
        // The stream gets a duplicated descriptor, so fclose closes only the copy and the atomic
        // writer keeps its own for commit.
        int fd = m_output->ok() ? ::dup(m_output->fd()) : -1;
        m_file = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
        if (!m_file) {
            if (fd >= 0)
                ::close(fd);
            m_output.reset();
            return false;
        }
        // Output is written in many small pieces; a large buffer keeps system calls few.
        std::setvbuf(m_file, nullptr, _IOFBF, 1 << 16);
        return true;
    } catch (...) {
        closeFile();
        return false;
    }
}

// Returns the new one-based page number. It returns 0 when nothing is writable, when the page
// count or object numbers are used up, or when a write throws. The header is written before the
// first page and any open page is ended first, so at most one page is ever open.
std::int16_t cPDF::BeginPage() {
    try {
        if (!writable())
            return 0;
        if (!m_headerDone)
            initPdfFile();
        if (m_pageOpen)
            endPage();
        // A page takes two objects when it ends; one that could not be written is not begun.
        if (m_pages >= kMaxObjectNumber || !haveObjects(2))
            return 0;
        beginPageBody();
        return m_pages;
    } catch (...) {
        return 0;
    }
}

// The page copies the paper width, height and margin when it begins, so changing them while a page
// is open only affects later pages. drawPageObjects runs last, with the page already marked open.
void cPDF::beginPageBody() {
    ++m_pages;
    m_content.clear();
    m_pageWidth = m_paperWidth;
    m_pageHeight = m_paperHeight;
    m_pageMargin = m_margin;
    m_charSpacing = 0;
    m_wordSpacing = 0;
    m_horizontalScaling = 100;
    m_pageOpen = true;
    drawPageObjects();
}

void cPDF::EndPage() {
    try {
        endPage();
    } catch (...) {
    }
}

// The page dictionary takes the next number n and its content stream takes n+1; BeginPage's
// haveObjects(2) check ensured both fit. The CropBox is the MediaBox inset by the margin on each
// side: width 612, height 792 and margin 36 give a crop from 36,36 to 576,756. Parent 3 is the
// page tree that finishDocument writes.
void cPDF::endPage() {
    if (!m_pageOpen || !m_file)
        return;
    int n = beginObject(0);
    m_kids += IntText(n) + " 0 R ";
    std::string w = FormatNumber(m_pageWidth, 3);
    std::string h = FormatNumber(m_pageHeight, 3);
    std::string m = FormatNumber(m_pageMargin, 3);
    std::string wm = FormatNumber(double(m_pageWidth) - double(m_pageMargin), 3);
    std::string hm = FormatNumber(double(m_pageHeight) - double(m_pageMargin), 3);
    std::string page = "<</Type/Page/Parent 3 0 R/Contents " + IntText(n + 1) +
                       " 0 R/MediaBox [0 0 " + w + " " + h + "]/CropBox [" + m + " " + m + " " +
                       wm + " " + hm + "]";
    // Orientation is read when the page ends, not when it begins.
    if (m_orientation == 1)
        page += "/Rotate 90";
    page += ">>";
    writeLine(page);
    writeEndObj();

    beginObject(n + 1);
    std::string compressed;
    // An empty page has nothing to compress and is written as an empty plain stream.
    if (m_compressData && !m_content.empty() && CompressBytes(m_content, compressed, 9)) {
        // The length is written the way the page streams always were: after a blank.
        writeLine("<</Length  " + IntText(std::int64_t(compressed.size())) +
                  "/Filter /FlateDecode>>stream");
        // Encryption is applied after compression, to the compressed bytes, keyed with the
        // stream's own number n+1.
        if (encrypting())
            compressed = encryptFor(n + 1, compressed);
        writeBytes(compressed);
    } else {
        writeLine("<</Length  " + IntText(std::int64_t(m_content.size())) + ">>stream");
        // writeLine adds CR LF after the content, and those two bytes are not counted in Length.
        writeLine(encrypting() ? encryptFor(n + 1, m_content) : m_content);
    }
    m_content.clear();
    // Unlike writeLine, these end the stream and object with a lone CR.
    writeRaw("endstream\rendobj\r");
    m_pageOpen = false;
}

void cPDF::ClosePdfFile() {
    try {
        finishDocument();
    } catch (...) {
    }
    closeFile();
}

// An open form and page are ended first, so their objects and any entries they add come before the
// shared resources. Objects 4 and 3 are always written last, under their fixed numbers.
void cPDF::finishDocument() {
    if (!m_file)
        return;
    if (!m_headerDone)
        initPdfFile();
    if (m_formOpen)
        endForm();
    if (m_pageOpen)
        endPage();

    beginObject(4);
    std::string resources = "<<";
    if (!m_fontText.empty())
        resources += "/Font<<" + m_fontText + ">>";
    resources += "/ProcSet [/PDF/Text";
    if (!m_imageText.empty())
        resources += "/ImageB/ImageC/ImageI";
    resources += " ]";
    // Images and forms share one XObject dictionary. The image procedure sets are added only when
    // there are images.
    if (!m_imageText.empty() || !m_formText.empty())
        resources += "/XObject <<" + m_imageText + m_formText + ">>";
    resources += ">>";
    writeLine(resources);
    writeEndObj();

    int resourcesNumber = 4;
    beginObject(3);
    writeLine("<</Type/Pages/Count " + IntText(m_pages) + "/Kids [" + m_kids + "]/Resources " +
              IntText(resourcesNumber) + " 0 R>>");
    writeEndObj();

    // The byte offset of the xref keyword, which startxref repeats at the end of the file.
    std::uint64_t xref = m_position;
    writeLine("xref");
    // One subsection runs from 0 through m_highest, with entry 0 as the head of the free list.
    // Each entry is exactly 20 bytes including CR LF, which is why the buffer is reserved at 20
    // per object.
    writeLine("0 " + IntText(m_highest + 1));
    writeLine("0000000000 65535 f");
    std::string entries;
    entries.reserve(std::size_t(m_highest) * 20);
    for (int i = 1; i <= m_highest; ++i) {
        std::int64_t offset = m_offsets[std::size_t(i)];
        if (offset < 0) {
            // A number no object took is listed as free, so the table stays well formed.
            entries += "0000000000 65535 f\r\n";
            continue;
        }
        // The offset is padded with zeros to ten digits, with generation 0 and marked in use:
        // offset 1234 becomes "0000001234 00000 n".
        char line[32];
        std::snprintf(line, sizeof line, "%010lld 00000 n\r\n", static_cast<long long>(offset));
        entries += line;
    }
    writeRaw(entries);

    std::string trailer = "trailer\r\n<</Size " + IntText(m_highest + 1) + "/Root 2 0 R/Info 1 0 R";
    // An encrypted document's ID is m_id1 in hex, used twice. An unencrypted PDF/A document
    // carries both identifiers as they are. Any other document's trailer has no ID.
    if (encrypting()) {
        std::string x = BytesToHex(m_id1);
        trailer += "/Encrypt " + IntText(m_encryptObject) + " 0 R /ID [<" + x + "><" + x + ">]>>";
    } else if (m_pdfAActive) {
        trailer += "/ID[<" + m_id1 + "><" + m_id2 + ">]>>";
    } else {
        trailer += ">>";
    }
    writeLine(trailer);
    writeLine("startxref");
    writeLine(IntText(std::int64_t(xref)));
    writeLine("%%EOF");
    // fflush pushes buffered bytes out now, so a failing write is reported as WriteError before
    // m_complete is set. Only after that does closeFile commit.
    errno = 0;
    if (std::fflush(m_file) != 0) {
        m_writeError = errno != 0 ? errno : EIO;
        throw WriteError{};
    }
    m_complete = true;
    closeFile();
}

} // namespace tavimo
