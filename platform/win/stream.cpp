/*
 * Provides IStream-style byte streams over a movable global memory block, over a memory range and
 * over a read-only file, plus copying and whole-stream reading. Each stream keeps its own
 * position, and every seek goes through seekPosition, which may place that position beyond the
 * end. Reads there return no bytes, while an HGlobalStream write grows the block to cover it. The
 * Create functions hand out the new object through an IStream pointer and leave it null on every
 * failure.
 */
#include "platform/win/stream.h"

#include "platform/win/files.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace win {
namespace {

// Applies a seek to `position` within a stream of `size` bytes.
HRESULT seekPosition(uint64_t& position, uint64_t size, int64_t move, uint32_t origin,
                     uint64_t* newPosition) {
    int64_t base;
    switch (origin) {
    case STREAM_SEEK_SET:
        base = 0;
        break;
    case STREAM_SEEK_CUR:
        base = static_cast<int64_t>(position);
        break;
    case STREAM_SEEK_END:
        base = static_cast<int64_t>(size);
        break;
    default:
        return STG_E_INVALIDFUNCTION;
    }
    int64_t target;
    // An overflowing or negative target is refused and the position is kept. A target past the end
    // is allowed: with size 10, a set to 20 gives 20.
    if (__builtin_add_overflow(base, move, &target) || target < 0)
        return STG_E_INVALIDFUNCTION;
    position = static_cast<uint64_t>(target);
    if (newPosition)
        *newPosition = position;
    return S_OK;
}

// Reads and writes a global memory block whose size is the stream's size. The block is locked only
// around each copy.
class HGlobalStream final : public StreamBase {
public:
    HGlobalStream(HGLOBAL memory, bool deleteOnRelease)
        : m_memory(memory), m_deleteOnRelease(deleteOnRelease) {}

    HGLOBAL memory() const { return m_memory; }

    HRESULT Read(void* buffer, uint32_t bytes, uint32_t* bytesRead) override {
        if (bytesRead)
            *bytesRead = 0;
        if (buffer == nullptr && bytes > 0)
            return STG_E_INVALIDPOINTER;
        size_t size = GlobalSize(m_memory);
        if (m_position >= size || bytes == 0)
            return S_OK;
        // For example, size 10, position 8 and a request for 5 bytes copy 2.
        size_t count = std::min<uint64_t>(bytes, size - m_position);
        auto* data = static_cast<unsigned char*>(GlobalLock(m_memory));
        if (data == nullptr)
            return STG_E_READFAULT;
        std::memcpy(buffer, data + m_position, count);
        GlobalUnlock(m_memory);
        m_position += count;
        if (bytesRead)
            *bytesRead = static_cast<uint32_t>(count);
        return S_OK;
    }

    HRESULT Write(const void* buffer, uint32_t bytes, uint32_t* bytesWritten) override {
        if (bytesWritten)
            *bytesWritten = 0;
        if (buffer == nullptr && bytes > 0)
            return STG_E_INVALIDPOINTER;
        if (bytes == 0)
            return S_OK;
        // The position plus the count is checked against SIZE_MAX because the block is sized in
        // size_t.
        uint64_t end = m_position + bytes;
        if (end > SIZE_MAX)
            return STG_E_MEDIUMFULL;
        // The block grows before the copy so that the whole range exists. A failed grow leaves
        // both the position and the contents unchanged.
        if (end > GlobalSize(m_memory) && GlobalReAlloc(m_memory, end, GMEM_MOVEABLE) == 0)
            return STG_E_MEDIUMFULL;
        auto* data = static_cast<unsigned char*>(GlobalLock(m_memory));
        if (data == nullptr)
            return STG_E_MEDIUMFULL;
        std::memcpy(data + m_position, buffer, bytes);
        GlobalUnlock(m_memory);
        m_position = end;
        if (bytesWritten)
            *bytesWritten = bytes;
        return S_OK;
    }

    HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) override {
        return seekPosition(m_position, GlobalSize(m_memory), move, origin, newPosition);
    }

    // The position is not moved, so it may end up past a smaller new size.
    HRESULT SetSize(uint64_t size) override {
        if (size > SIZE_MAX || GlobalReAlloc(m_memory, size, GMEM_MOVEABLE) == 0)
            return STG_E_MEDIUMFULL;
        return S_OK;
    }

    HRESULT Stat(StreamStat* stat, uint32_t) override {
        if (stat == nullptr)
            return STG_E_INVALIDPOINTER;
        stat->size = GlobalSize(m_memory);
        return S_OK;
    }

private:
    // The destructor is private, so the stream cannot be deleted directly. When m_deleteOnRelease
    // is set, the block is freed along with it.
    ~HGlobalStream() override {
        if (m_deleteOnRelease)
            GlobalFree(m_memory);
    }

    HGLOBAL m_memory;
    bool m_deleteOnRelease;
    uint64_t m_position = 0;
};

// Shared read-only behaviour over a byte range.
class ReadOnlyStream : public StreamBase {
public:
    HRESULT Write(const void*, uint32_t, uint32_t* bytesWritten) override {
        if (bytesWritten)
            *bytesWritten = 0;
        return STG_E_ACCESSDENIED;
    }
    HRESULT SetSize(uint64_t) override { return STG_E_ACCESSDENIED; }
    HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) override {
        return seekPosition(m_position, size(), move, origin, newPosition);
    }
    HRESULT Stat(StreamStat* stat, uint32_t) override {
        if (stat == nullptr)
            return STG_E_INVALIDPOINTER;
        stat->size = size();
        return S_OK;
    }

protected:
    virtual uint64_t size() const = 0;
    uint64_t m_position = 0;
};

// The first constructor borrows the caller's bytes, which must outlive the stream. The second
// keeps the vector it is given.
class MemoryStream final : public ReadOnlyStream {
public:
    MemoryStream(const unsigned char* data, size_t size) : m_data(data), m_size(size) {}
    explicit MemoryStream(std::vector<uint8_t> bytes)
        : m_owned(std::move(bytes)), m_data(m_owned.data()), m_size(m_owned.size()) {}

    HRESULT Read(void* buffer, uint32_t bytes, uint32_t* bytesRead) override {
        if (bytesRead)
            *bytesRead = 0;
        if (buffer == nullptr && bytes > 0)
            return STG_E_INVALIDPOINTER;
        if (m_position >= m_size || bytes == 0)
            return S_OK;
        size_t count = std::min<uint64_t>(bytes, m_size - m_position);
        std::memcpy(buffer, m_data + m_position, count);
        m_position += count;
        if (bytesRead)
            *bytesRead = static_cast<uint32_t>(count);
        return S_OK;
    }

private:
    uint64_t size() const override { return m_size; }

    // This is declared before m_data so that it is built first and m_owned.data() is valid when
    // m_data is set.
    std::vector<uint8_t> m_owned;
    const unsigned char* m_data;
    size_t m_size;
};

// Reads a file descriptor that it owns and closes on destruction. The size is fixed when the
// stream is made.
class FileStream final : public ReadOnlyStream {
public:
    FileStream(int fd, uint64_t size) : m_fd(fd), m_size(size) {}

    HRESULT Read(void* buffer, uint32_t bytes, uint32_t* bytesRead) override {
        if (bytesRead)
            *bytesRead = 0;
        if (buffer == nullptr && bytes > 0)
            return STG_E_INVALIDPOINTER;
        uint32_t done = 0;
        auto* out = static_cast<unsigned char*>(buffer);
        // pread at an absolute offset leaves the descriptor's own offset alone. Interrupted calls
        // retry, a return of 0 ends the loop at end of file, and an error still advances the
        // position by the bytes already read.
        while (done < bytes) {
            ssize_t got =
                ::pread(m_fd, out + done, bytes - done, static_cast<off_t>(m_position + done));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                m_position += done;
                if (bytesRead)
                    *bytesRead = done;
                return STG_E_READFAULT;
            }
            if (got == 0)
                break;
            done += static_cast<uint32_t>(got);
        }
        m_position += done;
        if (bytesRead)
            *bytesRead = done;
        return S_OK;
    }

private:
    ~FileStream() override { ::close(m_fd); }
    uint64_t size() const override { return m_size; }

    int m_fd;
    uint64_t m_size;
};

} // namespace

// Copies through a 64 KiB stack buffer until `bytes` have been read, a short read ends the source,
// or either side fails. For example, 100,000 bytes go as 65,536 and then 34,464. Bytes that were
// read but refused by the target still count in bytesRead.
HRESULT IStream::CopyTo(IStream* target, uint64_t bytes, uint64_t* bytesRead,
                        uint64_t* bytesWritten) {
    if (bytesRead)
        *bytesRead = 0;
    if (bytesWritten)
        *bytesWritten = 0;
    if (target == nullptr)
        return STG_E_INVALIDPOINTER;
    unsigned char chunk[64 * 1024];
    uint64_t totalRead = 0, totalWritten = 0;
    HRESULT result = S_OK;
    while (totalRead < bytes) {
        uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(sizeof chunk, bytes - totalRead));
        uint32_t got = 0;
        result = Read(chunk, want, &got);
        totalRead += got;
        if (got > 0) {
            uint32_t put = 0;
            HRESULT written = target->Write(chunk, got, &put);
            totalWritten += put;
            if (!succeeded(written)) {
                result = written;
                break;
            }
        }
        if (!succeeded(result) || got < want)
            break;
    }
    if (bytesRead)
        *bytesRead = totalRead;
    if (bytesWritten)
        *bytesWritten = totalWritten;
    // Any success code becomes S_OK, and a failure is returned as it is.
    return succeeded(result) ? S_OK : result;
}

HRESULT CreateStreamOnHGlobal(HGLOBAL memory, bool deleteOnRelease, IStream** stream) {
    if (stream == nullptr)
        return E_POINTER;
    *stream = nullptr;
    bool made = false;
    // When no block is given, an empty one is made, and it is always freed with the stream.
    if (memory == 0) {
        memory = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (memory == 0)
            return E_OUTOFMEMORY;
        made = true;
    } else if (!GlobalIsHandle(memory)) {
        return E_INVALIDARG;
    }
    auto* created = new (std::nothrow) HGlobalStream(memory, deleteOnRelease || made);
    if (created == nullptr) {
        // Only a block made here is freed on failure; the caller's block stays the caller's.
        if (made)
            GlobalFree(memory);
        return E_OUTOFMEMORY;
    }
    *stream = created;
    return S_OK;
}

HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* memory) {
    if (memory == nullptr)
        return E_INVALIDARG;
    *memory = 0;
    // Only a stream made by CreateStreamOnHGlobal has a block. Any other stream, or null, gives
    // E_INVALIDARG.
    auto* hglobal = dynamic_cast<HGlobalStream*>(stream);
    if (hglobal == nullptr)
        return E_INVALIDARG;
    *memory = hglobal->memory();
    return S_OK;
}

HRESULT CreateStreamOnMemory(const void* data, size_t size, IStream** stream) {
    if (stream == nullptr)
        return E_POINTER;
    *stream = nullptr;
    if (data == nullptr && size > 0)
        return E_INVALIDARG;
    // The bytes are not copied, so they must outlive the stream.
    auto* created = new (std::nothrow) MemoryStream(static_cast<const unsigned char*>(data), size);
    if (created == nullptr)
        return E_OUTOFMEMORY;
    *stream = created;
    return S_OK;
}

HRESULT CreateStreamOnBytes(std::vector<uint8_t> bytes, IStream** stream) {
    if (stream == nullptr)
        return E_POINTER;
    *stream = nullptr;
    // The vector is moved into the stream, which then owns the bytes.
    auto* created = new (std::nothrow) MemoryStream(std::move(bytes));
    if (created == nullptr)
        return E_OUTOFMEMORY;
    *stream = created;
    return S_OK;
}

HRESULT CreateStreamOnFile(const std::string& path, IStream** stream) {
    if (stream == nullptr)
        return E_POINTER;
    *stream = nullptr;
    // An embedded NUL would cut the path short at c_str(), so such a path is refused.
    if (hasEmbeddedNul(path))
        return E_INVALIDARG;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return E_FAIL;
    struct stat info {};
    // Only regular files are accepted, so st_size can serve as the stream's size.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return E_INVALIDARG;
    }
    auto* created = new (std::nothrow) FileStream(fd, static_cast<uint64_t>(info.st_size));
    if (created == nullptr) {
        ::close(fd);
        return E_OUTOFMEMORY;
    }
    *stream = created;
    return S_OK;
}

bool ReadStreamToEnd(IStream* stream, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (stream == nullptr)
        return false;
    try {
        StreamStat stat;
        uint64_t position = 0;
        // The remaining size is reserved up front only when Stat and Seek both succeed and it is
        // at most 2 GiB.
        if (succeeded(stream->Stat(&stat, 0)) &&
            succeeded(stream->Seek(0, STREAM_SEEK_CUR, &position)) && stat.size > position &&
            stat.size - position <= (uint64_t{1} << 31))
            bytes.reserve(static_cast<size_t>(stat.size - position));
        unsigned char chunk[64 * 1024];
        for (;;) {
            uint32_t got = 0;
            HRESULT result = stream->Read(chunk, sizeof chunk, &got);
            // Bytes from a failing read are kept before false is returned, so the vector holds
            // everything that was read.
            bytes.insert(bytes.end(), chunk, chunk + got);
            if (!succeeded(result))
                return false;
            if (got == 0)
                return true;
        }
    } catch (...) {
        // Any exception, such as a failed allocation, gives false.
        return false;
    }
}

} // namespace win
