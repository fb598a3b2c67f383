// JPEG decoder over libjpeg-turbo: grey, YCbCr/RGB and Adobe CMYK/YCCK, with EXIF, XMP,
// ICC, JFIF density and the quantisation tables as property items.

#include "platform/gdiplus/codec_internal.h"
#include "platform/gdiplus/exif.h"
#include "platform/gdiplus/jpeg_error.h"
#include "platform/win/encoded_bytes.h"
#include "platform/win/pixel_budget.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <memory>
#include <new>

namespace gp::codec {

namespace {

// All decode state, so that nothing with a destructor lives in frames a longjmp skips.
struct JpegContext {
    jpeg_decompress_struct info{};
    JpegErrorManager error{};
    FrameData frame;
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> icc;
    std::vector<uint8_t> markersOnly;           // the stream without its entropy-coded data
    std::unique_ptr<CmykTransform> cmykProfile; // ICM decoding of CMYK through the profile
    bool applyIcm = false;
    bool cmyk = false;
    int reduce = 1;           // DCT scaling: 1, 2, 4 or 8
    bool fastIdct = false;    // JDCT_IFAST without fancy upsampling
    bool deferPixels = false; // read the header only when the stream allows it
    bool deferred = false;    // and it did
    Status failure = UnknownImageFormat;
    bool bad = false;
    bool ok = false; // kept here, as a local would not survive the longjmp
};

bool startsWith(const jpeg_saved_marker_ptr m, const char* sig, size_t n) {
    return m->data_length >= n && std::memcmp(m->data, sig, n) == 0;
}

// Joins the ICC_PROFILE APP2 chunks in their sequence order.
void assembleIcc(JpegContext& c) {
    std::vector<std::pair<int, std::vector<uint8_t>>> chunks;
    for (jpeg_saved_marker_ptr m = c.info.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 2 && startsWith(m, "ICC_PROFILE\0", 12) && m->data_length > 14)
            chunks.emplace_back(m->data[12],
                                std::vector<uint8_t>(m->data + 14, m->data + m->data_length));
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& chunk : chunks)
        c.icc.insert(c.icc.end(), chunk.second.begin(), chunk.second.end());
}

void collectProperties(JpegContext& c) {
    auto& props = c.frame.properties;
    bool haveExif = false;
    for (jpeg_saved_marker_ptr m = c.info.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && startsWith(m, "Exif\0\0", 6) && !haveExif) {
            haveExif = exif::readExif({m->data + 6, m->data_length - 6}, props);
        } else if (m->marker == JPEG_APP0 + 1 &&
                   startsWith(m, "http://ns.adobe.com/xap/1.0/\0", 29)) {
            std::string xmp(reinterpret_cast<const char*>(m->data + 29), m->data_length - 29);
            props.push_back(makeAscii(0x02BC, xmp));
        }
    }
    if (!c.icc.empty()) {
        props.push_back(makeItem(0x8773, PropertyTagTypeUndefined, c.icc.data(), c.icc.size()));
        // The description is the profile's 'desc' tag text, when it is the simple kind.
        const auto& p = c.icc;
        if (p.size() >= 132) {
            uint32_t count = uint32_t(p[128]) << 24 | uint32_t(p[129]) << 16 | p[130] << 8 | p[131];
            for (uint32_t i = 0; i < count && 132 + 12 * (size_t(i) + 1) <= p.size(); ++i) {
                const uint8_t* t = p.data() + 132 + 12 * i;
                uint32_t off = uint32_t(t[4]) << 24 | uint32_t(t[5]) << 16 | t[6] << 8 | t[7];
                uint32_t len = uint32_t(t[8]) << 24 | uint32_t(t[9]) << 16 | t[10] << 8 | t[11];
                if (std::memcmp(t, "desc", 4) != 0 || off > p.size() || p.size() - off < len ||
                    len < 12 || std::memcmp(p.data() + off, "desc", 4) != 0)
                    continue;
                uint32_t n = uint32_t(p[off + 8]) << 24 | uint32_t(p[off + 9]) << 16 |
                             p[off + 10] << 8 | p[off + 11];
                n = std::min<uint32_t>(n, len - 12);
                std::string text(reinterpret_cast<const char*>(p.data() + off + 12), n);
                text = text.c_str(); // the stored count includes the terminator
                props.push_back(makeAscii(0x0302, text));
                break;
            }
        }
    }
    // Resolution: EXIF X/YResolution with its unit wins; JFIF density otherwise.
    const PropertyItem* xr = findItem(props, 0x011A);
    const PropertyItem* yr = findItem(props, 0x011B);
    const PropertyItem* unit = findItem(props, 0x0128);
    auto rational = [](const PropertyItem* item) {
        uint32_t v[2] = {0, 0};
        if (item && item->type == PropertyTagTypeRational && item->value.size() >= 8)
            std::memcpy(v, item->value.data(), 8);
        return v[1] ? double(v[0]) / v[1] : 0.0;
    };
    uint16_t unitValue = 2;
    if (unit && unit->type == PropertyTagTypeShort && unit->value.size() >= 2)
        std::memcpy(&unitValue, unit->value.data(), 2);
    double scale = unitValue == 3 ? 2.54 : unitValue == 2 ? 1.0 : 0.0;
    if (haveExif && rational(xr) > 0 && rational(yr) > 0 && scale > 0) {
        c.frame.dpiX = rational(xr) * scale;
        c.frame.dpiY = rational(yr) * scale;
    } else if (c.info.saw_JFIF_marker && c.info.X_density > 0 && c.info.Y_density > 0 &&
               c.info.density_unit != 0) {
        double s = c.info.density_unit == 2 ? 2.54 : 1.0;
        c.frame.dpiX = c.info.X_density * s;
        c.frame.dpiY = c.info.Y_density * s;
    }
    if (!haveExif && c.info.saw_JFIF_marker) {
        uint32_t dx = uint32_t(std::lround(c.frame.dpiX)), dy = uint32_t(std::lround(c.frame.dpiY));
        props.push_back(makeRational(0x011A, dx, 1));
        props.push_back(makeRational(0x011B, dy, 1));
        props.push_back(makeShort(0x0128, 2));
    }
    for (int t = 0; t < 2; ++t) {
        JQUANT_TBL* table = c.info.quant_tbl_ptrs[t];
        if (!table)
            continue;
        uint16_t values[64];
        for (int i = 0; i < 64; ++i)
            values[i] = table->quantval[i];
        props.push_back(makeItem(t == 0 ? 0x5090 : 0x5091, PropertyTagTypeShort, values, 128));
    }
}

// Skips entropy-coded data (stuffed bytes, restart markers and fill bytes included) from
// `p`: the position of the marker code that ends it, or null when the data runs out first.
// With `behind`, what it has passed is released (`base` is where the released bytes start).
const uint8_t* skipEntropyData(const uint8_t* p, const uint8_t* end,
                               win::ReadBehindReleaser* behind = nullptr,
                               const uint8_t* base = nullptr) {
    while (p < end) {
        if (behind)
            behind->advance(size_t(p - base));
        p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, size_t(end - p)));
        if (!p)
            return nullptr;
        while (p < end && *p == 0xFF)
            ++p; // fill bytes
        if (p == end)
            return nullptr;
        const uint8_t marker = *p;
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) {
            ++p;
            continue;
        }
        return p;
    }
    return nullptr;
}

// True when what follows the first scan's header is entropy-coded data (restart markers
// allowed) up to the end-of-image marker: one sequential scan that a later decode reads to
// its end without running out of data, so deciding the pixels later loses no failure.
// The walk passes the whole stream once: `behind` releases what it has passed.
bool runsToEnd(const jpeg_decompress_struct& info, Bytes bytes, win::ReadBehindReleaser& behind) {
    if (info.progressive_mode || info.comps_in_scan != info.num_components || !info.src)
        return false;
    const uint8_t* end = info.src->next_input_byte + info.src->bytes_in_buffer;
    const uint8_t* marker = skipEntropyData(info.src->next_input_byte, end, &behind, bytes.data());
    return marker && *marker == 0xD9;
}

// For a stream of several scans (progressive, or one component per scan): copies it to
// `out` without the scans' entropy-coded data, and true when every scan's data ends at a
// marker and the segments between scans are tables, restart intervals, comments or
// application data up to the end-of-image marker. Decoding the copy then meets every
// failure of the real stream's markers and tables, but reads no coefficients; running out
// of data cannot happen. Anything else (a marker where none belongs, bytes between
// segments) is left to a full decode. `behind` releases what the walk has passed.
bool stripScans(const jpeg_decompress_struct& info, Bytes bytes, std::vector<uint8_t>& out,
                win::ReadBehindReleaser& behind) {
    if (!info.src || info.src->next_input_byte < bytes.data() ||
        info.src->next_input_byte + info.src->bytes_in_buffer != bytes.data() + bytes.size())
        return false;
    const uint8_t* p = info.src->next_input_byte;
    const uint8_t* const end = bytes.data() + bytes.size();
    out.assign(bytes.data(), p);
    bool inScan = true; // the stream stands after a scan's header
    while (true) {
        if (inScan) {
            p = skipEntropyData(p, end, &behind, bytes.data());
            if (!p)
                return false;
        } else {
            if (p == end || *p != 0xFF)
                return false;
            while (p < end && *p == 0xFF)
                ++p;
            if (p == end)
                return false;
        }
        const uint8_t marker = *p++;
        if (marker == 0xD9) {
            out.push_back(0xFF);
            out.push_back(0xD9);
            return true;
        }
        const bool segment = marker == 0xC4 || marker == 0xCC || marker == 0xDA || marker == 0xDB ||
                             marker == 0xDD || marker == 0xFE || (marker >= 0xE0 && marker <= 0xEF);
        if (!segment || end - p < 2)
            return false;
        const size_t length = size_t(p[0]) << 8 | p[1];
        if (length < 2 || size_t(end - p) < length)
            return false;
        out.push_back(0xFF);
        out.push_back(marker);
        out.insert(out.end(), p, p + length);
        p += length;
        inScan = marker == 0xDA;
    }
}

// Makes the frame header of a stream 1 x 1 pixels, so that decoding its scans allocates and
// visits next to nothing. False when the stream has no frame header before its first scan.
bool shrinkFrame(std::vector<uint8_t>& stream) {
    size_t p = 2;
    while (p + 4 <= stream.size() && stream[p] == 0xFF) {
        const uint8_t marker = stream[p + 1];
        const size_t length = size_t(stream[p + 2]) << 8 | stream[p + 3];
        if (marker == 0xDA || length < 2)
            return false;
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 8 || p + 2 + length > stream.size())
                return false;
            stream[p + 5] = 0; // height
            stream[p + 6] = 1;
            stream[p + 7] = 0; // width
            stream[p + 8] = 1;
            return true;
        }
        p += 2 + length;
    }
    return false;
}

// The bytes of the coefficients a decode of several scans keeps for the whole image (each
// component's blocks, rounded up to whole units of its sampling factors).
int64_t coefficientBytes(const jpeg_decompress_struct& info) {
    int maxH = 1, maxV = 1;
    for (int i = 0; i < info.num_components; ++i) {
        maxH = std::max(maxH, info.comp_info[i].h_samp_factor);
        maxV = std::max(maxV, info.comp_info[i].v_samp_factor);
    }
    int64_t total = 0;
    for (int i = 0; i < info.num_components; ++i) {
        const int64_t h = std::max(1, info.comp_info[i].h_samp_factor);
        const int64_t v = std::max(1, info.comp_info[i].v_samp_factor);
        int64_t across = (int64_t(info.image_width) * h + 8 * maxH - 1) / (8 * maxH);
        int64_t down = (int64_t(info.image_height) * v + 8 * maxV - 1) / (8 * maxV);
        across = (across + h - 1) / h * h;
        down = (down + v - 1) / v * v;
        total += across * down * int64_t(DCTSIZE2 * sizeof(JCOEF));
    }
    return total;
}

// Scaled decoding for views: the header's size stays the frame's unless pixels are read.
void chooseScale(JpegContext& c) {
    if (c.reduce == 2 || c.reduce == 4 || c.reduce == 8) {
        c.info.scale_num = 1;
        c.info.scale_denom = unsigned(c.reduce);
    }
}

// Reads the header of `bytes` and chooses the output: the pixel format it decodes to.
PixelFormat readHeader(JpegContext& c, Bytes bytes) {
    jpeg_decompress_struct& info = c.info;
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    info.mem->max_memory_to_use = long(std::min<int64_t>(win::pixelBudget(), LONG_MAX));
    PixelFormat format = PixelFormat24bppRGB;
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        info.out_color_space = JCS_GRAYSCALE;
        format = PixelFormat8bppIndexed;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        info.out_color_space = JCS_CMYK;
        c.cmyk = true;
        break;
    default:
        info.out_color_space = JCS_EXT_BGR;
        break;
    }
    if (c.fastIdct) {
        info.dct_method = JDCT_IFAST;
        info.do_fancy_upsampling = FALSE;
    }
    return format;
}

void readImage(JpegContext& c, Bytes bytes) {
    jpeg_decompress_struct& info = c.info;
    PixelFormat format = readHeader(c, bytes);
    // The stream is read front to back; what lies behind the read is released as it moves on
    // (a large file's pages then do not stay in memory).
    win::ReadBehindReleaser behind(bytes);
    const auto readSoFar = [&] { return bytes.size() - info.src->bytes_in_buffer; };
    assembleIcc(c);
    if (int64_t(info.image_width) * info.image_height > kMaxPixels ||
        !win::rasterFits(info.image_width, info.image_height, info.num_components * 8) ||
        !takePixels(int64_t(info.image_width) * info.image_height)) {
        c.failure = OutOfMemory;
        c.bad = true;
        return;
    }
    const int32_t width = int32_t(info.image_width), height = int32_t(info.image_height);
    bool defer = c.deferPixels && runsToEnd(info, bytes, behind);
    if (c.deferPixels && !defer &&
        (info.progressive_mode || info.comps_in_scan != info.num_components) &&
        coefficientBytes(info) <= win::pixelBudget() / 2 &&
        stripScans(info, bytes, c.markersOnly, behind) && shrinkFrame(c.markersOnly)) {
        // Several scans: the decompressor reads them all when it starts, so it runs here over
        // the stream without their data, to fail now where a full decode would. The one
        // failure that depends on the size, a coefficient buffer over the allowance, is
        // ruled out above with room to spare.
        jpeg_abort_decompress(&info);
        format = readHeader(c, c.markersOnly);
        defer = true;
    }
    if (defer) {
        // Starting the decompressor checks the scan's tables, as a full decode would; the
        // smallest scale keeps its buffers small.
        info.scale_num = 1;
        info.scale_denom = 8;
        jpeg_start_decompress(&info);
        FrameData& f = c.frame;
        f.width = width;
        f.height = height;
        f.format = format;
        f.stride = strideFor(f.width, format);
        if (format == PixelFormat8bppIndexed)
            f.palette = greyPalette(256);
        collectProperties(c);
        c.deferred = true;
        return;
    }
    chooseScale(c);
    jpeg_start_decompress(&info);
    FrameData& f = c.frame;
    f.width = int32_t(info.output_width);
    f.height = int32_t(info.output_height);
    f.format = format;
    f.stride = strideFor(f.width, format);
    f.pixels.assign(size_t(f.stride) * size_t(f.height), 0);
    if (format == PixelFormat8bppIndexed)
        f.palette = greyPalette(256);
    if (c.cmyk) {
        c.scratch.resize(size_t(f.width) * 4);
        if (c.applyIcm && !c.icc.empty()) {
            c.cmykProfile = std::make_unique<CmykTransform>(c.icc, info.saw_Adobe_marker);
            if (!c.cmykProfile->valid())
                c.cmykProfile.reset();
        }
    }
    while (info.output_scanline < info.output_height) {
        int32_t y = int32_t(info.output_scanline);
        JSAMPROW row = c.cmyk ? c.scratch.data() : rowOf(f, y);
        jpeg_read_scanlines(&info, &row, 1);
        behind.advance(readSoFar());
        if (c.cmykProfile) {
            c.cmykProfile->run(row, rowOf(f, y), f.width);
        } else if (c.cmyk) {
            // Adobe writes CMYK inverted (0 = full ink); plain CMYK is the other way. The
            // plug-in reads every CMYK stream as inverted and truncates the products.
            const bool inverted = info.saw_Adobe_marker || c.fastIdct;
            const uint32_t round = c.fastIdct ? 0 : 127;
            uint8_t* dst = rowOf(f, y);
            for (int32_t x = 0; x < f.width; ++x) {
                uint32_t cc = row[4 * x], m = row[4 * x + 1], yy = row[4 * x + 2],
                         k = row[4 * x + 3];
                if (!inverted) {
                    cc = 255 - cc;
                    m = 255 - m;
                    yy = 255 - yy;
                    k = 255 - k;
                }
                dst[3 * x] = uint8_t((yy * k + round) / 255);
                dst[3 * x + 1] = uint8_t((m * k + round) / 255);
                dst[3 * x + 2] = uint8_t((cc * k + round) / 255);
            }
        }
    }
    collectProperties(c);
    jpeg_finish_decompress(&info);
}

} // namespace

void decodeJpeg(Bytes bytes, DecodedImage& out, const DecodeOptions& options) {
    JpegContext c;
    c.applyIcm = options.applyIcm;
    c.reduce = options.reduce;
    c.deferPixels = options.deferPixels;
    c.fastIdct = options.fastIdct;
    c.info.err = useJpegErrorManager(c.error, jpegFailOnTruncation);
    if (setjmp(c.error.jump) == 0) {
        jpeg_create_decompress(&c.info);
        try {
            readImage(c, bytes);
            c.ok = !c.bad;
        } catch (const std::bad_alloc&) {
            c.failure = OutOfMemory;
        }
    }
    jpeg_destroy_decompress(&c.info);
    if (!c.ok)
        fail(c.failure);
    if (options.applyIcm && !c.icc.empty() && !c.cmyk && !c.deferred)
        applyIccToSrgb(c.frame, c.icc);
    out.deferred = c.deferred;
    out.fromCmyk = c.cmyk;
    out.frames.push_back(std::move(c.frame));
}

} // namespace gp::codec
