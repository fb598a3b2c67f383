#pragma once

// How much of a mapping is resident, for tests of code that gives pages back.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace probe {

// The resident size of the mapping holding `address`, in KiB, from /proc/self/smaps; -1
// when no mapping holds it.
inline int64_t residentKiB(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2 &&
            line.find(':') > line.find(' ')) {
            inside = at >= from && at < to;
            continue;
        }
        if (inside && line.rfind("Rss:", 0) == 0)
            return std::stoll(line.substr(4));
    }
    return -1;
}

} // namespace probe
