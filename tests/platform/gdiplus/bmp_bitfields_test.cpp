// BMPs whose 16- and 32-bit pixels are described by bit-field masks: every channel is
// unpacked through its mask and scaled to 8 bits, whatever the masks' order and widths.

#include "platform/gdiplus/codec_registry.h"
#include "tests/platform/gdiplus/codec_test_util.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace gp {
namespace {

constexpr uint32_t BI_RGB = 0, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

struct BitFieldCase {
    const char* name;
    uint16_t bitCount;
    uint32_t headerSize; // 40 info, 52 V2, 56 V3, 108 V4, 124 V5
    uint32_t compression;
    uint32_t masks[4]; // R, G, B, A
};

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A bottom-up BMP of width x height pixels holding `values` (row 0 is the top row).
std::vector<uint8_t> makeBmp(const BitFieldCase& c, int width, int height,
                             const std::vector<uint32_t>& values) {
    const bool masksAfterHeader = c.headerSize == 40 && c.compression != BI_RGB;
    const uint32_t maskBytes = masksAfterHeader ? (c.compression == BI_ALPHABITFIELDS ? 16 : 12) : 0;
    const uint32_t paletteBytes = c.bitCount == 1 ? 8 : 0;
    const uint32_t stride = uint32_t(((width * c.bitCount + 31) / 32) * 4);
    const uint32_t offBits = 14 + c.headerSize + maskBytes + paletteBytes;
    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    put32(b, offBits + stride * uint32_t(height));
    put32(b, 0);
    put32(b, offBits);
    put32(b, c.headerSize);
    put32(b, uint32_t(width));
    put32(b, uint32_t(height));
    put16(b, 1);
    put16(b, c.bitCount);
    put32(b, c.compression);
    put32(b, stride * uint32_t(height));
    put32(b, 2835);
    put32(b, 2835);
    put32(b, 0);
    put32(b, 0);
    if (c.headerSize >= 52) {
        for (int i = 0; i < (c.headerSize >= 56 ? 4 : 3); ++i)
            put32(b, c.masks[i]);
    }
    b.resize(14 + c.headerSize, 0); // the rest of a V4/V5 header: colour space, zeros
    if (masksAfterHeader)
        for (int i = 0; i < (c.compression == BI_ALPHABITFIELDS ? 4 : 3); ++i)
            put32(b, c.masks[i]);
    if (c.bitCount == 1) { // black and white palette, rows of a fixed pattern
        put32(b, 0);
        put32(b, 0xFFFFFF);
        b.resize(b.size() + size_t(stride) * size_t(height), 0xA5);
        return b;
    }
    for (int y = height - 1; y >= 0; --y) {
        const size_t rowStart = b.size();
        for (int x = 0; x < width; ++x) {
            uint32_t v = values[size_t(y) * size_t(width) + size_t(x)];
            if (c.bitCount == 16)
                put16(b, v);
            else
                put32(b, v);
        }
        b.resize(rowStart + stride, 0);
    }
    return b;
}

// The channel under `mask`, scaled to 0..255 with rounding to nearest.
int byHand(uint32_t v, uint32_t mask) {
    if (!mask)
        return -1;
    const int shift = std::countr_zero(mask);
    const double full = double(mask >> shift);
    return int(std::lround(double((v & mask) >> shift) * 255.0 / full));
}

const BitFieldCase kCases[] = {
    {"red_in_top_byte", 32, 40, BI_BITFIELDS, {0xFF000000, 0x00FF0000, 0x0000FF00, 0}},
    {"xbgr_order", 32, 40, BI_BITFIELDS, {0x000000FF, 0x0000FF00, 0x00FF0000, 0}},
    {"v2_header_11_11_10", 32, 52, BI_BITFIELDS, {0xFFE00000, 0x001FFC00, 0x000003FF, 0}},
    {"v3_header_10_10_10_2", 32, 56, BI_BITFIELDS, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}},
    {"v4_rgb_with_alpha", 32, 108, BI_BITFIELDS, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
    {"v5_rgb_no_alpha", 32, 124, BI_BITFIELDS, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}},
    {"alpha_bitfields_bgra", 32, 40, BI_ALPHABITFIELDS, {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF}},
    {"rgb_565", 16, 40, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F, 0}},
    {"rgb_555", 16, 40, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F, 0}},
    {"v3_header_5551", 16, 56, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F, 0x8000}},
    {"v5_header_4444", 16, 124, BI_BITFIELDS, {0x0F00, 0x00F0, 0x000F, 0xF000}},
};

class BmpBitFields : public ::testing::TestWithParam<BitFieldCase> {};

TEST_P(BmpBitFields, EveryPixelIsItsMaskedChannelsScaledToEightBits) {
    const BitFieldCase& c = GetParam();
    const int width = 13, height = 11;
    std::vector<uint32_t> values;
    uint32_t seed = 12345;
    for (int i = 0; i < width * height; ++i) {
        seed = seed * 1664525u + 1013904223u;
        values.push_back(c.bitCount == 16 ? (seed >> 8) & 0xFFFF : seed);
    }
    // Full scale and zero in every channel at least once.
    values[0] = c.bitCount == 16 ? 0xFFFF : 0xFFFFFFFF;
    values[1] = 0;

    DecodedImage image;
    ASSERT_EQ(decodeImage(makeBmp(c, width, height, values), image), Ok);
    ASSERT_EQ(image.frames.size(), 1u);
    const FrameData& frame = image.frames[0];
    int wrong = 0;
    if (frame.format == PixelFormat16bppRGB555 || frame.format == PixelFormat16bppRGB565) {
        // Kept in its own 16-bit format: the pixels are the file's values.
        EXPECT_EQ(frame.format, c.masks[1] == 0x07E0 ? PixelFormat16bppRGB565 : PixelFormat16bppRGB555);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = codec::rowOf(frame, y) + 2 * x;
                wrong += uint32_t(p[0] | p[1] << 8) != values[size_t(y) * size_t(width) + size_t(x)];
            }
        EXPECT_EQ(wrong, 0) << c.name;
        return;
    }
    const test::Rgba got = test::toRgba(frame);
    ASSERT_EQ(got.width, width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t v = values[size_t(y) * size_t(width) + size_t(x)];
            const uint8_t* p = got.at(x, y);
            const int alpha = c.masks[3] ? byHand(v, c.masks[3]) : 255;
            wrong += p[3] != alpha;
            if (alpha == 0)
                continue; // colour of a transparent pixel carries no meaning
            wrong += p[0] != byHand(v, c.masks[0]) || p[1] != byHand(v, c.masks[1]) ||
                     p[2] != byHand(v, c.masks[2]);
        }
    EXPECT_EQ(wrong, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Masks, BmpBitFields, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Bit fields on a 1-bit file mean nothing: the file decodes from its palette (or is
// refused) and never reads or writes past its rows.
TEST(BmpBitFieldsOnIndexed, OneBitFileStaysInBounds) {
    const BitFieldCase c{"one_bit", 1, 40, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF, 0}};
    DecodedImage image;
    ASSERT_EQ(decodeImage(makeBmp(c, 37, 5, {}), image), Ok);
    ASSERT_EQ(image.frames.size(), 1u);
    EXPECT_EQ(image.frames[0].format, PixelFormat1bppIndexed);
    const test::Rgba got = test::toRgba(image.frames[0]);
    EXPECT_EQ(got.at(0, 0)[0], 255); // 0xA5: first pixel set
    EXPECT_EQ(got.at(1, 0)[0], 0);
}

} // namespace
} // namespace gp
