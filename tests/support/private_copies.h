#pragma once

// Large-file settings for a test of private copies: the temporary folder (`tmp`) pointed at
// a folder of the test's own and private copies made from a small size on. Going out of
// scope releases every background-copy hook and restores the threshold and the folder.

#include "platform/win/encoded_bytes.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace privatecopy {

class PrivateCopySettings {
public:
    PrivateCopySettings(const std::string& tempFolder, int64_t threshold) {
        if (const char* old = std::getenv("tmp"))
            m_oldTmp = old;
        setTempFolder(tempFolder);
        win::setPrivateCopyThreshold(threshold);
    }
    ~PrivateCopySettings() {
        win::holdBackgroundCopies(false);
        win::failBackgroundCopies(false);
        win::setBackgroundCopyPatience(std::chrono::milliseconds(-1));
        win::setPrivateCopyThreshold(0);
        if (m_oldTmp)
            ::setenv("tmp", m_oldTmp->c_str(), 1);
        else
            ::unsetenv("tmp");
    }
    PrivateCopySettings(const PrivateCopySettings&) = delete;
    PrivateCopySettings& operator=(const PrivateCopySettings&) = delete;

    static void setTempFolder(const std::string& folder) { ::setenv("tmp", folder.c_str(), 1); }

private:
    std::optional<std::string> m_oldTmp;
};

} // namespace privatecopy
