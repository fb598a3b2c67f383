#include "core/plugin_declared_size.h"

#include "core/image_table.h"
#include "core/plugin.h"
#include "platform/win/pixel_budget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace tavimo {

namespace {

// The most bytes of the plug-in's bitmap one byte of the file can give, at the format's
// best compression; 0 where no bound is known (transform and entropy codings, containers),
// where the budget alone applies. Run-length codings give a run of up to about 128 from a
// count and one value; the figures leave room for the ways the plug-in widens samples.
int64_t bestExpansion(int32_t code) {
    switch (code) {
    case KELVRA_FIF_PBM: // text takes a character or more for each sample byte it gives
    case KELVRA_FIF_PBMRAW:
    case KELVRA_FIF_PGM:
    case KELVRA_FIF_PGMRAW:
    case KELVRA_FIF_PPM:
    case KELVRA_FIF_PPMRAW:
    case KELVRA_FIF_PFM:
        return 1;
    case KELVRA_FIF_XPM: // a character or more a pixel, at most 4 bytes out
        return 4;
    case KELVRA_FIF_DDS: // a DXT block: 16 pixels of 4 bytes from 8 bytes
        return 8;
    case KELVRA_FIF_TARGA: // pixel runs of 128 from a count and one pixel
    case KELVRA_FIF_PCX:   // byte runs of 63 from two bytes, planes of 1 bit widened to 4
    case KELVRA_FIF_RAS:   // byte runs of 256 from three bytes
    case KELVRA_FIF_CUT:   // byte runs of 127 from two bytes
    case KELVRA_FIF_SGI:   // byte runs of 127 from two bytes, grey and alpha widened to 32 bits
        return 128;
    case KELVRA_FIF_HDR: // component runs of 127 from two bytes, widened to 32-bit floats
        return 256;
    case KELVRA_FIF_PSD: // PackBits runs of 128 from two bytes, 1-bit bitmaps widened to 8
        return 512;
    default:
        return 0;
    }
}

struct Declared {
    int64_t width = 0;
    int64_t height = 0;
    int bits = 0; // of the plug-in's bitmap
};

uint16_t be16(const uint8_t* b) {
    return uint16_t(b[0] << 8 | b[1]);
}
uint32_t le32(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The headers the plug-in cannot read without decoding the image, where they are fixed and
// short. False: not such a format, or not such a header.
bool readFixedHeader(int32_t code, int fd, Declared& d) {
    if (code != KELVRA_FIF_SGI && code != KELVRA_FIF_DDS)
        return false;
    uint8_t b[32] = {};
    size_t size = 0;
    while (size < sizeof b) {
        const ssize_t got = ::pread(fd, b + size, sizeof b - size, off_t(size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size += size_t(got);
    }
    if (code == KELVRA_FIF_SGI) {
        if (size < 12 || be16(b) != 474)
            return false;
        const int dimension = be16(b + 4);
        d.width = be16(b + 6);
        d.height = dimension == 1 ? 1 : be16(b + 8);
        const int channels = dimension < 3 ? 1 : be16(b + 10);
        d.bits = channels == 1 ? 8 : channels == 3 ? 24 : 32;
        return true;
    }
    if (size < 20 || std::memcmp(b, "DDS ", 4) != 0)
        return false;
    d.height = le32(b + 12);
    d.width = le32(b + 16);
    d.bits = 32;
    return true;
}

bool readPluginHeader(const KelvraApi& k, int32_t code, const std::string& path, Declared& d) {
    // Formats that cannot stop after their header give nothing here (see KELVRA_LoadU).
    const KelvraBitmap header = k.KELVRA_LoadU(code, path.c_str(), KELVRA_LOAD_HEADER_ONLY);
    if (header == 0)
        return false;
    d.width = k.KELVRA_GetWidth(header);
    d.height = k.KELVRA_GetHeight(header);
    d.bits = int(k.KELVRA_GetBPP(header));
    k.KELVRA_Unload(header);
    return true;
}

int32_t verdict(int32_t code, const Declared& d, int64_t fileBytes) {
    if (d.width <= 0 || d.height <= 0 || d.bits <= 0)
        return OK; // the plug-in reports malformed sizes itself
    // The plug-in's bitmap and the 32-bit copy the bridge makes of it live at once.
    const int64_t held = win::rasterBytes(d.width, d.height, d.bits);
    const int64_t copy = win::rasterBytes(d.width, d.height, 32);
    if (held < 0 || copy < 0 || held > win::pixelBudget() - copy)
        return OutOfMemory;
    const int64_t ratio = bestExpansion(code);
    if (ratio == 0)
        return OK;
    // Rows as the file packs them (to the byte), not padded as the bitmap's are.
    const int64_t row = (d.width * d.bits + 7) / 8;
    if (row > std::numeric_limits<int64_t>::max() / d.height)
        return OutOfMemory;
    return win::plausibleForData(row * d.height, fileBytes, ratio) ? OK : UnknownImageFormat;
}

} // namespace

int32_t CheckPluginDeclaredSize(const KelvraApi& k, int32_t code, const std::string& path) {
    // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return OK;
    struct stat info {};
    Declared declared;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const bool fixed = regular && readFixedHeader(code, fd, declared);
    ::close(fd);
    if (!regular || (!fixed && !readPluginHeader(k, code, path, declared)))
        return OK;
    return verdict(code, declared, int64_t(info.st_size));
}

} // namespace tavimo
