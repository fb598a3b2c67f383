#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace win {

// Paths are UTF-8 strings with "/" as the separator. None of these calls throws.

// The path when it names a regular file that opens for reading and is smaller than
// 2 GiB; otherwise empty (missing, unreadable, a directory or other non-regular file,
// too large). Linux has no share locks, so a file another process has open for writing
// still exists.
std::string FileExists(const std::string& path);

// Deletes a file (not a directory), ignoring every failure. True when it was deleted.
bool deleteFileQuietly(const std::string& path);

// Path clean-up for paths handed in by callers: blanks at both ends are trimmed, "\"
// becomes "/", and when the result is longer than 3 characters a leading run of
// separators shrinks to two and, from the third character on, doubled separators
// collapse to one. The first two characters are kept as they are, so a leading "//"
// (a network-style prefix) survives. File names that contain "\" cannot be given.
std::string NormalizePath(std::string_view path);

// The folder for temporary files, always ending with "/": the first non-blank of the
// environment variables tmp, temp and TMPDIR (trimmed), else "/tmp/".
std::string GetTempFolder();

// A new temporary file: the temp folder and a decimal number (below 100,000,000, no
// extension). The file is created at once, exclusively and empty, with mode 0600, so no
// other process can take the name or plant a link there; the caller owns and deletes it.
// Empty when no file could be created (folder missing or not writable).
std::string MakeTempFileName();

// Reads a whole regular file. False (bytes empty) when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes);

// True when the path holds an embedded NUL: such a path would be cut short by every
// system call, so it is refused rather than read as a shorter name.
inline bool hasEmbeddedNul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

// Writes a file under a caller's name without ever leaving a partial file there: the bytes
// go to a new file beside the target, which replaces the target by rename once every byte
// is on disk. On failure (full disk, file-size limit, I/O error) the temporary file is
// removed and the target keeps its old content, or stays absent. A target that exists and
// is not a regular file (directory, FIFO, device, socket) is refused, never replaced; a
// link to a regular file is written through only when it belongs to this user. A
// replaced file keeps its permission bits; a new one gets 0666 less the umask.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const std::string& target);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // False when the target was refused or no file could be made beside it.
    bool ok() const { return m_fd >= 0; }
    // The new file, open for reading and writing; others (a plug-in) may write it by name,
    // in place or by replacing it.
    int fd() const { return m_fd; }
    const std::string& tempPath() const { return m_temp; }
    // Appends bytes; false (and the writer failed) when a write fails.
    bool write(const void* data, size_t size);
    // Flushes the new file to disk and renames it over the target. False when any step
    // failed; the temporary file is gone either way.
    bool commit();

    // For writers that need a stdio stream: one on the new file (null on failure), and its
    // end, which closes the stream and commits only when `ok` and the close succeeded.
    std::FILE* openStream();
    bool finishStream(std::FILE* stream, bool ok);

private:
    void discard();

    std::string m_target;
    std::string m_temp;
    int m_fd = -1;
    bool m_failed = false;
    bool m_keepMode = false;
    unsigned m_mode = 0;
};

// Writes the bytes as the file's whole content through AtomicFileWriter: the target is
// replaced as a whole or left as it was. False when the target is refused or a write fails.
bool writeWholeFile(const std::string& path, const void* data, size_t size);
inline bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    return writeWholeFile(path, bytes.data(), bytes.size());
}

// Creates a file under a name of the library's own in a shared folder: exclusively, mode
// 0600, never through a link. A file left at that name is removed first only when it is
// ours (a regular file of this user with no other link); anything else there (a link, a
// folder, somebody else's file) makes the call fail. The descriptor (close-on-exec, open
// for reading and writing) or -1.
int createPrivateFile(const std::string& path);

// A new temporary file (see MakeTempFileName) holding the bytes, written through the
// descriptor that created it. Empty, with nothing left behind, on failure.
std::string MakeTempFileWith(const void* data, size_t size);

// Copies a regular file to a private file of the library's own (see createPrivateFile).
// False when the source cannot be read, the destination cannot be created, a write fails
// (the partial copy is removed) or both name the same file (left untouched).
bool copyToPrivateFile(const std::string& from, const std::string& to);

// The size of a regular file, or -1.
int64_t fileSize(const std::string& path);

// Owns a file path and deletes the file when destroyed, unless released.
class TempFile {
public:
    TempFile() = default;
    explicit TempFile(std::string path) : m_path(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    TempFile(TempFile&& other) noexcept : m_path(other.release()) {}
    TempFile& operator=(TempFile&& other) noexcept {
        if (this != &other) {
            reset();
            m_path = other.release();
        }
        return *this;
    }
    ~TempFile() { reset(); }

    // A new temporary file (empty path when none could be made).
    static TempFile create() { return TempFile(MakeTempFileName()); }

    const std::string& path() const { return m_path; }
    explicit operator bool() const { return !m_path.empty(); }
    std::string release() { return std::exchange(m_path, std::string()); }
    void reset() {
        if (!m_path.empty())
            deleteFileQuietly(release());
    }

private:
    std::string m_path;
};

} // namespace win
