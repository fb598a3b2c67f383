#pragma once

// Helpers for tests of writes that fail part way: running a body in a child process whose
// files may not grow beyond a size, and listing what a folder holds afterwards.

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace test_support {

// Runs `body` in a forked child whose files may not grow beyond `limit` bytes. SIGXFSZ is
// ignored there, so a write past the limit fails with EFBIG as a full disk would. The
// child's result is body's (0 to 255), or -1 when it did not exit normally.
template <typename Body> int runWithFileSizeLimit(rlim_t limit, Body body) {
    pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit r {
            limit, limit
        };
        ::setrlimit(RLIMIT_FSIZE, &r);
        ::_exit(body() & 0xFF);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The names in a folder (without "." and ".."), sorted.
inline std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace test_support
