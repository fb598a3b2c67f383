#pragma once

// Helpers for tests of writes that fail part way: running a body in a child process whose
// files may not grow beyond a size or whose folder is a small tmpfs that fills up, and
// listing what a folder holds afterwards.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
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

namespace detail {
inline bool writeProcFile(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}
} // namespace detail

// The result runOnSmallTmpfs gives when this system lets no test mount a file system.
constexpr int kNoPrivateMount = 254;

// Runs `body(folder)` in a forked child, in mount and user namespaces of its own, where
// `folder` (an empty folder of the caller's) holds a fresh tmpfs of `kilobytes`: a disk
// that fills up for real. The child's result is body's (0 to 253); kNoPrivateMount when
// the system allows no such namespace (tests then skip); -1 when the child did not exit.
template <typename Body> int runOnSmallTmpfs(const std::string& folder, int kilobytes, Body body) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            ::_exit(kNoPrivateMount);
        detail::writeProcFile("/proc/self/setgroups", "deny");
        if (!detail::writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !detail::writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            ::_exit(kNoPrivateMount);
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        const std::string options = "size=" + std::to_string(kilobytes) + "k";
        if (::mount("none", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            ::_exit(kNoPrivateMount);
        int result = body(folder);
        ::_exit(result < 0 || result >= kNoPrivateMount ? 253 : result);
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
