// A long multi-page fax through the loaders and the page container: it opens under a pixel
// budget that holds one page but not all of them, and every page can be made current.

#include "core/image_containers.h"
#include "core/image_info.h"
#include "core/image_load.h"
#include "platform/win/files.h"
#include "platform/win/pixel_budget.h"
#include "tests/support/core_fixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavimo {
namespace {

constexpr uint32_t kWidth = 2480, kHeight = 3508, kPages = 130; // A4 at 300 dpi

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, uint16_t(v));
    put16(out, uint16_t(v >> 16));
}

// Blank CCITT G4 pages sharing one strip: a white row coded against a white row is a
// single vertical-mode bit.
std::vector<uint8_t> blankFax() {
    std::vector<uint8_t> strip((kHeight + 7) / 8, 0xFF);
    strip.back() = uint8_t(0xFF << (8 - kHeight % 8));
    for (uint8_t b : {0x00, 0x10, 0x01}) // end of facsimile block
        strip.push_back(b);
    std::vector<uint8_t> out = {'I', 'I', 42, 0};
    const uint32_t stripAt = 8, rationalAt = stripAt + uint32_t(strip.size());
    const uint32_t firstIfd = rationalAt + 8;
    put32(out, firstIfd);
    out.insert(out.end(), strip.begin(), strip.end());
    put32(out, 300);
    put32(out, 1);
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const std::vector<Entry> entries = {
        {256, 4, kWidth},     {257, 4, kHeight},    {258, 3, 1},
        {259, 3, 4},          {262, 3, 0},          {273, 4, stripAt},
        {277, 3, 1},          {278, 4, kHeight},    {279, 4, uint32_t(strip.size())},
        {282, 5, rationalAt}, {283, 5, rationalAt}, {296, 3, 2}};
    const uint32_t ifdBytes = 2 + 12 * uint32_t(entries.size()) + 4;
    for (uint32_t page = 0; page < kPages; ++page) {
        put16(out, uint16_t(entries.size()));
        for (const Entry& e : entries) {
            put16(out, e.tag);
            put16(out, e.type);
            put32(out, 1);
            if (e.type == 3) {
                put16(out, uint16_t(e.value));
                put16(out, 0);
            } else {
                put32(out, e.value);
            }
        }
        put32(out, page + 1 < kPages ? firstIfd + (page + 1) * ifdBytes : 0);
    }
    return out;
}

class PagesOnDemand : public testing::CoreSessionTest {
protected:
    void TearDown() override {
        win::setPixelBudget(0);
        testing::CoreSessionTest::TearDown();
    }
};

TEST_F(PagesOnDemand, ALongFaxOpensUnderABudgetForOnePage) {
    const std::string path = tempPath("fax.tif");
    ASSERT_TRUE(win::writeWholeFile(path, blankFax()));
    // One page takes about 1 MiB; all of them well over the budget.
    win::setPixelBudget(int64_t(64) << 20);
    ImageId id = 0;
    ASSERT_EQ(LoadImageFromFile(id, path, false, false, true, 0, true, true), 0);
    ASSERT_NE(id, 0);
    int32_t count = 0;
    ASSERT_EQ(GetTiffPageCount(id, count), 0);
    EXPECT_EQ(count, int32_t(kPages));
    EXPECT_EQ(GetCurrentTiffPage(id), 0);
    for (int32_t page : {129, 64, 0}) {
        ASSERT_EQ(SelectTiffPage(id, page), 0) << page;
        EXPECT_EQ(GetCurrentTiffPage(id), page);
        int32_t width = 0, height = 0;
        ASSERT_EQ(GetImageWidth(id, width), 0);
        ASSERT_EQ(GetImageHeight(id, height), 0);
        EXPECT_EQ(width, int32_t(kWidth));
        EXPECT_EQ(height, int32_t(kHeight));
    }
}

} // namespace
} // namespace tavimo
