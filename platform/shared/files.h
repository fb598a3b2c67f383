#pragma once

// Part of the code the library shares with tavimo-view, which only loads the library and
// so compiles its own copy of these files: nothing here depends on the rest of the project.
//
// File operations on UTF-8 paths with "/" as the separator. None of these calls throws.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace tavimo_shared {

// True when the path holds an embedded NUL: such a path would be cut short by every
// system call, so it is refused rather than read as a shorter name.
inline bool hasEmbeddedNul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

// The text without the spaces at both ends (of a path handed in by a caller).
std::string trimBlanks(std::string_view text);

// Writes every byte to the descriptor, retrying after interruptions and short writes.
bool writeAll(int fd, const void* data, size_t size);

// Reads the descriptor from its position to its end, handing each chunk read to `sink`,
// which answers false to stop. True when the end was reached; false when a read failed or
// the sink stopped. Retries after interruptions.
bool readToEnd(int fd, const std::function<bool(const unsigned char* data, size_t size)>& sink);

// Closes a descriptor when it goes out of scope.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    explicit operator bool() const { return fd >= 0; }

    const int fd;
};

// Deletes a file (not a directory), ignoring every failure. True when it was deleted.
bool deleteFileQuietly(const std::string& path);

// The folder for temporary files, always ending with "/": the first non-blank of the
// environment variables tmp, temp and TMPDIR (trimmed), else "/tmp/".
std::string temporaryFolder();

// Creates a file under a name of our own in a shared folder: exclusively, mode 0600, never
// through a link. A file left at that name is removed first only when it is ours (a
// regular file of this user); anything else there (a link, a folder, somebody else's
// file) makes the call fail. The descriptor (close-on-exec, open for reading and writing)
// or -1.
int createPrivateFile(const std::string& path);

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

} // namespace tavimo_shared
