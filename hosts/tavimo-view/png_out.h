#pragma once

#include <cstdint>
#include <string>

namespace tavimo_view {

// Writes B, G, R, A pixels (rows top-down, stride bytes apart) as a PNG: RGB when every
// pixel is opaque, else RGBA. Made for speed over size (a snapshot is written once and
// looked at or compared). The file replaces path only when whole.
bool writePng(const uint8_t* pixels, int width, int height, int stride, const std::string& path);

} // namespace tavimo_view
