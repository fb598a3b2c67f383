#pragma once

// The few file operations tavimo-view needs: its temporary folder, private new files and
// files that replace their target only when whole.

#include <cstdio>
#include <string>

namespace tavimo_view {

// The folder for temporary files: $tmp, $temp or $TMPDIR (the first set), else /tmp/;
// always with a trailing slash.
std::string temporaryFolder();

// Creates path as a new file only its owner reads and writes, never through a link; a
// stale regular file of ours at that name is replaced. The descriptor (read and write),
// or -1.
int createPrivateFile(const std::string& path);

void deleteQuietly(const std::string& path);

// A new file beside the target that replaces it on commit() only. A target that is a link
// of another user or no regular file is refused (ok() is false).
class AtomicFile {
public:
    explicit AtomicFile(const std::string& target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    bool write(const void* data, size_t size);
    // Flushes the new file and renames it over the target; false when any step failed
    // (the new file is gone then).
    bool commit();

private:
    void discard();
    std::string m_target, m_temp;
    int m_fd = -1;
    bool m_failed = false;
    bool m_keepMode = false;
    unsigned m_mode = 0;
};

// Writes the bytes as the whole content of path through AtomicFile.
bool writeWholeFile(const std::string& path, const std::string& bytes);

} // namespace tavimo_view
