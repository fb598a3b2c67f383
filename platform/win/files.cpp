#include "platform/win/files.h"

#include "platform/win/random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace win {
namespace {

constexpr int64_t kTwoGiB = int64_t{1} << 31;

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    explicit operator bool() const { return fd >= 0; }
};

std::string trimBlanks(std::string_view text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

int openForReading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

bool writeAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

} // namespace

std::string FileExists(const std::string& path) {
    if (path.empty() || hasEmbeddedNul(path))
        return {};
    // O_NONBLOCK keeps a FIFO from blocking the open; fstat then refuses it.
    Fd file(openForReading(path));
    if (!file)
        return {};
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size >= kTwoGiB)
        return {};
    return path;
}

bool deleteFileQuietly(const std::string& path) {
    if (path.empty() || hasEmbeddedNul(path))
        return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return false;
    return ::unlink(path.c_str()) == 0;
}

std::string NormalizePath(std::string_view input) {
    std::string path = trimBlanks(input);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    if (path.size() <= 3)
        return path;
    size_t lead = 0;
    while (lead < path.size() && path[lead] == '/')
        ++lead;
    if (lead > 2)
        path.erase(0, lead - 2);
    // From the third character on, no separator may follow another.
    std::string out = path.substr(0, 2);
    for (size_t i = 2; i < path.size(); ++i) {
        if (path[i] == '/' && out.size() > 2 && out.back() == '/')
            continue;
        out += path[i];
    }
    return out;
}

std::string GetTempFolder() {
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

namespace {

// Creates a new temporary file under a fresh decimal name; the descriptor, or -1.
int createTempFile(std::string& path) {
    path.clear();
    try {
        std::string folder = GetTempFolder();
        // A clash is rare (10^8 names); only an existing name is worth another draw.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            auto number = static_cast<uint32_t>(Rnd() * 100000000.0);
            std::string candidate = folder + std::to_string(number);
            int fd = ::open(candidate.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
            if (fd >= 0) {
                path = std::move(candidate);
                return fd;
            }
            if (errno != EEXIST && errno != EINTR)
                return -1;
        }
    } catch (...) {
    }
    return -1;
}

} // namespace

std::string MakeTempFileName() {
    std::string path;
    int fd = createTempFile(path);
    if (fd < 0)
        return {};
    ::close(fd);
    return path;
}

std::string MakeTempFileWith(const void* data, size_t size) {
    if (data == nullptr && size > 0)
        return {};
    std::string path;
    Fd file(createTempFile(path));
    if (!file)
        return {};
    if (!writeAll(file.fd, static_cast<const unsigned char*>(data), size)) {
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

int createPrivateFile(const std::string& path) {
    if (path.empty() || hasEmbeddedNul(path))
        return -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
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

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (hasEmbeddedNul(path))
        return false;
    try {
        Fd file(openForReading(path));
        if (!file)
            return false;
        struct stat info {};
        if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
            return false;
        // The file is regular, so reads do not block despite O_NONBLOCK.
        bytes.reserve(static_cast<size_t>(info.st_size));
        unsigned char chunk[64 * 1024];
        for (;;) {
            ssize_t got = ::read(file.fd, chunk, sizeof chunk);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                bytes.clear();
                return false;
            }
            if (got == 0)
                return true;
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
    } catch (...) {
        bytes.clear();
        return false;
    }
}

AtomicFileWriter::AtomicFileWriter(const std::string& target) {
    try {
        if (target.empty() || hasEmbeddedNul(target))
            return;
        std::string resolved = target;
        struct stat info {};
        if (::lstat(target.c_str(), &info) == 0) {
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
            m_keepMode = true;
            m_mode = info.st_mode & 07777;
        } else if (errno != ENOENT) {
            return;
        }
        size_t slash = resolved.rfind('/');
        std::string folder =
            slash == std::string::npos ? std::string() : resolved.substr(0, slash + 1);
        thread_local std::mt19937_64 generator{std::random_device{}()};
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
    m_failed = true;
}

bool AtomicFileWriter::write(const void* data, size_t size) {
    if (m_fd < 0 || m_failed || (data == nullptr && size > 0))
        return false;
    if (!writeAll(m_fd, static_cast<const unsigned char*>(data), size))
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
    m_fd = -1;
    if (!written || ::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        discard();
        return false;
    }
    m_temp.clear();
    return true;
}

std::FILE* AtomicFileWriter::openStream() {
    if (m_fd < 0 || m_failed)
        return nullptr;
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
    ok = std::fclose(stream) == 0 && ok;
    if (!ok) {
        discard();
        return false;
    }
    return commit();
}

bool writeWholeFile(const std::string& path, const void* data, size_t size) {
    if (data == nullptr && size > 0)
        return false;
    AtomicFileWriter file(path);
    return file.write(data, size) && file.commit();
}

bool copyToPrivateFile(const std::string& from, const std::string& to) {
    if (hasEmbeddedNul(from) || hasEmbeddedNul(to))
        return false;
    Fd source(openForReading(from));
    if (!source)
        return false;
    struct stat in {
    }, out{};
    if (::fstat(source.fd, &in) != 0 || !S_ISREG(in.st_mode))
        return false;
    if (::stat(to.c_str(), &out) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino)
        return false;
    Fd target(createPrivateFile(to));
    if (!target)
        return false;
    unsigned char chunk[64 * 1024];
    for (;;) {
        ssize_t got = ::read(source.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            return true;
        if (got < 0 || !writeAll(target.fd, chunk, static_cast<size_t>(got))) {
            ::unlink(to.c_str());
            return false;
        }
    }
}

int64_t fileSize(const std::string& path) {
    struct stat info {};
    if (hasEmbeddedNul(path) || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<int64_t>(info.st_size);
}

} // namespace win
