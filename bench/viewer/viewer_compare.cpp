// Whole processes side by side: `tavimo-view --snapshot` showing a picture at fit in
// 1920 x 1080 and writing the view as PNG, against vipsthumbnail making the same fitted
// PNG, for a 24 MP JPEG, a 300 MP JPEG and a 100 MP PNG, on one core and on all, with the
// codec plug-in found and without it. Prints the median wall time and the peak resident
// memory of each, and their ratios; then, in this process, where the viewer's time goes:
// the decode alone, opening the file with its first fitted draw, the quality pass and the
// PNG write. Run by hand: build/bench/viewer/bench_viewer_compare [runs]. The pictures are
// made once in the temporary folder (ImageMagick's convert and libvips-tools are needed).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/viewer/process_run.h"
#include "core/plugin.h"
#include "platform/activex/headless_host.h"
#include "platform/gdiplus/codec_registry.h"
#include "platform/win/files.h"
#include "viewer/ImageBox.h"
#include "viewer/class_ids.h"
#include "viewer/entry_points.h"

namespace {

namespace fs = std::filesystem;

using bench::quoted;
using bench::repeat;
using bench::Run;

// Makes `path` once: a photo-like plasma picture, scaled up by libvips to the size.
bool makePicture(const fs::path& dir, const std::string& name, const std::string& size,
                 double scale, double vscale) {
    const fs::path path = dir / name;
    if (fs::exists(path))
        return true;
    const fs::path seed = dir / "seed-5000x3750.png";
    if (!fs::exists(seed) &&
        std::system(
            ("convert -size 5000x3750 plasma:fractal -blur 0x1 -depth 8 " + quoted(seed.string()))
                .c_str()) != 0)
        return false;
    std::printf("making %s (%s)\n", name.c_str(), size.c_str());
    std::fflush(stdout);
    const std::string options = path.extension() == ".jpg" ? "[Q=90]" : "";
    return std::system(("vips resize " + quoted(seed.string()) + " " +
                        quoted(path.string() + options) + " " + std::to_string(scale) +
                        " --vscale " + std::to_string(vscale))
                           .c_str()) == 0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The reduction the view decodes a JPEG at for a fit into 1920 x 1080 (none for others).
int viewReduction(const std::vector<uint8_t>& bytes) {
    gp::DecodedImage header;
    gp::DecodeOptions options;
    options.deferPixels = true;
    if (gp::decodeImage(bytes, header, options) != gp::Ok || !header.deferred)
        return 1;
    const auto& f = header.frames.front();
    const double scale = std::min(1920.0 / f.width, 1080.0 / f.height);
    int reduce = 1;
    for (int r : {2, 4, 8})
        if (scale <= 1.0 / r)
            reduce = r;
    return reduce;
}

struct Breakdown {
    double decode = 0, open = 0, quality = 0, png = 0;
    bool ok = false;
};

// One file shown at fit in a headless control, as tavimo-view --snapshot does it.
Breakdown breakdown(const std::string& file, const std::string& out) {
    Breakdown b;
    std::vector<uint8_t> bytes;
    if (!win::readWholeFile(file, bytes))
        return b;
    gp::DecodeOptions options;
    options.reduce = viewReduction(bytes);
    auto start = std::chrono::steady_clock::now();
    {
        gp::DecodedImage decoded;
        if (gp::decodeImage(bytes, decoded, options) != gp::Ok)
            return b;
        b.decode = secondsSince(start);
    }
    bytes = {};
    ax::HeadlessHost host;
    void* object = nullptr;
    tavimo::frameworkClassObject(&tavimo::CLSID_ImageBox, &ax::IID_IClassFactory, &object);
    auto factory = ax::ComPtr<ax::ClassFactory>::adopt(static_cast<ax::ClassFactory*>(object));
    ax::HostedControl* control = host.create(*factory, 1920, 1080);
    auto* box = static_cast<tavimo::ImageBox*>(control->control);
    box->put_SilentMode(true);
    box->put_ViewerQualityAuto(true);
    box->SetZoomFitControl();
    start = std::chrono::steady_clock::now();
    if (box->DisplayFromFile(file) != tavimo::QuennetStatus::OK)
        return b;
    b.open = secondsSince(start);
    start = std::chrono::steady_clock::now();
    host.advance(1500); // the quality pass comes after a second still
    b.quality = secondsSince(start);
    start = std::chrono::steady_clock::now();
    ax::SurfacePtr shot = host.snapshot(*control);
    b.ok = shot && ax::HeadlessHost::writePng(*shot, out);
    b.png = secondsSince(start);
    host.destroy(control);
    return b;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path bin = bench::binaryDir();
    const std::string viewer = (bin / "hosts/tavimo-view/tavimo-view").string();
    const fs::path pluginDir = bin / "plugins";
    if (!fs::exists(viewer)) {
        std::fprintf(stderr, "tavimo-view not found at %s\n", viewer.c_str());
        return 1;
    }
    const bool havePlugin = fs::exists(pluginDir / "libkelvra.so");
    if (std::system("command -v vipsthumbnail >/dev/null 2>&1") != 0 ||
        std::system("command -v convert >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "vipsthumbnail (libvips-tools) and convert are needed\n");
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / "tavimo_viewer_compare";
    fs::create_directories(dir);
    // A copy away from the build tree finds no plug-in beside it; the environment gives
    // the other run the build's plug-ins.
    const fs::path alone = bench::viewerWithoutPlugins(bin, dir);
    if (alone.empty())
        return 1;
    struct Case {
        const char* label;
        const char* file;
        const char* size;
        double scale, vscale;
    };
    const Case cases[] = {{"24 MP JPEG", "photo-24mp.jpg", "6000x4000", 1.2, 16.0 / 15.0},
                          {"300 MP JPEG", "photo-300mp.jpg", "20000x15000", 4.0, 4.0},
                          {"100 MP PNG", "photo-100mp.png", "11548x8661", 2.3096, 2.3096}};
    for (const Case& c : cases)
        if (!makePicture(dir, c.file, c.size, c.scale, c.vscale)) {
            std::fprintf(stderr, "could not make %s\n", c.file);
            return 1;
        }
    const std::string out = (dir / "view.png").string();
    std::printf("%-12s %-5s %-7s %9s %9s %6s %11s %9s %6s\n", "case", "cores", "plug-in",
                "tavimo s", "vips s", "ratio", "tavimo MiB", "vips MiB", "ratio");
    for (const bool oneCore : {true, false}) {
        const std::string pin = oneCore ? "taskset -c 0 " : "";
        const std::string vipsThreads = oneCore ? "VIPS_CONCURRENCY=1 " : "";
        for (const Case& c : cases) {
            const std::string in = quoted((dir / c.file).string());
            const Run v = repeat(vipsThreads + pin + "vipsthumbnail " + in +
                                     " --size 1920x1080 -o " + quoted(out),
                                 runs);
            for (const bool withPlugin : {false, true}) {
                if (withPlugin && !havePlugin)
                    continue;
                const std::string program =
                    withPlugin ? "TAVIMO_PLUGIN_PATH=" + quoted(pluginDir.string()) + " " + pin +
                                     quoted(viewer)
                               : "env -u TAVIMO_PLUGIN_PATH " + pin + quoted(alone.string());
                const Run t = repeat(
                    program + " --size 1920x1080 --snapshot " + quoted(out) + " " + in, runs);
                if (!t.ok || !v.ok) {
                    std::printf("%-12s failed (tavimo %d, vips %d)\n", c.label, t.ok, v.ok);
                    continue;
                }
                std::printf("%-12s %-5s %-7s %9.3f %9.3f %6.2f %11.1f %9.1f %6.2f\n", c.label,
                            oneCore ? "1" : "all", withPlugin ? "yes" : "no", t.seconds, v.seconds,
                            t.seconds / v.seconds, t.peakKiB / 1024.0, v.peakKiB / 1024.0,
                            double(t.peakKiB) / double(std::max(v.peakKiB, 1L)));
                std::fflush(stdout);
            }
        }
    }

    // In this process, all cores: the decode alone (at the reduction the view uses), then
    // DisplayFromFile with its first fitted draw, the quality pass and the PNG write.
    if (havePlugin)
        setenv("TAVIMO_PLUGIN_PATH", pluginDir.string().c_str(), 1);
    std::printf("\nin process, all cores (seconds)\n%-12s %-7s %8s %10s %8s %8s %8s\n", "case",
                "plug-in", "decode", "open+draw", "quality", "PNG", "total");
    for (const Case& c : cases) {
        for (const bool withPlugin : {false, true}) {
            if (withPlugin && !havePlugin)
                continue;
            tavimo::test::SetPluginAbsent(!withPlugin);
            Breakdown best;
            for (int i = 0; i < runs; ++i) {
                const Breakdown b = breakdown((dir / c.file).string(), out);
                if (!b.ok) {
                    best.ok = false;
                    break;
                }
                const double total = b.open + b.quality + b.png;
                if (!best.ok || total < best.open + best.quality + best.png)
                    best = b;
            }
            if (!best.ok) {
                std::printf("%-12s %-7s failed\n", c.label, withPlugin ? "yes" : "no");
                continue;
            }
            std::printf("%-12s %-7s %8.3f %10.3f %8.3f %8.3f %8.3f\n", c.label,
                        withPlugin ? "yes" : "no", best.decode, best.open, best.quality, best.png,
                        best.open + best.quality + best.png);
            std::fflush(stdout);
        }
    }
    tavimo::test::SetPluginAbsent(false);
    return 0;
}
