// Opening a 1,000-page G4 fax of dense text pages through the flat API against opening a
// one-page file of the same page, and making one page of the long file current. Reports
// ours_ms (the long file), one_page_ms and their ratio, and select_ms for a page change.
// The image keeps the file's encoded bytes: a file this large as a private copy made in the
// background while the first page is read, so the open costs the walk of every page's
// directory beyond the one-page file's. Peak memory is a process figure: measure it with
// /usr/bin/time -v.

#include "platform/gdiplus/codec_tiff_io.h"
#include "platform/gdiplus/gdiplus.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kWidth = 2480, kHeight = 3508, kPages = 1000; // A4 at 300 dpi
const win::Guid kPage{0x7462DC86, 0x6180, 0x4C7E, {0x8E, 0x3F, 0xEE, 0x73, 0x33, 0xA7, 0xA4, 0x83}};

// A fax-like page (text-like runs of black on white) repeated `pages` times.
std::string writeFax(uint32_t pages) {
    const std::string path = "/tmp/tavimo-pages-bench-" + std::to_string(::getpid()) + "-" +
                             std::to_string(pages) + ".tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // Lines of "words": strokes a few pixels wide, repeated over the rows of a text line so
    // that the page compresses as typed text does.
    std::vector<uint8_t> page(size_t(kWidth / 8) * kHeight, 0);
    std::vector<uint8_t> strokes(kWidth, 0);
    uint32_t state = 12345;
    auto next = [&](uint32_t range) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % range;
    };
    for (uint32_t top = 200; top + 40 < kHeight - 200; top += 50) {
        std::fill(strokes.begin(), strokes.end(), 0);
        for (uint32_t x = 250; x < kWidth - 250;) {
            const uint32_t word = 30 + next(150);
            for (uint32_t end = std::min(x + word, kWidth - 250); x < end; x += 4 + next(8))
                for (uint32_t k = 0; k < 3 + next(3); ++k)
                    strokes[std::min(x + k, kWidth - 1)] = 1;
            x += 25;
        }
        for (uint32_t y = top; y < top + 32; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                if (strokes[x] && (y - top) % 16 < 13)
                    page[size_t(y) * (kWidth / 8) + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    for (uint32_t p = 0; p < pages; ++p) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFWriteEncodedStrip(tif, 0, page.data(), tmsize_t(page.size()));
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    std::printf("%u-page fax: %ld bytes\n", pages, std::ftell(f));
    std::fclose(f);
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

// Opens the file and reads its first page's size, as a viewer showing it would.
double openMs(const std::string& path) {
    const auto start = Clock::now();
    gp::GpImage image = 0;
    if (gp::GdipLoadImageFromFile(path, &image) != gp::Ok)
        return -1;
    gp::UINT width = 0;
    gp::GdipGetImageWidth(image, &width);
    benchmark::DoNotOptimize(width);
    gp::GdipDisposeImage(image);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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
