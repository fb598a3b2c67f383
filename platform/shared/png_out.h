#pragma once

// Part of the code the library shares with tavimo-view (see files.h): both write snapshots.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavimo_shared {

// Writes B, G, R, A pixels as a PNG: row y starts at top + y * step (a negative step for
// rows stored bottom-up). RGB when every pixel is opaque, else RGBA. Made for speed over
// size (a snapshot is written once and looked at or compared). The file replaces path only
// when whole.
bool writeBgraPng(const uint8_t* top, int width, int height, ptrdiff_t step,
                  const std::string& path);

} // namespace tavimo_shared
