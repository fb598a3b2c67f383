/*
 * Encodes a block of B, G, R, A pixels as a PNG and writes it through an AtomicFileWriter stream.
 * writeBgraPng checks its arguments and scans the pixels once to choose RGB or RGBA. It then
 * creates the libpng structures and hands them to encode, which reorders each row into R, G, B
 * (and A) and writes it. The stream is closed in every case, and the file is committed only when
 * encoding reached its end.
 */
#include "platform/shared/png_out.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/shared/files.h"

namespace tavimo_shared {

namespace {

// Everything one encode call needs; step may be negative.
struct Job {
    const uint8_t* pixels;
    int width, height;
    ptrdiff_t step;
    bool opaque;
};

// Kept apart from the caller so that nothing it changes lives across the setjmp.
bool encode(png_structp png, png_infop info, FILE* file, const Job& job) {
    // Made before setjmp, so the buffer already exists when libpng jumps back here. It holds 3
    // bytes per pixel when opaque, else 4: a width of 100 gives 300 or 400 bytes.
    std::vector<uint8_t> row(size_t(job.width) * (job.opaque ? 3 : 4));
    // libpng reports any error by jumping back here with a nonzero value, which makes encode
    // return false.
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(job.width),
                 static_cast<png_uint_32>(job.height), 8,
                 job.opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // One cheap filter and run-length matching keep the deflate pass a small part of the
    // time.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    for (int y = 0; y < job.height; ++y) {
        // Each row's address is computed from the first row, so a negative step walks the rows
        // bottom-up.
        const uint8_t* src = job.pixels + ptrdiff_t(y) * job.step;
        uint8_t* dst = row.data();
        if (job.opaque) {
            for (int x = 0; x < job.width; ++x, src += 4, dst += 3) {
                // Source bytes are B, G, R, A; PNG wants R, G, B, so bytes 0 and 2 swap and the
                // alpha byte is dropped.
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        } else {
            for (int x = 0; x < job.width; ++x, src += 4, dst += 4) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = src[3];
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    return true;
}

} // namespace

bool writeBgraPng(const uint8_t* top, int width, int height, ptrdiff_t step,
                  const std::string& path) {
    // Refuses null pixels, empty sizes, and a step shorter than one row of 4-byte pixels in either
    // direction: a width of 10 needs |step| of at least 40.
    if (!top || width <= 0 || height <= 0 || std::abs(step) < ptrdiff_t(width) * 4)
        return false;
    // A single alpha byte other than 0xFF anywhere makes the whole image RGBA; the scan stops at
    // the first one.
    bool opaque = true;
    for (int y = 0; y < height && opaque; ++y) {
        const uint8_t* src = top + ptrdiff_t(y) * step;
        for (int x = 0; x < width; ++x)
            if (src[size_t(x) * 4 + 3] != 0xFF) {
                opaque = false;
                break;
            }
    }
    AtomicFileWriter output(path);
    FILE* file = output.openStream();
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // encode runs only when both structures exist; otherwise ok stays false.
    bool ok = png && info && encode(png, info, file, Job{top, width, height, step, opaque});
    // Frees whichever of the two structures were created.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // Closes the stream; the target is replaced only when ok and the close succeeded.
    return output.finishStream(file, ok);
}

} // namespace tavimo_shared
