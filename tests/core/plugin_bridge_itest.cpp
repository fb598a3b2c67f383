// The bridge over the real codec plug-in, on files written by ImageMagick and by the
// plug-in itself, and the same loads without the plug-in.

#include "core/image_containers.h"
#include "core/image_convert.h"
#include "core/image_info.h"
#include "core/image_load.h"
#include "core/image_metadata.h"
#include "core/image_save.h"
#include "core/plugin.h"
#include "core/plugin_bridge.h"
#include "core/plugin_declared_size.h"
#include "core/plugin_metadata.h"
#include "platform/gdiplus/image_object.h"
#include "platform/win/encoded_bytes.h"
#include "platform/win/module_version.h"
#include "platform/win/pixel_budget.h"
#include "tests/support/core_fixtures.h"
#include "tests/support/hostile_images.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tavimo {
namespace {

// The plug-in is built into <build>/plugins; runs that do not say where it is find it
// there (this program lives in <build>/tests/core).
const bool g_pluginPathSet = [] {
    const char* dir = std::getenv("TAVIMO_PLUGIN_PATH");
    if (!dir || !*dir) {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec)
            setenv("TAVIMO_PLUGIN_PATH",
                   (exe.parent_path().parent_path().parent_path() / "plugins").c_str(), 1);
    }
    return true;
}();

class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/tavimo-bridge-XXXXXX";
        if (mkdtemp(pattern))
            m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a scenario with a fresh session and image table on its own thread; without the
// plug-in its version reads "Unknown", which is how the core tells it is absent.
void session(bool withPlugin, const std::function<void()>& body) {
    std::thread thread([&] {
        std::optional<win::ScopedModuleVersionOverride> absent;
        if (!withPlugin)
            absent.emplace("Kelvra.dll", "Unknown");
        ASSERT_TRUE(StartGdiPlus());
        body();
        StopGdiPlus();
    });
    thread.join();
}

class PluginBridgeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_pluginPathSet);
        if (!plugin())
            GTEST_SKIP() << "libkelvra.so is not built";
        if (!testing::haveConvert())
            GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    TempFolder m_dir;
};

int32_t loadFile(ImageId& id, const std::string& path) {
    return LoadImageFromFile(id, path, false, false, true, 0, true, true);
}

// Gives the bitmap an ASCII tag of the plug-in's metadata `model`.
void attachTag(const KelvraApi& k, KelvraBitmap bitmap, int32_t model, const char* key, uint16_t id,
               const std::string& text) {
    KelvraTag tag = k.KELVRA_CreateTag();
    k.KELVRA_SetTagKey(tag, key);
    k.KELVRA_SetTagLength(tag, static_cast<uint32_t>(text.size()));
    k.KELVRA_SetTagCount(tag, static_cast<uint32_t>(text.size()));
    k.KELVRA_SetTagType(tag, KELVRA_TAG_ASCII);
    k.KELVRA_SetTagID(tag, id);
    EXPECT_EQ(k.KELVRA_SetTagValue(tag, text.data()), 1);
    EXPECT_EQ(k.KELVRA_SetMetadata(model, bitmap, key, tag), 1);
    k.KELVRA_DeleteTag(tag);
}

bool isRed(uint32_t argb) {
    return ((argb >> 16) & 0xFF) > 180 && (argb & 0xFF) < 90 && ((argb >> 8) & 0xFF) < 90;
}
bool isBlue(uint32_t argb) {
    return (argb & 0xFF) > 180 && ((argb >> 16) & 0xFF) < 90 && ((argb >> 8) & 0xFF) < 90;
}

TEST_F(PluginBridgeFiles, FormatsGdiPlusCannotReadLoadTheRightWayUp) {
    struct Case {
        const char* file;
        const char* options;
        const char* formatName;
    } cases[] = {{"a.psd", "-depth 8", "PSD"},
                 {"b.psd", "-depth 16", "PSD"},
                 {"a.pcx", "", "PCX"},
                 {"a.jp2", "-depth 8", "JP2"},
                 {"a.sgi", "-depth 8", "SGI"},
                 {"a.hdr", "", "HDR"},
                 {"a16.tif", "-depth 16", "TIFF"},
                 {"a.webp", "-define webp:lossless=true", ""}};
    session(true, [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.file);
            std::string path = m_dir.file(c.file);
            ASSERT_TRUE(testing::runConvert(std::string("-size 8x4 xc:red xc:blue -append ") +
                                            c.options + " " + path));
            ImageId id = 0;
            ASSERT_EQ(loadFile(id, path), OK);
            if (*c.formatName) {
                EXPECT_EQ(GetImageFormatName(id), c.formatName);
            }
            int32_t width = 0, height = 0;
            GetImageWidth(id, width);
            GetImageHeight(id, height);
            EXPECT_EQ(width, 8);
            EXPECT_EQ(height, 8);
            std::vector<uint32_t> argb = testing::readArgb(id);
            ASSERT_EQ(argb.size(), 64u);
            EXPECT_TRUE(isRed(argb[0])) << std::hex << argb[0];
            EXPECT_TRUE(isBlue(argb[63])) << std::hex << argb[63];
            EXPECT_EQ(ReleaseImage(id), OK);
        }
        EXPECT_EQ(ImageTableCount(), 0);
    });
}

void writeBytes(const std::string& path, const hostile::Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Tiny files of formats only the plug-in reads, declaring sizes beyond the budget (3) or
// sizes the few bytes after the header cannot hold (13), are refused before anything
// decodes them, by the bridge and by the public load path alike.
TEST_F(PluginBridgeFiles, HostileSizesOfPluginOnlyFormatsAreRefusedBeforeDecoding) {
    hostile::Bytes overlongRows;
    for (int row = 0; row < 8; ++row) {
        hostile::be16(overlongRows, 1200);
        for (int run = 0; run < 600; ++run)
            overlongRows.insert(overlongRows.end(), {0x81, 0}); // 128 zero bytes
    }
    struct Case {
        const char* file;
        hostile::Bytes bytes;
        int32_t expected;
    } cases[] = {
        {"huge.tga", hostile::tga(60000, 60000, 32, false), OutOfMemory},
        {"huge-rle.tga", hostile::tga(30000, 30000, 24, true), OutOfMemory},
        {"short.tga", hostile::tga(8000, 8000, 24, false), UnknownImageFormat},
        {"short-rle.tga", hostile::tga(8000, 8000, 24, true), UnknownImageFormat},
        {"huge.pcx", hostile::pcx(60000, 60000), OutOfMemory},
        {"short.pcx", hostile::pcx(8000, 8000), UnknownImageFormat},
        {"huge.psd", hostile::psd(30000, 30000), OutOfMemory},
        {"short.psd", hostile::psd(8000, 8000), UnknownImageFormat},
        {"huge.sgi", hostile::sgi(60000, 60000), OutOfMemory},
        {"short.sgi", hostile::sgi(8000, 8000), UnknownImageFormat},
        {"huge.ppm", hostile::ppm(60000, 60000), OutOfMemory},
        {"short.ppm", hostile::ppm(8000, 8000), UnknownImageFormat},
        {"huge.dds", hostile::dds(60000, 60000), OutOfMemory},
        {"short.dds", hostile::dds(8000, 8000), UnknownImageFormat},
        {"huge.j2k", hostile::j2k(60000, 60000), OutOfMemory},
        // 8-bit samples within the budget, but the decoder holds each as 32 bits too.
        {"many-components.j2k", hostile::j2k(8000, 8000, 16), OutOfMemory},
        {"huge.jp2", hostile::jp2(60000, 60000), OutOfMemory},
        // Tiles are numbered with 16 bits: 256 M tiles of one pixel, or one past the last.
        {"pixel-tiles.j2k", hostile::j2k(16000, 16000, 1, {1, 1}), UnknownImageFormat},
        {"pixel-tiles.jp2", hostile::jp2(16000, 16000, 1, {1, 1}), UnknownImageFormat},
        {"tiles-past-16-bits.j2k", hostile::j2k(65536, 1, 1, {1, 1}), UnknownImageFormat},
        {"too-many-components.j2k", hostile::j2k(64, 64, 16385), UnknownImageFormat},
        {"too-many-levels.j2k", hostile::j2k(64, 64, 1, {.levels = 33}), UnknownImageFormat},
        {"too-large-code-blocks.j2k", hostile::j2k(64, 64, 1, {.blockW = 5, .blockH = 5}),
         UnknownImageFormat},
        {"empty-precincts.j2k", hostile::j2k(64, 64, 1, {.precincts = 0}), UnknownImageFormat},
        // Valid codings whose code-blocks, precincts or tile-components take the decoder
        // gigabytes for an image within the budget.
        {"small-code-blocks.j2k", hostile::j2k(16000, 16000, 1, {.blockW = 0, .blockH = 0}),
         OutOfMemory},
        {"small-code-blocks.jp2", hostile::jp2(16000, 16000, 1, {.blockW = 0, .blockH = 0}),
         OutOfMemory},
        {"small-precincts.j2k", hostile::j2k(8000, 8000, 1, {.precincts = 0x22}), OutOfMemory},
        {"small-code-blocks-in-a-tile-part.j2k",
         hostile::j2k(16000, 16000, 1, {.blockW = 0, .blockH = 0, .inTilePart = true}),
         OutOfMemory},
        {"empty-precincts-in-a-tile-part.j2k",
         hostile::j2k(64, 64, 1, {.precincts = 0, .inTilePart = true}), UnknownImageFormat},
        {"components-in-tiles.j2k", hostile::j2k(2000, 2000, 3000, {64, 64, 255}), OutOfMemory},
        // A PICT's bitmap is sized by its pixel map's bounds, whatever the frame.
        {"huge-bounds.pct", hostile::pict(30000, 30000), OutOfMemory},
        {"short-bounds.pct", hostile::pict(16000, 16000), UnknownImageFormat},
        // The plug-in unpacks a row's runs past the row without a bound.
        {"overlong-row.pct", hostile::pict(64, 8, overlongRows), UnknownImageFormat},
        // Maps after pixel patterns, or after any number of opcodes, are read as well; a
        // pattern's own pixel map counts, and its rows must not unpack past their end.
        {"huge-after-a-pattern.pct",
         hostile::pictAfter({hostile::pictPattern(0x13, 8, 8)}, 30000, 30000), OutOfMemory},
        {"huge-after-patterns.pct",
         hostile::pictAfter({hostile::pictPattern(0x12, 0, 0), hostile::pictPattern(0x14, 300, 2),
                             hostile::pictPattern(0x13, 4, 0)},
                            30000, 30000),
         OutOfMemory},
        {"huge-after-many-opcodes.pct",
         hostile::pictAfter({hostile::Bytes(140000, 0)}, 30000, 30000), OutOfMemory},
        // The plug-in takes no data for the text and region opcodes, and rounds a reserved
        // opcode's size: the check follows it, not the format.
        {"huge-after-text.pct", hostile::pictAfter({{0x00, 0x28}}, 30000, 30000), OutOfMemory},
        {"huge-after-a-region.pct", hostile::pictAfter({{0x00, 0x84}}, 30000, 30000), OutOfMemory},
        {"huge-after-a-reserved-opcode.pct",
         hostile::pictAfter({{0x01, 0x80, 3, 3, 3, 3}}, 30000, 30000), OutOfMemory},
        // The plug-in decodes the JPEG a compressed QuickTime opcode holds at its own sides.
        {"huge-jpeg-in-quicktime.pct",
         hostile::pictAfter({[] {
                                hostile::Bytes o{0x82, 0x00};
                                const hostile::Bytes jpeg{0xFF, 0xD8, 0xFF, 0xC0, 0, 17,   8,
                                                          0x75, 0x30, 0x75, 0x30, 3, 1,    0x11,
                                                          0,    2,    0x11, 0,    3, 0x11, 0};
                                hostile::be32(o, uint32_t(158 + jpeg.size() + 1));
                                o.resize(o.size() + 158, 0);
                                o.insert(o.end(), jpeg.begin(), jpeg.end());
                                o.push_back(0);
                                return o;
                            }()},
                            8, 8),
         OutOfMemory},
        // The decoder skips stray and fill bytes after the start of image: so does the check.
        {"huge-jpeg-past-stray-bytes.pct",
         hostile::pictAfter({[] {
                                hostile::Bytes o{0x82, 0x00};
                                const hostile::Bytes jpeg{
                                    0xFF, 0xD8, 0x12, 0x34, 0xFF, 0xFF, 0xC0, 0,    17, 8,    0x75,
                                    0x30, 0x75, 0x30, 3,    1,    0x11, 0,    2,    0x11, 0,  3,
                                    0x11, 0};
                                hostile::be32(o, uint32_t(158 + jpeg.size()));
                                o.resize(o.size() + 158, 0);
                                o.insert(o.end(), jpeg.begin(), jpeg.end());
                                return o;
                            }()},
                            8, 8),
         OutOfMemory},
        {"huge-pattern.pct",
         hostile::pictAfter({hostile::pictPattern(0x14, 30000, 30000, {0, 0})}, 8, 8), OutOfMemory},
        {"overlong-row-after-a-pattern.pct",
         hostile::pictAfter({hostile::pictPattern(0x12, 8, 8)}, 64, 8, overlongRows),
         UnknownImageFormat},
        {"overlong-row-in-a-pattern.pct",
         hostile::pictAfter(
             {hostile::pictPattern(0x13, 64, 2, {4, 0x81, 1, 0x81, 1, 4, 0x81, 1, 0x81, 1})}, 8, 8),
         UnknownImageFormat},
        {"huge.xbm", hostile::xbm(60000, 60000), OutOfMemory},
        {"short.xbm", hostile::xbm(8000, 8000), UnknownImageFormat},
        // The reader waits without end for the values a small image lacks.
        {"truncated.xbm", hostile::xbm(64, 64, 511), UnknownImageFormat},
        {"huge.lbm", hostile::ilbm(60000, 60000, 8, true), OutOfMemory},
        {"short.lbm", hostile::ilbm(8000, 8000, 8, true), UnknownImageFormat},
        {"short-raw.lbm", hostile::ilbm(2000, 2000, 8, false), UnknownImageFormat},
        {"huge.mng", hostile::mng(60000, 60000), OutOfMemory},
        // Nothing recognises a WBMP by its content, so nothing loads one.
        {"huge.wbmp", hostile::wbmp(200000, 200000), UnknownImageFormat},
    };
    const std::function<int32_t(ImageId&, const std::string&)> loaders[] = {
        [](ImageId& id, const std::string& path) {
            return LoadThroughPlugin(id, path, false, true, true);
        },
        loadFile};
    session(true, [&] {
        win::setPixelBudget(int64_t(2) << 30);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.file);
            const std::string path = m_dir.file(c.file);
            writeBytes(path, c.bytes);
            for (const auto& load : loaders) {
                const hostile::Bounded run = hostile::runBounded([&] {
                    ImageId id = 7;
                    const int32_t status = load(id, path);
                    return id == 0 ? int(status) : 199;
                });
                EXPECT_EQ(run.result, c.expected);
                EXPECT_LT(run.peakKb, 200 * 1024);
            }
            // The plug-in fails on its own under the child's address-space limit, so the
            // check is asked too where it alone decides (the PICT walk).
            if (std::string_view(c.file).ends_with(".pct")) {
                EXPECT_EQ(CheckPluginDeclaredSize(*plugin(), KELVRA_FIF_PICT, path), c.expected);
            }
        }
        win::setPixelBudget(0);
    });
}

// The same formats, written whole by ImageMagick, load as before with their pixels.
TEST_F(PluginBridgeFiles, ValidFilesOfPluginOnlyFormatsStillLoad) {
    struct Case {
        const char* file;
        const char* options;
        uint32_t top, bottom; // RGB
    } cases[] = {
        // ImageMagick stores a TGA's top row first yet marks it bottom-left unless told
        // the orientation.
        {"a.tga", "-orient TopLeft", 0xFF0000, 0x0000FF},
        {"rle.tga", "-orient TopLeft -compress RLE", 0xFF0000, 0x0000FF},
        {"a.pcx", "", 0xFF0000, 0x0000FF},
        {"a.psd", "-depth 8", 0xFF0000, 0x0000FF},
        {"a.sgi", "-depth 8", 0xFF0000, 0x0000FF},
        {"rle.sgi", "-depth 8 -compress RLE", 0xFF0000, 0x0000FF},
        {"a.ppm", "", 0xFF0000, 0x0000FF},
        {"a.pgm", "-colorspace Gray", 0x4C4C4C, 0x1D1D1D},
        {"a.pbm", "", 0x000000, 0xFFFFFF},
        {"a.ras", "", 0xFF0000, 0x0000FF},
        {"a.dds", "", 0xFF0000, 0x0000FF},
        {"a.j2k", "-depth 8", 0xFF0000, 0x0000FF},
        {"a.jp2", "-depth 8", 0xFF0000, 0x0000FF},
        {"a.xbm", "", 0x000000, 0xFFFFFF},
        {"a.mng", "", 0xFF0000, 0x0000FF},
        {"a.pct", "", 0xFF0000, 0x0000FF},
        {"pal.pct", "-type palette", 0xFF0000, 0x0000FF},
        {"mono.pct", "", 0x000000, 0xFFFFFF},
        {"jpeg.pct", "-compress JPEG -quality 100", 0xFF0000, 0x0000FF},
    };
    auto near = [](uint32_t argb, uint32_t rgb) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((argb >> shift) & 0xFF) - int((rgb >> shift) & 0xFF)) > 40)
                return false;
        return true;
    };
    session(true, [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.file);
            const std::string path = m_dir.file(c.file);
            const bool mono = c.top == 0 && c.bottom == 0xFFFFFF;
            ASSERT_TRUE(testing::runConvert(std::string("-size 8x4 ") +
                                            (mono ? "xc:black xc:white" : "xc:red xc:blue") +
                                            " -append " + c.options + " " + path));
            ImageId id = 0;
            ASSERT_EQ(loadFile(id, path), OK);
            const std::vector<uint32_t> argb = testing::readArgb(id);
            ASSERT_EQ(argb.size(), 64u);
            for (size_t i = 0; i < argb.size(); ++i)
                EXPECT_TRUE(near(argb[i], i < 32 ? c.top : c.bottom))
                    << i << " " << std::hex << argb[i];
            EXPECT_EQ(ReleaseImage(id), OK);
        }
        // ImageMagick writes no ILBM: two colours on one bit plane, rows of 2 bytes, stored
        // and ByteRun1 coded (a repeat count of -1 gives the next byte twice).
        struct Lbm {
            const char* file;
            bool rle;
        } lbms[] = {{"a.lbm", false}, {"rle.lbm", true}};
        for (const Lbm& c : lbms) {
            SCOPED_TRACE(c.file);
            hostile::Bytes body;
            for (int row = 0; row < 8; ++row) {
                const uint8_t bits = row < 4 ? 0x00 : 0xFF;
                if (c.rle)
                    body.insert(body.end(), {0xFF, bits});
                else
                    body.insert(body.end(), {bits, bits});
            }
            const std::string path = m_dir.file(c.file);
            writeBytes(path, hostile::ilbm(8, 8, 1, c.rle, 0, body, {255, 0, 0, 0, 0, 255}));
            ImageId id = 0;
            ASSERT_EQ(loadFile(id, path), OK);
            const std::vector<uint32_t> argb = testing::readArgb(id);
            ASSERT_EQ(argb.size(), 64u);
            for (size_t i = 0; i < argb.size(); ++i)
                EXPECT_TRUE(near(argb[i], i < 32 ? 0xFF0000 : 0x0000FF))
                    << i << " " << std::hex << argb[i];
            EXPECT_EQ(ReleaseImage(id), OK);
        }
    });
}

// JPEG 2000 files of the codings encoders write, and codestreams at the edges of the tile,
// code-block and precinct checks, still load.
TEST_F(PluginBridgeFiles, JpegTwoThousandCodingsWithinTheLimitsStillLoad) {
    struct Written {
        const char* file;
        const char* options;
    } written[] = {
        {"a.j2k", ""},
        {"a.jp2", ""},
        {"grey.jp2", "-colorspace Gray"},
        {"alpha.jp2", "-alpha on"},
        {"deep.j2k", "-depth 16"},
        {"one-resolution.j2k", "-define jp2:number-resolutions=1"},
        {"seven-resolutions.jp2", "-define jp2:number-resolutions=7"},
        {"rpcl.jp2", "-define jp2:progression-order=RPCL"},
        {"lossy.j2k", "-quality 30"},
    };
    struct Made {
        const char* file;
        hostile::Bytes bytes;
        int32_t width, height;
    } made[] = {
        {"tiles.j2k", hostile::j2k(1000, 1000, 1, {8, 8}), 1000, 1000},
        {"small-code-blocks.j2k", hostile::j2k(1000, 1000, 1, {.blockW = 0, .blockH = 0}), 1000,
         1000},
        {"small-precincts.jp2", hostile::jp2(500, 500, 3, {.precincts = 0x22}), 500, 500},
        {"tile-part-coding.j2k",
         hostile::j2k(1000, 1000, 3, {.blockW = 1, .blockH = 1, .inTilePart = true}), 1000, 1000},
        // The plug-in's bitmap takes the size of the first component.
        {"subsampled-tiles.j2k", hostile::j2k(2000, 2000, 100, {64, 64, 255}), 8, 8},
    };
    session(true, [&] {
        for (const Written& c : written) {
            SCOPED_TRACE(c.file);
            const std::string path = m_dir.file(c.file);
            ASSERT_TRUE(testing::runConvert(std::string("-size 64x32 xc:red xc:blue -append ") +
                                            c.options + " " + path));
            ImageId id = 0;
            ASSERT_EQ(loadFile(id, path), OK);
            const std::vector<uint32_t> argb = testing::readArgb(id);
            ASSERT_EQ(argb.size(), 64u * 64u);
            if (std::string(c.options) != "-colorspace Gray") {
                EXPECT_TRUE(isRed(argb[0])) << std::hex << argb[0];
                EXPECT_TRUE(isBlue(argb.back())) << std::hex << argb.back();
            }
            EXPECT_EQ(ReleaseImage(id), OK);
        }
        for (const Made& c : made) {
            SCOPED_TRACE(c.file);
            const std::string path = m_dir.file(c.file);
            writeBytes(path, c.bytes);
            ImageId id = 0;
            ASSERT_EQ(loadFile(id, path), OK);
            int32_t width = 0, height = 0;
            GetImageWidth(id, width);
            GetImageHeight(id, height);
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
            EXPECT_EQ(ReleaseImage(id), OK);
        }
        // The last tile a 16-bit index can number passes the check; one more does not.
        const std::string path = m_dir.file("tiles.j2k");
        writeBytes(path, hostile::j2k(65535, 1, 1, {1, 1}));
        EXPECT_EQ(CheckPluginDeclaredSize(*plugin(), KELVRA_FIF_J2K, path), OK);
        writeBytes(path, hostile::j2k(255, 257, 1, {1, 1}));
        EXPECT_EQ(CheckPluginDeclaredSize(*plugin(), KELVRA_FIF_J2K, path), OK);
        writeBytes(path, hostile::j2k(65535, 2, 1, {65535, 1}));
        EXPECT_EQ(CheckPluginDeclaredSize(*plugin(), KELVRA_FIF_J2K, path), OK);
        writeBytes(path, hostile::j2k(256, 256, 1, {1, 1}));
        EXPECT_EQ(CheckPluginDeclaredSize(*plugin(), KELVRA_FIF_J2K, path), UnknownImageFormat);
    });
}

// PICTs whose rows take byte counts of two bytes (over 250 row bytes) load, written by
// ImageMagick and by hand, and so do ones with pixel patterns ahead of their pixels.
TEST_F(PluginBridgeFiles, PictsWithWideRowsOrPatternsStillLoad) {
    hostile::Bytes rows;
    for (int row = 0; row < 2; ++row)
        rows.insert(rows.end(), {0, 4, 0xC1, 0xFF, 0x81, 0}); // red, then 128 zero bytes
    struct Case {
        const char* file;
        hostile::Bytes bytes; // empty: written by ImageMagick
        int32_t width, height;
    } cases[] = {
        {"wide.pct", {}, 300, 200},
        {"by-hand.pct", hostile::pict(64, 2, rows), 64, 2},
        {"patterns.pct",
         hostile::pictAfter({hostile::pictPattern(0x12, 0, 0), hostile::pictPattern(0x13, 4, 4),
                             hostile::pictPattern(0x14, 300, 2)},
                            64, 2, rows),
         64, 2}};
    session(true, [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.file);
            const std::string path = m_dir.file(c.file);
            if (c.bytes.empty())
                ASSERT_TRUE(testing::runConvert("-size 300x100 xc:red xc:blue -append " + path));
            else
                writeBytes(path, c.bytes);
            ImageId id = 0;
            ASSERT_EQ(loadFile(id, path), OK);
            const std::vector<uint32_t> argb = testing::readArgb(id);
            ASSERT_EQ(argb.size(), size_t(c.width) * size_t(c.height));
            EXPECT_TRUE(isRed(argb[0])) << std::hex << argb[0];
            EXPECT_EQ(ReleaseImage(id), OK);
        }
    });
}

// The budget covers the plug-in's bitmap together with the 32-bit copy made of it.
TEST_F(PluginBridgeFiles, ThePluginsBitmapAndItsCopyAnswerToTheBudgetTogether) {
    const std::string path = m_dir.file("budget.tga");
    ASSERT_TRUE(testing::runConvert("-size 100x100 xc:red -orient TopLeft " + path));
    const int64_t both = 100 * 300 + 100 * 400; // 24-bit rows of 300 bytes, 32-bit of 400
    struct Case {
        int64_t budget;
        int32_t expected;
    } cases[] = {{both - 1, OutOfMemory}, {both, OK}};
    session(true, [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.budget);
            win::setPixelBudget(c.budget);
            ImageId id = 0;
            EXPECT_EQ(LoadThroughPlugin(id, path, false, true, true), c.expected);
            if (id != 0)
                ReleaseImage(id);
        }
        win::setPixelBudget(0);
    });
}

TEST_F(PluginBridgeFiles, WithoutThePluginTheLoadsFallBack) {
    std::string psd = m_dir.file("a.psd");
    std::string png = m_dir.file("a.png");
    ASSERT_TRUE(testing::runConvert("-size 4x4 xc:red -depth 8 " + psd));
    ASSERT_TRUE(testing::runConvert("-size 4x4 xc:red " + png));
    session(false, [&] {
        ASSERT_FALSE(PluginAvailable());
        ImageId id = 0;
        // Nobody else reads PSD: the plug-in's status comes back.
        EXPECT_EQ(loadFile(id, psd), Aborted);
        EXPECT_EQ(id, 0);
        ASSERT_EQ(loadFile(id, png), OK) << "GDI+ still reads its own formats";
        int32_t count = 0;
        EXPECT_EQ(GetIptcTagCount(id, count), KelvraDllRequired);
        ReleaseImage(id);
    });
}

TEST_F(PluginBridgeFiles, AMinIsWhiteGroup4PageShowsBlackInk) {
    std::string path = m_dir.file("g4.tif");
    ASSERT_TRUE(testing::runConvert("-size 16x8 xc:white -fill black -draw 'rectangle 0,0 3,7' "
                                    "-monochrome -compress Group4 "
                                    "-define tiff:photometric=min-is-white " +
                                    path));
    session(true, [&] {
        ImageId id = 0;
        ASSERT_EQ(LoadThroughPlugin(id, path, false, true, true), OK);
        EXPECT_EQ(GetImageFormatName(id), "TIFF");
        EXPECT_EQ(GetImageSourceKind(id), SourceKindHBitmap) << "1-bit pixels are copied";
        EXPECT_EQ(ImagePixelFormat(id), 0x30101u);
        gp::Palette palette;
        ASSERT_EQ(ReadImagePalette(id, palette), OK);
        ASSERT_EQ(palette.entries.size(), 2u);
        EXPECT_EQ(palette.entries[0], 0xFF000000u);
        EXPECT_EQ(palette.entries[1], 0xFFFFFFFFu);
        std::vector<uint32_t> argb = testing::readArgb(id);
        ASSERT_EQ(argb.size(), 128u);
        EXPECT_EQ(argb[0], 0xFF000000u);
        EXPECT_EQ(argb[3], 0xFF000000u);
        EXPECT_EQ(argb[4], 0xFFFFFFFFu);
        EXPECT_EQ(argb[127], 0xFFFFFFFFu);
        ReleaseImage(id);
    });
}

TEST_F(PluginBridgeFiles, IptcAndXmpOfAJpegWrittenByThePlugin) {
    const KelvraApi& k = *plugin();
    std::string source = m_dir.file("s.png");
    std::string jpeg = m_dir.file("tags.jpg");
    ASSERT_TRUE(testing::runConvert("-size 8x4 xc:red xc:blue -append -type TrueColor " + source));
    KelvraBitmap bitmap = k.KELVRA_LoadU(KELVRA_FIF_PNG, source.c_str(), 0);
    ASSERT_NE(bitmap, 0u);
    attachTag(k, bitmap, KELVRA_MD_IPTC, "ObjectName", 0x0205, "Harbour");
    attachTag(k, bitmap, KELVRA_MD_XMP, "XMLPacket", 0x02BC, std::string("<x:xmpmeta/>") + '\0');
    ASSERT_EQ(k.KELVRA_SaveU(KELVRA_FIF_JPEG, bitmap, jpeg.c_str(), 95), 1);
    k.KELVRA_Unload(bitmap);

    session(true, [&] {
        ImageId id = 0;
        ASSERT_EQ(loadFile(id, jpeg), OK);
        EXPECT_EQ(GetImageFormatName(id), "JPEG");
        std::vector<uint32_t> argb = testing::readArgb(id);
        ASSERT_EQ(argb.size(), 64u);
        EXPECT_TRUE(isRed(argb[0])) << "JPEG rows come top-down and are not turned";
        EXPECT_TRUE(isBlue(argb[63]));
        int32_t count = 0;
        ASSERT_EQ(GetIptcTagCount(id, count), OK);
        ASSERT_GE(count, 2); // the record version the writer adds, and the name
        bool found = false;
        for (int32_t i = 1; i <= count; ++i) {
            int32_t tagId = 0;
            ASSERT_EQ(GetIptcTagId(id, i, tagId), OK);
            found = found || tagId == 0x0205;
        }
        EXPECT_TRUE(found);
        int32_t tagId = 0;
        EXPECT_EQ(GetIptcTagId(id, count + 1, tagId), PropertyNotFound);
        EXPECT_TRUE(CreatePropertyItem(id, 0x02BC).has_value()) << "XMP arrives under tag 700";
        std::string text;
        bool named = false;
        for (int32_t i = 1; i <= count; ++i) {
            ASSERT_EQ(GetIptcTagValue(id, i, text), OK);
            named = named || text == "Harbour";
        }
        EXPECT_TRUE(named);
        ReleaseImage(id);
    });
}

TEST_F(PluginBridgeFiles, ImagesWithoutIptcCountNone) {
    std::string path = m_dir.file("plain.psd");
    ASSERT_TRUE(testing::runConvert("-size 4x4 xc:gray -depth 8 " + path));
    session(true, [&] {
        ImageId id = 0;
        ASSERT_EQ(loadFile(id, path), OK);
        int32_t count = -1, tagId = 0;
        EXPECT_EQ(GetIptcTagCount(id, count), OK);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(GetIptcTagId(id, 1, tagId), PropertyNotFound);
        ReleaseImage(id);
    });
}

TEST_F(PluginBridgeFiles, MultiPageTiffsBecomePageContainersKeptInPlace) {
    std::string path = m_dir.file("pages.tif");
    ASSERT_TRUE(testing::runConvert("-size 8x4 xc:red -size 8x6 xc:lime " + path));
    session(true, [&] {
        ImageId id = 0;
        ASSERT_EQ(LoadThroughPlugin(id, path, false, true, true), OK);
        int32_t pages = 0;
        EXPECT_EQ(GetTiffPageCount(id, pages), OK);
        EXPECT_EQ(pages, 2);
        EXPECT_EQ(GetImageFormatName(id), "TIFF");
        ASSERT_EQ(SelectTiffPage(id, 1), OK);
        uint32_t height = 0;
        EXPECT_EQ(gp::GdipGetImageHeight(GetGdiImage(id), &height), gp::Ok);
        EXPECT_EQ(height, 6u);
        ReleaseImage(id);
    });
}

TEST_F(PluginBridgeFiles, GreyJpegSavesThroughThePluginKeepTagsAndResolution) {
    std::string path = m_dir.file("grey.jpg");
    session(true, [&] {
        ImageId id = testing::registerBitmap(16, 8, 0x30803);
        ASSERT_NE(id, 0);
        gp::Palette grey;
        for (uint32_t i = 0; i < 256; ++i)
            grey.entries.push_back(0xFF000000u | i * 0x010101u);
        ASSERT_EQ(WriteImagePalette(id, grey), OK);
        ASSERT_TRUE(IsGreyPalette(id));
        ASSERT_EQ(SetAsciiTag(id, 0x013B, "Someone", false), OK);
        ASSERT_EQ(SetResolution(id, 300, 300, true), OK);
        ASSERT_EQ(SaveAsJpeg(id, path, 90, 0, false), OK);
        ReleaseImage(id);
    });
    // Read back by an independent reader.
    std::string out;
    FILE* pipe =
        popen(("identify -format '%[EXIF:Artist]|%x' " + path + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    pclose(pipe);
    EXPECT_EQ(out.substr(0, out.find('|')), "Someone");
    EXPECT_NE(out.find("300"), std::string::npos) << out;
}

// Everything a caller can read of a loaded image.
struct Observed {
    int32_t status = -1;
    std::string formatName;
    int32_t width = 0, height = 0;
    gp::PixelFormat format = 0;
    float dpiX = 0, dpiY = 0;
    uint32_t flags = 0;
    win::Guid rawFormat{};
    struct Property {
        gp::PROPID id;
        uint16_t type;
        uint32_t length;
        std::vector<uint8_t> value;
        bool operator==(const Property&) const = default;
    };
    std::vector<Property> properties;
    std::vector<std::string> iptc; // id and text
    std::vector<uint32_t> argb;
    bool operator==(const Observed&) const = default;
};

Observed observe(const std::string& path, bool& deferred) {
    Observed o;
    ImageId id = 0;
    o.status = loadFile(id, path);
    if (o.status != OK)
        return o;
    gp::GpImage image = GetGdiImage(id);
    const gp::Image* object = gp::peekImage(image);
    deferred = object && object->deferred;
    o.formatName = GetImageFormatName(id);
    GetImageWidth(id, o.width);
    GetImageHeight(id, o.height);
    o.format = ImagePixelFormat(id);
    gp::GdipGetImageHorizontalResolution(image, &o.dpiX);
    gp::GdipGetImageVerticalResolution(image, &o.dpiY);
    gp::GdipGetImageFlags(image, &o.flags);
    gp::GdipGetImageRawFormat(image, &o.rawFormat);
    uint32_t count = 0;
    gp::GdipGetPropertyCount(image, &count);
    std::vector<gp::PROPID> ids(count);
    if (count > 0)
        gp::GdipGetPropertyIdList(image, count, ids.data());
    for (gp::PROPID tag : ids) {
        uint32_t size = 0;
        gp::GdipGetPropertyItemSize(image, tag, &size);
        std::vector<uint8_t> buffer(std::max<size_t>(size, sizeof(gp::GdipPropertyItem)));
        auto* item = reinterpret_cast<gp::GdipPropertyItem*>(buffer.data());
        gp::GdipGetPropertyItem(image, tag, size, item);
        Observed::Property entry{tag, item->type, item->length, {}};
        const auto* value = static_cast<const uint8_t*>(item->value);
        if (value)
            entry.value.assign(value, value + item->length);
        o.properties.push_back(std::move(entry));
    }
    int32_t iptcCount = 0;
    GetIptcTagCount(id, iptcCount);
    for (int32_t i = 1; i <= iptcCount; ++i) {
        int32_t tagId = 0;
        std::string text;
        GetIptcTagId(id, i, tagId);
        GetIptcTagValue(id, i, text);
        o.iptc.push_back(std::to_string(tagId) + ":" + text);
    }
    o.argb = testing::readArgb(id);
    ReleaseImage(id);
    return o;
}

// A CMYK JPEG written by libjpeg: YCCK with the Adobe marker (inverted), or plain CMYK
// without it.
bool writeCmykJpeg(const std::string& path, bool ycck) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    jpeg_stdio_dest(&c, file);
    c.image_width = 57;
    c.image_height = 39;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    if (ycck)
        jpeg_set_colorspace(&c, JCS_YCCK);
    else
        c.write_Adobe_marker = FALSE;
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(57 * 4);
    while (c.next_scanline < c.image_height) {
        const unsigned y = c.next_scanline;
        for (unsigned x = 0; x < 57; ++x) {
            row[4 * x] = uint8_t(x * 4 + y);
            row[4 * x + 1] = uint8_t(255 - y * 5);
            row[4 * x + 2] = uint8_t((x * y) & 0xFF);
            row[4 * x + 3] = uint8_t(128 + (x ^ y) * 2);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(file) == 0;
}

// A complete JPEG (colour, grey or CMYK, one scan or several) keeps its pixels encoded until
// they are needed, with every value a caller reads the one the plug-in's own decode gives;
// a file cut short is decoded by the plug-in as before.
TEST_F(PluginBridgeFiles, JpegsLoadDeferredAndReadAsThePluginDecodesThem) {
    const KelvraApi& k = *plugin();
    const std::string seed = m_dir.file("seed.png");
    ASSERT_TRUE(testing::runConvert("-seed 7 -size 61x43 plasma:fractal -depth 8 " + seed));
    const std::string tagged = m_dir.file("tagged.jpg");
    {
        KelvraBitmap bitmap = k.KELVRA_LoadU(KELVRA_FIF_PNG, seed.c_str(), 0);
        ASSERT_NE(bitmap, 0u);
        attachTag(k, bitmap, KELVRA_MD_IPTC, "ObjectName", 0x0205, "Harbour");
        attachTag(k, bitmap, KELVRA_MD_XMP, "XMLPacket", 0x02BC,
                  std::string("<x:xmpmeta/>") + '\0');
        attachTag(k, bitmap, KELVRA_MD_EXIF_MAIN, "Artist", 0x013B, std::string("Someone") + '\0');
        k.KELVRA_SetDotsPerMeterX(bitmap, 11811);
        k.KELVRA_SetDotsPerMeterY(bitmap, 5906);
        ASSERT_EQ(k.KELVRA_SaveU(KELVRA_FIF_JPEG, bitmap, tagged.c_str(), 90), 1);
        k.KELVRA_Unload(bitmap);
    }
    struct Case {
        const char* file;
        const char* options; // empty: the tagged file above
        bool deferred;
    } cases[] = {
        {"tagged.jpg", "", true},
        {"dpi420.jpg", "-density 300 -units PixelsPerInch -sampling-factor 2x2 -quality 85", true},
        {"cm444.jpg", "-density 118 -units PixelsPerCentimeter -sampling-factor 1x1", true},
        {"plain422.jpg", "-strip -sampling-factor 2x1 -quality 70", true},
        {"progressive.jpg", "-interlace Plane", true},
        {"grey.jpg", "-colorspace Gray", true},
        {"cmyk.jpg", "-colorspace CMYK", true},
        {"cut.jpg", "-sampling-factor 1x1", false}, // cut short below
        {"greyprog.jpg", "-colorspace Gray -interlace Plane", true},
        {"cmykprog.jpg", "-colorspace CMYK -interlace Plane", true},
        {"ycck.jpg", "-", true},      // written below: YCCK with the Adobe marker
        {"plaincmyk.jpg", "-", true}, // CMYK without it (not inverted)
    };
    for (const Case& c : cases) {
        const std::string path = m_dir.file(c.file);
        if (std::string(c.options) == "-") {
            ASSERT_TRUE(writeCmykJpeg(path, std::string(c.file) == "ycck.jpg"));
        } else if (*c.options) {
            ASSERT_TRUE(testing::runConvert(seed + " " + c.options + " " + path));
        }
        if (std::string(c.file) == "cut.jpg")
            std::filesystem::resize_file(path, std::filesystem::file_size(path) * 3 / 4);
    }
    // Read into memory, and (every file counting as large) from a private copy of the file.
    for (const int64_t copyFrom : {int64_t{0}, int64_t{1}}) {
        SCOPED_TRACE(copyFrom ? "private copy" : "memory");
        win::setPrivateCopyThreshold(copyFrom);
        session(true, [&] {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.file);
                const std::string path = m_dir.file(c.file);
                bool deferred = false;
                const Observed fast = observe(path, deferred);
                EXPECT_EQ(deferred, c.deferred);
                test::SetPluginJpegDeferral(false);
                bool ignored = false;
                const Observed plugin = observe(path, ignored);
                test::SetPluginJpegDeferral(true);
                EXPECT_EQ(plugin.status, OK);
                EXPECT_EQ(fast.status, plugin.status);
                EXPECT_EQ(fast.formatName, plugin.formatName);
                EXPECT_EQ(fast.width, plugin.width);
                EXPECT_EQ(fast.height, plugin.height);
                EXPECT_EQ(fast.format, plugin.format);
                EXPECT_EQ(fast.dpiX, plugin.dpiX);
                EXPECT_EQ(fast.dpiY, plugin.dpiY);
                EXPECT_EQ(fast.flags, plugin.flags);
                EXPECT_TRUE(fast.rawFormat == plugin.rawFormat);
                EXPECT_EQ(fast.properties, plugin.properties);
                EXPECT_EQ(fast.iptc, plugin.iptc);
                EXPECT_TRUE(fast.argb == plugin.argb) << "pixels differ";
                EXPECT_EQ(fast.argb.size(), size_t(plugin.width) * size_t(plugin.height));
                if (std::string(c.file) == "tagged.jpg") {
                    EXPECT_EQ(plugin.iptc.size(), 2u) << "the record version and the name";
                    EXPECT_EQ(plugin.dpiX, 300.0f);
                    EXPECT_EQ(plugin.dpiY, 150.0f);
                }
            }
        });
    }
    win::setPrivateCopyThreshold(0);
}

int32_t ignoreSelection(ImageId, int32_t) {
    return OK;
}

TEST_F(PluginBridgeFiles, SplitPagesOfARealTiffAreReadableFiles) {
    std::string path = m_dir.file("pages.tif");
    ASSERT_TRUE(testing::runConvert(
        "-size 8x4 xc:red -size 8x6 xc:lime -size 16x8 xc:blue -compress LZW " + path));
    std::vector<std::string> files;
    session(true, [&] {
        SetPluginPageSelectors(ignoreSelection, ignoreSelection);
        ImageId id = 0;
        ASSERT_EQ(LoadThroughPlugin(id, path, false, false, true), OK);
        const ImageRecord* r = FindImageRecord(id);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->PageCount, 3);
        files = r->PageFiles;
        struct Expected {
            const char* size;
            const char* topLeft;
        } expected[] = {{"8x4", "(255,0,0"}, {"8x6", "(0,255,0"}, {"16x8", "(0,0,255"}};
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(i);
            std::string out;
            FILE* pipe =
                popen(("convert " + files[i] + " -format '%wx%h %[pixel:p{0,0}]' info: 2>/dev/null")
                          .c_str(),
                      "r");
            ASSERT_NE(pipe, nullptr);
            char buffer[256];
            while (fgets(buffer, sizeof buffer, pipe))
                out += buffer;
            pclose(pipe);
            EXPECT_EQ(out.substr(0, out.find(' ')), expected[i].size);
            EXPECT_NE(out.find(expected[i].topLeft), std::string::npos) << out;
        }
        ReleaseImage(id);
        SetPluginPageSelectors(SelectTiffPage, SelectGifFrame);
    });
    for (const std::string& file : files)
        EXPECT_FALSE(std::filesystem::exists(file)) << "page files go with the container";
}

// Each thread has its own image table, so callers load on several threads at once; the
// plug-in must not share state between them (run under ThreadSanitizer by the test script).
TEST_F(PluginBridgeFiles, ManyThreadsLoadThroughThePluginAtOnce) {
    const char* kinds[] = {"pcx", "psd", "tga", "sgi"};
    constexpr int kThreads = 8, kRounds = 6;
    std::vector<std::string> files;
    for (int t = 0; t < kThreads; ++t) {
        files.push_back(m_dir.file("t" + std::to_string(t) + "." + kinds[t % 4]));
        ASSERT_TRUE(
            testing::runConvert("-size 8x4 xc:red xc:blue -append -depth 8 " + files.back()));
    }
    std::atomic<int> loaded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            if (!StartGdiPlus())
                return;
            for (int round = 0; round < kRounds; ++round) {
                ImageId id = 0;
                if (loadFile(id, files[size_t(t)]) == OK) {
                    int32_t width = 0;
                    GetImageWidth(id, width);
                    if (width == 8)
                        ++loaded;
                    ReleaseImage(id);
                }
            }
            StopGdiPlus();
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(loaded.load(), kThreads * kRounds);
}

} // namespace
} // namespace tavimo
