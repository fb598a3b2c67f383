/*
 * POSIX file helpers: loops that write or read a descriptor whole, a descriptor owner, quiet
 * deletion, the temporary folder, a private new file, and AtomicFileWriter. The writer fills a
 * randomly named file beside the target and renames it over the target only on commit. It is
 * constructed, written through write or through a stream from openStream handed back to
 * finishStream, then committed. Anything not committed is removed by discard, which the destructor
 * calls. writeWholeFile does that sequence in one call.
 */
#include "platform/shared/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

namespace tavimo_shared {

// Trims spaces only, not tabs: "  /x  " gives "/x", and a text of only spaces gives "".
std::string trimBlanks(std::string_view text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

bool writeAll(int fd, const void* data, size_t size) {
    auto* bytes = static_cast<const unsigned char*>(data);
    // write may take only part of the buffer, so it is called until all is out; an interrupted
    // call is retried, and a result of 0 counts as failure so the loop cannot spin.
    while (size > 0) {
        ssize_t done = ::write(fd, bytes, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// Answers true only at end of file; a read error or a sink that answers false stops with false.
bool readToEnd(int fd, const std::function<bool(const unsigned char* data, size_t size)>& sink) {
    unsigned char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        if (!sink(chunk, static_cast<size_t>(got)))
            return false;
    }
}

UniqueFd::~UniqueFd() {
    if (fd >= 0)
        ::close(fd);
}

bool deleteFileQuietly(const std::string& path) {
    if (path.empty() || hasEmbeddedNul(path))
        return false;
    struct stat info {};
    // lstat looks at the path itself, so a symbolic link is removed and not what it points to;
    // directories are refused.
    if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return false;
    return ::unlink(path.c_str()) == 0;
}

std::string temporaryFolder() {
    // The first of these variables holding more than spaces wins, and the answer always ends in
    // '/', so " /var/t " gives "/var/t/".
    for (const char* name : {"tmp", "temp", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value == nullptr)
            continue;
        std::string folder = trimBlanks(value);
        if (folder.empty())
            continue;
        if (folder.back() != '/')
            folder += '/';
        return folder;
    }
    return "/tmp/";
}

int createPrivateFile(const std::string& path) {
    if (path.empty() || hasEmbeddedNul(path))
        return -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // O_EXCL with O_NOFOLLOW never opens an existing file or link, and the 0600 mode keeps a
        // new file to its owner; the descriptor is the caller's to close.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                        0600);
        if (fd >= 0)
            return fd;
        if (errno == EINTR)
            continue;
        if (errno != EEXIST)
            return -1;
        // Only a stale file of our own may go; a link or another user's file stays.
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            // The file vanished between open and lstat, so the next attempt may create it.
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

AtomicFileWriter::AtomicFileWriter(const std::string& target) {
    try {
        if (target.empty() || hasEmbeddedNul(target))
            return;
        std::string resolved = target;
        struct stat info {};
        if (::lstat(target.c_str(), &info) == 0) {
            // A link of our own is resolved, so the rename at commit replaces the file it points
            // to and the link stays.
            if (S_ISLNK(info.st_mode)) {
                // A link somebody else planted is never written through.
                if (info.st_uid != ::geteuid())
                    return;
                char* real = ::realpath(target.c_str(), nullptr);
                if (real == nullptr)
                    return;
                resolved = real;
                std::free(real);
                if (::lstat(resolved.c_str(), &info) != 0)
                    return;
            }
            if (!S_ISREG(info.st_mode))
                return;
            // For example a target of mode 0755 gets a temporary file of 0644 before the umask,
            // and its full 0755 back through fchmod at commit.
            m_keepMode = true;
            m_mode = info.st_mode & 07777;
        } else if (errno != ENOENT) {
            return;
        }
        // The temporary file goes in the target's own folder (the current one for a bare name) so
        // the final rename stays within one file system.
        size_t slash = resolved.rfind('/');
        std::string folder =
            slash == std::string::npos ? std::string() : resolved.substr(0, slash + 1);
        thread_local std::mt19937_64 generator{std::random_device{}()};
        // Names carry 48 random bits; a name already taken is retried, up to 100 times.
        for (int attempt = 0; attempt < 100; ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, ".tavimo-%012llx.tmp",
                          static_cast<unsigned long long>(generator() & 0xFFFFFFFFFFFFull));
            std::string candidate = folder + name;
            // Never more open than the file it replaces (a private 0600 file stays private
            // while it is written); a new file gets what the umask allows.
            const mode_t mode = m_keepMode ? static_cast<mode_t>(m_mode & 0666) : 0666;
            int fd = ::open(candidate.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
            if (fd >= 0) {
                m_fd = fd;
                m_temp = std::move(candidate);
                m_target = std::move(resolved);
                return;
            }
            if (errno != EEXIST && errno != EINTR)
                return;
        }
    } catch (...) {
        // Building the strings may throw; discard closes and removes whatever was opened.
        discard();
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

void AtomicFileWriter::discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
    // Once this is set, write and commit refuse, so nothing is committed after a failure.
    m_failed = true;
}

bool AtomicFileWriter::write(const void* data, size_t size) {
    // An empty write with null data succeeds; after a failed write every later one fails too.
    if (m_fd < 0 || m_failed || (data == nullptr && size > 0))
        return false;
    if (!writeAll(m_fd, data, size))
        m_failed = true;
    return !m_failed;
}

bool AtomicFileWriter::commit() {
    if (m_fd < 0 || m_failed) {
        discard();
        return false;
    }
    // A plug-in may have replaced the new file by name rather than written it in place:
    // what the name holds then is flushed, and must still be a regular file.
    struct stat mine {
    }, named{};
    if (::fstat(m_fd, &mine) != 0 || ::lstat(m_temp.c_str(), &named) != 0 ||
        !S_ISREG(named.st_mode)) {
        discard();
        return false;
    }
    // A different device or inode means the name now holds another file, which is opened and
    // becomes the one flushed and kept.
    if (mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
        int other = ::open(m_temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
        if (other < 0) {
            discard();
            return false;
        }
        ::close(m_fd);
        m_fd = other;
    }
    if (m_keepMode)
        ::fchmod(m_fd, static_cast<mode_t>(m_mode));
    // Delayed allocation may report a full disk only here, so both results count.
    bool written = ::fsync(m_fd) == 0;
    written = ::close(m_fd) == 0 && written;
    // Cleared here so a discard after a failed rename does not close the descriptor a second time.
    m_fd = -1;
    if (!written || ::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        discard();
        return false;
    }
    // Cleared so the destructor's discard does not unlink the file now at the target's name.
    m_temp.clear();
    return true;
}

std::FILE* AtomicFileWriter::openStream() {
    if (m_fd < 0 || m_failed)
        return nullptr;
    // The copy lets fclose close its own descriptor while m_fd stays open for commit; both share
    // one file offset.
    int copy = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    std::FILE* stream = copy >= 0 ? ::fdopen(copy, "w+b") : nullptr;
    if (!stream && copy >= 0)
        ::close(copy);
    return stream;
}

bool AtomicFileWriter::finishStream(std::FILE* stream, bool ok) {
    if (stream == nullptr) {
        discard();
        return false;
    }
    // fclose flushes the stream's buffer, so a failed flush fails the whole write even when the
    // caller's ok is true.
    ok = std::fclose(stream) == 0 && ok;
    if (!ok) {
        discard();
        return false;
    }
    return commit();
}

// With size 0 the target is replaced by an empty file.
bool writeWholeFile(const std::string& path, const void* data, size_t size) {
    if (data == nullptr && size > 0)
        return false;
    AtomicFileWriter file(path);
    return file.write(data, size) && file.commit();
}

} // namespace tavimo_shared
