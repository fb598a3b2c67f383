// GIF decoder over giflib: GIF87a/89a, local and global palettes, interlacing, transparency,
// and animations composed frame by frame with their disposal methods.

#include "platform/gdiplus/codec_internal.h"
#include "platform/win/encoded_bytes.h"
#include "platform/win/pixel_budget.h"

#include <gif_lib.h>

#include <algorithm>
#include <string>

namespace gp::codec {

namespace {

struct MemoryInput {
    Bytes data;
    size_t pos = 0;
    // Frames are read front to back (a walk back to the first frame starts over): what lies
    // behind is given back, so a large file kept as a mapped copy does not stay in memory.
    win::ReadBehindReleaser behind{data};
};

int readFromMemory(GifFileType* gif, GifByteType* out, int length) {
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    size_t n = std::min(size_t(std::max(length, 0)), in->data.size() - in->pos);
    std::memcpy(out, in->data.data() + in->pos, n);
    in->pos += n;
    in->behind.advance(in->pos);
    return int(n);
}

struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        int error = 0;
        if (gif)
            DGifCloseFile(gif, &error);
    }
};

struct Image {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlace = false;
    size_t offset = 0; // of the image's descriptor record in the file
    std::vector<uint8_t> raster;
    std::vector<GifColorType> localMap;
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
};

struct Stream {
    std::vector<Image> images;
    std::string comment;
    bool haveComment = false;
    uint16_t loops = 0;
};

// Reads the indices of the image whose descriptor giflib has just read.
void readRaster(GifFileType* gif, Image& image) {
    image.raster.resize(size_t(image.width) * size_t(image.height));
    auto line = [&](int y) {
        if (DGifGetLine(gif, image.raster.data() + size_t(y) * size_t(image.width), image.width) ==
            GIF_ERROR)
            fail();
    };
    if (image.interlace) {
        static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = kStart[pass]; y < image.height; y += kStep[pass])
                line(y);
    } else {
        for (int y = 0; y < image.height; ++y)
            line(y);
    }
}

// Reads the records one by one (not DGifSlurp), so that every image's size is checked
// against the pixel allowance before its raster is allocated. With `headersOnly` the
// compressed data of the images is stepped over, not decoded.
void readRecords(GifFileType* gif, const MemoryInput& input, Stream& s, bool headersOnly) {
    GraphicsControlBlock pending{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    while (true) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            // A file that only lacks its trailer still holds complete images.
            if (!s.images.empty())
                return;
            fail();
        }
        if (type == TERMINATE_RECORD_TYPE)
            return;
        if (type == IMAGE_DESC_RECORD_TYPE) {
            const size_t offset = input.pos - 1;
            if (DGifGetImageDesc(gif) == GIF_ERROR)
                fail();
            const GifImageDesc& d = gif->Image;
            if (d.Width <= 0 || d.Height <= 0)
                fail();
            if (!win::rasterFits(d.Width, d.Height, 8) ||
                (!headersOnly && !takePixels(int64_t(d.Width) * d.Height)))
                fail(OutOfMemory);
            Image image;
            image.left = d.Left;
            image.top = d.Top;
            image.width = d.Width;
            image.height = d.Height;
            image.interlace = d.Interlace;
            image.offset = offset;
            image.control = pending;
            pending = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
            if (d.ColorMap)
                image.localMap.assign(d.ColorMap->Colors,
                                      d.ColorMap->Colors + d.ColorMap->ColorCount);
            if (headersOnly) {
                int codeSize = 0;
                GifByteType* block = nullptr;
                if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR)
                    fail();
                while (block)
                    if (DGifGetCodeNext(gif, &block) == GIF_ERROR)
                        fail();
            } else {
                readRaster(gif, image);
            }
            s.images.push_back(std::move(image));
            continue;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                fail();
            bool netscape = false;
            bool comment = code == COMMENT_EXT_FUNC_CODE && !s.haveComment;
            if (block && code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4)
                DGifExtensionToGCB(4, block + 1, &pending);
            if (block && code == APPLICATION_EXT_FUNC_CODE && block[0] == 11 &&
                std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0)
                netscape = true;
            for (bool first = true; block; first = false) {
                if (comment)
                    s.comment.append(reinterpret_cast<const char*>(block + 1), block[0]);
                if (netscape && !first && block[0] >= 3 && block[1] == 1)
                    s.loops = uint16_t(block[2] | block[3] << 8);
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    fail();
            }
            // The first comment is the image's; writers often repeat it on every frame.
            if (comment)
                s.haveComment = true;
            continue;
        }
        fail();
    }
}

std::vector<PropertyItem> properties(const GifFileType* gif, const Stream& s) {
    std::vector<PropertyItem> props;
    std::vector<uint32_t> delays;
    for (const Image& image : s.images)
        delays.push_back(uint32_t(std::max(image.control.DelayTime, 0)));
    props.push_back(makeItem(0x5100, PropertyTagTypeLong, delays.data(), delays.size() * 4));
    props.push_back(makeShort(0x5101, s.loops));
    if (gif->SColorMap) {
        std::vector<uint8_t> rgb;
        for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
            const GifColorType& c = gif->SColorMap->Colors[i];
            rgb.push_back(c.Red);
            rgb.push_back(c.Green);
            rgb.push_back(c.Blue);
        }
        props.push_back(makeItem(0x5102, PropertyTagTypeByte, rgb.data(), rgb.size()));
    }
    uint8_t background = uint8_t(gif->SBackGroundColor);
    props.push_back(makeItem(0x5103, PropertyTagTypeByte, &background, 1));
    if (s.images[0].control.TransparentColor != NO_TRANSPARENT_COLOR) {
        uint8_t t = uint8_t(s.images[0].control.TransparentColor);
        props.push_back(makeItem(0x5104, PropertyTagTypeByte, &t, 1));
    }
    if (!s.comment.empty()) {
        // The "ASCII\0\0\0" character-code prefix of EXIF user comments keeps readers that
        // skip eight bytes of header from cutting the text.
        std::vector<uint8_t> value(8 + s.comment.size(), 0);
        std::memcpy(value.data(), "ASCII", 5);
        std::memcpy(value.data() + 8, s.comment.data(), s.comment.size());
        props.push_back(makeItem(0x9286, PropertyTagTypeUndefined, value.data(), value.size()));
    }
    return props;
}

// What an animation keeps between the decodes of its frames: the file's headers and the
// screen as composition left it, ready for frame `next`.
struct GifCursor : FrameCursor {
    Stream headers;
    FrameData canvas;
    size_t next = 0;
};

struct Screen {
    int64_t width = 0, height = 0;
    std::vector<GifColorType> globalMap;
    int background = 0;

    const std::vector<GifColorType>& mapOf(const Image& image) const {
        return image.localMap.empty() ? globalMap : image.localMap;
    }
    // The part of the screen the image covers; empty when it lies entirely off the screen.
    void clip(const Image& d, int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) const {
        x0 = std::clamp<int64_t>(d.left, 0, width);
        y0 = std::clamp<int64_t>(d.top, 0, height);
        x1 = std::clamp<int64_t>(int64_t(d.left) + d.width, 0, width);
        y1 = std::clamp<int64_t>(int64_t(d.top) + d.height, 0, height);
        if (x0 >= x1 || y0 >= y1)
            x0 = x1 = y0 = y1 = 0;
    }
};

// Opens the file and reads its screen; the image records are read by the caller.
GifFileType* openGif(MemoryInput& input, Screen& screen) {
    int error = 0;
    GifFileType* gif = DGifOpen(&input, readFromMemory, &error);
    if (!gif)
        return nullptr;
    screen.width = gif->SWidth;
    screen.height = gif->SHeight;
    screen.background = gif->SBackGroundColor;
    if (gif->SColorMap)
        screen.globalMap.assign(gif->SColorMap->Colors,
                                gif->SColorMap->Colors + gif->SColorMap->ColorCount);
    return gif;
}

// Animation step: draws the image onto the canvas, hands the composed screen to `show`
// (frame by frame the whole screen as it looks after drawing that frame), then disposes.
template <class Show>
void composeStep(const Screen& screen, const Image& image, FrameData& canvas, Show&& show) {
    const GraphicsControlBlock& gcb = image.control;
    const std::vector<GifColorType>& map = screen.mapOf(image);
    int64_t x0, y0, x1, y1;
    screen.clip(image, x0, y0, x1, y1);
    std::vector<uint8_t> saved;
    if (gcb.DisposalMode == DISPOSE_PREVIOUS)
        saved = canvas.pixels;
    uint32_t colors[256];
    for (size_t c = 0; c < 256; ++c)
        colors[c] =
            c < map.size() ? makeArgb(255, map[c].Red, map[c].Green, map[c].Blue) : 0xFF000000u;
    for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* src = image.raster.data() + size_t(y - image.top) * size_t(image.width);
        auto* dst = reinterpret_cast<uint32_t*>(rowOf(canvas, int32_t(y)));
        for (int64_t x = x0; x < x1; ++x) {
            uint8_t index = src[x - image.left];
            if (index != gcb.TransparentColor)
                dst[x] = colors[index];
        }
    }
    show(canvas);
    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
        // Disposal to background clears to transparent, as browsers show it.
        for (int64_t y = y0; y < y1; ++y)
            std::memset(rowOf(canvas, int32_t(y)) + 4 * x0, 0, size_t(x1 - x0) * 4);
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
        canvas.pixels = std::move(saved);
    }
}

// The records of the file, checked as a decode of every frame checks them.
void readStream(GifFileType* gif, const MemoryInput& input, const Screen& screen, Stream& s,
                bool headersOnly) {
    readRecords(gif, input, s, headersOnly);
    if (s.images.empty())
        fail();
    for (const Image& image : s.images)
        if (image.localMap.empty() && screen.globalMap.empty())
            fail(); // no palette to read the indices through
}

// Frame `index` of an animation alone, composed from the canvas the cursor kept (or from
// the first frame when it is past `index` or there is none).
void decodeGifFrame(Bytes bytes, size_t index, std::unique_ptr<FrameCursor>* slot,
                    DecodedImage& out) {
    std::unique_ptr<FrameCursor> local;
    std::unique_ptr<FrameCursor>& held = slot ? *slot : local;
    auto* cursor = dynamic_cast<GifCursor*>(held.get());
    MemoryInput input{bytes};
    Screen screen;
    GifCloser closer{openGif(input, screen)};
    GifFileType* gif = closer.gif;
    if (!gif || screen.width <= 0 || screen.height <= 0)
        fail();
    if (screen.width * screen.height > kMaxPixels)
        fail(OutOfMemory);
    if (!cursor) {
        auto made = std::make_unique<GifCursor>();
        readStream(gif, input, screen, made->headers, true);
        cursor = made.get();
        held = std::move(made);
    }
    const std::vector<Image>& images = cursor->headers.images;
    if (images.size() < 2 || index >= images.size())
        fail();
    // The frame handed out, and every frame of the walk, needs no more than the screen.
    if (!takePixels(screen.width * screen.height))
        fail(OutOfMemory);
    std::vector<PropertyItem> props = properties(gif, cursor->headers);
    try {
        if (cursor->next > index || cursor->canvas.pixels.empty()) {
            cursor->next = 0;
            cursor->canvas = FrameData{};
            allocateFrame(cursor->canvas, screen.width, screen.height, PixelFormat32bppARGB);
        }
        for (size_t i = cursor->next; i <= index; ++i) {
            Image image = images[i];
            input.pos = image.offset;
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif, &type) == GIF_ERROR || type != IMAGE_DESC_RECORD_TYPE ||
                DGifGetImageDesc(gif) == GIF_ERROR)
                fail();
            readRaster(gif, image);
            composeStep(screen, image, cursor->canvas, [&](const FrameData& canvas) {
                if (i != index)
                    return;
                FrameData frame = canvas;
                frame.properties = std::move(props);
                out.frames.push_back(std::move(frame));
            });
            cursor->next = i + 1;
        }
    } catch (...) {
        // A walk cut short leaves no canvas to go on from.
        cursor->next = 0;
        cursor->canvas = FrameData{};
        throw;
    }
    out.frameDimension = FrameDimensionTime;
}

} // namespace

void decodeGif(Bytes bytes, DecodedImage& out, const DecodeOptions& options) {
    if (options.frameIndex >= 0) {
        decodeGifFrame(bytes, size_t(options.frameIndex), options.cursor, out);
        return;
    }
    MemoryInput input{bytes};
    Screen screen;
    GifCloser closer{openGif(input, screen)};
    GifFileType* gif = closer.gif;
    if (!gif)
        fail();
    const int64_t screenW = screen.width, screenH = screen.height;
    if (screenW <= 0 || screenH <= 0)
        fail();
    if (screenW * screenH > kMaxPixels)
        fail(OutOfMemory);
    Stream s;
    readStream(gif, input, screen, s, options.deferPixels);
    std::vector<PropertyItem> props = properties(gif, s);
    out.frameDimension = FrameDimensionTime;

    if (options.deferPixels && s.images.size() > 1) {
        // Frames are composed one at a time when they are selected; here each frame is the
        // screen's header.
        if (!win::rasterFits(screenW, screenH, 32))
            fail(OutOfMemory);
        for (size_t i = 0; i < s.images.size(); ++i) {
            FrameData frame;
            frame.width = int32_t(screenW);
            frame.height = int32_t(screenH);
            frame.format = PixelFormat32bppARGB;
            frame.stride = strideFor(frame.width, frame.format);
            frame.properties = props;
            out.frames.push_back(std::move(frame));
        }
        out.deferred = true;
        return;
    }
    if (options.deferPixels) {
        // One image: read again, this time with its pixels.
        s = Stream{};
        int closeError = 0;
        DGifCloseFile(closer.gif, &closeError);
        closer.gif = nullptr;
        input.pos = 0;
        closer.gif = gif = openGif(input, screen);
        if (!gif)
            fail();
        readStream(gif, input, screen, s, false);
        props = properties(gif, s);
    }

    if (s.images.size() == 1) {
        const Image& image = s.images[0];
        const std::vector<GifColorType>& map = screen.mapOf(image);
        const int transparent = image.control.TransparentColor;
        FrameData frame;
        allocateFrame(frame, screenW, screenH, PixelFormat8bppIndexed);
        for (size_t i = 0; i < map.size(); ++i)
            frame.palette.entries.push_back(
                makeArgb(int(i) == transparent ? 0 : 255, map[i].Red, map[i].Green, map[i].Blue));
        if (transparent >= 0 && size_t(transparent) < map.size())
            frame.palette.flags |= PaletteFlagsHasAlpha;
        // Uncovered screen area shows the transparent entry, or the background one.
        uint8_t fill = uint8_t(transparent >= 0 ? transparent : screen.background);
        std::fill(frame.pixels.begin(), frame.pixels.end(), fill);
        int64_t x0, y0, x1, y1;
        screen.clip(image, x0, y0, x1, y1);
        for (int64_t y = y0; y < y1; ++y) {
            const uint8_t* src = image.raster.data() + size_t(y - image.top) * size_t(image.width) +
                                 size_t(x0 - image.left);
            std::memcpy(rowOf(frame, int32_t(y)) + x0, src, size_t(x1 - x0));
        }
        frame.properties = std::move(props);
        out.frames.push_back(std::move(frame));
        return;
    }

    // Every frame at once: together they answer to the budget.
    if (!win::rasterFits(screenW, screenH * int64_t(s.images.size()), 32))
        fail(OutOfMemory);
    size_t propertyBytes = 0;
    for (const PropertyItem& item : props)
        propertyBytes += item.value.size() + sizeof(PropertyItem);
    FrameData canvas;
    allocateFrame(canvas, screenW, screenH, PixelFormat32bppARGB);
    for (const Image& image : s.images) {
        composeStep(screen, image, canvas, [&](const FrameData& composed) {
            // Every frame carries the whole delay list, so frames are charged for their
            // properties too: a file of many tiny frames would otherwise grow quadratically.
            if (!takePixels(screenW * screenH + int64_t(propertyBytes / 4) + 64))
                fail(OutOfMemory);
            FrameData frame = composed;
            frame.properties = props;
            out.frames.push_back(std::move(frame));
        });
    }
}

} // namespace gp::codec
