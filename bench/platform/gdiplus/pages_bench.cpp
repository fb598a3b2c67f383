// Opening a 1,000-page G4 fax of dense text pages through the flat API against opening a
// one-page file of the same page, and making one page of the long file current. Reports
// ours_ms (the long file), one_page_ms and their ratio, and select_ms for a page change.
// The image keeps the file's encoded bytes: a file this large as a private copy made in the
// background while the first page is read, so the open costs the walk of every page's
// directory beyond the one-page file's. Peak memory is a process figure: measure it with
// /usr/bin/time -v.

#include "bench/support/page_files.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/gdiplus/graphics.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kPages = 1000;
const win::Guid kPage{0x7462DC86, 0x6180, 0x4C7E, {0x8E, 0x3F, 0xEE, 0x73, 0x33, 0xA7, 0xA4, 0x83}};

// The fax of `pages` pages, in the temporary folder; its size is printed.
std::string writeFax(uint32_t pages) {
    const std::string path = "/tmp/tavimo-pages-bench-" + std::to_string(::getpid()) + "-" +
                             std::to_string(pages) + ".tif";
    if (!bench::writeFax(path, pages))
        std::printf("cannot write %s\n", path.c_str());
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        std::printf("%u-page fax: %ld bytes\n", pages, std::ftell(f));
        std::fclose(f);
    }
    return path;
}

struct Session {
    uintptr_t token = 0;
    std::string one, many;
    Session() {
        gp::GdiplusStartupInput input;
        gp::GdiplusStartup(&token, &input, nullptr);
        one = writeFax(1);
        many = writeFax(kPages);
        ::sync(); // the files' writeback is not measured as part of their opening
    }
    ~Session() {
        std::remove(one.c_str());
        std::remove(many.c_str());
        gp::GdiplusShutdown(token);
    }
};

Session& session() {
    static Session s;
    return s;
}

// Opens the file and shows its first page, drawn to fit an 800 x 600 window.
double openMs(const std::string& path) {
    gp::GpBitmap window = 0;
    gp::GdipCreateBitmapFromScan0(800, 600, 0, gp::PixelFormat32bppARGB, nullptr, &window);
    gp::GpGraphics graphics = 0;
    gp::GdipGetImageGraphicsContext(window, &graphics);
    const auto start = Clock::now();
    gp::GpImage image = 0;
    double ms = -1;
    if (gp::GdipLoadImageFromFile(path, &image) == gp::Ok) {
        gp::UINT width = 0, height = 0;
        gp::GdipGetImageWidth(image, &width);
        gp::GdipGetImageHeight(image, &height);
        const int fitW = int(std::min<uint64_t>(800, 600ull * width / std::max(height, 1u)));
        gp::GdipDrawImageRectI(graphics, image, 0, 0, fitW, 600);
        gp::GdipDisposeImage(image);
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    gp::GdipDeleteGraphics(graphics);
    gp::GdipDisposeImage(window);
    return ms;
}

void OpenLongFaxAgainstOnePage(benchmark::State& state) {
    Session& s = session();
    double many = 0, one = 0;
    int n = 0;
    for (auto _ : state) {
        many += openMs(s.many);
        one += openMs(s.one);
        ++n;
    }
    state.counters["ours_ms"] = many / n;
    state.counters["one_page_ms"] = one / n;
    state.counters["ratio"] = many / one;
}
BENCHMARK(OpenLongFaxAgainstOnePage)->Unit(benchmark::kMillisecond)->Iterations(5);

void SelectPageOfLongFax(benchmark::State& state) {
    Session& s = session();
    gp::GpImage image = 0;
    if (gp::GdipLoadImageFromFile(s.many, &image) != gp::Ok) {
        state.SkipWithError("the fax does not open");
        return;
    }
    double total = 0;
    int n = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        gp::GdipImageSelectActiveFrame(image, &kPage, n % 2 ? 499 : 500);
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        ++n;
    }
    state.counters["select_ms"] = total / n;
    gp::GdipDisposeImage(image);
}
BENCHMARK(SelectPageOfLongFax)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
