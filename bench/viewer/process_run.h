#pragma once

// Whole programs timed as their own process trees, for the benchmarks that compare
// `tavimo-view` runs: median wall time and peak resident memory over a few runs, and a
// copy of the viewer that finds no codec plug-in.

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

namespace bench {

namespace fs = std::filesystem;

struct Run {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs a shell command line and measures it as its own process tree.
inline Run measure(const std::string& command) {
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
inline Run repeat(const std::string& command, int runs) {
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

inline std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

// The build tree: TAVIMO_BINARY_DIR, else two folders above this program's.
inline fs::path binaryDir() {
    if (const char* dir = std::getenv("TAVIMO_BINARY_DIR"))
        return dir;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path().parent_path().parent_path();
}

// A copy of the build's tavimo-view under `dir`/alone, away from the build tree, so that it
// finds no plug-in beside it; the program loads the library from beside itself, so the copy
// takes it along. Empty (and a message) when the copy cannot be made.
inline fs::path viewerWithoutPlugins(const fs::path& bin, const fs::path& dir) {
    const fs::path alone = dir / "alone" / "tavimo-view";
    std::error_code ec;
    fs::create_directories(alone.parent_path(), ec);
    const fs::path viewer = bin / "hosts/tavimo-view/tavimo-view";
    const fs::path library = fs::canonical(bin / "libtavimo.so", ec);
    for (const auto& [from, to] :
         {std::pair{viewer, alone}, {library, alone.parent_path() / "libtavimo.so"}}) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            std::fprintf(stderr, "cannot copy %s: %s\n", from.c_str(), ec.message().c_str());
            return {};
        }
    }
    return alone;
}

} // namespace bench
