#include "platform/win/encoded_bytes.h"

#include "platform/win/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <linux/magic.h>
#include <mutex>
#include <optional>
#include <random>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <thread>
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

// Takes a mapping off the list (when it is unmapped, or becomes plain memory).
void forgetMapping(const uint8_t* start) {
    Mappings& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto& list = r.list;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Mapping& m) { return m.start == start; }),
               list.end());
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

// Copies `size` bytes at `at` from one file to the other, at the same offset: inside the
// kernel, else by reads and writes where the kernel does not offer it between these files.
// The count copied, 0 at the source's end, -1 on failure.
ssize_t copyStep(int from, int to, size_t at, size_t size) {
    for (;;) {
        loff_t in = loff_t(at), out = loff_t(at);
        const ssize_t done = ::copy_file_range(from, &in, to, &out, size, 0);
        if (done >= 0)
            return done;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return -1;
        break;
    }
    unsigned char buffer[64 * 1024];
    ssize_t got;
    do
        got = ::pread(from, buffer, std::min(size, sizeof buffer), off_t(at));
    while (got < 0 && errno == EINTR);
    if (got <= 0)
        return got;
    for (ssize_t written = 0; written < got;) {
        const ssize_t put = ::pwrite(to, buffer + written, size_t(got - written),
                                     off_t(at) + written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return -1;
        written += put;
    }
    return got;
}

// Copies the whole of `from` into `to`. False on any failure.
bool copyContent(int from, int to) {
    for (size_t at = 0;;) {
        const ssize_t done = copyStep(from, to, at, size_t{1} << 30);
        if (done <= 0)
            return done == 0;
        at += size_t(done);
    }
}

// The mapped content of an open file, or null.
const uint8_t* mapFile(int fd, size_t size) {
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    return map == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(map);
}

// Local disk and memory file systems, where a lease holds off every writer. A file on a
// network or user-space file system can change under a lease, and a mapping of it would
// then fault.
bool leasesHoldWriters(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

std::atomic<bool> g_holdCopies{false};
std::atomic<bool> g_failCopies{false};
std::atomic<int64_t> g_patienceMs{-1};

std::chrono::milliseconds patience() {
    if (const int64_t set = g_patienceMs.load(); set >= 0)
        return std::chrono::milliseconds(set);
    // The system lets a writer wait this long, then lets it in: the copy gives the file up
    // well before.
    static const std::chrono::milliseconds half = [] {
        int64_t seconds = 45;
        std::ifstream in("/proc/sys/fs/lease-break-time");
        if (!(in >> seconds) || seconds < 1)
            seconds = 1;
        return std::chrono::milliseconds(seconds * 500);
    }();
    return half;
}

constexpr size_t kCopyStep = size_t{8} << 20;

// Maps `fd` (read-only) over the mapping at `address` in one step. Readers may be in it: the
// new mapping holds the same bytes, or the readers' content is marked untrustworthy first.
// The system call is made directly, so that a thread sanitizer, which takes a mapping made
// over memory for a write to it, does not see a race the design rules out.
void* replaceMapping(void* address, size_t size, int flags, int fd) {
    const long made = ::syscall(SYS_mmap, address, size, PROT_READ, flags | MAP_FIXED, fd, 0);
    return made == -1 ? MAP_FAILED : reinterpret_cast<void*>(made);
}

} // namespace

// Shared by the image and its copying thread. An image that goes while its copy is made
// does not wait for it: it stops the copy, and the thread lets go of the files when it
// notices (freeing a partial copy of a large file takes a while).
struct EncodedBytes::BackgroundCopy {
    int source = -1; // the caller's file, leased for reading
    int copy = -1;   // the unnamed private file
    struct stat leased {};
    size_t size = 0;
    std::mutex placing; // held while the thread changes the mapping, and to stop it
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};

    ~BackgroundCopy() {
        if (copy >= 0)
            ::close(copy);
        if (source >= 0) {
            ::fcntl(source, F_SETLEASE, F_UNLCK);
            ::close(source);
        }
    }
};

namespace {

bool readAll(int fd, std::vector<uint8_t>& bytes, size_t expected) {
    bytes.clear();
    bytes.reserve(expected);
    return tavimo_shared::readToEnd(fd, [&](const unsigned char* data, size_t size) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    });
}

} // namespace

EncodedBytes::EncodedBytes() = default;

EncodedBytes::EncodedBytes(std::vector<uint8_t>&& bytes) noexcept : m_bytes(std::move(bytes)) {}

EncodedBytes::~EncodedBytes() {
    if (m_copy) {
        // Once stopped, the thread changes nothing here: the mapping can go, and writers
        // need not wait any more.
        std::lock_guard<std::mutex> hold(m_copy->placing);
        m_copy->stop = true;
        if (m_copy->source >= 0)
            ::fcntl(m_copy->source, F_SETLEASE, F_UNLCK);
    }
    if (m_map) {
        forgetMapping(m_map);
        ::munmap(const_cast<uint8_t*>(m_map), m_mapSize);
    }
}

bool EncodedBytes::copyPending() const {
    return m_copy && !m_copy->done.load(std::memory_order_acquire);
}

bool EncodedBytes::keepMapping(const uint8_t* map, size_t size) {
    try {
        Mappings& r = registry();
        std::lock_guard<std::mutex> hold(r.lock);
        r.list.push_back({map, size});
    } catch (...) {
        ::munmap(const_cast<uint8_t*>(map), size);
        return false;
    }
    m_map = map;
    m_mapSize = size;
    return true;
}

bool EncodedBytes::makePrivateCopy(int file) {
    Fd copy(openUnnamedTempFile());
    if (copy.fd < 0)
        return false;
    // A clone shares the file's extents: as quick as the lease, and nothing to wait for.
    if (::ioctl(copy.fd, FICLONE, file) != 0) {
        int handed = ::fcntl(copy.fd, F_DUPFD_CLOEXEC, 0);
        if (handed >= 0 && startBackgroundCopy(file, handed))
            return true;
        if (handed >= 0)
            ::close(handed);
        if (!copyContent(file, copy.fd))
            return false;
    }
    struct stat info {};
    if (::fstat(copy.fd, &info) != 0 || info.st_size <= 0)
        return false;
    const uint8_t* map = mapFile(copy.fd, size_t(info.st_size));
    return map && keepMapping(map, size_t(info.st_size));
}

// The file is leased for reading (writers wait until the lease is given up, or until the
// system's break time has passed) and mapped; a thread copies it and then puts the copy's
// mapping in place of the file's. `copy` is taken (set to -1) on success only.
bool EncodedBytes::startBackgroundCopy(int file, int& copy) {
    if (!leasesHoldWriters(file))
        return false;
    auto pending = std::make_shared<BackgroundCopy>();
    // The lease belongs to the open file, which lives until its last descriptor closes.
    pending->source = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (pending->source < 0)
        return false;
    // Nobody may be writing: the lease is refused while the file is open for writing.
    if (::fcntl(pending->source, F_SETLEASE, F_RDLCK) != 0)
        return false;
    // A writer's wait would be signalled to the lease's owner (SIGIO, which ends a process
    // that does not expect it); the copy looks for waiting writers itself.
    if (::fcntl(pending->source, F_SETOWN, 0) != 0)
        return false;
    // The size as it is now that it can no longer change.
    if (::fstat(pending->source, &pending->leased) != 0 || !S_ISREG(pending->leased.st_mode) ||
        pending->leased.st_size < privateCopyThreshold())
        return false;
    pending->size = size_t(pending->leased.st_size);
    const uint8_t* map = mapFile(pending->source, pending->size);
    if (!map || !keepMapping(map, pending->size))
        return false;
    pending->copy = copy;
    try {
        std::thread(&EncodedBytes::runBackgroundCopy, this, pending).detach();
    } catch (...) {
        pending->copy = -1; // still the caller's
        forgetMapping(m_map);
        ::munmap(const_cast<uint8_t*>(m_map), m_mapSize);
        m_map = nullptr;
        m_mapSize = 0;
        return false;
    }
    m_copy = std::move(pending);
    copy = -1;
    return true;
}

void EncodedBytes::runBackgroundCopy(std::shared_ptr<BackgroundCopy> state) {
    BackgroundCopy& c = *state;
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> writerSince;
    bool gaveUp = false;
    bool copied = false;
    size_t at = 0;
    for (;;) {
        if (c.stop.load())
            return; // the image went, and its mapping with it
        if (::fcntl(c.source, F_GETLEASE) != F_RDLCK) {
            // A writer waits for the lease. Let it in before the system does, when the
            // copy is not done by then: the mapping must not show the file any more.
            const Clock::time_point now = Clock::now();
            if (!writerSince)
                writerSince = now;
            if (now - *writerSince >= patience()) {
                gaveUp = true;
                break;
            }
        }
        if (g_holdCopies.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (at == c.size) {
            copied = true;
            break;
        }
        if (g_failCopies.load())
            break;
        const ssize_t done = copyStep(c.source, c.copy, at, std::min(kCopyStep, c.size - at));
        if (done <= 0)
            break; // a read or write failed, or the file ended early
        at += size_t(done);
    }
    // No copy: the content is read into memory beside the mapping, to move into its place.
    void* memory = MAP_FAILED;
    if (!copied && !gaveUp) {
        memory = ::mmap(nullptr, c.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
        size_t got = 0;
        while (memory != MAP_FAILED && got < c.size && !c.stop.load()) {
            const ssize_t n =
                ::pread(c.source, static_cast<uint8_t*>(memory) + got, c.size - got, off_t(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += size_t(n);
        }
        if (memory != MAP_FAILED && (got != c.size || ::mprotect(memory, c.size, PROT_READ) != 0)) {
            ::munmap(memory, c.size);
            memory = MAP_FAILED;
        }
    }

    std::lock_guard<std::mutex> hold(c.placing);
    if (c.stop.load()) {
        if (memory != MAP_FAILED)
            ::munmap(memory, c.size);
        return;
    }
    void* const address = const_cast<uint8_t*>(m_map);
    bool placed = false;
    if (copied) {
        struct stat now {};
        // The same content, unless the system broke the lease after all (a rename over the
        // file or a new link changes only its status time).
        if (::fstat(c.source, &now) != 0 || now.st_size != c.leased.st_size ||
            now.st_mtim.tv_sec != c.leased.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != c.leased.st_mtim.tv_nsec)
            m_torn = true;
        // Readers may be in the mapping: the copy replaces it in one step, with the same
        // bytes.
        placed = replaceMapping(address, c.size, MAP_PRIVATE, c.copy) == address;
    }
    if (!placed && memory != MAP_FAILED) {
        // Memory must leave the list of mappings whose pages may be dropped.
        forgetMapping(m_map);
        placed = ::mremap(memory, c.size, c.size, MREMAP_MAYMOVE | MREMAP_FIXED, address) == address;
        if (!placed)
            ::munmap(memory, c.size);
    }
    if (!placed) {
        // Nothing trustworthy to show: zeros, which read without a fault once the file is
        // let go of.
        m_torn = true;
        if (replaceMapping(address, c.size, MAP_PRIVATE | MAP_ANONYMOUS, -1) != address)
            return; // keep the lease: writers wait for the system's break time
    }
    ::fcntl(c.source, F_SETLEASE, F_UNLCK);
    ::close(c.source);
    c.source = -1;
    ::close(c.copy); // the mapping keeps what it needs of it
    c.copy = -1;
    c.done.store(true, std::memory_order_release);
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
            if (encoded->makePrivateCopy(file.fd))
                return encoded;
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

void holdBackgroundCopies(bool hold) {
    g_holdCopies = hold;
}

void failBackgroundCopies(bool fail) {
    g_failCopies = fail;
}

void setBackgroundCopyPatience(std::chrono::milliseconds value) {
    g_patienceMs = value.count() < 0 ? -1 : int64_t(value.count());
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
