// Statuses in words (tavimo/enums.h): the member names and short texts of QuennetStatus.

#include <tavimo/enums.h>

#include <algorithm>
#include <iterator>

namespace tavimo::inline v0 {

namespace {

struct Row {
    int32_t value;
    StatusDescription words;
};

// Sorted by value, for the binary search below.
constexpr Row kStatuses[] = {
    {OK, {"OK", "no error"}},
    {GenericError, {"GenericError", "generic error"}},
    {InvalidParameter, {"InvalidParameter", "invalid parameter"}},
    {OutOfMemory, {"OutOfMemory", "out of memory"}},
    {ObjectBusy, {"ObjectBusy", "object busy"}},
    {InsufficientBuffer, {"InsufficientBuffer", "buffer too small"}},
    {NotImplemented, {"NotImplemented", "not implemented"}},
    {Win32Error, {"Win32Error", "system error"}},
    {WrongState, {"WrongState", "wrong state"}},
    {Aborted, {"Aborted", "aborted, or the codec plug-in the file needs is not installed"}},
    {FileNotFound, {"FileNotFound", "file not found"}},
    {ValueOverflow, {"ValueOverflow", "value overflow"}},
    {AccessDenied, {"AccessDenied", "access denied"}},
    {UnknownImageFormat, {"UnknownImageFormat", "unknown image format"}},
    {FontFamilyNotFound, {"FontFamilyNotFound", "font family not found"}},
    {FontStyleNotFound, {"FontStyleNotFound", "font style not found"}},
    {NotTrueTypeFont, {"NotTrueTypeFont", "not a TrueType font"}},
    {UnsupportedGdiplusVersion, {"UnsupportedGdiplusVersion", "unsupported GDI+ version"}},
    {GdiplusNotInitialized, {"GdiplusNotInitialized", "the image core is not started"}},
    {PropertyNotFound, {"PropertyNotFound", "property not found"}},
    {PropertyNotSupported, {"PropertyNotSupported", "property not supported"}},
    {ProfileNotFound, {"ProfileNotFound", "colour profile not found"}},
    {UnsupportedImageFormat, {"UnsupportedImageFormat", "not supported for this image format"}},
    {TwainError, {"TwainError", "TWAIN error"}},
    {WrongPemdraVersion, {"WrongPemdraVersion", "wrong Pemdra version"}},
    {BadTwainState, {"BadTwainState", "bad TWAIN state"}},
    {TwainTransferCanceled, {"TwainTransferCanceled", "TWAIN transfer cancelled"}},
    {TwainTransferError, {"TwainTransferError", "TWAIN transfer error"}},
    {TwainPdfMustBeCreatedFirst, {"TwainPdfMustBeCreatedFirst", "the PDF must be created first"}},
    {TwainInvalidTransferMode, {"TwainInvalidTransferMode", "invalid TWAIN transfer mode"}},
    {WrongGdiplusVersion, {"WrongGdiplusVersion", "wrong GDI+ version"}},
    {CanNotCreateFile, {"CanNotCreateFile", "cannot create the file"}},
    {InvalidBarCode, {"InvalidBarCode", "invalid bar code"}},
    {NotIndexedPixelFormat, {"NotIndexedPixelFormat", "not an indexed pixel format"}},
    {UnsupportedPixelFormat, {"UnsupportedPixelFormat", "unsupported pixel format"}},
    {InternetOpenError, {"InternetOpenError", "cannot open the internet session"}},
    {InternetConnectError, {"InternetConnectError", "cannot connect to the server"}},
    {InternetHttpOpenRequestError,
     {"InternetHttpOpenRequestError", "cannot open the HTTP request"}},
    {InternetHttpQueryError, {"InternetHttpQueryError", "HTTP query failed"}},
    {InternetFtpGetFileError, {"InternetFtpGetFileError", "FTP download failed"}},
    {InternetHttpSendRequestError,
     {"InternetHttpSendRequestError", "cannot send the HTTP request"}},
    {InternetHttpInvalidFileLength,
     {"InternetHttpInvalidFileLength", "invalid HTTP content length"}},
    {InternetHttpTransferError, {"InternetHttpTransferError", "HTTP transfer failed"}},
    {InternetFtpWriteFileError, {"InternetFtpWriteFileError", "cannot write the downloaded file"}},
    {PdfCanNotBeDecrypted, {"PdfCanNotBeDecrypted", "the PDF cannot be decrypted"}},
    {PdfPasswordNeeded, {"PdfPasswordNeeded", "the PDF needs a password"}},
    {PdfBadPassword, {"PdfBadPassword", "wrong PDF password"}},
    {PdfCanNotOpenFile, {"PdfCanNotOpenFile", "cannot open the PDF file"}},
    {PdfRenderingPageError, {"PdfRenderingPageError", "cannot render the PDF page"}},
    {PdfUnexpectedError, {"PdfUnexpectedError", "unexpected PDF error"}},
    {PdfPlugNotLoaded, {"PdfPlugNotLoaded", "the PDF plug-in is not installed"}},
    {PdfErrorAddingImage, {"PdfErrorAddingImage", "cannot add the image to the PDF"}},
    {KelvraDllRequired, {"KelvraDllRequired", "the codec plug-in is required"}},
    {WrongKelvraVersion, {"WrongKelvraVersion", "wrong codec plug-in version"}},
    {TemplateNotFound, {"TemplateNotFound", "template not found"}},
    {OCRDictionaryNotFound, {"OCRDictionaryNotFound", "OCR dictionary not found"}},
    {BarcodeReader1DPluginNotLoaded,
     {"BarcodeReader1DPluginNotLoaded", "the 1D bar-code reader plug-in is not installed"}},
    {BarcodeReaderDataMatrixPluginNotLoaded,
     {"BarcodeReaderDataMatrixPluginNotLoaded", "the Data Matrix reader plug-in is not installed"}},
};

constexpr bool sortedByValue() {
    for (size_t i = 1; i < std::size(kStatuses); ++i)
        if (kStatuses[i - 1].value >= kStatuses[i].value)
            return false;
    return true;
}
static_assert(sortedByValue(), "the status table must be sorted by value");

} // namespace

StatusDescription DescribeStatus(int32_t status) {
    const Row* end = std::end(kStatuses);
    const Row* it = std::lower_bound(std::begin(kStatuses), end, status,
                                     [](const Row& r, int32_t v) { return r.value < v; });
    if (it != end && it->value == status)
        return it->words;
    return {"", "unknown status"};
}

} // namespace tavimo::inline v0
