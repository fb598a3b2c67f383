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

} // namespace
} // namespace tavimo
