/*
 * Builds the whole PNG in memory and writes it in one go. writePng lays out rows of filter byte 0
 * followed by RGB triples, wraps them in a zlib stream of stored deflate blocks ending in an
 * Adler-32 sum, then emits the signature and the IHDR, IDAT and IEND chunks. chunk frames each
 * chunk with a big-endian length and a CRC-32 over its type and data. put32 supplies the
 * big-endian integers that chunks and the zlib trailer need.
 */
#pragma once

// A tiny PNG writer for the hosts' fixtures: RGB, 8 bits, stored (uncompressed) deflate
// blocks, so a host needs no image library to make its test image.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace host_test {

// Bitwise CRC-32 as PNG uses it; 0u - (crc & 1) is all ones only when the low bit is set, so the
// polynomial is folded in without a branch.
inline uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

inline void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, crc32(body.data(), body.size()));
}

// Writes a w x h RGB image whose pixel (x, y) is colour(x, y) as 0xRRGGBB.
template <class Colour>
bool writePng(const std::string& path, uint32_t w, uint32_t h, Colour colour) {
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0); // no filter
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t c = colour(x, y);
            raw.push_back(static_cast<uint8_t>(c >> 16));
            raw.push_back(static_cast<uint8_t>(c >> 8));
            raw.push_back(static_cast<uint8_t>(c));
        }
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    do {
        // A stored block holds at most 65535 bytes, and the do-while emits one final block even
        // when raw is empty; a 40 by 30 image gives 30 * 121 = 3630 bytes, a single block.
        size_t n = std::min<size_t>(raw.size() - pos, 65535);
        z.push_back(pos + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        // LEN is written little-endian, then NLEN, its one's complement.
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<long>(pos),
                 raw.begin() + static_cast<long>(pos + n));
        pos += n;
    } while (pos < raw.size());
    // Adler-32 runs over the uncompressed rows and is stored big-endian after the last block.
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    // 8 bits per channel, colour type 2 (RGB), default compression and filter, no interlace.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(out.flush());
}

} // namespace host_test
