#include "core/image_info.h"
#include "core/image_save.h"
#include "platform/gdiplus/codec_registry.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/gdiplus/session.h"
#include "platform/win/files.h"
#include "tests/support/core_fake_plugin.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using namespace tavimo;

// ImageMagick's answer for a format string on a file: an independent reader.
std::string identify(const std::string& format, const std::string& path) {
    std::string command = "identify -format '" + format + "' '" + path + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    std::array<char, 256> buffer;
    while (pipe && fgets(buffer.data(), buffer.size(), pipe.get()))
        out += buffer.data();
    return out;
}

class ImageSave : public ::testing::Test {
protected:
    void SetUp() override {
        gp::test::ResetSession();
        ASSERT_TRUE(StartGdiPlus());
        m_dir = win::GetTempFolder();
    }
    void TearDown() override {
        StopGdiPlus();
        gp::test::ResetSession();
        for (const std::string& f : m_files)
            win::deleteFileQuietly(f);
    }
    ImageId image(gp::PixelFormat format, int w = 16, int h = 8) {
        gp::GpBitmap b = 0;
        EXPECT_EQ(gp::GdipCreateBitmapFromScan0(w, h, 0, format, nullptr, &b), gp::Ok);
        ImageId id = 0;
        RegisterImage(id, b, "", "", SourceKindGdiImage);
        return id;
    }
    ImageId greyImage() {
        ImageId id = image(gp::PixelFormat8bppIndexed);
        std::vector<uint8_t> buffer(sizeof(gp::ColorPalette) + 255 * sizeof(gp::ARGB));
        auto* palette = reinterpret_cast<gp::ColorPalette*>(buffer.data());
        palette->Flags = gp::PaletteFlagsGrayScale;
        palette->Count = 256;
        for (uint32_t i = 0; i < 256; ++i)
            palette->Entries[i] = 0xFF000000u | i * 0x010101u;
        EXPECT_EQ(gp::GdipSetImagePalette(GetGdiImage(id), palette), gp::Ok);
        EXPECT_TRUE(IsGreyPalette(id));
        return id;
    }
    std::string file(const std::string& extension) {
        std::string path = win::MakeTempFileName() + extension;
        m_files.push_back(path);
        return path;
    }
    std::string m_dir;
    std::vector<std::string> m_files;
};

TEST_F(ImageSave, JpegQualityIsClampedOrLeftToTheEncoder) {
    ImageId id = image(gp::PixelFormat24bppRGB);
    std::string high = file(".jpg"), fallback = file(".jpg"), given = file(".jpg");
    ASSERT_EQ(SaveAsJpeg(id, high, 150, 0, true), OK);
    ASSERT_EQ(SaveAsJpeg(id, fallback, -1, 0, true), OK);
    ASSERT_EQ(SaveAsJpeg(id, given, 40, 0, true), OK);
    EXPECT_EQ(identify("%Q", high), "100");
    EXPECT_EQ(identify("%Q", given), "40");
    EXPECT_EQ(identify("%m", fallback), "JPEG");
}

TEST_F(ImageSave, TiffCompressionFollowsTheOutputDepth) {
    struct Case {
        gp::PixelFormat format;
        int32_t compression, depth;
        const char* expectedCompression;
        const char* expectedDepth;
    } cases[] = {
        {gp::PixelFormat24bppRGB, 4, 0, "LZW", "8"},
        {gp::PixelFormat1bppIndexed, 4, 0, "Group4", "1"},
        {gp::PixelFormat24bppRGB, 0, 16, "", "8"}, // 16 is written as 24 (8 per sample)
        {gp::PixelFormat24bppRGB, 6, 0, "None", "8"},
    };
    for (const Case& c : cases) {
        ImageId id = image(c.format);
        std::string path = file(".tif");
        ASSERT_EQ(SaveAsTiff(id, path, c.compression, c.depth), OK);
        if (*c.expectedCompression) {
            EXPECT_EQ(identify("%C", path), c.expectedCompression) << c.compression;
        }
        EXPECT_EQ(identify("%z", path), c.expectedDepth);
        ReleaseImage(id);
    }
}

TEST_F(ImageSave, ByteArraysByFormatText) {
    ImageId id = image(gp::PixelFormat24bppRGB);
    int32_t length = 0;
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveToByteArray(id, length, bytes, "xyz", 0), OK); // unknown: BMP
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(length, static_cast<int32_t>(bytes.size()));

    ASSERT_EQ(SaveToByteArray(id, length, bytes, " PNG ", 0), OK);
    EXPECT_EQ(bytes[1], 'P');

    // Quality below 0 in a stream means 75; 0 means no parameter (the encoder's default).
    std::string low = file(".jpg"), none = file(".jpg");
    ASSERT_EQ(SaveToByteArray(id, length, bytes, "jpg", -5), OK);
    ASSERT_TRUE(win::writeWholeFile(low, bytes));
    EXPECT_EQ(identify("%Q", low), "75");
    ASSERT_EQ(SaveToByteArray(id, length, bytes, "jpg", 0), OK);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
}

TEST_F(ImageSave, GreyJpegGoesToThePluginAndFallsBackWhenItFails) {
    test_support::FakePlugin fake;
    fake.install();
    fake.setResult("KELVRA_ConvertFromRawBits", 5);
    ImageId id = greyImage();

    fake.setResult("KELVRA_SaveU", 1);
    std::string viaPlugin = file(".jpg");
    EXPECT_EQ(SaveAsJpeg(id, viaPlugin, 80, 0, false), OK);
    EXPECT_EQ(fake.callCount("KELVRA_SaveU"), 1);
    EXPECT_EQ(fake.callCount("KELVRA_Unload"), 1);
    // The fake wrote nothing: no empty file is left, GDI+ writes it instead.
    EXPECT_EQ(identify("%m %[colorspace]", viaPlugin), "JPEG Gray");

    fake.setResult("KELVRA_SaveU", 0);
    std::string viaGdiplus = file(".jpg");
    EXPECT_EQ(SaveAsJpeg(id, viaGdiplus, 80, 0, false), OK);
    EXPECT_EQ(identify("%m %[colorspace]", viaGdiplus), "JPEG Gray");
}

TEST_F(ImageSave, AFailedWriteIsReportedWhateverTheDepth) {
    const gp::PixelFormat formats[] = {gp::PixelFormat1bppIndexed, gp::PixelFormat4bppIndexed,
                                       gp::PixelFormat24bppRGB, gp::PixelFormat32bppARGB};
    const std::string unwritable = "/proc/version";
    for (gp::PixelFormat format : formats) {
        SCOPED_TRACE(format);
        ImageId id = image(format);
        EXPECT_EQ(SaveAsJpeg(id, unwritable, 80, 0, false), Win32Error);
        EXPECT_EQ(SaveAsJpeg(id, unwritable, 80, 0, true), Win32Error);
        EXPECT_EQ(SaveAsPng(id, unwritable), Win32Error);
        EXPECT_EQ(SaveAsTiff(id, unwritable, 0, 0), Win32Error);
        ReleaseImage(id);
    }
    ImageId grey = greyImage();
    EXPECT_EQ(SaveAsJpeg(grey, unwritable, 80, 0, false), Win32Error);
    ReleaseImage(grey);
}

// Deep (16-bit) samples survive every PNG route: a file, a byte array and a stream.
TEST_F(ImageSave, DeepSamplesSurviveEveryPngRoute) {
    const gp::PixelFormat formats[] = {gp::PixelFormat48bppRGB, gp::PixelFormat64bppARGB};
    const int w = 7, h = 3;
    for (gp::PixelFormat format : formats) {
        SCOPED_TRACE(format);
        const int channels = format == gp::PixelFormat48bppRGB ? 3 : 4;
        const int stride = (w * channels * 2 + 3) & ~3;
        std::vector<uint8_t> pixels(size_t(stride) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c) {
                    // Two different bytes per sample, so a byte-order slip shows.
                    const uint16_t v = uint16_t(0x0102 + 977 * x + 3131 * y + 20011 * c);
                    std::memcpy(&pixels[size_t(y) * stride + size_t(x) * channels * 2 + c * 2], &v, 2);
                }
        gp::GpBitmap bitmap = 0;
        ASSERT_EQ(gp::GdipCreateBitmapFromScan0(w, h, stride, format, pixels.data(), &bitmap), gp::Ok);
        ImageId id = 0;
        RegisterImage(id, bitmap, "", "", SourceKindGdiImage);

        std::vector<std::vector<uint8_t>> saved;
        std::string path = file(".png");
        ASSERT_EQ(SaveAsPng(id, path), OK);
        std::vector<uint8_t> fromFile;
        ASSERT_TRUE(win::readWholeFile(path, fromFile));
        saved.push_back(fromFile);
        int32_t length = 0;
        std::vector<uint8_t> bytes;
        ASSERT_EQ(SaveToByteArray(id, length, bytes, "png", 0), OK);
        saved.push_back(bytes);
        win::RefPtr<win::IStream> stream;
        ASSERT_EQ(SaveToStream(id, stream, "png", 0, 0), OK);
        win::StreamStat stat;
        ASSERT_TRUE(stream && win::succeeded(stream->Stat(&stat, 0)));
        std::vector<uint8_t> streamed(size_t(stat.size));
        uint32_t read = 0;
        stream->Seek(0, win::STREAM_SEEK_SET, nullptr);
        stream->Read(streamed.data(), uint32_t(streamed.size()), &read);
        saved.push_back(streamed);

        for (size_t route = 0; route < saved.size(); ++route) {
            SCOPED_TRACE(route);
            gp::DecodedImage back;
            ASSERT_EQ(gp::decodeImage(saved[route], back), gp::Ok);
            ASSERT_EQ(back.frames.size(), 1u);
            const gp::FrameData& f = back.frames[0];
            ASSERT_EQ(f.format, format);
            int wrong = 0;
            for (int y = 0; y < h; ++y)
                wrong += std::memcmp(f.pixels.data() + size_t(y) * f.stride,
                                     &pixels[size_t(y) * stride], size_t(w) * channels * 2) != 0;
            EXPECT_EQ(wrong, 0);
        }
        ReleaseImage(id);
    }
}

TEST_F(ImageSave, NothingIsWrittenWithoutAnImage) {
    std::string path = file(".png");
    EXPECT_NE(SaveAsPng(12345, path), OK);
    int32_t length = 0;
    std::vector<uint8_t> bytes;
    EXPECT_NE(SaveToByteArray(12345, length, bytes, "png", 0), OK);
}

} // namespace
