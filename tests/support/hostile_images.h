#pragma once

// Tiny files that declare huge images, as an attacker writes them, and a way to run a load
// of one in a child process under an address-space limit, reporting its peak memory.
// Header-only and free of project code, so the public-API tests can use it too.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace hostile {

using Bytes = std::vector<uint8_t>;

inline void le16(Bytes& o, uint32_t v) {
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}
inline void le32(Bytes& o, uint32_t v) {
    le16(o, v & 0xFFFF);
    le16(o, v >> 16);
}
inline void be16(Bytes& o, uint32_t v) {
    o.push_back(uint8_t(v >> 8));
    o.push_back(uint8_t(v));
}
inline void be32(Bytes& o, uint32_t v) {
    be16(o, v >> 16);
    be16(o, v & 0xFFFF);
}

inline uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// An uncompressed BMP whose header declares width x height at `bpp` bits, followed by
// `payload` bytes of pixels.
inline Bytes bmp(int32_t width, int32_t height, int bpp, size_t payload) {
    Bytes o{'B', 'M'};
    le32(o, uint32_t(54 + payload));
    le32(o, 0);
    le32(o, 54);
    le32(o, 40);
    le32(o, uint32_t(width));
    le32(o, uint32_t(height));
    le16(o, 1);
    le16(o, uint32_t(bpp));
    for (int i = 0; i < 6; ++i)
        le32(o, 0);
    o.resize(o.size() + payload, 0x80);
    return o;
}

// A GIF of one image (`imageW` x `imageH`) on a `screenW` x `screenH` screen, with a few
// bytes of LZW data.
inline Bytes gif(uint16_t screenW, uint16_t screenH, uint16_t imageW, uint16_t imageH) {
    Bytes o{'G', 'I', 'F', '8', '9', 'a'};
    le16(o, screenW);
    le16(o, screenH);
    o.insert(o.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x2C});
    le16(o, 0);
    le16(o, 0);
    le16(o, imageW);
    le16(o, imageH);
    o.insert(o.end(), {0, 2, 2, 0x4C, 0x01, 0, 0x3B});
    return o;
}

// A baseline grey JPEG declaring width x height, with `scanBytes` bytes of entropy-coded
// data (all-zero blocks at one bit each).
inline Bytes jpeg(uint16_t width, uint16_t height, size_t scanBytes = 8) {
    Bytes o{0xFF, 0xD8};
    auto segment = [&](uint8_t marker, const Bytes& d) {
        o.push_back(0xFF);
        o.push_back(marker);
        be16(o, uint32_t(d.size() + 2));
        o.insert(o.end(), d.begin(), d.end());
    };
    Bytes dqt{0};
    dqt.resize(65, 1);
    segment(0xDB, dqt);
    Bytes sof{8};
    be16(sof, height);
    be16(sof, width);
    sof.insert(sof.end(), {1, 1, 0x11, 0});
    segment(0xC0, sof);
    for (uint8_t table : {uint8_t(0x00), uint8_t(0x10)}) {
        Bytes dht{table, 1};
        dht.resize(17, 0);
        dht.push_back(0); // one code of one bit: DC difference 0, or end of block
        segment(0xC4, dht);
    }
    segment(0xDA, {1, 1, 0, 0, 63, 0});
    o.resize(o.size() + scanBytes, 0);
    o.insert(o.end(), {0xFF, 0xD9});
    return o;
}

inline void pngChunk(Bytes& o, const char* type, const Bytes& data) {
    be32(o, uint32_t(data.size()));
    const size_t start = o.size();
    o.insert(o.end(), type, type + 4);
    o.insert(o.end(), data.begin(), data.end());
    be32(o, crc32(o.data() + start, o.size() - start));
}

// An 8-bit RGBA PNG declaring width x height whose IDAT holds a short stored block.
inline Bytes png(uint32_t width, uint32_t height) {
    Bytes o{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    pngChunk(o, "IHDR", ihdr);
    pngChunk(o, "IDAT", {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0, 0, 0, 0, 0});
    pngChunk(o, "IEND", {});
    return o;
}

// An RGB TIFF of one strip with the given compression (1 none, 5 LZW, 8 deflate).
inline Bytes tiff(uint32_t width, uint32_t height, uint16_t compression, size_t stripBytes) {
    Bytes o{'I', 'I', 42, 0};
    le32(o, 8);
    const uint32_t entries = 10, bpsAt = 8 + 2 + entries * 12 + 4, dataAt = bpsAt + 6;
    le16(o, entries);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        le16(o, tag);
        le16(o, type);
        le32(o, count);
        le32(o, value);
    };
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 3, 3, bpsAt);
    entry(259, 3, 1, compression);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, dataAt);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, height);
    entry(279, 4, 1, uint32_t(stripBytes));
    entry(284, 3, 1, 1);
    le32(o, 0);
    le16(o, 8);
    le16(o, 8);
    le16(o, 8);
    o.resize(o.size() + stripBytes, 0x80);
    return o;
}

// An icon whose one entry is a 32-bit DIB declaring width x height (the mask included in
// the header's height, as icons count it).
inline Bytes ico(int32_t width, int32_t height) {
    Bytes dib;
    le32(dib, 40);
    le32(dib, uint32_t(width));
    le32(dib, uint32_t(height * 2));
    le16(dib, 1);
    le16(dib, 32);
    for (int i = 0; i < 6; ++i)
        le32(dib, 0);
    dib.resize(dib.size() + 64, 0);
    Bytes o;
    le16(o, 0);
    le16(o, 1);
    le16(o, 1);
    o.insert(o.end(), {0, 0, 0, 0});
    le16(o, 1);
    le16(o, 32);
    le32(o, uint32_t(dib.size()));
    le32(o, 22);
    o.insert(o.end(), dib.begin(), dib.end());
    return o;
}

// An EMF of a header and an end record whose frame is `hundredthsMm` square (0.01 mm units).
inline Bytes emf(int32_t hundredthsMm) {
    Bytes o;
    le32(o, 1);   // EMR_HEADER
    le32(o, 108); // record size
    for (int32_t v : {0, 0, 100, 100, 0, 0, hundredthsMm, hundredthsMm})
        le32(o, uint32_t(v));
    o.insert(o.end(), {' ', 'E', 'M', 'F'});
    le32(o, 0x10000);
    le32(o, 128); // file size
    le32(o, 2);   // records
    le16(o, 0);
    le16(o, 0);
    le32(o, 0);
    le32(o, 0);
    le32(o, 0);
    for (int32_t v : {1920, 1080, 508, 286})
        le32(o, uint32_t(v));
    o.resize(108, 0);
    for (uint32_t v : {14u, 20u, 0u, 16u, 20u}) // EMR_EOF
        le32(o, v);
    return o;
}

// Formats only the codec plug-in reads, each a header declaring width x height and then
// `payload` bytes of pixel data.

// A TGA: true colour at `bpp` bits, run-length coded when `rle`.
inline Bytes tga(uint16_t width, uint16_t height, int bpp, bool rle, size_t payload = 64) {
    Bytes o{0, 0, uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0};
    le16(o, 0);
    le16(o, 0);
    le16(o, width);
    le16(o, height);
    o.push_back(uint8_t(bpp));
    o.push_back(bpp == 32 ? 8 : 0); // alpha bits
    for (size_t i = 0; i < payload; ++i)
        o.push_back(rle ? (i % 4 == 0 ? 0xFF : 0x40) : 0x40); // runs of 128
    return o;
}

// A run-length coded PCX of three 8-bit planes.
inline Bytes pcx(uint16_t width, uint16_t height, size_t payload = 64) {
    Bytes o{0x0A, 5, 1, 8};
    for (uint32_t v : {0u, 0u, uint32_t(width - 1), uint32_t(height - 1), 72u, 72u})
        le16(o, v);
    o.resize(65, 0); // 16-colour palette, reserved byte
    o.push_back(3);  // planes
    le16(o, uint32_t(width + (width & 1)));
    le16(o, 1);
    o.resize(128, 0);
    for (size_t i = 0; i < payload; ++i)
        o.push_back(i % 2 == 0 ? 0xFF : 0x40); // runs of 63
    return o;
}

// An 8-bit RGB PSD whose composite image is PackBits coded.
inline Bytes psd(uint32_t width, uint32_t height, size_t payload = 64) {
    Bytes o{'8', 'B', 'P', 'S'};
    be16(o, 1);
    o.resize(o.size() + 6, 0);
    be16(o, 3);
    be32(o, height);
    be32(o, width);
    be16(o, 8);
    be16(o, 3);
    for (int i = 0; i < 3; ++i)
        be32(o, 0); // colour mode data, resources, layers
    be16(o, 1);
    o.resize(o.size() + payload, 0x81);
    return o;
}

// A run-length coded RGB SGI image of 8-bit samples.
inline Bytes sgi(uint16_t width, uint16_t height, size_t payload = 64) {
    Bytes o;
    be16(o, 474);
    o.push_back(1);
    o.push_back(1);
    for (uint32_t v : {3u, uint32_t(width), uint32_t(height), 3u})
        be16(o, v);
    be32(o, 0);
    be32(o, 255);
    o.resize(512 + payload, 0);
    return o;
}

// A binary PPM.
inline Bytes ppm(uint32_t width, uint32_t height, size_t payload = 64) {
    const std::string head =
        "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes o(head.begin(), head.end());
    o.resize(o.size() + payload, 0x40);
    return o;
}

// A DDS of DXT1 blocks.
inline Bytes dds(uint32_t width, uint32_t height, size_t payload = 64) {
    Bytes o{'D', 'D', 'S', ' '};
    for (uint32_t v : {124u, 0x1007u, height, width, 0u, 0u, 1u})
        le32(o, v);
    o.resize(76, 0);
    le32(o, 32);
    le32(o, 4); // a FourCC names the coding
    o.insert(o.end(), {'D', 'X', 'T', '1'});
    o.resize(128 + payload, 0);
    return o;
}

// A type-0 WBMP (one bit a pixel).
inline Bytes wbmp(uint32_t width, uint32_t height, size_t payload = 64) {
    Bytes o{0, 0};
    for (uint32_t v : {width, height}) {
        Bytes groups;
        do {
            groups.insert(groups.begin(), uint8_t(v & 0x7F) | (groups.empty() ? 0 : 0x80));
            v >>= 7;
        } while (v);
        o.insert(o.end(), groups.begin(), groups.end());
    }
    o.resize(o.size() + payload, 0xAA);
    return o;
}

// A version 2 PICT of a `frameW` x `frameH` frame holding one 32-bit DirectBitsRect of
// width x height whose pixel data is `rows` (a byte count and PackBits runs for each row,
// of 2 bytes where the 4 bytes a pixel make rows over 250 bytes).
inline Bytes pict(uint16_t width, uint16_t height, const Bytes& rows = Bytes(64, 0),
                  uint16_t frameW = 100, uint16_t frameH = 100) {
    Bytes o(512, 0);
    be16(o, 0);
    for (uint32_t v : {0u, 0u, uint32_t(frameH), uint32_t(frameW)})
        be16(o, v);
    o.insert(o.end(), {0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00, 0xFF, 0xFE, 0, 0});
    for (uint32_t v : {0x00480000u, 0x00480000u})
        be32(o, v);
    for (uint32_t v : {0u, 0u, uint32_t(frameH), uint32_t(frameW)})
        be16(o, v);
    be32(o, 0);
    be16(o, 0x009A);
    be32(o, 0xFF);                                      // base address
    be16(o, 0x8000 | ((uint32_t(width) * 4) & 0x3FFF)); // a pixel map's row bytes
    auto rect = [&] {
        for (uint32_t v : {0u, 0u, uint32_t(height), uint32_t(width)})
            be16(o, v);
    };
    rect();
    be16(o, 0); // version
    be16(o, 4); // packed by component
    be32(o, 0);
    be32(o, 0x00480000);
    be32(o, 0x00480000);
    for (uint32_t v : {16u, 32u, 3u, 8u}) // direct, 32 bits, 3 components of 8
        be16(o, v);
    for (int i = 0; i < 3; ++i)
        be32(o, 0);
    rect(); // source
    rect(); // destination
    be16(o, 0);
    o.insert(o.end(), rows.begin(), rows.end());
    if (o.size() % 2)
        o.push_back(0);
    be16(o, 0x00FF);
    return o;
}

// A PICT as pict() makes it with `opcodes` (of whole words each) ahead of its DirectBitsRect.
inline Bytes pictAfter(const std::vector<Bytes>& opcodes, uint16_t width, uint16_t height,
                       const Bytes& rows = Bytes(64, 0)) {
    Bytes o = pict(width, height, rows);
    size_t at = 512 + 10 + 4 + 26; // preamble, size and frame, version, header
    for (const Bytes& op : opcodes) {
        o.insert(o.begin() + std::ptrdiff_t(at), op.begin(), op.end());
        at += op.size();
    }
    return o;
}

// A pixel pattern opcode (0x12 to 0x14): of type 1 with an 8-bit pixel map of width x height,
// a two-colour table and `rows` as its pixel data (by default, rows of index 1 packed in
// runs); of type 2 (an RGB colour) when `width` is 0.
inline Bytes pictPattern(uint16_t op, uint16_t width, uint16_t height, Bytes rows = {}) {
    Bytes o;
    be16(o, op);
    be16(o, width ? 1 : 2);
    o.resize(o.size() + 8, 0x55); // the one-bit pattern
    if (width == 0) {
        o.resize(o.size() + 6, 0xFF);
        return o;
    }
    be16(o, 0x8000 | width);
    for (uint32_t v : {0u, 0u, uint32_t(height), uint32_t(width)})
        be16(o, v);
    be16(o, 0); // version
    be16(o, 0); // default packing
    be32(o, 0);
    be32(o, 0x00480000);
    be32(o, 0x00480000);
    for (uint32_t v : {0u, 8u, 1u, 8u}) // indexed, 8 bits, one component of 8
        be16(o, v);
    for (int i = 0; i < 3; ++i)
        be32(o, 0);
    be32(o, 0); // color table: seed, flags, highest index, then black and white
    be16(o, 0);
    be16(o, 1);
    for (uint32_t v : {0u, 0u, 0u, 0u, 1u, 0xFFFFu, 0xFFFFu, 0xFFFFu})
        be16(o, v);
    if (rows.empty()) {
        for (int row = 0; row < height; ++row) {
            if (width < 8) {
                rows.insert(rows.end(), width, 1);
                continue;
            }
            Bytes runs;
            for (int left = width; left > 0; left -= 128)
                runs.insert(runs.end(), {uint8_t(257 - std::min(left, 128)), 1});
            if (width > 250)
                be16(rows, uint32_t(runs.size()));
            else
                rows.push_back(uint8_t(runs.size()));
            rows.insert(rows.end(), runs.begin(), runs.end());
        }
    }
    o.insert(o.end(), rows.begin(), rows.end());
    if (o.size() % 2)
        o.push_back(0);
    return o;
}

// How a J2K codestream is tiled and coded: tile sides (0: one tile), component
// subsampling, decomposition levels, code-block exponents (a side is 2^(n+2)) and, when
// not negative, one precinct byte for every resolution (log2 of the height in the high
// 4 bits, of the width in the low ones).
struct J2kLayout {
    uint32_t tileW = 0, tileH = 0;
    uint8_t subsampling = 1;
    uint8_t levels = 5;
    uint8_t blockW = 4, blockH = 4;
    int precincts = -1;
    bool inTilePart = false; // the coding given in the first tile-part's header instead
};

// A JPEG 2000 codestream declaring width x height in `components` 8-bit components laid
// out as `layout` says, with a few bytes of an empty first tile-part.
inline Bytes j2k(uint32_t width, uint32_t height, uint16_t components = 3,
                 const J2kLayout& layout = {}) {
    Bytes o{0xFF, 0x4F, 0xFF, 0x51};
    be16(o, 38 + 3u * components);
    be16(o, 0);
    const uint32_t tileW = layout.tileW ? layout.tileW : width;
    const uint32_t tileH = layout.tileH ? layout.tileH : height;
    for (uint32_t v : {width, height, 0u, 0u, tileW, tileH, 0u, 0u})
        be32(o, v);
    be16(o, components);
    for (int c = 0; c < components; ++c)
        o.insert(o.end(), {7, layout.subsampling, layout.subsampling});
    auto cod = [&](const J2kLayout& l) {
        const bool precincts = l.precincts >= 0;
        o.insert(o.end(), {0xFF, 0x52, 0, uint8_t(12 + (precincts ? l.levels + 1 : 0))});
        o.insert(o.end(),
                 {uint8_t(precincts ? 1 : 0), 0, 0, 1, 0, l.levels, l.blockW, l.blockH, 0, 0});
        if (precincts)
            o.resize(o.size() + l.levels + 1u, uint8_t(l.precincts));
    };
    cod(layout.inTilePart ? J2kLayout{} : layout);
    o.insert(o.end(), {0xFF, 0x5C, 0, 4, 0x40, 0x48});              // QCD
    o.insert(o.end(), {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 0, 0, 1}); // SOT
    if (layout.inTilePart)
        cod(layout);
    o.insert(o.end(), {0xFF, 0x93});
    o.resize(o.size() + 16, 0);
    o.insert(o.end(), {0xFF, 0xD9});
    return o;
}

// A JP2 file: signature, file type, a header box declaring the same size, and `j2k`'s
// codestream.
inline Bytes jp2(uint32_t width, uint32_t height, uint16_t components = 3,
                 const J2kLayout& layout = {}) {
    Bytes o{0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    be32(o, 20);
    o.insert(o.end(), {'f', 't', 'y', 'p', 'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
    be32(o, 8 + 22 + 15);
    o.insert(o.end(), {'j', 'p', '2', 'h'});
    be32(o, 22);
    o.insert(o.end(), {'i', 'h', 'd', 'r'});
    be32(o, height);
    be32(o, width);
    be16(o, components);
    o.insert(o.end(), {7, 7, 0, 0});
    be32(o, 15);
    o.insert(o.end(), {'c', 'o', 'l', 'r', 1, 0, 0, 0, 0, 0, 16});
    const Bytes stream = j2k(width, height, components, layout);
    be32(o, uint32_t(8 + stream.size()));
    o.insert(o.end(), {'j', 'p', '2', 'c'});
    o.insert(o.end(), stream.begin(), stream.end());
    return o;
}

// An XBM declaring width x height whose array holds `values` bytes.
inline Bytes xbm(uint32_t width, uint32_t height, size_t values = 1) {
    std::string text = "#define a_width " + std::to_string(width) + "\n#define a_height " +
                       std::to_string(height) + "\nstatic char a_bits[] = {\n";
    for (size_t i = 0; i < values; ++i)
        text += "0x00,";
    text += "};\n";
    return Bytes(text.begin(), text.end());
}

// An ILBM of `planes` bit planes, ByteRun1 coded when `rle`, with a grey colour map; its
// BODY is `body` when given, else `payload` bytes of runs of 128.
inline Bytes ilbm(uint16_t width, uint16_t height, uint8_t planes, bool rle, size_t payload = 64,
                  const Bytes& body = {}, const Bytes& colours = {}) {
    Bytes o{'F', 'O', 'R', 'M', 0, 0, 0, 0, 'I', 'L', 'B', 'M', 'B', 'M', 'H', 'D'};
    be32(o, 20);
    for (uint32_t v : {uint32_t(width), uint32_t(height), 0u, 0u})
        be16(o, v);
    o.insert(o.end(), {planes, 0, uint8_t(rle ? 1 : 0), 0, 0, 0, 1, 1});
    be16(o, width);
    be16(o, height);
    Bytes cmap = colours;
    if (cmap.empty())
        for (int i = 0; i < (1 << std::min<int>(planes, 8)); ++i)
            cmap.insert(cmap.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    o.insert(o.end(), {'C', 'M', 'A', 'P'});
    be32(o, uint32_t(cmap.size()));
    o.insert(o.end(), cmap.begin(), cmap.end());
    if (cmap.size() % 2)
        o.push_back(0);
    Bytes data = body;
    for (size_t i = 0; body.empty() && i < payload; ++i)
        data.push_back(i % 2 == 0 ? 0x81 : 0x40);
    o.insert(o.end(), {'B', 'O', 'D', 'Y'});
    be32(o, uint32_t(data.size()));
    o.insert(o.end(), data.begin(), data.end());
    if (data.size() % 2)
        o.push_back(0);
    const uint32_t form = uint32_t(o.size() - 8);
    for (int i = 0; i < 4; ++i)
        o[4 + i] = uint8_t(form >> (24 - 8 * i));
    return o;
}

// An MNG of one 8-bit RGBA PNG image declaring width x height, with a short stored block.
inline Bytes mng(uint32_t width, uint32_t height) {
    Bytes o{0x8A, 'M', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes mhdr;
    for (uint32_t v : {width, height, 1u, 0u, 0u, 0u, 1u})
        be32(mhdr, v);
    pngChunk(o, "MHDR", mhdr);
    const Bytes image = png(width, height);
    o.insert(o.end(), image.begin() + 8, image.end());
    pngChunk(o, "MEND", {});
    return o;
}

struct Bounded {
    int result = -1;        // what the body returned (0..199), or -1 when the child died
    bool newFailed = false; // an operator new request could not be met
    long peakKb = 0;        // the child's peak resident memory
};

// Runs `body` in a child process whose address space may grow by at most `limitMb` (not
// under sanitizers, which reserve their own), and reports its result and peak memory.
inline Bounded runBounded(const std::function<int()>& body, [[maybe_unused]] long limitMb = 512) {
    Bounded out;
    const pid_t pid = fork();
    if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        long pages = 0, resident = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
                pages = 0;
            std::fclose(f);
        }
        const rlim_t limit =
            rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(limitMb) << 20);
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_AS, &rl);
#endif
        std::set_new_handler([] { _exit(200); });
        const int r = body();
        _exit(r >= 0 && r < 200 ? r : 199);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return out;
    out.peakKb = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        out.result = WEXITSTATUS(status);
        out.newFailed = out.result == 200;
    }
    return out;
}

} // namespace hostile
