// Checks the image size a file declares before any decoder allocates for it: against the
// pixel budget, and against what the file's data could hold at the format's best
// compression. Reads headers only; never allocates in proportion to the declared size, and
// a file is read in small windows where the checks look, so checking it does not hold it.

#include "platform/gdiplus/codec_registry.h"
#include "platform/win/encoded_bytes.h"
#include "platform/win/files.h"
#include "platform/win/pixel_budget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace gp {

namespace {

// Best expansion of each coding, in decoded bytes per encoded byte (pixels for JPEG).
constexpr int64_t kDeflateRatio = 1032;    // 258-byte matches from a 2-bit code
constexpr int64_t kLzwRatio = 4096;        // a 12-bit code names a string of up to 4096 bytes
constexpr int64_t kJpegHuffmanRatio = 512; // every 8x8 block costs at least one bit
constexpr int64_t kPackBitsRatio = 64;
constexpr int64_t kUnknownRatio = int64_t(1) << 16;

// The bytes the checks read: memory, or an open regular file read through a small cache.
// A byte past the end, or one a failed read could not give, reads as 0 (a file shrinking
// under the check only makes its verdict less strict; the decoders check again).
class Source {
public:
    explicit Source(std::span<const uint8_t> memory) : memory_(memory), size_(memory.size()) {}
    Source(int fd, size_t size) : cache_(std::make_shared<FileCache>(fd)), size_(size) {}

    size_t size() const { return size_; }
    // The bytes when they are in memory (a mapping included); empty for a file.
    std::span<const uint8_t> memory() const { return memory_; }

    uint8_t operator[](size_t at) const {
        if (at >= size_)
            return 0;
        return cache_ ? cache_->byte(base_ + at) : memory_[at];
    }

    bool equals(size_t at, const char* text, size_t n) const {
        for (size_t i = 0; i < n; ++i)
            if (at + i >= size_ || (*this)[at + i] != uint8_t(text[i]))
                return false;
        return true;
    }

    // The bytes from `offset` on, at most `count` of them.
    Source sub(size_t offset, size_t count = SIZE_MAX) const {
        Source out = *this;
        offset = std::min(offset, size_);
        out.size_ = std::min(count, size_ - offset);
        if (cache_)
            out.base_ = base_ + offset;
        else
            out.memory_ = memory_.subspan(offset, out.size_);
        return out;
    }

    // The first bytes, for recognising the format.
    template <size_t N> std::array<uint8_t, N> prefix() const {
        std::array<uint8_t, N> out{};
        for (size_t i = 0; i < N; ++i)
            out[i] = (*this)[i];
        return out;
    }

private:
    struct FileCache {
        static constexpr size_t kWindow = 4096;
        explicit FileCache(int descriptor) : fd(descriptor) {}
        uint8_t byte(size_t at) {
            const size_t start = at - at % kWindow;
            if (start != cached || filled == 0) {
                cached = start;
                filled = 0;
                while (filled < kWindow) {
                    const ssize_t got =
                        ::pread(fd, window + filled, kWindow - filled, off_t(start + filled));
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got <= 0)
                        break;
                    filled += size_t(got);
                }
            }
            return at - start < filled ? window[at - start] : 0;
        }
        int fd;
        size_t cached = 0, filled = 0;
        uint8_t window[kWindow];
    };

    std::span<const uint8_t> memory_;
    std::shared_ptr<FileCache> cache_;
    size_t base_ = 0;
    size_t size_ = 0;
};

using Bytes = const Source&;

uint16_t le16(Bytes b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}
uint32_t le32(Bytes b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
uint16_t be16(Bytes b, size_t at) {
    return uint16_t(b[at] << 8 | b[at + 1]);
}
uint32_t be32(Bytes b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
           uint32_t(b[at + 3]);
}

// A size beyond the budget is OutOfMemory; one the data cannot hold is a damaged file.
Status verdict(int64_t width, int64_t height, int bits, bool plausible) {
    if (width <= 0 || height <= 0)
        return Ok; // the decoder reports malformed sizes itself
    if (!win::rasterFits(width, height, bits))
        return OutOfMemory;
    return plausible ? Ok : UnknownImageFormat;
}

// A DIB header (BITMAPINFOHEADER family or the core header) with its pixel data after it.
Status checkDib(Bytes dib, int64_t heightDivisor) {
    if (dib.size() < 12)
        return Ok;
    const uint32_t size = le32(dib, 0);
    int64_t width, height;
    int bpp;
    uint32_t compression = 0;
    if (size == 12) {
        width = le16(dib, 4);
        height = le16(dib, 6);
        bpp = le16(dib, 10);
    } else if (size >= 40 && dib.size() >= 20) {
        width = int32_t(le32(dib, 4));
        height = int32_t(le32(dib, 8));
        bpp = le16(dib, 14);
        compression = le32(dib, 16);
    } else {
        return Ok;
    }
    height = (height < 0 ? -height : height) / heightDivisor;
    const int outBits = bpp <= 8 ? 8 : 32;
    // Run-length and embedded JPEG/PNG data can end early; the budget alone bounds them.
    const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
    bool plausible = true;
    if (uncompressed && bpp > 0 && bpp <= 64) {
        const int64_t need = win::rasterBytes(width, height, bpp);
        plausible = need >= 0 && win::plausibleForData(need, int64_t(dib.size()), 1);
    }
    return verdict(width, height, outBits, plausible);
}

Status checkBmp(Bytes b) {
    return b.size() < 26 ? Ok : checkDib(b.sub(14), 1);
}

Status checkPng(Bytes b) {
    if (b.size() < 33 || !b.equals(12, "IHDR", 4))
        return Ok;
    const int64_t width = be32(b, 16), height = be32(b, 20);
    const int depth = b[24], colorType = b[25];
    const int channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    int64_t idat = 0;
    win::ReadBehindReleaser behind(b.memory());
    for (size_t pos = 8; pos + 8 <= b.size();) {
        behind.advance(pos);
        const uint32_t length = be32(b, pos);
        const size_t available = b.size() - pos - 8;
        if (b.equals(pos + 4, "IDAT", 4))
            idat += std::min<int64_t>(length, int64_t(available));
        if (length > available)
            break;
        pos += 8 + size_t(length) + 4;
    }
    const int64_t row = win::rasterBytes(width, 1, depth * channels);
    // Sizes whose raw data overflows are left to the budget, which refuses them.
    const bool plausible = row < 0 || height <= 0 || row + 1 > INT64_MAX / height ||
                           win::plausibleForData((row + 1) * height, idat, kDeflateRatio);
    const int outBits = (colorType == 3 || (colorType == 0 && depth <= 8)) ? 8
                        : depth == 16                                      ? 64
                                                                           : 32;
    return verdict(width, height, outBits, plausible);
}

Status checkJpeg(Bytes b) {
    int64_t width = 0, height = 0;
    int components = 0;
    bool arithmetic = false, progressive = false;
    size_t pos = 2;
    while (pos + 4 <= b.size()) {
        if (b[pos] != 0xFF) {
            ++pos;
            continue;
        }
        const uint8_t marker = b[pos + 1];
        if (marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            ++pos;
            continue;
        }
        const size_t length = be16(b, pos + 2);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC && pos + 10 <= b.size()) {
            height = be16(b, pos + 5);
            width = be16(b, pos + 7);
            components = b[pos + 9];
            arithmetic = marker >= 0xC9;
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        }
        if (marker == 0xDA) {
            if (width <= 0 || height <= 0)
                return Ok;
            const int64_t data = int64_t(b.size()) - int64_t(pos + 2 + length);
            // Arithmetic coding has no lower bound on the bits a block takes.
            const bool plausible =
                arithmetic || win::plausibleForData(width * height, data, kJpegHuffmanRatio);
            // Progressive decoding keeps every coefficient (two bytes a sample) until the end.
            const int bits = progressive ? 16 * std::max(components, 1) : components == 1 ? 8 : 32;
            return verdict(width, height, bits, plausible);
        }
        pos += 2 + length;
    }
    return Ok;
}

// Skips GIF data sub-blocks from `pos`; returns the bytes of data they carry.
int64_t skipSubBlocks(Bytes b, size_t& pos) {
    int64_t data = 0;
    while (pos < b.size()) {
        const uint8_t n = b[pos++];
        if (n == 0)
            break;
        const size_t take = std::min<size_t>(n, b.size() - pos);
        data += int64_t(take);
        pos += take;
    }
    return data;
}

Status checkGif(Bytes b) {
    if (b.size() < 13)
        return Ok;
    const int64_t screenW = le16(b, 6), screenH = le16(b, 8);
    size_t pos = 13;
    if (b[10] & 0x80)
        pos += size_t(3) << ((b[10] & 7) + 1);
    int64_t images = 0, imagePixels = 0;
    win::ReadBehindReleaser behind(b.memory());
    while (pos < b.size()) {
        behind.advance(pos);
        const uint8_t type = b[pos++];
        if (type == 0x21) {
            ++pos; // label
            skipSubBlocks(b, pos);
        } else if (type == 0x2C) {
            if (pos + 9 > b.size())
                break;
            const int64_t w = le16(b, pos + 4), h = le16(b, pos + 6);
            const uint8_t flags = b[pos + 8];
            pos += 9;
            if (flags & 0x80)
                pos += size_t(3) << ((flags & 7) + 1);
            ++pos; // minimum code size
            const int64_t data = skipSubBlocks(b, pos);
            if (Status s = verdict(w, h, 8, win::plausibleForData(w * h, data, kLzwRatio)); s != Ok)
                return s;
            ++images;
            imagePixels += w * h;
        } else {
            break;
        }
    }
    // The screen is drawn from the images: one far larger than all of them together is a
    // size nothing paints.
    if (!win::rasterFits(screenW, screenH, 8))
        return OutOfMemory;
    if (!win::plausibleForData(screenW * screenH, imagePixels, 256))
        return UnknownImageFormat;
    // An indexed screen for a single image; an animation is composed a frame at a time,
    // on a 32-bit canvas beside the 32-bit frame it hands out.
    if (images <= 1)
        return verdict(screenW, screenH, 8, true);
    return verdict(screenW, screenH * 2, 32, true);
}

struct TiffReader {
    Bytes b;
    bool big = false;
    uint16_t u16(size_t at) const {
        return at + 2 <= b.size() ? (big ? be16(b, at) : le16(b, at)) : 0;
    }
    uint32_t u32(size_t at) const {
        return at + 4 <= b.size() ? (big ? be32(b, at) : le32(b, at)) : 0;
    }
    // Value `i` of an entry of type SHORT (3) or LONG (4), inline or at its offset.
    uint32_t value(size_t entry, uint32_t i) const {
        const uint16_t type = u16(entry + 2);
        const uint32_t count = u32(entry + 4);
        const size_t unit = type == 3 ? 2 : 4;
        size_t at = entry + 8;
        if (size_t(count) * unit > 4)
            at = u32(entry + 8);
        at += size_t(i) * unit;
        return type == 3 ? u16(at) : u32(at);
    }
    // How many of an entry's values lie in the file: the ones after them read as 0.
    size_t valuesInFile(size_t entry) const {
        const size_t unit = u16(entry + 2) == 3 ? 2 : 4;
        const size_t at = size_t(u32(entry + 4)) * unit > 4 ? u32(entry + 8) : entry + 8;
        return at < b.size() ? (b.size() - at) / unit : 0;
    }
};

int64_t tiffRatio(uint32_t compression, int64_t rowBytes) {
    switch (compression) {
    case 1:
        return 1;
    case 2:
    case 3:
    case 4:
        return 8 * std::max<int64_t>(rowBytes, 1); // a blank fax row can take one bit
    case 5:
        return kLzwRatio;
    case 8:
    case 32946:
        return kDeflateRatio;
    case 6:
    case 7:
        return kJpegHuffmanRatio * 3;
    case 32773:
        return kPackBitsRatio;
    default:
        return kUnknownRatio;
    }
}

// The pages from the directory at `ifd` on, `pages` of them at most (0: from the first page,
// every page).
Status checkTiff(Bytes b, size_t ifd = 0, int pages = 4096) {
    if (b.size() < 8)
        return Ok;
    TiffReader r{b, b[0] == 'M'};
    if (r.u16(2) != 42)
        return Ok; // BigTIFF: the decoders' own checks apply
    if (ifd == 0)
        ifd = r.u32(4);
    win::ReadBehindReleaser behind(b.memory()); // directories usually follow one another
    // Pages whose strip tables hold the file's bytes each give no more strips than the file
    // holds table entries; pages that share one table could make the walk read it again and
    // again, so past this many strips the data of later pages is left to the decoder.
    int64_t stripsLeft = int64_t(b.size() / 2) + 2 * int64_t(pages);
    for (int page = 0; page < pages && ifd != 0 && ifd + 2 <= b.size(); ++page) {
        if (pages > 1)
            behind.advance(ifd);
        const uint16_t entries = r.u16(ifd);
        int64_t width = 0, height = 0;
        uint32_t bps = 1, spp = 1, compression = 1;
        size_t offsets = 0, counts = 0;
        uint32_t pieces = 0;
        for (uint32_t i = 0; i < entries; ++i) {
            const size_t e = ifd + 2 + 12 * size_t(i);
            if (e + 12 > b.size())
                break;
            switch (r.u16(e)) {
            case 256:
                width = r.value(e, 0);
                break;
            case 257:
                height = r.value(e, 0);
                break;
            case 258:
                bps = r.value(e, 0);
                break;
            case 259:
                compression = r.value(e, 0);
                break;
            case 277:
                spp = r.value(e, 0);
                break;
            case 273:
            case 324:
                offsets = e;
                pieces = r.u32(e + 4);
                break;
            case 279:
            case 325:
                counts = e;
                break;
            default:
                break;
            }
        }
        // Colour pages pass through a 32-bit work raster beside the frame.
        const int64_t pageBytes = win::rasterBytes(width, height, spp == 1 && bps <= 8 ? 16 : 64);
        // Pages are decoded one at a time, so each page answers to the budget alone.
        if (pageBytes > win::pixelBudget())
            return OutOfMemory;
        const int bits = int(std::clamp<uint32_t>(bps, 1, 16) * std::clamp<uint32_t>(spp, 1, 8));
        const int64_t row = win::rasterBytes(width, 1, bits);
        if (row > 0 && height > 0 && row <= INT64_MAX / height && stripsLeft > 0) {
            const int64_t ratio = tiffRatio(compression, row);
            // The strips are summed only until they hold enough for the page.
            int64_t data = 0;
            bool enough = win::plausibleForData(row * height, data, ratio);
            const size_t strips = offsets && counts
                                      ? std::min<size_t>({pieces, 1u << 20, r.valuesInFile(counts)})
                                      : 0;
            for (size_t i = 0; !enough && i < strips && stripsLeft > 0; ++i, --stripsLeft) {
                const uint32_t at = r.value(offsets, uint32_t(i)), n = r.value(counts, uint32_t(i));
                if (at < b.size())
                    data += std::min<int64_t>(n, int64_t(b.size() - at));
                enough = win::plausibleForData(row * height, data, ratio);
            }
            if (!enough && stripsLeft > 0)
                return UnknownImageFormat;
        }
        const size_t next = ifd + 2 + 12 * size_t(entries);
        const size_t following = r.u32(next);
        if (following <= ifd)
            break; // loops and backward chains end the walk
        ifd = following;
    }
    return Ok;
}

// The first image of an icon or cursor: the one the decoders read.
Status checkIcon(Bytes b) {
    if (b.size() < 22 || le16(b, 4) == 0)
        return Ok;
    const uint32_t size = le32(b, 14), offset = le32(b, 18);
    if (offset >= b.size())
        return Ok;
    const Source image = b.sub(offset, size);
    return image.size() >= 8 && image.equals(0, "\x89PNG", 4) ? checkPng(image)
                                                              : checkDib(image, 2);
}

Status checkSource(const Source& b) {
    const auto head = b.prefix<64>();
    switch (
        sniffImageKind(std::span<const uint8_t>(head.data(), std::min(b.size(), head.size())))) {
    case ImageKind::Bmp:
        return checkBmp(b);
    case ImageKind::Gif:
        return checkGif(b);
    case ImageKind::Jpeg:
        return checkJpeg(b);
    case ImageKind::Png:
        return checkPng(b);
    case ImageKind::Tiff:
        return checkTiff(b);
    case ImageKind::Icon:
        return checkIcon(b);
    default:
        return Ok;
    }
}

} // namespace

Status checkDeclaredSize(std::span<const uint8_t> bytes) {
    return checkSource(Source(bytes));
}

Status checkDeclaredTiffPage(std::span<const uint8_t> bytes, uint64_t directory) {
    const Source source(bytes);
    if (directory == 0 || directory >= bytes.size() ||
        sniffImageKind(bytes.first(std::min<size_t>(bytes.size(), 64))) != ImageKind::Tiff)
        return checkSource(source);
    return checkTiff(source, size_t(directory), 1);
}

Status checkDeclaredSizeOfFile(const std::string& path) {
    if (win::hasEmbeddedNul(path))
        return Ok;
    // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return Ok;
    struct stat info {};
    Status status = Ok;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        status = checkSource(Source(fd, size_t(info.st_size)));
    ::close(fd);
    return status;
}

} // namespace gp
