// Whole processes side by side: `tavimo-view --snapshot` showing a picture at fit in
// 1920 x 1080 and writing the view as PNG, against vipsthumbnail making the same fitted
// PNG, for a 24 MP JPEG, a 300 MP JPEG and a 100 MP PNG, on one core and on all. Prints
// the median wall time and the peak resident memory of each, and their ratios. Run by
// hand: build/bench/viewer/bench_viewer_compare [runs]. The pictures are made once in
// the temporary folder (ImageMagick's convert and libvips-tools are needed).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Run {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs a shell command line and measures it as its own process tree.
Run measure(const std::string& command) {
    Run r;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return r;
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakKiB = usage.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// Median time and largest peak over `runs` runs; not ok when any run failed.
Run repeat(const std::string& command, int runs) {
    std::vector<double> times;
    Run out;
    out.ok = true;
    for (int i = 0; i < runs; ++i) {
        Run r = measure(command);
        out.ok = out.ok && r.ok;
        out.peakKiB = std::max(out.peakKiB, r.peakKiB);
        times.push_back(r.seconds);
    }
    std::sort(times.begin(), times.end());
    out.seconds = times[times.size() / 2];
    return out;
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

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

std::string viewerPath() {
    if (const char* dir = std::getenv("TAVIMO_BINARY_DIR"))
        return (fs::path(dir) / "hosts/tavimo-view/tavimo-view").string();
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path().parent_path() / "hosts/tavimo-view/tavimo-view")
        .string();
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string viewer = viewerPath();
    if (!fs::exists(viewer)) {
        std::fprintf(stderr, "tavimo-view not found at %s\n", viewer.c_str());
        return 1;
    }
    if (std::system("command -v vipsthumbnail >/dev/null 2>&1") != 0 ||
        std::system("command -v convert >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "vipsthumbnail (libvips-tools) and convert are needed\n");
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / "tavimo_viewer_compare";
    fs::create_directories(dir);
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
    std::printf("%-12s %-6s %10s %10s %7s %10s %10s %7s\n", "case", "cores", "tavimo s", "vips s",
                "ratio", "tavimo MiB", "vips MiB", "ratio");
    for (const bool oneCore : {true, false}) {
        const std::string pin = oneCore ? "taskset -c 0 " : "";
        const std::string vipsThreads = oneCore ? "VIPS_CONCURRENCY=1 " : "";
        for (const Case& c : cases) {
            const std::string in = quoted((dir / c.file).string());
            const Run t = repeat(pin + quoted(viewer) + " --size 1920x1080 --snapshot " +
                                     quoted(out) + " " + in,
                                 runs);
            const Run v = repeat(vipsThreads + pin + "vipsthumbnail " + in +
                                     " --size 1920x1080 -o " + quoted(out),
                                 runs);
            if (!t.ok || !v.ok) {
                std::printf("%-12s failed (tavimo %d, vips %d)\n", c.label, t.ok, v.ok);
                continue;
            }
            std::printf("%-12s %-6s %10.3f %10.3f %7.2f %10.1f %10.1f %7.2f\n", c.label,
                        oneCore ? "1" : "all", t.seconds, v.seconds, t.seconds / v.seconds,
                        t.peakKiB / 1024.0, v.peakKiB / 1024.0,
                        double(t.peakKiB) / double(std::max(v.peakKiB, 1L)));
            std::fflush(stdout);
        }
    }
    return 0;
}
