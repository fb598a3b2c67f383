// Whole processes: `tavimo-view --snapshot` opening a 1,000-page A4 fax and showing its
// first page, against the one-page file of the same page, and opening 18 colour pages; each
// through the built-in decoders alone (a copy of the viewer that finds no codec plug-in) and
// with the plug-in. Prints the median wall time and peak resident memory of each, the long
// fax against the one-page file, and the built-in route against the plug-in's. Run by hand:
// build/bench/viewer/bench_viewer_pages [runs]. The files are made once in the temporary
// folder.

#include "bench/support/page_files.h"
#include "bench/viewer/process_run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path bin = bench::binaryDir();
    const fs::path viewer = bin / "hosts/tavimo-view/tavimo-view";
    const fs::path pluginDir = bin / "plugins";
    if (!fs::exists(viewer)) {
        std::fprintf(stderr, "tavimo-view not found at %s\n", viewer.c_str());
        return 1;
    }
    const bool havePlugin = fs::exists(pluginDir / "libkelvra.so");
    const fs::path dir = fs::temp_directory_path() / "tavimo_viewer_pages";
    fs::create_directories(dir);
    const fs::path alone = bench::viewerWithoutPlugins(bin, dir);
    if (alone.empty())
        return 1;

    struct File {
        const char* name;
        bool (*make)(const std::string&);
    };
    const File files[] = {
        {"fax-1000.tif", [](const std::string& p) { return bench::writeFax(p, 1000); }},
        {"fax-1.tif", [](const std::string& p) { return bench::writeFax(p, 1); }},
        {"rgb-18.tif", [](const std::string& p) { return bench::writeRgbPages(p, 18, 2000, 1500); }},
    };
    for (const File& f : files) {
        const fs::path path = dir / f.name;
        if (fs::exists(path))
            continue;
        std::printf("making %s\n", f.name);
        std::fflush(stdout);
        if (!f.make(path.string())) {
            std::fprintf(stderr, "could not make %s\n", path.c_str());
            return 1;
        }
    }

    const std::string out = bench::quoted((dir / "view.png").string());
    std::map<std::string, bench::Run> results;
    std::printf("%-14s %11s %-7s %9s %9s\n", "file", "bytes", "plug-in", "seconds", "MiB");
    for (const File& f : files) {
        for (const bool withPlugin : {false, true}) {
            if (withPlugin && !havePlugin)
                continue;
            const std::string program =
                withPlugin ? "TAVIMO_PLUGIN_PATH=" + bench::quoted(pluginDir.string()) + " " +
                                 bench::quoted(viewer.string())
                           : "env -u TAVIMO_PLUGIN_PATH " + bench::quoted(alone.string());
            const bench::Run r =
                bench::repeat(program + " --snapshot " + out + " " +
                                  bench::quoted((dir / f.name).string()) + " >/dev/null",
                              runs);
            if (!r.ok) {
                std::printf("%-14s %-7s failed\n", f.name, withPlugin ? "yes" : "no");
                continue;
            }
            results[std::string(f.name) + (withPlugin ? "+" : "-")] = r;
            std::printf("%-14s %11ju %-7s %9.3f %9.1f\n", f.name,
                        std::uintmax_t(fs::file_size(dir / f.name)), withPlugin ? "yes" : "no",
                        r.seconds, r.peakKiB / 1024.0);
        }
    }

    std::printf("\n");
    auto ratio = [&](const char* label, const std::string& a, const std::string& b) {
        if (!results.count(a) || !results.count(b))
            return;
        std::printf("%-48s time %5.2f  memory %5.2f\n", label,
                    results[a].seconds / results[b].seconds,
                    double(results[a].peakKiB) / double(std::max(results[b].peakKiB, 1L)));
    };
    ratio("1,000-page fax / one page, built-in decoders", "fax-1000.tif-", "fax-1.tif-");
    ratio("1,000-page fax / one page, codec plug-in", "fax-1000.tif+", "fax-1.tif+");
    ratio("18 colour pages, built-in decoders / plug-in", "rgb-18.tif-", "rgb-18.tif+");
    return 0;
}
