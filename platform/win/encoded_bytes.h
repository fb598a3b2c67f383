#pragma once

// The encoded content an image keeps so that it can decode its pixels later, after the
// caller's file is closed (the caller may delete, replace or rewrite that file at once).
//
// Small content lives in memory. A large file becomes a private copy: an unnamed temporary
// file nobody else can open, mapped read-only, whose pages the system may drop and read
// again, so the content does not stay in the process's memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace win {

class EncodedBytes {
public:
    EncodedBytes() = default;
    explicit EncodedBytes(std::vector<uint8_t>&& bytes) noexcept : m_bytes(std::move(bytes)) {}
    ~EncodedBytes();
    EncodedBytes(const EncodedBytes&) = delete;
    EncodedBytes& operator=(const EncodedBytes&) = delete;

    std::span<const uint8_t> span() const {
        return m_map ? std::span<const uint8_t>(m_map, m_mapSize)
                     : std::span<const uint8_t>(m_bytes);
    }
    bool isMapped() const { return m_map != nullptr; }

    // Reads a regular file. One of privateCopyThreshold() bytes or more becomes a mapped
    // private copy; a smaller one, or one whose copy cannot be made (no temporary space,
    // folder missing or read-only), is read into memory. Null when the file cannot be read
    // or memory runs out. Never throws.
    static std::shared_ptr<const EncodedBytes> readFile(const std::string& path);

private:
    std::vector<uint8_t> m_bytes;
    const uint8_t* m_map = nullptr;
    size_t m_mapSize = 0;
};

// Files below this size are read into memory: for them a copy costs more than the memory it
// saves. Large photographs (a 100-megapixel PNG is about 200 MB) are far above it.
constexpr int64_t kDefaultPrivateCopyThreshold = int64_t{32} << 20;

// The size from which files get a private copy; tests lower it to keep their files small.
// 0 or less restores kDefaultPrivateCopyThreshold.
void setPrivateCopyThreshold(int64_t bytes);
int64_t privateCopyThreshold();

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
