/*
 * Finds the temporary folder, creates private files exclusively, and replaces files whole through
 * AtomicFile, which writes into a randomly named sibling of the target and renames it over the
 * target on commit(). The constructor checks and resolves the target, keeps its permission bits
 * and opens the sibling; write() appends through writeAll; commit() restores the mode, syncs,
 * closes and renames. A failed write sets m_failed, and both commit() and the destructor can end
 * in discard(), which closes and unlinks the sibling, so a failed or abandoned AtomicFile leaves
 * the old target as it was.
 */
#include "hosts/tavimo-view/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

namespace tavimo_view {

namespace {

// A NUL inside the string would end the name passed through c_str() early, so such paths are
// refused.
bool hasNul(const std::string& s) {
    return s.find('\0') != std::string::npos;
}

// Trims spaces, tabs, CR and LF at both ends; an all-blank value gives an empty string, which the
// caller skips.
std::string trimmed(const char* text) {
    std::string s = text;
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// write may take fewer bytes than offered: for n 10 and a first write of 4, the next call sends
// p+4 with n 6; EINTR retries, and an error or a zero-byte write gives false.
bool writeAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

std::string temporaryFolder() {
    for (const char* name : {"tmp", "temp", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (!value)
            continue;
        std::string folder = trimmed(value);
        if (folder.empty())
            continue;
        if (folder.back() != '/')
            folder += '/';
        return folder;
    }
    return "/tmp/";
}

int createPrivateFile(const std::string& path) {
    if (path.empty() || hasNul(path))
        return -1;
    // Three O_EXCL attempts: an interrupted open or a stale file unlinked below lets the next one
    // try again, so a name that keeps coming back ends in -1.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(path.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (fd >= 0)
            return fd;
        if (errno == EINTR)
            continue;
        if (errno != EEXIST)
            return -1;
        // Only a stale file of our own may go; a link or another user's file stays.
        struct stat info {};
        // ENOENT means the name vanished since the failed open; the loop just tries creating it
        // again.
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT)
                continue;
            return -1;
        }
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            return -1;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return -1;
    }
    return -1;
}

void deleteQuietly(const std::string& path) {
    if (!path.empty())
        ::unlink(path.c_str());
}

AtomicFile::AtomicFile(const std::string& target) {
    if (target.empty() || hasNul(target))
        return;
    std::string resolved = target;
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            // A link somebody else planted is never written through.
            if (info.st_uid != ::geteuid())
                return;
            char real[PATH_MAX];
            if (!::realpath(target.c_str(), real) || ::lstat(real, &info) != 0)
                return;
            resolved = real;
        }
        if (!S_ISREG(info.st_mode))
            return;
        m_keepMode = true;
        m_mode = info.st_mode & 07777;
    } else if (errno != ENOENT) {
        return;
    }
    m_target = resolved;
    const size_t slash = resolved.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : resolved.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
    std::random_device seed;
    // Up to 100 random sibling names such as ".a.txt.12345678.tmp" for a.txt; a taken name or an
    // interrupted open tries another, any other error leaves the object not ok.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate =
            folder + "." + name + "." + std::to_string(seed() % 100000000u) + ".tmp";
        // Never more open than the file it replaces; a new file gets what the umask allows.
        const mode_t mode = m_keepMode ? static_cast<mode_t>(m_mode & 0666) : 0666;
        const int fd = ::open(candidate.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
        if (fd >= 0) {
            m_fd = fd;
            m_temp = candidate;
            return;
        }
        if (errno != EEXIST && errno != EINTR)
            return;
    }
}

AtomicFile::~AtomicFile() {
    discard();
}

void AtomicFile::discard() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    m_temp.clear();
    m_failed = true;
}

bool AtomicFile::write(const void* data, size_t size) {
    if (m_fd < 0 || m_failed || (!data && size))
        return false;
    if (!writeAll(m_fd, static_cast<const unsigned char*>(data), size))
        m_failed = true;
    return !m_failed;
}

bool AtomicFile::commit() {
    if (m_fd < 0 || m_failed) {
        discard();
        return false;
    }
    // Applies all kept bits, including those the umask or the & 0666 mask left off at creation.
    if (m_keepMode)
        ::fchmod(m_fd, static_cast<mode_t>(m_mode));
    // Delayed allocation may report a full disk only here, so both results count.
    const bool synced = ::fsync(m_fd) == 0;
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    if (!synced || !closed || ::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        discard();
        return false;
    }
    // The sibling name is gone after the rename; clearing it keeps the destructor's discard() from
    // unlinking that name.
    m_temp.clear();
    return true;
}

bool writeWholeFile(const std::string& path, const std::string& bytes) {
    AtomicFile file(path);
    return file.write(bytes.data(), bytes.size()) && file.commit();
}

} // namespace tavimo_view
