/*
 * Makes and reads image fixtures for codec tests in two ways. The first shells out to
 * ImageMagick's convert and identify, passing files through a per-process scratch folder. The
 * second writes PNG and TIFF in process with libpng and libtiff, from a fixed sample formula. On
 * the ImageMagick path a pattern becomes a headerless RGBA file, convert turns it into the target
 * format, and the result is read back. Decoding writes the bytes out, converts them back to raw
 * RGBA plus a separate size file, and checks one against the other. Counters give every scratch
 * file a distinct name. Failures come back as false or as empty vectors.
 */
#include "tests/support/gdiplus_codec_fixtures.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace gp::test {

namespace {

// Single quotes keep a path with spaces as one shell argument.
std::string quoteArg(const std::string& s) {
    return "'" + s + "'";
}

// One atomic counter shared by every caller keeps names distinct across threads: the first call
// with ".rgba" gives <scratch>/f0.rgba.
std::string nextName(const std::string& suffix) {
    static std::atomic<int> counter{0};
    return scratchDir() + "/f" + std::to_string(counter++) + suffix;
}

} // namespace

// Red ramps left to right and green top to bottom, each over 0..255. Blue steps by 32 along
// diagonals and repeats every 8. With alpha, pixels where (x*7 + y*3) % 5 == 0 are fully
// transparent and the rest are 128..254: (0,0) gives 0, and (1,0) gives 7 % 5 = 2, so 128 + 2 =
// 130.
Rgba makePattern(int width, int height, bool alpha) {
    Rgba p;
    p.width = width;
    p.height = height;
    p.pixels.resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = p.at(x, y);
            // max(1, ...) avoids dividing by zero for a one-pixel width, where red is 0. For width
            // 5, x = 2 gives 127 and x = 4 gives 255.
            px[0] = uint8_t(x * 255 / std::max(1, width - 1));
            px[1] = uint8_t(y * 255 / std::max(1, height - 1));
            px[2] = uint8_t(((x + y) % 8) * 32);
            px[3] = alpha ? uint8_t((x * 7 + y * 3) % 5 == 0 ? 0 : 128 + (x % 64) * 2) : 255;
        }
    return p;
}

std::string scratchDir() {
    // Created on the first call only. The process id keeps concurrent test runs in separate
    // folders.
    static const std::string dir = [] {
        std::string base = std::filesystem::temp_directory_path().string() + "/tavimo-codec-" +
                           std::to_string(::getpid());
        std::filesystem::create_directories(base);
        return base;
    }();
    return dir;
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty vector.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // True only if the file opened and every byte was written.
    return bool(out);
}

bool runConvert(const std::string& arguments) {
    std::string command = "convert " + arguments + " 2>/dev/null";
    // Errors from convert are discarded; success means the shell command exited with status 0.
    return std::system(command.c_str()) == 0;
}

// Raw RGBA has no header, so convert is told the size and depth. outputTarget is either an
// extension, such as "png", giving <out>.png, or a format prefix, such as "BMP3:", giving the
// target BMP3:<out> with the file read back from <out>.
std::vector<uint8_t> magickEncode(const Rgba& pattern, const std::string& options,
                                  const std::string& outputTarget) {
    std::string raw = nextName(".rgba");
    if (!writeBytes(raw, pattern.pixels))
        return {};
    std::string out = nextName("");
    // The output target names a format prefix ("BMP3:"); put the file name after it.
    std::string format = outputTarget;
    auto colon = format.find(':');
    std::string target =
        colon == std::string::npos ? out + "." + format : format.substr(0, colon + 1) + out;
    std::string size = std::to_string(pattern.width) + "x" + std::to_string(pattern.height);
    if (!runConvert("-size " + size + " -depth 8 rgba:" + quoteArg(raw) + " " + options + " " +
                    quoteArg(target)))
        return {};
    std::string path = colon == std::string::npos ? out + "." + format : out;
    return readBytes(path);
}

bool magickDecode(const std::vector<uint8_t>& bytes, Rgba& out, const std::string& inputPrefix,
                  int frame) {
    std::string in = nextName(".bin");
    std::string raw = nextName(".rgba");
    if (!writeBytes(in, bytes))
        return false;
    // inputPrefix can force a reader format, and [frame] picks the frame to decode, counting from
    // 0.
    std::string source = quoteArg(inputPrefix + in + "[" + std::to_string(frame) + "]");
    if (!runConvert(source + " -depth 8 rgba:" + quoteArg(raw)))
        return false;
    // Size of the decoded frame, as ImageMagick sees it (after coalescing if asked).
    std::string info = nextName(".txt");
    // The size comes from a second convert run, because raw RGBA carries none.
    std::string command =
        "convert " + source + " -format '%w %h' info:" + quoteArg(info) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return false;
    std::ifstream f(info);
    f >> out.width >> out.height;
    out.pixels = readBytes(raw);
    // The pixel data must match the reported size: a 3 by 2 frame needs 24 bytes.
    return out.width > 0 && out.pixels.size() == size_t(out.width) * size_t(out.height) * 4;
}

bool magickDecode16(const std::vector<uint8_t>& bytes, int& width, int& height,
                    std::vector<uint16_t>& rgba) {
    std::string in = nextName(".bin");
    std::string raw = nextName(".rgba16");
    if (!writeBytes(in, bytes))
        return false;
    // Sixteen bits per sample, big-endian, so each pixel takes 8 bytes.
    if (!runConvert(quoteArg(in) + " -depth 16 -endian MSB rgba:" + quoteArg(raw)))
        return false;
    std::string info = nextName(".txt");
    std::string command =
        "identify -format '%w %h' " + quoteArg(in) + " > " + quoteArg(info) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return false;
    std::ifstream f(info);
    f >> width >> height;
    std::vector<uint8_t> data = readBytes(raw);
    if (width <= 0 || data.size() != size_t(width) * size_t(height) * 8)
        return false;
    rgba.resize(data.size() / 2);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = uint16_t(data[2 * i] << 8 | data[2 * i + 1]);
    return true;
}

// Returns identify's output for the given format string, or an empty string if identify fails.
std::string magickIdentify(const std::vector<uint8_t>& bytes, const std::string& format) {
    std::string in = nextName(".bin");
    std::string txt = nextName(".txt");
    writeBytes(in, bytes);
    std::string command = "identify -format " + quoteArg(format) + " " + quoteArg(in) + " > " +
                          quoteArg(txt) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream f(txt);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace gp::test

namespace gp::test {

std::vector<Rgba> magickDecodeAll(const std::vector<uint8_t>& bytes, bool coalesce) {
    // A counter of its own with an "all" prefix, kept apart from nextName's names.
    static std::atomic<int> counter{0};
    std::string base = scratchDir() + "/all" + std::to_string(counter++);
    writeBytes(base + ".bin", bytes);
    std::string options = coalesce ? " -coalesce" : "";
    std::string sizes = base + ".txt";
    // Writes one "w h" line per frame, after coalescing when asked, so each frame then covers the
    // full canvas.
    std::string command = "convert '" + base + ".bin'" + options + " -format '%w %h\\n' info:'" +
                          sizes + "' 2>/dev/null";
    std::vector<Rgba> frames;
    if (std::system(command.c_str()) != 0)
        return frames;
    // +adjoin writes each frame to its own file, base-0.rgba, base-1.rgba and so on, in the order
    // of the size lines.
    command = "convert '" + base + ".bin'" + options + " -depth 8 +adjoin rgba:'" + base +
              "-%d.rgba' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return frames;
    std::ifstream f(sizes);
    int w = 0, h = 0;
    // Stops at the end of the size list; a missing frame file reads as empty pixels.
    for (int i = 0; f >> w >> h; ++i) {
        Rgba frame;
        frame.width = w;
        frame.height = h;
        frame.pixels = readBytes(base + "-" + std::to_string(i) + ".rgba");
        frames.push_back(std::move(frame));
    }
    return frames;
}

// The extension chosen for the output path decides the format convert writes.
std::vector<uint8_t> magickMake(const std::string& arguments, const std::string& extension) {
    static std::atomic<int> counter{0};
    std::string path = scratchDir() + "/made" + std::to_string(counter++) + "." + extension;
    if (!runConvert(arguments + " '" + path + "'"))
        return {};
    return readBytes(path);
}

} // namespace gp::test

#include <png.h>
#include <tiffio.h>

namespace gp::test {

namespace {

void pngAppend(png_structp png, png_bytep data, size_t length) {
    // The io pointer is the vector handed to png_set_write_fn, so each chunk libpng emits is
    // appended to it.
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The sample of channel c at (x, y), in 0 .. 2^depth - 1.
uint32_t sampleAt(int x, int y, int c, int depth) {
    const uint32_t max = (1u << depth) - 1;
    // With depth 8, (1,2) on channel 0 gives 37 + 202 + 0 + 2 = 241. At depth 16, multiplying by
    // 331 spreads values over the wider range; at depth 1 only the lowest bit is kept.
    return uint32_t(x * 37 + y * 101 + c * 53 + (x * y) % 7) * (depth == 16 ? 331u : 1u) %
           (max + 1);
}

// Packs width × channels samples, most significant bit first, into a row rounded up to whole
// bytes: 5 one-channel 2-bit samples take 10 bits, so 2 bytes.
void packSamples(std::vector<uint8_t>& row, int width, int channels, int depth,
                 const std::function<uint32_t(int, int)>& sample) {
    const size_t bits = size_t(width) * size_t(channels) * size_t(depth);
    // The row starts zeroed because depths below 8 OR their samples in.
    row.assign((bits + 7) / 8, 0);
    size_t bit = 0;
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < channels; ++c, bit += size_t(depth)) {
            uint32_t v = sample(x, c);
            if (depth == 16) {
                row[bit / 8] = uint8_t(v >> 8);
                row[bit / 8 + 1] = uint8_t(v);
            } else if (depth == 8) {
                row[bit / 8] = uint8_t(v);
            } else {
                // A 2-bit value 3 at bit offset 2 is shifted left by 8 - 2 - 2 = 4, so it ORs 0x30
                // into its byte.
                row[bit / 8] |= uint8_t(v << (8 - depth - bit % 8));
            }
        }
}

} // namespace

std::vector<uint8_t> libpngFixture(int colorType, int bitDepth, bool interlace, bool trns,
                                   int width, int height) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on an error in any call below; the fixture then comes back empty.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, pngAppend, nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), bitDepth, colorType,
                 interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    // Gray and palette images fall through to one channel.
    const int channels = colorType == PNG_COLOR_TYPE_RGB          ? 3
                         : colorType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                  : 1;
    std::vector<png_color> palette;
    std::vector<uint8_t> alphas;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        const int n = 1 << bitDepth;
        for (int i = 0; i < n; ++i) {
            // The uint8_t casts wrap: i = 3 gives 291, stored as 35.
            palette.push_back(png_color{uint8_t(i * 97), uint8_t(255 - i * 13), uint8_t(i * 41)});
            alphas.push_back(uint8_t(i % 3 == 0 ? 0 : 255 - i * 5));
        }
        png_set_PLTE(png, info, palette.data(), n);
        if (trns)
            png_set_tRNS(png, info, alphas.data(), n, nullptr);
    } else if (trns) {
        png_color_16 key{};
        // Gray and red both take channel 0, so for gray and RGB images alike the key equals pixel
        // (0,0), which therefore reads as transparent.
        key.gray = png_uint_16(sampleAt(0, 0, 0, bitDepth));
        key.red = png_uint_16(sampleAt(0, 0, 0, bitDepth));
        key.green = png_uint_16(sampleAt(0, 0, 1, bitDepth));
        key.blue = png_uint_16(sampleAt(0, 0, 2, bitDepth));
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    // The rows must outlive png_write_image, because the pointers refer into them.
    std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(height));
    std::vector<png_bytep> pointers;
    for (int y = 0; y < height; ++y) {
        packSamples(rows[size_t(y)], width, channels, bitDepth,
                    [&](int x, int c) { return sampleAt(x, y, c, bitDepth); });
        pointers.push_back(rows[size_t(y)].data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> libtiffFixture(int photometric, int bitsPerSample, int samples,
                                    int compression, int tileSize, int width, int height) {
    // libtiff writes to a named file here, which is then read back.
    const std::string path = nextName(".tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bitsPerSample));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(photometric));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(compression));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // RGB with four samples and gray with two declare their extra sample as unassociated alpha.
    if ((samples == 4 && photometric == PHOTOMETRIC_RGB) || samples == 2) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    std::vector<uint16_t> r, g, b;
    if (photometric == PHOTOMETRIC_PALETTE) {
        const int n = 1 << bitsPerSample;
        for (int i = 0; i < n; ++i) {
            // The 8-bit palette values of the PNG fixture are scaled to 16 bits by 257: 255 * 257
            // = 65535.
            r.push_back(uint16_t((i * 97 % 256) * 257));
            g.push_back(uint16_t(((255 - i * 13) & 255) * 257));
            b.push_back(uint16_t((i * 41 % 256) * 257));
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        packSamples(rows[size_t(y)], width, samples, bitsPerSample,
                    [&](int x, int c) { return sampleAt(x, y, c, bitsPerSample); });
    bool ok = true;
    if (tileSize > 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, uint32_t(tileSize));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, uint32_t(tileSize));
        std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
        const size_t tileRow = size_t(TIFFTileRowSize(tif));
        const size_t pixelBits = size_t(bitsPerSample) * size_t(samples);
        for (int ty = 0; ty < height; ty += tileSize)
            for (int tx = 0; tx < width; tx += tileSize) {
                // Zero-filling pads tiles that run past the right or bottom edge.
                std::fill(tile.begin(), tile.end(), 0);
                for (int y = 0; y < tileSize && ty + y < height; ++y) {
                    const std::vector<uint8_t>& row = rows[size_t(ty + y)];
                    // Byte offset of the tile's first pixel in the row. For 8-bit RGB, 16-pixel
                    // tiles and a 20-pixel row: from = 16 * 24 / 8 = 48, the row has 60 bytes, so
                    // n = min(48, 12) = 12 and the rest of that tile row stays zero.
                    const size_t from = size_t(tx) * pixelBits / 8;
                    const size_t n = std::min(tileRow, row.size() - std::min(from, row.size()));
                    std::memcpy(tile.data() + size_t(y) * tileRow, row.data() + from, n);
                }
                ok &= TIFFWriteTile(tif, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0) >= 0;
            }
    } else {
        // Seven rows per strip: a height of 20 gives strips of 7, 7 and 6 rows.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(7));
        for (int y = 0; y < height; ++y)
            ok &= TIFFWriteScanline(tif, rows[size_t(y)].data(), uint32_t(y), 0) >= 0;
    }
    // Closing flushes the file before it is read back.
    TIFFClose(tif);
    return ok ? readBytes(path) : std::vector<uint8_t>{};
}

} // namespace gp::test
