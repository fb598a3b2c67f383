#pragma once

// The encoded content an image keeps so that it can decode its pixels later, after the
// caller's file is closed (the caller may delete, replace or rewrite that file at once).
//
// Small content lives in memory. A large file becomes a private copy: an unnamed temporary
// file nobody else can open, mapped read-only, whose pages the system may drop and read
// again, so the content does not stay in the process's memory.
//
// Copying a large file takes longer than reading the first page of a long document, so
// where the system can hold writers off (a read lease on a local file system) the copy is
// made in the background: until it is complete the mapping shows the caller's file itself,
// whose writers (an open for writing, a truncation) wait for the copy; the copy then takes
// the mapping's place at the same address, byte for byte the same. Where no lease can be
// had the copy is made before readFile returns.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace win {

class EncodedBytes {
public:
    EncodedBytes();
    explicit EncodedBytes(std::vector<uint8_t>&& bytes) noexcept;
    ~EncodedBytes();
    EncodedBytes(const EncodedBytes&) = delete;
    EncodedBytes& operator=(const EncodedBytes&) = delete;

    std::span<const uint8_t> span() const {
        return m_map ? std::span<const uint8_t>(m_map, m_mapSize)
                     : std::span<const uint8_t>(m_bytes);
    }
    bool isMapped() const { return m_map != nullptr; }

    // False once the content can no longer be trusted: a writer kept waiting for a
    // background copy past what the system allows had to be let in before the copy was
    // complete. Decodes then fail rather than read a mix of old and new content.
    bool intact() const { return !m_torn.load(std::memory_order_acquire); }
    // True while the copy is still being made in the background.
    bool copyPending() const;

    // Reads a regular file. One of privateCopyThreshold() bytes or more becomes a mapped
    // private copy; a smaller one, or one whose copy cannot be made (no temporary space,
    // folder missing or read-only), is read into memory. Null when the file cannot be read
    // or memory runs out. Never throws.
    static std::shared_ptr<const EncodedBytes> readFile(const std::string& path);

private:
    struct BackgroundCopy;
    bool makePrivateCopy(int file);
    bool startBackgroundCopy(int file, int& copy);
    void runBackgroundCopy(std::shared_ptr<BackgroundCopy> state);
    bool keepMapping(const uint8_t* map, size_t size);

    std::vector<uint8_t> m_bytes;
    const uint8_t* m_map = nullptr;
    size_t m_mapSize = 0;
    std::atomic<bool> m_torn{false};
    std::shared_ptr<BackgroundCopy> m_copy;
};

// Files below this size are read into memory: for them a copy costs more than the memory it
// saves. Large photographs (a 100-megapixel PNG is about 200 MB) are far above it.
constexpr int64_t kDefaultPrivateCopyThreshold = int64_t{32} << 20;

// The size from which files get a private copy; tests lower it to keep their files small.
// 0 or less restores kDefaultPrivateCopyThreshold.
void setPrivateCopyThreshold(int64_t bytes);
int64_t privateCopyThreshold();

// Tests: while held, background copies copy nothing (and writers of their files wait).
void holdBackgroundCopies(bool hold);
// Tests: make every background copy fail, as a full temporary folder would.
void failBackgroundCopies(bool fail);
// How long a writer of the file may wait for a background copy before the copy gives the
// file up (and the content is no longer intact): half the system's lease break time.
// Tests shorten it; a negative value restores the default.
void setBackgroundCopyPatience(std::chrono::milliseconds patience);

// Tells that the bytes of `bytes` before `to` have been read and will not be needed again
// soon. When they lie in a mapped private copy, the pages from the one holding `from` up to
// the last one wholly before `to` leave the process's memory (a later read brings them back
// from the copy); for bytes anywhere else it does nothing.
void releaseReadBytes(std::span<const uint8_t> bytes, size_t from, size_t to);

// A sequential reader's companion: told the read position now and then, it releases what
// lies behind it in steps of a few MiB, so the calls cost nothing worth counting.
class ReadBehindReleaser {
public:
    explicit ReadBehindReleaser(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
    void advance(size_t position) {
        if (position >= m_released + kStep) {
            releaseReadBytes(m_bytes, m_released, position);
            m_released = position;
        }
    }

private:
    static constexpr size_t kStep = size_t{4} << 20;
    std::span<const uint8_t> m_bytes;
    size_t m_released = 0;
};

} // namespace win
