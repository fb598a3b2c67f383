#pragma once

#include <string>

namespace tavimo_view {

// Writes the built-in sample: a three-page TIFF (960 x 640, RGB) whose pages differ in
// colour and show their page number, with a grid for judging zoom and scrolling.
// The file replaces `path` only when it is whole.
bool writeSampleImage(const std::string& path);
// The same through an open descriptor (read and write), which it closes; `name` is for
// messages only.
bool writeSampleImageTo(int fd, const std::string& name);

} // namespace tavimo_view
