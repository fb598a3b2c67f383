#include "core/plugin_declared_size.h"

#include "core/image_table.h"
#include "core/plugin.h"
#include "platform/win/pixel_budget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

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
    case KELVRA_FIF_XBM: // "0xNN," a byte of 8 pixels: over four characters a byte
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
    int bits = 0;             // of the plug-in's bitmap
    int64_t expansion = -1;   // where the file's own coding sets it, else the format's
    int64_t decoderBytes = 0; // what the decoder holds with the bitmap before the copy
    int64_t xbmValuesAt = 0;  // where an XBM's values start (0: not an XBM),
    int xbmPerValue = 1;      // this many a value
    bool invalid = false;     // declares what no valid file of its format can
};

uint16_t be16(const uint8_t* b) {
    return uint16_t(b[0] << 8 | b[1]);
}
uint32_t le32(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Up to `n` bytes at `offset`; how many were read.
size_t readAt(int fd, int64_t offset, uint8_t* b, size_t n) {
    size_t size = 0;
    while (size < n) {
        const ssize_t got = ::pread(fd, b + size, n - size, off_t(offset + int64_t(size)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size += size_t(got);
    }
    return size;
}

uint32_t be32(const uint8_t* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

// How a JPEG 2000 tile-component is cut into code-blocks and precincts (COD, COC): the
// decoder makes a structure for each, in every tile, whatever the samples.
struct Coding {
    int levels = 5;
    int blockW = 6, blockH = 6;         // log2 of a code-block's sides in a band, precincts applied
    int precinctW = 15, precinctH = 15; // log2 of a precinct's sides in a band
};

// Tiles are numbered with 16 bits, so no valid codestream has more.
constexpr int64_t kMaxTiles = 65535;
constexpr int kMaxComponents = 16384;
constexpr int kMaxLevels = 32;
// What the plug-in's decoder was measured to hold for each tile-component, each code-block
// and each precinct of a band, rounded up.
constexpr double kTileComponentBytes = 1024, kCodeBlockBytes = 384, kPrecinctBytes = 192;

// The style parameters of a COD or COC (levels, code-block exponents, style, transform,
// then a byte for each resolution when `precincts`); false for values no valid file has.
bool readCoding(const uint8_t* p, size_t n, bool precincts, Coding& c) {
    if (n < 5)
        return false;
    const int levels = p[0], xcb = p[1] + 2, ycb = p[2] + 2;
    if (levels > kMaxLevels || p[1] > 8 || p[2] > 8 || p[1] + p[2] > 8)
        return false;
    c = Coding{};
    c.levels = levels;
    if (precincts) {
        if (n < size_t(5 + levels + 1))
            return false;
        for (int r = 0; r <= levels; ++r) {
            const int ppx = p[5 + r] & 0x0F, ppy = p[5 + r] >> 4;
            if (r > 0 && (ppx == 0 || ppy == 0))
                return false;
            // Beyond the lowest resolution a precinct covers half its size in each band.
            c.precinctW = std::min(c.precinctW, r > 0 ? ppx - 1 : ppx);
            c.precinctH = std::min(c.precinctH, r > 0 ? ppy - 1 : ppy);
        }
    }
    c.blockW = std::min(xcb, c.precinctW);
    c.blockH = std::min(ycb, c.precinctH);
    return true;
}

// The structures the decoder makes for `area` samples of one component cut into `tiles`
// tiles with coding `k`: every band of every tile-component with samples has a code-block
// and a precinct at least, and the tiles are cut into ones of the coded size.
double codingBytes(double area, double tiles, const Coding& k) {
    const double bands = std::min(double(3 * k.levels + 1), std::ceil(area / tiles));
    const double blocks = area / std::ldexp(1.0, k.blockW + k.blockH) + tiles * bands;
    const double precincts = area / std::ldexp(1.0, k.precinctW + k.precinctH) + tiles * bands;
    return blocks * kCodeBlockBytes + precincts * kPrecinctBytes;
}

enum class Markers { Read, Invalid, Unread };

// The marker segments of a header from `at` up to the next tile-part (SOT), the start of
// the data (SOD) or the end (EOC), whose position `end` gives: `visit` is given the coding
// styles (COD, and COC with their component), and answers false for values no valid file
// has. Unread where the segments run off the file, past `limit` or out of order. `segment`
// holds the longest segment (65535 bytes).
template <typename Visit>
Markers readCodings(int fd, int64_t at, int64_t limit, int components,
                    std::vector<uint8_t>& segment, int64_t& end, Visit&& visit) {
    for (int markers = 0; markers < 4 * kMaxComponents + 64; ++markers) {
        uint8_t m[4] = {};
        if (at + 2 > limit || readAt(fd, at, m, 2) < 2 || m[0] != 0xFF)
            return Markers::Unread;
        const int marker = be16(m);
        if (marker == 0xFF90 || marker == 0xFF93 || marker == 0xFFD9) {
            end = at;
            return Markers::Read;
        }
        if (readAt(fd, at + 2, m + 2, 2) < 2 || be16(m + 2) < 2)
            return Markers::Unread;
        const int length = be16(m + 2);
        if (marker == 0xFF52 || marker == 0xFF53) {
            uint8_t* s = segment.data();
            const size_t n = readAt(fd, at + 4, s, size_t(length - 2));
            if (n < size_t(length - 2))
                return Markers::Unread;
            Coding coding;
            if (marker == 0xFF52) {
                if (n < 5 || !readCoding(s + 5, n - 5, s[0] & 1, coding) || !visit(-1, coding))
                    return Markers::Invalid;
            } else {
                const size_t index = components < 257 ? 1 : 2;
                if (n < index + 1)
                    return Markers::Invalid;
                const int c = index == 1 ? s[0] : be16(s);
                if (c >= components ||
                    !readCoding(s + index + 1, n - index - 1, s[index] & 1, coding) ||
                    !visit(c, coding))
                    return Markers::Invalid;
            }
        }
        at += 2 + length;
    }
    return Markers::Unread;
}

// A JPEG 2000 codestream's SIZ marker segment, which must follow SOC at `at`, and the coding
// styles of its main header and its tile-part headers. The decoder holds every component as
// 32-bit samples while it fills the plug-in's bitmap from them, and a structure for every
// tile-component, code-block and precinct. Sizes, tilings, component counts and coding
// styles no valid codestream has mark the file invalid.
bool readCodestream(int fd, int64_t at, Declared& d) {
    uint8_t b[50] = {};
    if (readAt(fd, at, b, sizeof b) < 42 || be16(b) != 0xFF4F || be16(b + 2) != 0xFF51)
        return false;
    const int64_t x = be32(b + 8), y = be32(b + 12), x0 = be32(b + 16), y0 = be32(b + 20);
    const int64_t tw = be32(b + 24), th = be32(b + 28), tx0 = be32(b + 32), ty0 = be32(b + 36);
    const int components = be16(b + 40);
    if (x <= x0 || y <= y0 || components == 0 || components > kMaxComponents ||
        be16(b + 4) != 38 + 3 * components || tw == 0 || th == 0 || tx0 > x0 || ty0 > y0 ||
        tx0 + tw <= x0 || ty0 + th <= y0) {
        d.invalid = true;
        return true;
    }
    const int64_t tilesX = (x - tx0 + tw - 1) / tw, tilesY = (y - ty0 + th - 1) / th;
    if (tilesX > kMaxTiles || tilesY > kMaxTiles || tilesX * tilesY > kMaxTiles) {
        d.invalid = true;
        return true;
    }
    const double tiles = double(tilesX * tilesY);
    std::vector<uint8_t> sizes(size_t(components) * 3);
    if (readAt(fd, at + 42, sizes.data(), sizes.size()) < sizes.size())
        return false;
    for (int c = 0; c < components; ++c)
        if (sizes[size_t(c) * 3 + 1] == 0 || sizes[size_t(c) * 3 + 2] == 0) {
            d.invalid = true;
            return true;
        }
    Coding all;
    std::vector<std::optional<Coding>> single(static_cast<size_t>(components));
    int64_t end = 0;
    std::vector<uint8_t> segment(65535);
    const Markers main =
        readCodings(fd, at + 42 + int64_t(sizes.size()), std::numeric_limits<int64_t>::max(),
                    components, segment, end, [&](int c, const Coding& k) {
                        if (c < 0)
                            all = k;
                        else
                            single[size_t(c)] = k;
                        return true;
                    });
    if (main == Markers::Invalid) {
        d.invalid = true;
        return true;
    }
    int precision = 0;
    double samples = 0, structures = 0, perSample = 0; // perSample: a tile's samples per pixel
    for (int c = 0; c < components; ++c) {
        const uint8_t* s = &sizes[size_t(c) * 3];
        precision = std::max(precision, (s[0] & 0x7F) + 1);
        const double cw = double((x + s[1] - 1) / s[1] - (x0 + s[1] - 1) / s[1]);
        const double ch = double((y + s[2] - 1) / s[2] - (y0 + s[2] - 1) / s[2]);
        samples += cw * ch;
        perSample += 1.0 / (double(s[1]) * double(s[2]));
        structures += tiles * kTileComponentBytes +
                      codingBytes(cw * ch, tiles, single[size_t(c)] ? *single[size_t(c)] : all);
    }
    // A tile-part header may give its tile codings of its own: the structures of its tile
    // at those codings come on top (the main header's of the same tile are left counted).
    const double tileArea = double(std::min(tw, x - x0)) * double(std::min(th, y - y0));
    for (int parts = 0; main == Markers::Read && parts < (1 << 18); ++parts) {
        uint8_t t[12] = {};
        if (readAt(fd, end, t, sizeof t) < sizeof t || be16(t) != 0xFF90 || be16(t + 2) != 10)
            break;
        if (be16(t + 4) >= tiles) {
            d.invalid = true;
            return true;
        }
        const int64_t length = be32(t + 6), start = end;
        // A part's header lies within the part, so that parts whose headers reach into the
        // same far markers do not read them again and again. A length of 0 (the last part,
        // to the end) or too short for a header ends the walk after this part.
        const int64_t limit = length < 14 ? std::numeric_limits<int64_t>::max() : start + length;
        const Markers tile = readCodings(
            fd, start + 12, limit, components, segment, end, [&](int c, const Coding& k) {
                if (c < 0) { // every component, each with a code-block and precinct a band
                    structures += codingBytes(tileArea * perSample, 1, k) +
                                  double(components) * (3 * k.levels + 1) *
                                      (kCodeBlockBytes + kPrecinctBytes);
                } else {
                    const uint8_t* s = &sizes[size_t(c) * 3];
                    structures += codingBytes(tileArea / (double(s[1]) * double(s[2])), 1, k);
                }
                return true;
            });
        if (tile == Markers::Invalid) {
            d.invalid = true;
            return true;
        }
        if (tile != Markers::Read || length < 14)
            break;
        end = start + length;
    }
    d.width = x - x0;
    d.height = y - y0;
    d.bits = std::min(components, 4) * (precision > 8 ? 16 : 8);
    const double held = samples * 4 + structures;
    d.decoderBytes = held < 0x1p62 ? int64_t(held) : std::numeric_limits<int64_t>::max();
    return true;
}

// A JP2 file's boxes: the codestream's SIZ, or the image header when no codestream is found.
bool readJp2(int fd, int64_t fileBytes, Declared& d) {
    bool found = false;
    int64_t at = 0, end = fileBytes;
    for (int boxes = 0; boxes < 256 && at + 8 <= end; ++boxes) {
        uint8_t b[16] = {};
        if (readAt(fd, at, b, sizeof b) < 8)
            break;
        int64_t length = be32(b), header = 8;
        if (length == 1) {
            length = int64_t(uint64_t(be32(b + 8)) << 32 | be32(b + 12));
            header = 16;
        } else if (length == 0) {
            length = end - at;
        }
        if (length < header || length > end - at)
            length = end - at;
        if (std::memcmp(b + 4, "jp2c", 4) == 0)
            return readCodestream(fd, at + header, d) || found;
        if (std::memcmp(b + 4, "jp2h", 4) == 0) { // its boxes are walked in turn
            end = at + length;
            at += header;
            continue;
        }
        if (std::memcmp(b + 4, "ihdr", 4) == 0 && length >= header + 11) {
            uint8_t h[11] = {};
            if (readAt(fd, at + header, h, sizeof h) == sizeof h) {
                d.height = be32(h);
                d.width = be32(h + 4);
                const int components = be16(h + 8);
                const int precision = h[10] == 0xFF ? 16 : (h[10] & 0x7F) + 1;
                d.bits = std::min(components, 4) * (precision > 8 ? 16 : 8);
                // Sides below 2^32 and at most 2^16 components: a product past 2^40
                // pixels is beyond any budget, and below it nothing overflows.
                int64_t pixels = 0;
                d.decoderBytes = !__builtin_mul_overflow(d.width, d.height, &pixels) &&
                                         pixels < (int64_t(1) << 40)
                                     ? int64_t(components) * 4 * pixels
                                     : std::numeric_limits<int64_t>::max();
                found = components > 0;
            }
            // The codestream follows the header box: back to the top level.
            at = at + length;
            end = fileBytes;
            continue;
        }
        at += length;
    }
    return found;
}

// An IFF FORM of ILBM or PBM: the BMHD chunk among the first chunks.
bool readIff(int fd, int64_t fileBytes, Declared& d) {
    uint8_t b[12] = {};
    if (readAt(fd, 0, b, sizeof b) < sizeof b || std::memcmp(b, "FORM", 4) != 0 ||
        (std::memcmp(b + 8, "ILBM", 4) != 0 && std::memcmp(b + 8, "PBM ", 4) != 0))
        return false;
    int64_t at = 12;
    for (int chunks = 0; chunks < 64 && at + 8 <= fileBytes; ++chunks) {
        uint8_t c[8 + 20] = {};
        const size_t got = readAt(fd, at, c, sizeof c);
        if (got < 8)
            return false;
        if (std::memcmp(c, "BMHD", 4) == 0) {
            if (got < sizeof c)
                return false;
            d.width = be16(c + 8);
            d.height = be16(c + 10);
            const int planes = c[16];
            d.bits = planes <= 8 ? 8 : planes <= 24 ? 24 : 32;
            // ByteRun1 gives a run of 128 bytes from two; a byte of one bit plane becomes
            // 8 pixels of a byte each.
            d.expansion = c[18] == 1 ? 512 : 8;
            return true;
        }
        if (std::memcmp(c, "BODY", 4) == 0)
            return false;
        at += 8 + ((int64_t(be32(c + 4)) + 1) & ~int64_t(1));
    }
    return false;
}

// The first image of an MNG, whose bitmap the reader allocates before it inflates the image:
// a PNG's IHDR or a JNG's JHDR among the first chunks. Budget only: the chunks that follow
// may be of either coding.
bool readMng(int fd, int64_t fileBytes, Declared& d) {
    static const uint8_t kSignature[8] = {0x8A, 'M', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t b[8] = {};
    if (readAt(fd, 0, b, sizeof b) < sizeof b || std::memcmp(b, kSignature, 8) != 0)
        return false;
    int64_t at = 8;
    for (int chunks = 0; chunks < 256 && at + 8 <= fileBytes; ++chunks) {
        uint8_t c[8 + 10] = {};
        const size_t got = readAt(fd, at, c, sizeof c);
        if (got < 8)
            return false;
        const bool png = std::memcmp(c + 4, "IHDR", 4) == 0;
        if (png || std::memcmp(c + 4, "JHDR", 4) == 0) {
            if (got < sizeof c)
                return false;
            d.width = be32(c + 8);
            d.height = be32(c + 12);
            const int type = c[17];
            const int channels = png ? (type == 2   ? 3
                                        : type >= 4 ? 4
                                                    : 1)
                                     : (type == 8    ? 1
                                        : type == 10 ? 3
                                                     : 4);
            d.bits = channels * (png && c[16] == 16 ? 16 : 8);
            d.expansion = 0;
            return true;
        }
        at += 12 + int64_t(be32(c));
    }
    return false;
}

// "#define <name>_width N" and "..._height N" at the start of an XBM. The values the reader
// takes start on the line after the one that declares the array.
bool readXbm(int fd, Declared& d) {
    char b[4096] = {};
    const size_t size = readAt(fd, 0, reinterpret_cast<uint8_t*>(b), sizeof b - 1);
    std::string_view text(b, size);
    size_t line = 0;
    bool isShort = false;
    while (line < text.size()) {
        size_t next = text.find('\n', line);
        if (next == std::string_view::npos)
            return false; // the array is not declared in the header's space
        const std::string_view l = text.substr(line, next - line);
        ++next;
        if (l.rfind("#define", 0) == 0) {
            const size_t name = l.find_first_not_of(" \t", 7);
            const size_t nameEnd = name == l.npos ? l.npos : l.find_first_of(" \t", name);
            if (nameEnd != l.npos) {
                const std::string_view n = l.substr(name, nameEnd - name);
                const int64_t value =
                    std::strtoll(std::string(l.substr(nameEnd)).c_str(), nullptr, 10);
                auto endsWith = [&](std::string_view s) {
                    return n.size() >= s.size() && n.substr(n.size() - s.size()) == s;
                };
                if (endsWith("width"))
                    d.width = value;
                else if (endsWith("height"))
                    d.height = value;
            }
        } else if (l.find("static") != l.npos) {
            isShort = l.find("short") != l.npos;
            d.bits = 1;
            line = next;
            break;
        }
        line = next;
    }
    if (d.bits != 1 || d.width <= 0 || d.height <= 0)
        return false;
    d.decoderBytes = win::rasterBytes(d.width, d.height, 1); // the reader's own copy
    d.xbmValuesAt = int64_t(line);
    d.xbmPerValue = isShort ? 2 : 1;
    return true;
}

// The bytes an XBM's values give from `from` on, counting no further than `enough`: each
// number ("0xNN", or digits alone) gives one byte, or two in an array of shorts. The reader
// waits without end for more values at the end of the file when they run out short.
int64_t countXbmBytes(int fd, int64_t from, int64_t enough, int perValue) {
    int64_t bytes = 0;
    bool inNumber = false, hasDigit = false;
    std::vector<uint8_t> b(65536);
    for (int64_t at = from; bytes < enough;) {
        const size_t got = readAt(fd, at, b.data(), b.size());
        if (got == 0)
            break;
        at += int64_t(got);
        for (size_t i = 0; i < got; ++i) {
            const int c = b[i];
            if (std::isalnum(c)) {
                hasDigit = hasDigit || std::isxdigit(c);
                inNumber = true;
            } else if (inNumber) {
                bytes += hasDigit ? perValue : 0;
                inNumber = hasDigit = false;
            }
        }
    }
    return bytes + (hasDigit ? perValue : 0);
}

// The bytes the plug-in takes as a version 2 PICT opcode's data when they do not depend on
// the data (-1: they do, -2: the data starts with a 16-bit length, -3: with a 32-bit one,
// -4: with a 16-bit size that counts itself). Where the plug-in reads an opcode otherwise
// than the format defines it, its reading is the one that decides which maps it reaches:
// it takes no data for the text opcodes (0x28 to 0x2B) and the region ones (0x80 to 0x87),
// for reserved opcodes from 0x0100 twice their high byte rounded to the nearest, and from
// 0x1FA4 on a 32-bit length, as measured.
int pictDataBytes(int op) {
    static const int8_t kFixed[0x30] = {
        0, -4, 8,  2,  1,  2,  4,  4,  2, 8, 8, 4, 4,  2,  4,  4,   // 0x00-0x0F
        8, 2,  -1, -1, -1, 2,  2,  0,  0, 0, 6, 6, 0,  6,  0,  6,   // 0x10-0x1F
        8, 4,  6,  2,  -2, -2, -2, -2, 0, 0, 0, 0, -2, -2, -2, -2}; // 0x20-0x2F
    if (op < 0x30)
        return kFixed[op];
    if (op < 0x70) { // rectangles, rounded rectangles, ovals and arcs; their "same" forms
        const bool same = (op & 0x08) != 0;
        if (op >= 0x60)
            return same ? 4 : 12;
        return same ? 0 : 8;
    }
    if (op < 0x80)
        return (op & 0x08) ? 0 : -4; // polygons
    if (op < 0x90)
        return 0; // regions
    if (op < 0xA0)
        return -2; // the bits opcodes are read apart; the reserved ones have a length
    if (op == 0xA0)
        return 2;
    if (op == 0xA1)
        return -1;
    if (op < 0xB0)
        return -2;
    if (op < 0xD0)
        return 0;
    if (op < 0x100)
        return -3;
    if (op <= 0x1FA3)
        return ((op + 0x80) >> 8) * 2;
    if (op < 0x8000)
        return -3;
    return op < 0x8100 ? 0 : -3;
}

// Bytes of a file read a block at a time: reads near one another, as a walk through a
// file's records makes, cost one system call a block, however small the records.
class WindowReader {
public:
    explicit WindowReader(int fd) : m_fd(fd), m_buffer(65536) {}
    // Up to `n` bytes (no more than a block) at `at`; how many were read.
    size_t read(int64_t at, uint8_t* b, size_t n) {
        if (at < m_start || at + int64_t(n) > m_start + int64_t(m_size)) {
            m_start = at;
            m_size = readAt(m_fd, at, m_buffer.data(), m_buffer.size());
        }
        const size_t got = std::min(n, size_t(m_start + int64_t(m_size) - at));
        std::memcpy(b, m_buffer.data() + (at - m_start), got);
        return got;
    }
    bool byte(int64_t at, uint8_t& b) {
        if (at >= m_start && at < m_start + int64_t(m_size)) {
            b = m_buffer[size_t(at - m_start)];
            return true;
        }
        return read(at, &b, 1) == 1;
    }

private:
    int m_fd;
    std::vector<uint8_t> m_buffer;
    int64_t m_start = 0;
    size_t m_size = 0;
};

// The rows of a PICT's pixel data from `at`: packed ones (a byte count, of 2 bytes past 250
// row bytes, then PackBits runs of `unit` bytes) must not unpack beyond the row, since the
// plug-in unpacks them without a bound. Where the data ends, or -1 for rows no valid file
// has, or -2 when the file ends first.
int64_t walkPictRows(WindowReader& in, int64_t at, int64_t rows, int64_t rowBytes, bool packed,
                     int unit) {
    if (!packed)
        return at + rows * rowBytes;
    for (int64_t row = 0; row < rows; ++row) {
        uint8_t c[2] = {};
        if (!in.byte(at++, c[0]) || (rowBytes > 250 && !in.byte(at++, c[1])))
            return -2;
        int64_t count = rowBytes > 250 ? be16(c) : c[0], unpacked = 0;
        while (count > 0) {
            uint8_t flag = 0;
            if (!in.byte(at++, flag))
                return -2;
            --count;
            if (flag == 0x80)
                continue;
            const int64_t n = flag < 0x80 ? flag + 1 : 257 - flag;
            const int64_t taken = flag < 0x80 ? n * unit : unit;
            unpacked += n * unit;
            if (unpacked > rowBytes)
                return -1;
            at += std::min(taken, count);
            count -= taken;
        }
    }
    return at;
}

// A PICT pixel map or bitmap from its row bytes on (a pixel map's 46 bytes when `pixMap`,
// a bitmap's 10), as far as its size and its rows' packing go.
struct PictMap {
    int64_t rowBytes = 0, width = 0, height = 0;
    int packType = 0, sourceBits = 1;
    bool pixMap = false;

    explicit PictMap(const uint8_t* p) {
        pixMap = (p[0] & 0x80) != 0;
        rowBytes = be16(p) & 0x3FFF;
        width = int64_t(int16_t(be16(p + 8))) - int16_t(be16(p + 4));
        height = int64_t(int16_t(be16(p + 6))) - int16_t(be16(p + 2));
        packType = pixMap ? be16(p + 12) : 0;
        sourceBits = pixMap ? std::clamp<int>(be16(p + 10 + 18), 1, 32) : 1;
    }
    // Rows of fewer than 8 bytes, and the unpacked pack types, are stored as they are.
    bool packed() const { return rowBytes >= 8 && packType != 1 && packType != 2; }
    int64_t storedRowBytes() const { return packType == 2 ? width * 3 : rowBytes; }
    int unit() const { return packType == 3 ? 2 : 1; }
};

constexpr size_t kPictPixMapBytes = 2 + 8 + 36;

// Counts `m` towards the plug-in's bitmap: the largest map's bounds size it, at 32 bits.
// Packed rows give at most 128 bytes from two, widened from the source's bits to 32.
void declarePictMap(const PictMap& m, bool packed, bool& found, Declared& d) {
    if (!found || m.width * m.height > d.width * d.height) {
        d.width = m.width;
        d.height = m.height;
        d.bits = 32;
    }
    const int64_t expansion = packed ? 128 * 32 / m.sourceBits : 32 / m.sourceBits;
    d.expansion = found ? std::max(d.expansion, expansion) : expansion;
    found = true;
}

// Past a color table at `at`: a seed, flags, the highest index, then 8 bytes an entry.
// -2 when the file ends first.
int64_t skipPictColorTable(WindowReader& in, int64_t at) {
    uint8_t t[8] = {};
    if (in.read(at, t, sizeof t) < sizeof t)
        return -2;
    return at + 8 + (int64_t(be16(t + 6)) + 1) * 8;
}

// A pixel pattern's data from `at` (BkPixPat, PnPixPat, FillPixPat): a type, an 8-byte
// one-bit pattern, then an RGB colour (type 2) or a pixel map, its color table and its
// pixel data packed as a PackBitsRect's (type 1). The plug-in reads the pattern's pixels
// as it reads an image's, so they are counted and checked alike. Where the data ends, -1
// for rows no valid file has, -2 when the file ends first or for a type no valid file has.
int64_t walkPictPattern(WindowReader& in, int64_t at, bool& found, Declared& d) {
    uint8_t o[2 + 8 + kPictPixMapBytes] = {};
    const size_t got = in.read(at, o, sizeof o);
    if (got < 2)
        return -2;
    const int type = be16(o);
    if (type == 2)
        return at + 2 + 8 + 6;
    if (type != 1 || got < sizeof o)
        return -2;
    const PictMap m(o + 2 + 8);
    // The plug-in reads on past a pattern of empty bounds (it has no rows), so the walk does.
    if (m.width > 0 && m.height > 0)
        declarePictMap(m, m.packed(), found, d);
    const int64_t next = skipPictColorTable(in, at + int64_t(sizeof o));
    if (next < 0)
        return next;
    return walkPictRows(in, next, std::max<int64_t>(m.height, 0),
                        std::max<int64_t>(m.storedRowBytes(), 0), m.packed(), m.unit());
}

// The largest sides a JPEG stream within [at, end) declares in a frame header (the
// plug-in decodes the JPEG a compressed QuickTime opcode holds into a bitmap of those
// sides, after a header of its own whose matte and mask may take any room): 1 when there
// is one, 0 when there is none, -1 for more starts of image in play than any valid file
// has. Markers are found as the decoder finds them: past fill bytes (0xFF) and past any
// other bytes, which it skips with a warning. Every start of image may be where the
// plug-in starts, so a decoy ahead of the real one hides nothing: each is walked. A walk
// is the position it looks for its next marker from; walks are taken in file order, and
// walks that meet go on as one, so the bytes are read about twice however many starts
// there are.
int pictJpegSides(WindowReader& in, int64_t at, int64_t end, int64_t& width, int64_t& height) {
    constexpr size_t kMaxWalks = 4096;
    std::set<int64_t> walks;
    int64_t starts = at; // where starts of image are looked for next
    bool found = false;
    for (;;) {
        // The starts of image ahead of the first walk join before it goes on.
        const int64_t first = walks.empty() ? end : *walks.begin();
        bool started = false;
        for (uint8_t a = 0, b = 0; !started && starts < first && starts + 2 <= end; ++starts) {
            if (!in.byte(starts, a) || !in.byte(starts + 1, b)) {
                starts = end;
                break;
            }
            if (a == 0xFF && b == 0xD8) {
                walks.insert(starts + 2);
                started = true;
            }
        }
        if (walks.size() > kMaxWalks)
            return -1;
        if (started)
            continue;
        if (walks.empty())
            break;
        int64_t i = *walks.begin();
        walks.erase(walks.begin());
        int marker = -1;
        bool fill = false; // an 0xFF was read: the next other byte is a marker
        for (uint8_t c = 0; marker < 0 && i < end && in.byte(i, c); ++i) {
            // A walk that starts here reads on as this one from here.
            if (!walks.empty() && *walks.begin() == i && (!fill || c == 0xFF))
                walks.erase(walks.begin());
            if (c == 0xFF)
                fill = true;
            else if (fill)
                marker = c;
        }
        if (marker < 0 || marker == 0xD9 || marker == 0xDA)
            continue; // the data, or the image, ends or starts its scan without a frame
        if (marker == 0 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            walks.insert(i); // a stuffed zero, or a marker without a segment
            continue;
        }
        uint8_t s[7] = {};
        if (in.read(i, s, sizeof s) < sizeof s)
            continue;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            const int64_t h = be16(s + 3), w = be16(s + 5);
            if (!found || w * h > width * height) {
                width = w;
                height = h;
            }
            found = true;
            continue;
        }
        walks.insert(i + std::max(2, int(be16(s)))); // a length below 2 skips no more
    }
    return found ? 1 : 0;
}

// A version 2 PICT: its opcodes and the pixel maps, bitmaps and pixel patterns among them,
// whose bounds size the plug-in's bitmap (the picture's frame alone does not); the largest
// of them is declared. Every opcode's data has a size as the plug-in reads it (fixed,
// counted, or laid out as the maps and patterns are), so the walk follows the plug-in to
// every map it can reach. It ends at the end of the picture, at the end of the file, or at a bit
// map with empty bounds or a pattern type no valid file has: the maps up to there are checked, and
// the plug-in decodes no map past such data either (it fails, or ends the picture there).
bool readPict(int fd, int64_t fileBytes, Declared& d) {
    uint8_t b[16] = {};
    // A 512-byte preamble, the size, the frame, and the version opcode.
    if (readAt(fd, 512, b, sizeof b) < sizeof b || be16(b + 10) != 0x0011 || be16(b + 12) != 0x02FF)
        return false;
    bool found = false;
    WindowReader in(fd);
    // Every opcode moves the walk on by 2 bytes or more, so it ends within the file.
    for (int64_t at = 512 + 14; at + 2 <= fileBytes;) {
        uint8_t o[2 + 4 + kPictPixMapBytes] = {};
        const size_t got = in.read(at, o, sizeof o);
        if (got < 2)
            break;
        const int op = be16(o);
        if (op == 0x00FF)
            break;
        int64_t next = -2;
        if (op == 0x0090 || op == 0x0091 || op == 0x0098 || op == 0x0099 || op == 0x009A ||
            op == 0x009B) {
            const bool direct = op >= 0x009A;
            const uint8_t* p = o + (direct ? 6 : 2); // past a direct map's base address
            if (got < size_t(p - o) + 2 + 8)
                break;
            const PictMap m(p);
            if (m.pixMap && got < size_t(p - o) + kPictPixMapBytes)
                break;
            if (m.width <= 0 || m.height <= 0)
                break; // left to the plug-in
            const bool packed = op != 0x0090 && op != 0x0091 && m.packed();
            declarePictMap(m, packed, found, d);
            // Past the map (and a color table) to the rectangles, the mode and, for the
            // region forms, a mask region.
            next = at + (p - o) + 2 + 8 + (m.pixMap ? 36 : 0);
            if (m.pixMap && !direct && (next = skipPictColorTable(in, next)) < 0)
                break;
            next += 8 + 8 + 2;
            if (op & 1) {
                uint8_t r[2] = {};
                if (in.read(next, r, sizeof r) < sizeof r)
                    break;
                next += be16(r);
            }
            next =
                walkPictRows(in, next, m.height, m.storedRowBytes(), packed, packed ? m.unit() : 1);
        } else if (op == 0x0012 || op == 0x0013 || op == 0x0014) {
            next = walkPictPattern(in, at + 2, found, d);
        } else {
            int64_t length = pictDataBytes(op);
            if (op == 0x00A1) { // a kind, then a 16-bit length
                if (got < 6)
                    break;
                length = 4 + be16(o + 4);
            } else if (length == -2 || length == -4) {
                if (got < 4)
                    break;
                length = be16(o + 2) + (length == -2 ? 2 : 0);
            } else if (length == -3) {
                if (got < 6)
                    break;
                length = int64_t(be32(o + 2)) + 4;
            }
            if (length < 0)
                break;
            next = at + 2 + length;
            int64_t width = 0, height = 0;
            const int jpeg = op == 0x8200 ? pictJpegSides(in, at + 6, next, width, height) : 0;
            if (jpeg < 0) {
                d.invalid = true;
                return true;
            }
            if (jpeg > 0 && width > 0 && height > 0 &&
                (!found || width * height > d.width * d.height)) {
                d.width = width;
                d.height = height;
                d.bits = 32;
                d.expansion = std::numeric_limits<int32_t>::max(); // no bound on JPEG's ratio
                found = true;
            }
        }
        if (next == -1) {
            d.invalid = true;
            return true;
        }
        if (next < 0)
            break;
        at = (next + 1) & ~int64_t(1); // data is padded to whole words
    }
    return found;
}

// The headers the plug-in cannot read without decoding the image, where they are fixed and
// short. False: not such a format, or not such a header.
bool readFixedHeader(int32_t code, int fd, int64_t fileBytes, Declared& d) {
    switch (code) {
    case KELVRA_FIF_J2K:
        return readCodestream(fd, 0, d);
    case KELVRA_FIF_JP2:
        return readJp2(fd, fileBytes, d);
    case KELVRA_FIF_LBM:
        return readIff(fd, fileBytes, d);
    case KELVRA_FIF_XBM:
        return readXbm(fd, d);
    case KELVRA_FIF_MNG:
        return readMng(fd, fileBytes, d);
    case KELVRA_FIF_PICT:
        return readPict(fd, fileBytes, d);
    case KELVRA_FIF_SGI:
    case KELVRA_FIF_DDS:
        break;
    default:
        return false;
    }
    uint8_t b[32] = {};
    const size_t size = readAt(fd, 0, b, sizeof b);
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
    if (d.invalid)
        return UnknownImageFormat;
    if (d.width <= 0 || d.height <= 0 || d.bits <= 0)
        return OK; // the plug-in reports malformed sizes itself
    // The plug-in's bitmap lives with what its decoder holds, then with the 32-bit copy
    // the bridge makes of it.
    const int64_t held = win::rasterBytes(d.width, d.height, d.bits);
    const int64_t copy = win::rasterBytes(d.width, d.height, 32);
    if (held < 0 || copy < 0 || held > win::pixelBudget() - copy)
        return OutOfMemory;
    if (d.decoderBytes < 0 || held > win::pixelBudget() - d.decoderBytes)
        return OutOfMemory;
    const int64_t ratio = d.expansion >= 0 ? d.expansion : bestExpansion(code);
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
    const bool fixed = regular && readFixedHeader(code, fd, int64_t(info.st_size), declared);
    int32_t status = OK;
    if (fixed) {
        status = verdict(code, declared, int64_t(info.st_size));
        if (status == OK && declared.xbmValuesAt > 0) {
            // Sizes past the budget are refused above, so the rows' bytes cannot overflow.
            const int64_t xbmBytes = (declared.width + 7) / 8 * declared.height;
            if (countXbmBytes(fd, declared.xbmValuesAt, xbmBytes, declared.xbmPerValue) < xbmBytes)
                status = UnknownImageFormat;
        }
    }
    ::close(fd);
    if (!regular || fixed || !readPluginHeader(k, code, path, declared))
        return status;
    return verdict(code, declared, int64_t(info.st_size));
}

} // namespace tavimo
