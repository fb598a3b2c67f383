/*
 * Loads an image file into the image table by trying several loaders in turn and deciding which
 * failure status to report. When the caller asks for GDI+ only or for colour management, GDI+ goes
 * first. Otherwise the order is the plug-in (or a per-thread test loader), then GDI+, then the
 * picture loader. If all of them fail, OutOfMemory wins over the plug-in's status. Streams are
 * decoded by GDI+ alone. Both paths register the decoded image and then hand it to
 * SetupMultiFrame.
 */
#include "core/image_load.h"

#include "core/file_helpers.h"
#include "core/image_commit.h"
#include "core/image_info.h"
#include "core/plugin_bridge.h"
#include "core/quennet_status.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/win/files.h"

namespace tavimo {

namespace {

// A per-thread test hook. When it is set, it replaces the plug-in loader for this thread only.
thread_local test::PluginFileLoader t_pluginLoader = nullptr;

// The status of a stream load that met an unexpected failure; not a named status.
constexpr int32_t kStreamRunTimeError = 23;

// Every plug-in attempt in this file goes through here, so a test can stand in for the plug-in
// without loading it.
int32_t loadThroughPluginOrSeam(ImageId& id, const std::string& path, bool icm, bool keepTiff,
                                bool keepGif) {
    if (t_pluginLoader)
        return t_pluginLoader(id, path, icm, keepTiff, keepGif);
    return LoadThroughPlugin(id, path, icm, keepTiff, keepGif);
}

// An empty string, or one made only of spaces and tabs, counts as blank.
bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t") == std::string::npos;
}

} // namespace

// id stays 0 on every path that does not return OK, including the catch-all, so a caller never
// receives a half-loaded image.
int32_t LoadImageFromFile(ImageId& id, const std::string& path, bool useIcm, bool gdiplusOnly,
                          bool tiffPagesInPlace, uint32_t ownerWindow, bool noDialog,
                          bool gifFramesInPlace) {
    id = 0;
    // Every system call would cut such a path at its NUL and read another file.
    if (win::hasEmbeddedNul(path))
        return InvalidParameter;
    try {
        std::string file = path;
        // A blank path opens the dialog unless noDialog is set. If the result is still blank after
        // normalising, the check below answers FileNotFound.
        if (!noDialog && isBlank(file))
            file = ShowOpenFileDialog(ownerWindow);
        file = NormalizePath(file);
        if (isBlank(file) || FileExists(file).empty())
            return FileNotFound;

        int32_t status = OK;
        // GDI+ goes first when it is the only loader allowed or when ICM is asked for, since
        // colour management is applied through the GDI+ ICM call.
        if (gdiplusOnly || useIcm) {
            status = LoadThroughGdiPlus(file, id, useIcm, tiffPagesInPlace, gifFramesInPlace);
            if (status == OK) {
                // A decode that yields pixel format 0 is dropped and reported as
                // UnknownImageFormat. With gdiplusOnly that status is returned; otherwise the
                // chain goes on.
                if (ImagePixelFormat(id) != 0)
                    return OK;
                ReleaseImage(id);
                id = 0;
                status = UnknownImageFormat;
            }
        }
        if (gdiplusOnly)
            return status;

        // The plug-in's status is kept as the default answer for the case where every loader
        // fails.
        int32_t pluginStatus =
            loadThroughPluginOrSeam(id, file, useIcm, tiffPagesInPlace, gifFramesInPlace);
        if (pluginStatus == OK)
            return OK;
        id = 0;
        const int32_t gdiStatus =
            LoadThroughGdiPlus(file, id, useIcm, tiffPagesInPlace, gifFramesInPlace);
        if (gdiStatus == OK)
            return OK;
        id = 0;
        const int32_t pictureStatus = LoadThroughPicture(id, file);
        if (pictureStatus == OK)
            return OK;
        id = 0;
        // A file that declares more pixels than the budget allows says so, whichever
        // loader noticed it.
        if (gdiStatus == OutOfMemory || pictureStatus == OutOfMemory)
            return OutOfMemory;
        // Example: plug-in UnknownImageFormat, GDI+ OutOfMemory, picture UnknownImageFormat gives
        // OutOfMemory. With no OutOfMemory, the plug-in's status is returned.
        return pluginStatus;
    } catch (...) {
        id = 0;
        return GenericError;
    }
}

// A GDI+ OK status with no bitmap becomes GenericError. If registration throws, the bitmap is
// disposed and OutOfMemory is returned. Otherwise id takes SetupMultiFrame's result along with its
// status.
int32_t LoadThroughGdiPlus(const std::string& path, ImageId& id, bool useIcm, bool tiffPagesInPlace,
                           bool gifFramesInPlace) {
    id = 0;
    gp::GpBitmap bitmap = 0;
    int32_t status = useIcm ? gp::GdipCreateBitmapFromFileICM(path, &bitmap)
                            : gp::GdipCreateBitmapFromFile(path, &bitmap);
    if (status != OK || bitmap == 0)
        return status != OK ? status : GenericError;
    ImageId loaded = 0;
    try {
        RegisterImage(loaded, bitmap, "", path, SourceKindFile);
    } catch (...) {
        gp::GdipDisposeImage(bitmap);
        return OutOfMemory;
    }
    ImageId result = 0;
    status = SetupMultiFrame(path, loaded, result, tiffPagesInPlace, gifFramesInPlace);
    id = result;
    return status;
}

// The image is registered even when GDI+ reports failure, so that the release below frees it. A
// registration that throws disposes the image and rethrows to the outer catch, which returns
// kStreamRunTimeError.
int32_t LoadFromStream(ImageId& id, win::IStream* stream, bool useIcm) {
    id = 0;
    if (!stream)
        return InvalidParameter;
    try {
        gp::GpImage image = 0;
        int32_t status = useIcm ? gp::GdipLoadImageFromStreamICM(stream, &image)
                                : gp::GdipLoadImageFromStream(stream, &image);
        ImageId loaded = 0;
        if (image != 0) {
            try {
                RegisterImage(loaded, image, "", "", SourceKindGdiImage);
            } catch (...) {
                gp::GdipDisposeImage(image);
                throw;
            }
        }
        if (status != OK) {
            // GDI+ answered a failure with an image: nothing of it is kept.
            if (loaded != 0)
                ReleaseImage(loaded);
            return status;
        }
        ImageId result = 0;
        // A stream has no path, and its pages and frames are never split in place.
        status = SetupMultiFrame("", loaded, result, false, false);
        id = result;
        return status;
    } catch (...) {
        id = 0;
        return kStreamRunTimeError;
    }
}

namespace test {

// Passing nullptr returns this thread to the real plug-in loader.
void SetPluginFileLoader(PluginFileLoader loader) {
    t_pluginLoader = loader;
}

} // namespace test

} // namespace tavimo
