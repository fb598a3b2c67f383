// 16-bit samples saved as PNG come back exactly, read by our decoder and by ImageMagick.

#include "platform/gdiplus/codec_registry.h"
#include "tests/platform/gdiplus/codec_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace gp {
namespace {

struct Deep {
    const char* name;
    PixelFormat format;
    PixelFormat decodedAs;
};

// Samples whose two bytes differ, so that a byte-order slip shows.
uint16_t sample(int x, int y, int c) {
    // Each sample's two bytes differ, so a byte-order slip shows, and no sample wraps: with x < 9,
    // y < 5 and c in 0..2 the largest is 0x0102 + 977*8 + 3131*4 + 20011*2 = 60620, and sample(0,
    // 0, 0) is 0x0102.
    return uint16_t(0x0102 + 977 * x + 3131 * y + 20011 * c);
}

TEST(Png16Bit, DeepSamplesSurviveTheRoundTrip) {
    const Deep cases[] = {
        {"48bpp_rgb", PixelFormat48bppRGB, PixelFormat48bppRGB},
        {"64bpp_argb", PixelFormat64bppARGB, PixelFormat64bppARGB},
        {"64bpp_pargb", PixelFormat64bppPARGB, PixelFormat64bppARGB},
    };
    const int width = 9, height = 5;
    for (const Deep& c : cases) {
        SCOPED_TRACE(c.name);
        // The count of 16-bit samples in a pixel: 3 for 48bpp RGB, 4 for both 64bpp formats, so a
        // pixel takes channels * 2 bytes of its row.
        const int channels = c.format == PixelFormat48bppRGB ? 3 : 4;
        FrameData frame;
        frame.width = width;
        frame.height = height;
        frame.format = c.format;
        frame.stride = codec::strideFor(width, c.format);
        frame.pixels.assign(size_t(frame.stride) * height, 0);
        // Expected straight (not premultiplied) R, G, B, A per pixel.
        std::vector<uint16_t> expected;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Memory holds B, G, R, A, so channel 0 of sample() is red; the 65535 alpha for
                // 48bpp never reaches the frame, as only six bytes are copied.
                uint16_t bgra[4] = {sample(x, y, 2), sample(x, y, 1), sample(x, y, 0),
                                    channels == 4 ? uint16_t(0x8000 + 1111 * x + 97 * y) : uint16_t(65535)};
                if (c.format == PixelFormat64bppPARGB) {
                    // Premultiplied in memory; the file holds the straight values.
                    bgra[3] = uint16_t(65535 - 4099 * x);
                    for (int k = 0; k < 3; ++k)
                        bgra[k] = uint16_t(uint32_t(bgra[k]) * bgra[3] / 65535);
                }
                std::memcpy(codec::rowOf(frame, y) + size_t(x) * channels * 2, bgra,
                            size_t(channels) * 2);
                // The straight R, G, B, A that must come back: for premultiplied input this is (v
                // * 65535 + alpha / 2) / alpha, capped at 65535. Both readers must match this
                // rounding exactly, as any difference counts as a wrong pixel.
                uint16_t straight[4] = {bgra[2], bgra[1], bgra[0], bgra[3]};
                if (c.format == PixelFormat64bppPARGB)
                    for (int k = 0; k < 3; ++k)
                        straight[k] = uint16_t(
                            std::min<uint32_t>(65535, (uint32_t(straight[k]) * 65535 + bgra[3] / 2) / bgra[3]));
                // Four values per pixel for every format, so a 48bpp entry carries alpha 65535.
                expected.insert(expected.end(), straight, straight + 4);
            }

        std::vector<uint8_t> png;
        ASSERT_EQ(encodeImage(test::encoderFor("PNG"), frame, nullptr, png), Ok);

        DecodedImage ours;
        ASSERT_EQ(decodeImage(png, ours), Ok);
        ASSERT_EQ(ours.frames.size(), 1u);
        const FrameData& back = ours.frames[0];
        ASSERT_EQ(back.format, c.decodedAs);
        int wrongOurs = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Alpha starts at 65535 because a 48bpp frame copies only three samples, leaving
                // px[3] to match the 65535 stored in expected.
                uint16_t px[4] = {0, 0, 0, 65535};
                std::memcpy(px, codec::rowOf(back, y) + size_t(x) * (channels * 2), size_t(channels) * 2);
                const uint16_t* e = &expected[(size_t(y) * width + x) * 4];
                // px is in memory order B, G, R, A while e is R, G, B, A, hence the crossed
                // indices.
                wrongOurs += px[2] != e[0] || px[1] != e[1] || px[0] != e[2] || px[3] != e[3];
            }
        EXPECT_EQ(wrongOurs, 0);

        int w = 0, h = 0;
        std::vector<uint16_t> theirs;
        // ImageMagick's samples are compared with the same straight RGBA list, so the file itself
        // must hold the straight values, not only our own decoder's reading of them.
        ASSERT_TRUE(test::magickDecode16(png, w, h, theirs));
        ASSERT_EQ(w, width);
        ASSERT_EQ(h, height);
        EXPECT_EQ(theirs, expected);
    }
}

} // namespace
} // namespace gp
