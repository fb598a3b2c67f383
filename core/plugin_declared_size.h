#pragma once

// The image size a file in a format only the codec plug-in reads declares, checked before
// the plug-in decodes it: the plug-in allocates whatever the header says, so a tiny file
// could otherwise make the process take gigabytes.

#include <cstdint>
#include <string>

namespace tavimo {

struct KelvraApi;

// OK (0) when the file may be loaded as `code`; OutOfMemory (3) when the bitmap the plug-in
// would make, and the 32-bit copy the bridge turns it into, exceed the pixel budget;
// UnknownImageFormat (13) when the file is too small to hold the pixels it declares at the
// format's best compression, or declares what no valid file of its format can (a JPEG 2000
// tiling past 65535 tiles or a coding style out of range, a PICT row unpacking past its
// end: the plug-in would misread or overrun them). A file whose header cannot be read this
// way is left to the plug-in (OK). Reads headers only (a JPEG 2000 codestream's tile-part
// headers among them), or makes one header-only plug-in load. A PICT's opcodes are followed
// to its end as the plug-in reads them: the largest of its pixel maps, bitmaps, pixel
// patterns and the frames of the JPEGs its compressed QuickTime opcodes hold sizes the
// bitmap, and every packed row's count and runs are checked.
int32_t CheckPluginDeclaredSize(const KelvraApi& k, int32_t code, const std::string& path);

} // namespace tavimo
