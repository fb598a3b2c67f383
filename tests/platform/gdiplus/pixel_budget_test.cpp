// The pixel budget in the decoders: tiny files that declare huge images are refused before
// any large allocation; real images still decode; the budget follows its setting.

#include "platform/gdiplus/codec_internal.h"
#include "platform/gdiplus/codec_registry.h"
#include "platform/gdiplus/metafile.h"
#include "platform/win/pixel_budget.h"
#include "tests/support/hostile_images.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace gp {
namespace {

struct HostileCase {
    const char* name;
    hostile::Bytes bytes;
    Status expected;
};

std::vector<HostileCase> hostileCases() {
    using namespace hostile;
    return {
        {"bmp 46000x46000 in 1 KB", bmp(46000, 46000, 24, 1024), OutOfMemory},
        {"bmp 8000x8000 in 1 KB", bmp(8000, 8000, 24, 1024), UnknownImageFormat},
        {"gif 65535x65535 in 35 bytes", gif(65535, 65535, 65535, 65535), OutOfMemory},
        {"gif 16000x16000 image", gif(16000, 16000, 16000, 16000), UnknownImageFormat},
        {"gif 30000x30000 screen, 1x1 image", gif(30000, 30000, 1, 1), UnknownImageFormat},
        {"jpeg 60000x60000", jpeg(60000, 60000), OutOfMemory},
        {"jpeg 32000x32000", jpeg(32000, 32000), UnknownImageFormat},
        {"jpeg 20000x20000", jpeg(20000, 20000), UnknownImageFormat},
        {"png 32000x32000", png(32000, 32000), OutOfMemory},
        {"png 10000x10000", png(10000, 10000), UnknownImageFormat},
        {"png 2^31-1 square", png(0x7FFFFFFF, 0x7FFFFFFF), OutOfMemory},
        {"tiff lzw 32000x32000", tiff(32000, 32000, 5, 24), OutOfMemory},
        {"tiff lzw 60000x60000", tiff(60000, 60000, 5, 500), OutOfMemory},
        {"tiff raw 8000x8000", tiff(8000, 8000, 1, 600), UnknownImageFormat},
        {"ico 40000x40000", ico(40000, 40000), OutOfMemory},
        {"emf 40 m square", emf(4000000), OutOfMemory},
    };
}

// Sizes beyond the budget are OutOfMemory; sizes within it that the data cannot hold are
// damaged files. The budget is set, as the default depends on the machine.
TEST(PixelBudget, TinyFilesDeclaringHugeImagesAreRefusedWithoutLargeAllocations) {
    installMetafileReader();
    win::setPixelBudget(int64_t(2) << 30);
    for (const HostileCase& c : hostileCases()) {
        SCOPED_TRACE(c.name);
        const hostile::Bounded run = hostile::runBounded([&] {
            DecodedImage out;
            return int(decodeImage(c.bytes, out));
        });
        EXPECT_EQ(run.result, int(c.expected));
        EXPECT_FALSE(run.newFailed);
        EXPECT_LT(run.peakKb, 200 * 1024);
    }
    win::setPixelBudget(0);
}

// Two TIFFs of one page each (as hostile::tiff writes them: the directory at 8 with ten
// entries, absolute offsets in BitsPerSample and StripOffsets) as one file of two pages.
hostile::Bytes twoPages(const hostile::Bytes& first, const hostile::Bytes& second) {
    hostile::Bytes out = first;
    const uint32_t shift = uint32_t(first.size()) - 8;
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = uint8_t(v >> (8 * i));
    };
    auto get32 = [&](size_t at) {
        return uint32_t(out[at]) | uint32_t(out[at + 1]) << 8 | uint32_t(out[at + 2]) << 16 |
               uint32_t(out[at + 3]) << 24;
    };
    put32(8 + 2 + 10 * 12, uint32_t(first.size())); // the first page's next directory
    out.insert(out.end(), second.begin() + 8, second.end());
    for (size_t entry : {2, 5}) { // BitsPerSample, StripOffsets
        const size_t at = first.size() + 2 + entry * 12 + 8;
        put32(at, get32(at) + shift);
    }
    return out;
}

// A load reads the pages of a TIFF for their headers and checks each one as it goes: a
// hostile page after a sane one fails it as the check of the whole file does.
TEST(PixelBudget, EveryPageOfATiffReadForItsHeadersIsChecked) {
    using namespace hostile;
    win::setPixelBudget(int64_t(2) << 30);
    const Bytes sane = tiff(64, 64, 1, 64 * 64 * 3);
    const struct {
        const char* name;
        Bytes page;
        Status expected;
    } kPages[] = {
        {"lzw 32000x32000", tiff(32000, 32000, 5, 24), OutOfMemory},
        {"raw 8000x8000 in 600 bytes", tiff(8000, 8000, 1, 600), UnknownImageFormat},
        {"sane", sane, Ok},
    };
    for (const auto& c : kPages) {
        for (const bool second : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (second ? " as the second page" : " alone"));
            const Bytes file = second ? twoPages(sane, c.page) : c.page;
            EXPECT_EQ(checkDeclaredSize(file), c.expected);
            const hostile::Bounded run = hostile::runBounded([&] {
                DecodedImage out;
                DecodeOptions options;
                options.deferPixels = true;
                const Status s = decodeImage(file, out, options);
                return int(s == Ok ? Status(out.frames.size() == (second ? 2u : 1u) ? Ok
                                                                                     : GenericError)
                                   : s);
            });
            EXPECT_EQ(run.result, int(c.expected));
            EXPECT_LT(run.peakKb, 200 * 1024);
        }
    }
    win::setPixelBudget(0);
}

// `pages` one-pixel pages, each declaring `strips` strips whose tables (shared by every page,
// as no writer shares them) start at byte 8 and run on past the end of the file.
hostile::Bytes pagesSharingAStripTable(int pages, uint32_t strips) {
    hostile::Bytes o{'I', 'I', 42, 0};
    hostile::le32(o, 8);
    for (int page = 0; page < pages; ++page) {
        hostile::le16(o, 4);
        for (const uint16_t tag : {256, 257, 273, 279}) {
            hostile::le16(o, tag);
            hostile::le16(o, 4);
            hostile::le32(o, tag < 273 ? 1 : strips);
            hostile::le32(o, tag < 273 ? 1 : 8);
        }
        hostile::le32(o, page + 1 < pages ? uint32_t(o.size() + 4) : 0);
    }
    return o;
}

// The check reads a strip table no further than the file and sums strips only until they
// hold the page: a short file of many pages declaring a million strips each is checked at
// once, and the decoder refuses the tables it cannot read.
TEST(PixelBudget, StripTablesAreReadNoFurtherThanTheFile) {
    const hostile::Bytes file = pagesSharingAStripTable(1200, 1u << 20);
    EXPECT_EQ(checkDeclaredSize(file), Ok);
    DecodedImage out;
    EXPECT_EQ(decodeImage(file, out), UnknownImageFormat);
}

// A one-page TIFF of single-valued fields {tag, type, value}, with `dataBytes` bytes of
// `fill` after the directory; a value of kDataAt becomes the data's offset.
constexpr uint32_t kDataAt = UINT32_MAX;
hostile::Bytes tiffOfFields(const std::vector<std::array<uint32_t, 3>>& fields, size_t dataBytes,
                            uint8_t fill) {
    hostile::Bytes o{'I', 'I', 42, 0};
    hostile::le32(o, 8);
    const uint32_t dataAt = 8 + 2 + uint32_t(fields.size()) * 12 + 4;
    hostile::le16(o, uint16_t(fields.size()));
    for (const auto& [tag, type, value] : fields) {
        hostile::le16(o, uint16_t(tag));
        hostile::le16(o, uint16_t(type));
        hostile::le32(o, 1);
        hostile::le32(o, value == kDataAt ? dataAt : value);
    }
    hostile::le32(o, 0);
    o.resize(o.size() + dataBytes, fill);
    return o;
}

// A 9x7 bilevel G4 page in one tile of `tileW` x 16 pixels.
hostile::Bytes tiledPage(uint32_t tileW) {
    return tiffOfFields({{256, 4, 9},
                         {257, 4, 7},
                         {258, 3, 1},
                         {259, 3, 4},
                         {262, 3, 0},
                         {322, 4, tileW},
                         {323, 4, 16},
                         {324, 4, kDataAt},
                         {325, 4, 16}},
                        16, 0);
}

// A grey LZW page of one strip whose pixels carry `samples` samples of 8 bits.
hostile::Bytes manySamples(uint32_t width, uint32_t height, uint32_t samples) {
    return tiffOfFields({{256, 4, width},
                         {257, 4, height},
                         {258, 3, 8},
                         {259, 3, 5},
                         {262, 3, 1},
                         {273, 4, kDataAt},
                         {277, 3, samples},
                         {278, 4, height},
                         {279, 4, 64}},
                        64, 0x80);
}

// A strip or tile is decoded whole, as the file lays it out: one far larger than its small
// page (a tile 16 M pixels wide, pixels of a thousand samples) is refused before the coding
// sets up its rows, whether the page is decoded alone or with every page.
TEST(PixelBudget, StripsAndTilesAnswerToTheBudgetWhateverThePageSize) {
    const struct {
        const char* name;
        hostile::Bytes file;
        int64_t budget;
    } kCases[] = {
        {"9x7 page in a tile 16 M pixels wide", tiledPage(1u << 24), int64_t(2) << 30},
        {"4096x64 page of 1000 samples a pixel", manySamples(4096, 64, 1000), int64_t(64) << 20},
    };
    for (const auto& c : kCases) {
        win::setPixelBudget(c.budget);
        for (const bool deferred : {false, true}) {
            SCOPED_TRACE(std::string(c.name) +
                         (deferred ? ", page decoded alone" : ", every page at once"));
            const hostile::Bounded run = hostile::runBounded([&] {
                DecodedImage out;
                DecodeOptions options;
                options.deferPixels = deferred;
                options.frameIndex = deferred ? 0 : -1;
                return int(decodeImage(c.file, out, options));
            });
            EXPECT_EQ(run.result, int(OutOfMemory));
            EXPECT_LT(run.peakKb, 200 * 1024);
        }
    }
    DecodedImage out;
    EXPECT_NE(decodeImage(tiledPage(16), out), OutOfMemory);
    win::setPixelBudget(0);
}

std::string writeTempFile(const std::string& name, const hostile::Bytes& bytes) {
    const std::string path = testing::TempDir() + "budget-" + std::to_string(getpid()) + "-" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
    return path;
}

// The check of a file, read where its headers are, gives what the check of its bytes gives.
TEST(PixelBudget, FilesAreCheckedLikeTheirBytes) {
    win::setPixelBudget(int64_t(2) << 30);
    int n = 0;
    for (const HostileCase& c : hostileCases()) {
        if (sniffImageKind(c.bytes) == ImageKind::Emf)
            continue; // metafiles are checked by their reader
        SCOPED_TRACE(c.name);
        const std::string path = writeTempFile(std::to_string(n++), c.bytes);
        EXPECT_EQ(checkDeclaredSize(c.bytes), c.expected);
        EXPECT_EQ(checkDeclaredSizeOfFile(path), c.expected);
        ::unlink(path.c_str());
    }
    win::setPixelBudget(0);
}

// A long file is not read whole: a sane TIFF followed by a gigabyte (sparse) checks in a
// process that could not hold it. Paths that are not regular files are left to the loaders.
TEST(PixelBudget, AFileCheckReadsOnlyWhereTheHeadersAre) {
    const std::string path = writeTempFile("long.tif", hostile::tiff(64, 64, 1, 64 * 64 * 3));
    ASSERT_EQ(::truncate(path.c_str(), off_t(1) << 30), 0);
    const hostile::Bounded run =
        hostile::runBounded([&] { return int(checkDeclaredSizeOfFile(path)); }, 256);
    EXPECT_EQ(run.result, int(Ok));
    EXPECT_LT(run.peakKb, 128 * 1024);
    ::unlink(path.c_str());

    const std::string fifo = testing::TempDir() + "budget-fifo-" + std::to_string(getpid());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& other : {fifo, testing::TempDir(), fifo + "-missing"})
        EXPECT_EQ(checkDeclaredSizeOfFile(other), Ok) << other;
    ::unlink(fifo.c_str());
}

TEST(PixelBudget, DataTooShortForTheDeclaredPixelsFailsBeforeAllocating) {
    using namespace hostile;
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"bmp 200x200 in 1 KB", bmp(200, 200, 24, 1024)},
        {"jpeg 3000x3000", jpeg(3000, 3000)},
        {"tiff raw 64x64 short strip", tiff(64, 64, 1, 600)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const hostile::Bounded run = hostile::runBounded([&] {
            DecodedImage out;
            return int(decodeImage(bytes, out));
        });
        EXPECT_EQ(run.result, int(UnknownImageFormat));
        EXPECT_LT(run.peakKb, 200 * 1024);
    }
}

TEST(PixelBudget, RealImagesDecodeAndTheBudgetFollowsItsSetting) {
    FrameData frame;
    codec::allocateFrame(frame, 1500, 1000, PixelFormat24bppRGB);
    for (int32_t y = 0; y < frame.height; ++y)
        for (int32_t x = 0; x < frame.width * 3; ++x)
            codec::rowOf(frame, y)[x] = uint8_t((x ^ y) * 7);
    std::vector<uint8_t> jpeg, png;
    ASSERT_EQ(encodeImage(encoderList()[1].clsid, frame, nullptr, jpeg), Ok);
    ASSERT_EQ(encodeImage(encoderList()[4].clsid, frame, nullptr, png), Ok);

    for (const auto* bytes : {&jpeg, &png}) {
        DecodedImage out;
        ASSERT_EQ(decodeImage(*bytes, out), Ok);
        EXPECT_EQ(out.frames.at(0).width, 1500);

        win::setPixelBudget(4 << 20); // 1.5 megapixels of 24 bits need 4.5 MB
        EXPECT_EQ(decodeImage(*bytes, out), OutOfMemory);
        win::setPixelBudget(8 << 20);
        EXPECT_EQ(decodeImage(*bytes, out), Ok);
        win::setPixelBudget(0);
    }
    EXPECT_EQ(win::pixelBudget(), win::defaultPixelBudget());
}

TEST(PixelBudget, DefaultIsBoundedAndTheEnvironmentReplacesIt) {
    EXPECT_LE(win::defaultPixelBudget(), int64_t(2) << 30);
    EXPECT_GE(win::defaultPixelBudget(), int64_t(16) << 20);
    const std::vector<std::pair<const char*, int64_t>> cases = {
        {"64", int64_t(64) << 20},
        {"3000", int64_t(3000) << 20},
        {"0", -1},
        {"-5", -1},
        {"12abc", -1},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const hostile::Bounded run = hostile::runBounded([&] {
            const int64_t machine = win::defaultPixelBudget();
            setenv("TAVIMO_PIXEL_BUDGET_MB", text, 1);
            const int64_t want = expected < 0 ? machine : expected;
            if (win::pixelBudget() != want || win::defaultPixelBudget() != want)
                return 1;
            win::setPixelBudget(1 << 20); // the call wins over the environment
            return win::pixelBudget() == (1 << 20) ? 0 : 2;
        });
        EXPECT_EQ(run.result, 0);
    }
}

TEST(PixelBudget, RasterSizeArithmeticDoesNotOverflow) {
    EXPECT_EQ(win::rasterBytes(3, 2, 24), 24); // rows padded to 4 bytes
    EXPECT_EQ(win::rasterBytes(1, 1, 1), 4);
    EXPECT_EQ(win::rasterBytes(0, 5, 32), -1);
    EXPECT_EQ(win::rasterBytes(5, -1, 32), -1);
    EXPECT_EQ(win::rasterBytes(int64_t(1) << 31, 1, 32), -1);
    EXPECT_EQ(win::rasterBytes(0x7FFFFFFF, 0x7FFFFFFF, 128), -1); // beyond 64 bits
    EXPECT_GT(win::rasterBytes(0x7FFFFFFF, 0x7FFFFFFF, 8), 0);
    EXPECT_FALSE(win::rasterFits(0x7FFFFFFF, 0x7FFFFFFF, 128));
    EXPECT_TRUE(win::rasterFits(17320, 17320, 24)); // 300 megapixels
}

} // namespace
} // namespace gp
