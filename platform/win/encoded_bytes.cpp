#include "platform/win/encoded_bytes.h"

#include "platform/win/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <random>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {
namespace {

std::atomic<int64_t> g_threshold{kDefaultPrivateCopyThreshold};

// The mappings alive, so that releaseReadBytes drops pages of these only: dropping pages of
// ordinary memory would zero it. Never destroyed: images held by other statics may be
// unmapped during exit.
struct Mapping {
    const uint8_t* start;
    size_t size;
};
struct Mappings {
    std::mutex lock;
    std::vector<Mapping> list;
};
Mappings& registry() {
    static Mappings* const mappings = new Mappings;
    return *mappings;
}

using Fd = tavimo_shared::UniqueFd;

// An unnamed file in the temp folder, open for reading and writing; -1 when none can be
// made. Where the file system has no unnamed files, a named one is made privately and its
// name removed at once.
int openUnnamedTempFile() {
    const std::string folder = GetTempFolder();
#ifdef O_TMPFILE
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    thread_local std::mt19937_64 generator{std::random_device{}()};
    char name[40];
    std::snprintf(name, sizeof name, ".tavimo-copy-%012llx",
                  static_cast<unsigned long long>(generator() & 0xFFFFFFFFFFFFull));
    const std::string path = folder + name;
    fd = createPrivateFile(path);
    if (fd >= 0)
        ::unlink(path.c_str());
    return fd;
}

// Copies the rest of `from` into `to` from both current offsets: a shared-extent clone where
// the file system has them, else a copy inside the kernel, else reads and writes. False on
// any failure.
bool copyContent(int from, int to) {
    if (::ioctl(to, FICLONE, from) == 0)
        return true;
    for (;;) {
        const ssize_t done = ::copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
        if (done == 0)
            return true;
        if (done > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno == ENOSPC || errno == EIO || errno == EFBIG || errno == EDQUOT)
            return false;
        break; // not offered between these files: copy by hand from where it stopped
    }
    return tavimo_shared::readToEnd(from, [&](const unsigned char* data, size_t size) {
        return tavimo_shared::writeAll(to, data, size);
    });
}

// The mapped private copy of an open file, or null (nothing left behind).
const uint8_t* mapPrivateCopy(int source, size_t& size) {
    Fd copy(openUnnamedTempFile());
    if (copy.fd < 0 || !copyContent(source, copy.fd))
        return nullptr;
    struct stat info {};
    if (::fstat(copy.fd, &info) != 0 || info.st_size <= 0)
        return nullptr;
    size = static_cast<size_t>(info.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, copy.fd, 0);
    if (map == MAP_FAILED)
        return nullptr;
    return static_cast<const uint8_t*>(map);
}

bool readAll(int fd, std::vector<uint8_t>& bytes, size_t expected) {
    bytes.clear();
    bytes.reserve(expected);
    return tavimo_shared::readToEnd(fd, [&](const unsigned char* data, size_t size) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    });
}

} // namespace

EncodedBytes::~EncodedBytes() {
    if (!m_map)
        return;
    {
        Mappings& r = registry();
        std::lock_guard<std::mutex> hold(r.lock);
        auto& list = r.list;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const Mapping& m) { return m.start == m_map; }),
                   list.end());
    }
    ::munmap(const_cast<uint8_t*>(m_map), m_mapSize);
}

std::shared_ptr<const EncodedBytes> EncodedBytes::readFile(const std::string& path) {
    if (path.empty() || hasEmbeddedNul(path))
        return nullptr;
    try {
        // O_NONBLOCK keeps a FIFO from blocking the open; fstat then refuses it.
        Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (file.fd < 0)
            return nullptr;
        struct stat info {};
        if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
            return nullptr;
        auto encoded = std::make_shared<EncodedBytes>();
        if (info.st_size >= privateCopyThreshold()) {
            size_t size = 0;
            if (const uint8_t* map = mapPrivateCopy(file.fd, size)) {
                try {
                    Mappings& r = registry();
                    std::lock_guard<std::mutex> hold(r.lock);
                    r.list.push_back({map, size});
                } catch (...) {
                    ::munmap(const_cast<uint8_t*>(map), size);
                    return nullptr;
                }
                encoded->m_map = map;
                encoded->m_mapSize = size;
                return encoded;
            }
            if (::lseek(file.fd, 0, SEEK_SET) != 0)
                return nullptr;
        }
        if (!readAll(file.fd, encoded->m_bytes, static_cast<size_t>(info.st_size)))
            return nullptr;
        return encoded;
    } catch (...) {
        return nullptr;
    }
}

void setPrivateCopyThreshold(int64_t bytes) {
    g_threshold = bytes > 0 ? bytes : kDefaultPrivateCopyThreshold;
}

int64_t privateCopyThreshold() {
    return g_threshold;
}

void releaseReadBytes(std::span<const uint8_t> bytes, size_t from, size_t to) {
    to = std::min(to, bytes.size());
    if (from >= to)
        return;
    static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(bytes.data());
    Mappings& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    for (const Mapping& m : r.list) {
        const auto mapStart = reinterpret_cast<uintptr_t>(m.start);
        const uintptr_t mapEnd = mapStart + m.size;
        if (start < mapStart || start >= mapEnd)
            continue;
        // Every byte before `to` has been read, so the page holding `from` may go whole; the
        // page holding `to` is still being read. The mapping starts on a page.
        const uintptr_t first = std::max(mapStart, (start + from) & ~(page - 1));
        const uintptr_t last = std::min(start + to, mapEnd) & ~(page - 1);
        if (last > first)
            ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
        return;
    }
}

} // namespace win
