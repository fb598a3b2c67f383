/*
 * Works out the per-raster byte budget and the size checks measured against it. pixelBudget
 * returns a value set through setPixelBudget, or else initialDefault, which prefers a valid
 * environment value over a machine figure computed once per process. rasterBytes gives a raster's
 * padded size without overflow, and rasterFits compares that size to the budget.
 */
#include "platform/win/pixel_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>

namespace win {

namespace {

constexpr int64_t kCeiling = int64_t(2) << 30;

int64_t machineDefault() {
    int64_t budget = kCeiling;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        budget = std::min(budget, int64_t(pages) * pageSize / 2);
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        budget = std::min<int64_t>(budget, int64_t(limit.rlim_cur / 2));
    // The result is never below 16 MiB, however little memory is reported.
    return std::max<int64_t>(budget, int64_t(16) << 20);
}

int64_t initialDefault() {
    static const int64_t machine = machineDefault();
    const char* text = std::getenv("TAVIMO_PIXEL_BUDGET_MB");
    if (text && *text) {
        char* end = nullptr;
        const long long mb = std::strtoll(text, &end, 10);
        // Only a whole decimal number from 1 to 2^40-1 counts, so 64 gives 67,108,864 bytes.
        // Values such as 0 or 12x fall back to the machine figure.
        if (*end == '\0' && mb > 0 && mb < (int64_t(1) << 40))
            return int64_t(mb) << 20;
    }
    return machine;
}

std::atomic<int64_t> g_budget{0}; // 0: the default

} // namespace

void setPixelBudget(int64_t bytes) {
    g_budget.store(bytes > 0 ? bytes : 0);
}

int64_t pixelBudget() {
    const int64_t set = g_budget.load();
    return set > 0 ? set : initialDefault();
}

int64_t defaultPixelBudget() {
    return initialDefault();
}

int64_t rasterBytes(int64_t width, int64_t height, int bitsPerPixel) {
    constexpr int64_t kMaxSide = int64_t(1) << 31;
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0 || width >= kMaxSide || height >= kMaxSide ||
        bitsPerPixel > 128)
        return -1;
    // For example, 10 pixels at 24 bits gives (240 + 31) / 32 * 4 = 32 bytes.
    const int64_t stride = (width * bitsPerPixel + 31) / 32 * 4; // below 2^39
    if (stride > std::numeric_limits<int64_t>::max() / height)
        return -1;
    return stride * height;
}

bool rasterFits(int64_t width, int64_t height, int bitsPerPixel) {
    const int64_t bytes = rasterBytes(width, height, bitsPerPixel);
    return bytes >= 0 && bytes <= pixelBudget();
}

bool plausibleForData(int64_t pixels, int64_t dataBytes, int64_t maxPixelsPerByte) {
    constexpr int64_t kAllowance = 4096; // headers, padding, tiny images
    if (pixels <= 0)
        return true;
    dataBytes = std::max<int64_t>(dataBytes, 0);
    // With no usable ratio, or one that would overflow, the size cannot be judged and is allowed.
    // Otherwise, 1000 bytes at 100 pixels per byte allow up to 509,600 pixels.
    if (maxPixelsPerByte <= 0 || dataBytes > std::numeric_limits<int64_t>::max() / maxPixelsPerByte)
        return true;
    return pixels <= (dataBytes + kAllowance) * maxPixelsPerByte;
}

} // namespace win
