// The fallback picture loader checks a bitmap's declared pixels against its data and the
// pixel budget before it allocates the bitmap.

#include "platform/win/picture.h"
#include "platform/win/pixel_budget.h"
#include "tests/support/hostile_images.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace win;

TEST(PictureBudget, BitmapsAreCheckedBeforeTheyAreAllocated) {
    struct Case {
        const char* name;
        hostile::Bytes bytes;
        HRESULT expected;
    };
    // Each case writes a crafted image and expects one of three results: E_OUTOFMEMORY when the
    // declared size is over the budget, CTL_E_INVALIDPICTURE when the file holds too little data
    // for what it declares, and S_OK for a complete file. The last bmp argument is the amount of
    // pixel data actually supplied.
    const std::vector<Case> cases = {
        {"46000x46000 in 1 KB", hostile::bmp(46000, 46000, 24, 1024), E_OUTOFMEMORY},
        {"8000x8000 in 1 KB", hostile::bmp(8000, 8000, 24, 1024), CTL_E_INVALIDPICTURE},
        {"2000x2000 one row short", hostile::bmp(2000, 2000, 8, 2000 * 1999), CTL_E_INVALIDPICTURE},
        {"top-down 46000x46000", hostile::bmp(46000, -46000, 32, 64), E_OUTOFMEMORY},
        {"icon 40000x40000", hostile::ico(40000, 40000), CTL_E_INVALIDPICTURE},
        {"complete 300x200", hostile::bmp(300, 200, 24, 900 * 200), S_OK},
    };
    // 2 << 30 is 2147483648.
    setPixelBudget(int64_t(2) << 30);
    // The process id keeps test processes that run at the same time from writing to the same file.
    const std::string path = "/tmp/tavimo-picture-budget-" + std::to_string(getpid()) + ".bmp";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        const hostile::Bounded run = hostile::runBounded([&] {
            PicturePtr picture;
            const HRESULT hr = LoadPicture(path, &picture);
            // The HRESULT is turned into 0 to 3 inside the bounded run, and the expected code is
            // mapped the same way below. A result of 3 stands for any other code.
            return hr == S_OK ? 0 : hr == E_OUTOFMEMORY ? 1 : hr == CTL_E_INVALIDPICTURE ? 2 : 3;
        });
        const int want = c.expected == S_OK ? 0 : c.expected == E_OUTOFMEMORY ? 1 : 2;
        EXPECT_EQ(run.result, want);
        // 200 * 1024 KB is 200 MiB. Staying below it shows the loader refused or accepted the file
        // without first allocating a bitmap of the declared size.
        EXPECT_LT(run.peakKb, 200 * 1024);
    }
    std::remove(path.c_str());
    // Sets the budget back to 0, so the 2 GiB value does not carry into later tests.
    setPixelBudget(0);
}

} // namespace
