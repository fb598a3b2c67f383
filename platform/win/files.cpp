/*
 * Checks, cleans up, creates, reads and copies files by path, all on POSIX calls. Reads go through
 * one read-only open that cannot hang on a FIFO and are then limited to regular files by fstat.
 * New temporary files come from one creator that draws random decimal names and creates each
 * exclusively; MakeTempFileName keeps only the name, while MakeTempFileWith writes through the
 * same descriptor. Failures come back as empty strings, false or -1, and a partly written file is
 * unlinked.
 */
#include "platform/win/files.h"

#include "platform/win/random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {
namespace {

constexpr int64_t kTwoGiB = int64_t{1} << 31;

using Fd = tavimo_shared::UniqueFd;

int openForReading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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
    // Size is checked after opening, so the file in question is the one opened; a file of exactly
    // 2^31 bytes is already refused.
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size >= kTwoGiB)
        return {};
    return path;
}

std::string NormalizePath(std::string_view input) {
    std::string path = tavimo_shared::trimBlanks(input);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    // Strings of three characters or fewer are returned as they are, so "///" is kept whole.
    if (path.size() <= 3)
        return path;
    size_t lead = 0;
    while (lead < path.size() && path[lead] == '/')
        ++lead;
    // Example: "  \\\\\\server\\a\\\\b " is trimmed and becomes "///server/a//b"; three leading
    // separators drop to two, giving "//server/a//b", and the loop below makes it "//server/a/b".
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

namespace {

// Creates a new temporary file under a fresh decimal name; the descriptor, or -1.
int createTempFile(std::string& path) {
    path.clear();
    try {
        std::string folder = GetTempFolder();
        // A clash is rare (10^8 names); only an existing name is worth another draw.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            // The draw is scaled by 10^8 and truncated to a whole number, which becomes the file
            // name.
            auto number = static_cast<uint32_t>(Rnd() * 100000000.0);
            std::string candidate = folder + std::to_string(number);
            // O_EXCL with O_NOFOLLOW makes an existing file or a link at the name fail the open
            // instead of being reused or followed.
            int fd = ::open(candidate.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
            if (fd >= 0) {
                path = std::move(candidate);
                return fd;
            }
            // Any error other than a name clash or an interruption ends the attempts at once,
            // since another draw would fail the same way.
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
    if (!tavimo_shared::writeAll(file.fd, data, size)) {
        ::unlink(path.c_str());
        return {};
    }
    return path;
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
        if (tavimo_shared::readToEnd(file.fd, [&](const unsigned char* data, size_t size) {
                bytes.insert(bytes.end(), data, data + size);
                return true;
            }))
            return true;
        // Bytes are cleared on every failure, so a caller never sees part of a file.
        bytes.clear();
        return false;
    } catch (...) {
        bytes.clear();
        return false;
    }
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
    // Comparing device and inode catches the same file reached by another path or link, before a
    // target is created over it.
    if (::stat(to.c_str(), &out) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino)
        return false;
    Fd target(createPrivateFile(to));
    if (!target)
        return false;
    if (tavimo_shared::readToEnd(source.fd, [&](const unsigned char* data, size_t size) {
            return tavimo_shared::writeAll(target.fd, data, size);
        }))
        return true;
    ::unlink(to.c_str());
    return false;
}

int64_t fileSize(const std::string& path) {
    struct stat info {};
    if (hasEmbeddedNul(path) || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<int64_t>(info.st_size);
}

} // namespace win
