// The header readers that check a plug-in-only file's declared size, on files they must walk
// part by part; a plug-in without a header-only load stands behind them.

#include "core/plugin.h"
#include "core/plugin_declared_size.h"
#include "core/quennet_status.h"
#include "platform/win/pixel_budget.h"
#include "tests/support/hostile_images.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace tavimo {
namespace {

KelvraBitmap noHeaderLoad(int32_t, const char*, int32_t) {
    return 0;
}

int32_t check(int32_t code, const hostile::Bytes& bytes) {
    const std::string path = testing::TempDir() + "declared-" + std::to_string(::getpid()) + ".bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    KelvraApi api;
    api.KELVRA_LoadU = noHeaderLoad;
    const int32_t status = CheckPluginDeclaredSize(api, code, path);
    ::unlink(path.c_str());
    return status;
}

// A 64x64 one-tile codestream of `parts` tile-parts of 16 bytes, each header a comment
// whose length reaches past the part to one run of `run` markers, followed by `far` (a
// segment) and the end.
hostile::Bytes partsReachingFarMarkers(int parts, int run, const hostile::Bytes& far) {
    hostile::Bytes o{0xFF, 0x4F, 0xFF, 0x51};
    hostile::be16(o, 41);
    hostile::be16(o, 0);
    for (const uint32_t v : {64, 64, 0, 0, 64, 64, 0, 0})
        hostile::be32(o, v);
    hostile::be16(o, 1);
    o.insert(o.end(), {7, 1, 1});
    const size_t runAt = o.size() + 16 * size_t(parts);
    for (int part = 0; part < parts; ++part) {
        o.insert(o.end(), {0xFF, 0x90, 0, 10, 0, 0});
        hostile::be32(o, 16);
        o.insert(o.end(), {0, 1, 0xFF, 0x64});
        hostile::be16(o, uint32_t(runAt - o.size())); // the length counts itself
    }
    for (int i = 0; i < run; ++i)
        o.insert(o.end(), {0xFF, 0x64, 0, 2});
    o.insert(o.end(), far.begin(), far.end());
    o.insert(o.end(), {0xFF, 0xD9});
    return o;
}

// A tile-part's header ends with its part: markers past it are not its own, so thousands of
// parts pointing at one long run of markers do not each read it, and a coding style no file
// may have, found only past every part's end, is nobody's.
TEST(PluginDeclaredSize, ATilePartsHeaderEndsWithThePart) {
    win::setPixelBudget(int64_t(2) << 30);
    const hostile::Bytes badCoding{0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 33, 4, 4, 0, 0};
    EXPECT_EQ(check(KELVRA_FIF_J2K, partsReachingFarMarkers(1, 0, badCoding)), OK);
    EXPECT_EQ(check(KELVRA_FIF_J2K, partsReachingFarMarkers(4000, 60000, {})), OK);
    // The same coding style in a part that runs to the end (length 0) is the part's own.
    hostile::Bytes toTheEnd = partsReachingFarMarkers(1, 0, badCoding);
    std::fill_n(toTheEnd.begin() + 45 + 6, 4, 0);
    EXPECT_EQ(check(KELVRA_FIF_J2K, toTheEnd), UnknownImageFormat);
    win::setPixelBudget(0);
}

// A compressed QuickTime opcode holding `jpeg` after `header` bytes of its own header.
hostile::Bytes quickTime(const hostile::Bytes& jpeg, size_t header = 158) {
    hostile::Bytes o{0x82, 0x00};
    hostile::be32(o, uint32_t(header + jpeg.size() + 1));
    o.resize(o.size() + header, 0);
    o.insert(o.end(), jpeg.begin(), jpeg.end());
    o.push_back(0);
    if (o.size() % 2)
        o.push_back(0);
    return o;
}

// The decoder finds a JPEG's frame header past fill bytes and past stray bytes between
// segments: so does the check, and the 30000x30000 frame counts however it is reached.
TEST(PluginDeclaredSize, AQuickTimeJpegsFrameIsFoundAsTheDecoderFindsIt) {
    win::setPixelBudget(int64_t(2) << 30);
    const hostile::Bytes frame{0xC0, 0, 17, 8, 0x75, 0x30, 0x75, 0x30, 3, 1,
                               0x11, 0, 2, 0x11, 0, 3, 0x11, 0};
    const hostile::Bytes comment{0xFF, 0xFE, 0, 4, 'h', 'i'};
    const struct {
        const char* name;
        hostile::Bytes before; // between the start of image and the frame's marker
    } cases[] = {
        {"directly", {0xFF}},
        {"after a comment", [&] {
             hostile::Bytes b = comment;
             b.push_back(0xFF);
             return b;
         }()},
        {"after fill bytes", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"after stray bytes", {0x12, 0x00, 0x34, 0xFF, 0x00, 0xFF}},
        {"after a restart marker", {0xFF, 0xD3, 0xFF}},
        {"after a segment shorter than its length", {0xFF, 0xFE, 0, 0, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostile::Bytes jpeg{0xFF, 0xD8};
        jpeg.insert(jpeg.end(), c.before.begin(), c.before.end());
        jpeg.insert(jpeg.end(), frame.begin(), frame.end());
        jpeg.insert(jpeg.end(), {0xFF, 0xD9});
        EXPECT_EQ(check(KELVRA_FIF_PICT, hostile::pictAfter({quickTime(jpeg)}, 8, 8)), OutOfMemory);
    }
    // A start of image in the opcode's own header, ending at once or with a small frame,
    // does not hide the one that follows.
    for (const hostile::Bytes& decoy :
         {hostile::Bytes{0xFF, 0xD8, 0xFF, 0xD9},
          hostile::Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0}}) {
        hostile::Bytes jpeg{0xFF, 0xD8, 0xFF};
        jpeg.insert(jpeg.end(), frame.begin(), frame.end());
        hostile::Bytes op = quickTime(jpeg);
        std::copy(decoy.begin(), decoy.end(), op.begin() + 10);
        EXPECT_EQ(check(KELVRA_FIF_PICT, hostile::pictAfter({op}, 8, 8)), OutOfMemory);
    }
    // The header's matte and mask may take any room ahead of the JPEG.
    {
        hostile::Bytes jpeg{0xFF, 0xD8, 0xFF};
        jpeg.insert(jpeg.end(), frame.begin(), frame.end());
        EXPECT_EQ(check(KELVRA_FIF_PICT, hostile::pictAfter({quickTime(jpeg, 70000)}, 8, 8)),
                  OutOfMemory);
    }
    // A frame header past the end of the image or the start of its data is none of its own.
    for (const uint8_t end : {0xD9, 0xDA}) {
        hostile::Bytes jpeg{0xFF, 0xD8, 0xFF, end, 0, 2, 0xFF};
        jpeg.insert(jpeg.end(), frame.begin(), frame.end());
        EXPECT_EQ(check(KELVRA_FIF_PICT, hostile::pictAfter({quickTime(jpeg)}, 8, 8)), OK);
    }
    win::setPixelBudget(0);
}

// Thousands of starts of image, each in a segment another skips and each skipping on to a
// place of its own, are what no JPEG has: the walk gives up on them at a bound, as invalid,
// instead of keeping them all in play.
TEST(PluginDeclaredSize, AQuickTimeJpegOfTangledStartsIsInvalid) {
    win::setPixelBudget(int64_t(2) << 30);
    auto decoys = [](int n) {
        hostile::Bytes jpeg;
        for (int i = 0; i < n; ++i)
            jpeg.insert(jpeg.end(), {0xFF, 0xD8, 0xFF, 0xFE, 0x7F, 0xFF});
        jpeg.resize(jpeg.size() + 0x8000, 0);
        return hostile::pictAfter({quickTime(jpeg)}, 8, 8);
    };
    EXPECT_EQ(check(KELVRA_FIF_PICT, decoys(1000)), OK);
    EXPECT_EQ(check(KELVRA_FIF_PICT, decoys(5000)), UnknownImageFormat);
    win::setPixelBudget(0);
}

} // namespace
} // namespace tavimo
