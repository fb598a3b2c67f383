#pragma once

// The version of the headers, and the library's own at run time. A program built against
// one version runs with a library of the same major and minor version (the SONAME follows
// the binary interface, libtavimo.so.0).

#define TAVIMO_VERSION_MAJOR 0
#define TAVIMO_VERSION_MINOR 1
#define TAVIMO_VERSION_PATCH 0

#ifdef __cplusplus

#include <tavimo/export.h>

#include <cstdint>

namespace tavimo {
inline namespace v0 {

struct Version {
    int32_t Major;
    int32_t Minor;
    int32_t Patch;
};

// The version of the library loaded, which may differ from the headers' after an update:
//     tavimo::LibraryVersion().Minor == TAVIMO_VERSION_MINOR
TAVIMO_API Version LibraryVersion();

} // namespace v0
} // namespace tavimo

#endif
