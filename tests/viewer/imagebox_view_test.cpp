/*
 * Tests how the ImageBox control loads, lays out and draws images, through its C++ members,
 * snapshots from a headless host and the event list. make sizes the window so that the client area
 * inside the border is exactly w x h, and clears the creation events so each test starts with an
 * empty list. Test images come from bmp, which paints the quadrant pattern; the assertions read
 * the top-left quadrant as red, the top-right as green and the bottom-right as yellow. Draw
 * failures are injected through the GDI+ fault point and cleared in both SetUp and TearDown, so a
 * leftover failure cannot reach another test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "core/image_load.h"
#include "core/image_table.h"
#include "platform/activex/surface.h"
#include "platform/gdiplus/codec_registry.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/gdiplus/image_object.h"
#include "platform/gdiplus/session.h"
#include "platform/win/codepage.h"
#include "platform/win/files.h"
#include "tests/support/activex_host.h"
#include "tests/support/gdiplus_codec_fixtures.h"
#include "tests/support/viewer_fixtures.h"
#include "viewer/ImageBox.h"
#include "viewer/class_ids.h"
#include "viewer/entry_points.h"

using namespace tavimo;
using ax::Variant;
using Names = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

class ImageBoxView : public ::testing::Test {
protected:
    void SetUp() override {
        // Each process gets its own folder; "tmp" points at a subfolder so that the tests can
        // count the temporary files the control leaves there.
        dir = fs::temp_directory_path() / ("imagebox_view_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        tmp = dir / "tmp";
        fs::create_directories(tmp);
        setenv("tmp", tmp.c_str(), 1);
        void* out = nullptr;
        ASSERT_EQ(tavimo::frameworkClassObject(&CLSID_ImageBox, &ax::IID_IClassFactory, &out),
                  ax::S_OK);
        factory = ax::ComPtr<ax::ClassFactory>::adopt(static_cast<ax::ClassFactory*>(out));
        // A count of 0 clears any pending injected draw failure.
        gp::test::FailNext(gp::FaultPoint::Draw, 0, gp::Ok);
    }
    void TearDown() override {
        gp::test::FailNext(gp::FaultPoint::Draw, 0, gp::Ok);
        unsetenv("tmp");
        fs::remove_all(dir);
    }
    // A control whose client area (inside the border) is w x h.
    ax::HostedControl* make(int w, int h) {
        auto* c = host.create(*factory, w, h);
        // The window is grown by the border on each side, to (w + 2b) x (h + 2b) for a border of
        // b, so that ScaleWidth equals w.
        int border = c->control->borderThickness();
        host.resize(*c, w + 2 * border, h + 2 * border);
        // Events from creation and resizing are dropped here.
        events(*c);
        return c;
    }
    static ImageBox& box(ax::HostedControl& c) { return static_cast<ImageBox&>(*c.control); }
    // xppm and yppm are resolutions in pixels per metre, and 0 writes none. For example, 1000 per
    // metre is one pixel per millimetre, or 25.4 dpi.
    std::string bmp(const std::string& name, int w, int h, int32_t xppm = 0, int32_t yppm = 0) {
        std::string p = (dir / name).string();
        EXPECT_TRUE(viewer_test::writeBmp(
            p, w, h, [&](int x, int y) { return viewer_test::quadrants(x, y, w, h); }, xppm, yppm));
        return p;
    }
    // Returns the names raised since the last call and clears them, so each call sees only new
    // events.
    Names events(ax::HostedControl& c) {
        Names n = c.events->names();
        c.events->records.clear();
        return n;
    }
    // The pixel at a point of the client area (inside the border).
    uint32_t pixel(ax::HostedControl& c, int x, int y) {
        ax::SurfacePtr s = host.snapshot(c);
        int b = c.control->borderThickness();
        // The alpha byte is forced to FF so that colours compare without regard to the surface's
        // alpha. A failed snapshot gives 0, which matches no expected colour.
        return s ? ax::pixelAt(*s, x + b, y + b) | 0xFF000000u : 0;
    }

    fs::path dir, tmp;
    ax::HeadlessHost host;
    ax::ComPtr<ax::ClassFactory> factory;
};

// The order of events raised when the first image is loaded into a fresh, unlocked control.
const Names kFirstLoad = {"BeforeZoomChange", "PictureChange", "Display",   "PaintControl",
                          "PictureChanged",   "PageChange",    "ZoomChange"};

TEST_F(ImageBoxView, SuccessfulLoadAtFitGivesTheEventsInOrderAndCentres) {
    auto* c = make(400, 400); // 400 x 400 inside the border
    ImageBox& b = box(*c);
    ASSERT_EQ(b.ScaleWidth(), 400);
    // The fit is set before loading, so the first layout already computes the fitted zoom. The
    // events that SetZoomFitControl raises are dropped.
    b.SetZoomFitControl();
    events(*c);
    ASSERT_EQ(b.DisplayFromFile(bmp("wide.bmp", 1000, 500)), QuennetStatus::OK);
    EXPECT_EQ(events(*c), kFirstLoad);
    // A 1000 x 500 image in a 400 x 400 area fits at 400 / 1000 = 0.4, giving 400 x 200, centred
    // at top (400 - 200) / 2 = 100.
    EXPECT_DOUBLE_EQ(b.get_ZOOM(), 0.4);
    EXPECT_EQ(b.state().m_ZoomedWidth, 400);
    EXPECT_EQ(b.state().m_ZoomedHeight, 200);
    EXPECT_EQ(b.GetImageTop(), 100);
    EXPECT_EQ(b.GetImageLeft(), 0);
    EXPECT_FALSE(b.get_HScrollVisible());
    EXPECT_FALSE(b.get_VScrollVisible());
    EXPECT_EQ(b.get_PageCount(), 1);
    EXPECT_EQ(b.get_CurrentPage(), 1);
    EXPECT_EQ(b.get_ImageWidth(), 1000);
    // Band above the image is the back colour, the image's top-left quadrant is red.
    EXPECT_EQ(pixel(*c, 200, 50), 0xFF000000u);
    EXPECT_EQ(pixel(*c, 10, 110), 0xFFFF0000u);
    EXPECT_EQ(pixel(*c, 390, 290), 0xFFFFFF00u);

    // Same zoom, same image: a redraw raises Display only.
    b.Redraw();
    EXPECT_EQ(events(*c), (Names{"Display", "PaintControl"}));
}

TEST_F(ImageBoxView, FailedLoadRaisesNothingAndLeavesTheControlClosed) {
    auto* c = make(200, 200);
    ImageBox& b = box(*c);
    events(*c);
    // A missing file sets the status, raises no event and leaves no image and no pages.
    EXPECT_EQ(b.DisplayFromFile((dir / "missing.png").string()), QuennetStatus::FileNotFound);
    EXPECT_EQ(b.GetStat(), QuennetStatus::FileNotFound);
    EXPECT_TRUE(events(*c).empty());
    EXPECT_EQ(b.GetNativeImage(), 0);
    EXPECT_EQ(b.get_PageCount(), 0);
    // A file that does not decode.
    std::string junk = (dir / "junk.png").string();
    // Five bytes are not a PNG, so decoding fails without any event.
    win::writeWholeFile(junk, std::vector<uint8_t>{1, 2, 3, 4, 5});
    EXPECT_NE(b.DisplayFromFile(junk), QuennetStatus::OK);
    EXPECT_TRUE(events(*c).empty());
    // Image id 0 is refused rather than treated as "no image".
    EXPECT_EQ(b.SetNativeImage(0), QuennetStatus::InvalidParameter);
}

TEST_F(ImageBoxView, OwnershipOfShownImages) {
    auto* c = make(200, 200);
    ImageBox& b = box(*c);
    ASSERT_EQ(b.DisplayFromFile(bmp("a.bmp", 20, 10)), QuennetStatus::OK);
    int32_t a = b.GetNativeImage();
    ASSERT_EQ(b.DisplayFromFile(bmp("b.bmp", 30, 10)), QuennetStatus::OK);
    int32_t second = b.GetNativeImage();
    // The first image is still in the table after the second load replaced it.
    EXPECT_NE(FindImageRecord(a), nullptr); // replaced, not released
    b.CloseImage();
    // CloseImage releases the image the control loaded itself and resets the native image to 0.
    EXPECT_EQ(FindImageRecord(second), nullptr);
    EXPECT_EQ(b.GetNativeImage(), 0);
    // The host's own image, shown and replaced, stays the host's.
    EXPECT_EQ(b.SetNativeImage(a), QuennetStatus::OK);
    EXPECT_EQ(b.get_ImageWidth(), 20);
    b.ImageClosed();
    // ImageClosed keeps the image information such as the width, and does not release the host's
    // image.
    EXPECT_EQ(b.get_ImageWidth(), 20); // information kept
    EXPECT_NE(FindImageRecord(a), nullptr);
    // The host owns image a, so the test releases it.
    ReleaseImage(a);
}

TEST_F(ImageBoxView, TemporaryCopyLivesWithTheImageAndAFailedLoadLeavesNoFlag) {
    auto* c = make(200, 200);
    ImageBox& b = box(*c);
    // In temporary mode the file is copied to m_TempCopyPath, which is fixed for the control, and
    // the image is loaded from the copy.
    b.put_ImageForceTemporaryMode(true);
    const std::string copy = b.state().m_TempCopyPath;
    ASSERT_EQ(b.DisplayFromFile(bmp("a.bmp", 20, 10)), QuennetStatus::OK);
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_TRUE(b.state().m_TempCopyInUse);
    b.CloseImage();
    // Closing the image deletes the copy.
    EXPECT_FALSE(fs::exists(copy));

    // A corrupt file in temporary mode, then a host image, then another file: the host's
    // image is not released when it is replaced.
    std::string junk = (dir / "junk.bmp").string();
    // This four-byte file cannot be decoded; the failed load must clear m_TempCopyInUse and remove
    // the copy.
    win::writeWholeFile(junk, std::vector<uint8_t>{'B', 'M', 0, 0});
    EXPECT_NE(b.DisplayFromFile(junk), QuennetStatus::OK);
    EXPECT_FALSE(b.state().m_TempCopyInUse);
    EXPECT_FALSE(fs::exists(copy));
    int32_t hostId = 0;
    // The host loads an image straight into the image table; a return of 0 means success.
    ASSERT_EQ(LoadImageFromFile(hostId, bmp("h.bmp", 8, 8), false, false, true, 0, true, true), 0);
    EXPECT_EQ(b.SetNativeImage(hostId), QuennetStatus::OK);
    b.put_ImageForceTemporaryMode(false);
    ASSERT_EQ(b.DisplayFromFile(bmp("c.bmp", 9, 9)), QuennetStatus::OK);
    // Loading the next file replaces the host's image without releasing it.
    EXPECT_NE(FindImageRecord(hostId), nullptr);
    ReleaseImage(hostId);
    // A missing file in temporary mode: loaded from the given path, 10.
    b.put_ImageForceTemporaryMode(true);
    EXPECT_EQ(b.DisplayFromFile((dir / "none.bmp").string()), QuennetStatus::FileNotFound);
}

TEST_F(ImageBoxView, TheTemporaryCopyIsNeverWrittenThroughALink) {
    auto* c = make(200, 200);
    ImageBox& b = box(*c);
    b.put_ImageForceTemporaryMode(true);
    const std::string copy = b.state().m_TempCopyPath;
    // victim is a real image that a link can point at; planted is a path that must never come into
    // existence.
    const std::string victim = bmp("victim.bmp", 5, 5), planted = (dir / "planted").string();
    std::vector<uint8_t> victimBytes;
    ASSERT_TRUE(win::readWholeFile(victim, victimBytes));
    struct Case {
        const char* what;
        bool copied; // otherwise the file is shown from where it is
    } cases[] = {{"stale copy of ours", true},
                 {"link to another file", false},
                 {"dangling link", false},
                 {"folder", false}};
    // Before each case the copy path is emptied and then replaced by a regular file of ours, a
    // link to victim, a link to a missing target, or a folder.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(copy);
        const std::string what = k.what;
        if (what == "stale copy of ours") {
            ASSERT_TRUE(win::writeWholeFile(copy, std::vector<uint8_t>{'o', 'l', 'd'}));
        } else if (what == "link to another file") {
            fs::create_symlink(victim, copy);
        } else if (what == "dangling link") {
            fs::create_symlink(planted, copy);
        } else {
            fs::create_directory(copy);
        }
        // In every case the load succeeds and shows a.bmp.
        ASSERT_EQ(b.DisplayFromFile(bmp("a.bmp", 20, 10)), QuennetStatus::OK);
        EXPECT_EQ(b.get_ImageWidth(), 20) << "the file asked for, never what a link points at";
        // Only a plain file at the copy path is overwritten; with a link or a folder there, no
        // copy is made and the file is shown from where it is.
        EXPECT_EQ(b.state().m_TempCopyInUse, k.copied);
        std::vector<uint8_t> now;
        EXPECT_TRUE(win::readWholeFile(victim, now));
        // victim's bytes are unchanged and no file appears at planted, so nothing was written
        // through a link.
        EXPECT_EQ(now, victimBytes);
        EXPECT_FALSE(fs::exists(planted));
        if (k.copied) {
            // A copy that was made can be read and written by its owner only.
            EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
        b.CloseImage();
        // symlink_status also sees dangling links, so this checks that whatever was placed at the
        // path is left there after CloseImage, while the control's own copy is deleted.
        EXPECT_EQ(fs::exists(fs::symlink_status(copy)), !k.copied) << "what others planted stays";
    }
    fs::remove_all(copy);
}

TEST_F(ImageBoxView, BytesAndStringsLeaveNoFilesBehind) {
    auto* c = make(200, 200);
    ImageBox& b = box(*c);
    // The empty string and a one-character string each return a different nonzero code.
    EXPECT_EQ(b.DisplayFromString(""), 1);
    EXPECT_EQ(b.DisplayFromString("x"), 21);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(win::readWholeFile(bmp("s.bmp", 16, 8), bytes));
    // Every byte value carried as a cp1252 character.
    std::string text = win::cp1252ToUtf8(std::string(bytes.begin(), bytes.end()));
    for (bool temporary : {false, true}) {
        b.put_ImageForceTemporaryMode(temporary);
        ASSERT_EQ(b.DisplayFromString(text), 0);
        EXPECT_EQ(b.get_ImageWidth(), 16);
        // In both modes exactly one file sits in tmp while the image is shown, and none after
        // CloseImage.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator{}), 1);
        b.CloseImage();
        EXPECT_TRUE(fs::is_empty(tmp));
        // rfind at position 0 checks that the temporary copy path starts with the tmp folder.
        EXPECT_EQ(b.state().m_TempCopyPath.rfind(tmp.string(), 0), 0u);
    }
    std::vector<uint8_t> junk{1, 2, 3};
    // Bytes that cannot be decoded fail and leave no file in tmp.
    EXPECT_NE(b.DisplayFromByteArray(junk), 0);
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(ImageBoxView, ResolutionsGiveThePixelAspect) {
    auto* c = make(400, 400);
    ImageBox& b = box(*c);
    b.SetZoomFitControl();
    // 25.4 x 50.8 dpi: each pixel twice as tall as wide on paper, so drawn half as tall.
    ASSERT_EQ(b.DisplayFromFile(bmp("fax.bmp", 1000, 500, 1000, 2000)), QuennetStatus::OK);
    // The two resolutions of 1000 and 2000 per metre give an aspect of 2000 / 1000 = 2.
    EXPECT_DOUBLE_EQ(b.state().m_AspectRatio, 2.0);
    EXPECT_DOUBLE_EQ(b.get_ZOOM(), 0.4);
    // At zoom 0.4 the image is 400 wide, and its 500 rows become 500 x 0.4 / 2 = 100 high.
    EXPECT_EQ(b.state().m_ZoomedHeight, 100);
    float l = -1, t = -1, w = -1, h = -1;
    b.GetDisplayedAreaMM(l, t, w, h);
    // Width is 1000 px at 1 mm each; height is 500 px at 0.5 mm each, or 250 mm.
    EXPECT_FLOAT_EQ(w, 1000.0f); // 1000 px at 25.4 dpi
    EXPECT_FLOAT_EQ(h, 250.0f);
    // When resolutions are skipped, the aspect goes back to 1 and the height to 200 at the next
    // Redraw.
    b.put_SkipImageResolution(true);
    b.Redraw();
    EXPECT_DOUBLE_EQ(b.state().m_AspectRatio, 1.0);
    EXPECT_EQ(b.state().m_ZoomedHeight, 200);

    b.put_SkipImageResolution(false);
    // An area zoom at aspect 0.5 scrolls the area's top into view.
    ASSERT_EQ(b.DisplayFromFile(bmp("tall.bmp", 200, 200, 2000, 1000)), QuennetStatus::OK);
    ASSERT_DOUBLE_EQ(b.state().m_AspectRatio, 0.5);
    ASSERT_EQ(b.ZoomArea(50, 60, 40, 40), QuennetStatus::OK);
    int32_t dl = 0, dt = 0, dw = 0, dh = 0;
    b.GetDisplayedArea(dl, dt, dw, dh);
    EXPECT_EQ(dl, 50);
    EXPECT_EQ(dt, 60);
    EXPECT_EQ(b.get_ZoomMode(), 4);
    // A zero width is refused, and the zoom mode stays at 4.
    EXPECT_EQ(b.ZoomArea(0, 0, 0, 5), QuennetStatus::InvalidParameter);
    EXPECT_EQ(b.get_ZoomMode(), 4);
    // The refused area does not stop the next layout.
    EXPECT_EQ(b.SetZoom100(), QuennetStatus::OK);
    EXPECT_DOUBLE_EQ(b.get_ZOOM(), 1.0);
}

TEST_F(ImageBoxView, ZoomMembersAndTheirEvents) {
    auto* c = make(200, 200);
    ImageBox& b = box(*c);
    ASSERT_EQ(b.DisplayFromFile(bmp("a.bmp", 100, 100)), QuennetStatus::OK);
    events(*c);
    // A 100 x 100 image already shows at 100 % in mode 1, so SetZoom100 raises nothing.
    b.SetZoom100(); // already mode 1: nothing
    EXPECT_TRUE(events(*c).empty());
    // SetZoom takes a percentage: 50 gives zoom 0.5 and switches to mode 4 (fixed zoom).
    b.SetZoom(50);
    EXPECT_EQ(events(*c), (Names{"BeforeZoomChange", "Display", "PaintControl", "ZoomChange"}));
    EXPECT_DOUBLE_EQ(b.get_ZOOM(), 0.5);
    EXPECT_EQ(b.get_ZoomMode(), 4);
    // With a step of 20, two ZoomOUT calls go from 0.5 to 0.3 and then to 0.1.
    b.put_ZoomStep(20);
    b.ZoomOUT();
    b.ZoomOUT();
    EXPECT_NEAR(b.get_ZOOM(), 0.1, 1e-12);
    b.ZoomOUT(); // would go to -0.1
    EXPECT_NEAR(b.get_ZOOM(), 0.1, 1e-12);
    // GetMaxZoom is a factor, so it is times 100 to pass as a percentage.
    b.SetZoom(float(b.GetMaxZoom() * 100));
    double max = b.get_ZOOM();
    events(*c);
    b.ZoomIN(); // past the maximum: nothing
    EXPECT_DOUBLE_EQ(b.get_ZOOM(), max);
    EXPECT_TRUE(events(*c).empty());
    b.put_ZOOM(1e9);
    // A zoom far above the limit is clamped to GetMaxZoom instead of being refused.
    EXPECT_DOUBLE_EQ(b.get_ZOOM(), b.GetMaxZoom());
}

TEST_F(ImageBoxView, ScrollingMovesTheViewAndCountsEvents) {
    auto* c = make(200, 200);
    ImageBox& b = box(*c);
    // A 400 x 300 image at 100 % in 200 x 200 needs both bars.
    ASSERT_EQ(b.DisplayFromFile(bmp("big.bmp", 400, 300)), QuennetStatus::OK);
    EXPECT_TRUE(b.get_HScrollVisible());
    EXPECT_TRUE(b.get_VScrollVisible());
    // Each bar takes 17 pixels, leaving 183 visible, so the maximum positions are 400 - 183 = 217
    // and 300 - 183 = 117.
    EXPECT_EQ(b.GetHScrollBarMaxPosition(), 400 - 183);
    EXPECT_EQ(b.GetVScrollBarMaxPosition(), 300 - 183);
    // Centred by the default alignment at the first layout.
    EXPECT_EQ(b.GetHScrollBarPosition(), 108); // 217 / 2 = 108.5, to even
    events(*c);
    // Moving both bars gives two ScrollControl events, then one draw, then a final ScrollControl.
    b.SetHVScrollBarPosition(0, 0);
    EXPECT_EQ(events(*c), (Names{"ScrollControl", "ScrollControl", "Display", "PaintControl",
                                 "ScrollControl"}));
    EXPECT_FALSE(b.get_LockControl());
    // At position 0, 0 the top-left pixel of the view shows the image's red quadrant.
    EXPECT_EQ(pixel(*c, 5, 5), 0xFFFF0000u);
    // Positions past the end are clamped to the maximum of 217, and the image's left edge moves to
    // -217.
    b.SetHScrollBarPosition(100000); // clamped to the end
    EXPECT_EQ(b.GetHScrollBarPosition(), 217);
    EXPECT_EQ(b.GetImageLeft(), -217);
    EXPECT_EQ(events(*c), (Names{"Display", "PaintControl", "ScrollControl"}));
    // Scrolled to the right end, the view's top right shows the green quadrant.
    EXPECT_EQ(pixel(*c, 180, 5), 0xFF00FF00u);
    int32_t l = 0, t = 0, w = 0, h = 0;
    b.GetDisplayedArea(l, t, w, h);
    EXPECT_EQ(l, 217);
    EXPECT_EQ(w, 183);
    // A key on a bar is undone: the control handles keys itself.
    b.SetHScrollBarPosition(50);
    events(*c);
    ASSERT_TRUE(host.focus(b.hScroll().hWnd()));
    // 0x27 is the right arrow key; the position stays at 50, so the bar's own key handling does
    // not move the view.
    host.key(*c, 0x27 /* right */);
    EXPECT_EQ(b.GetHScrollBarPosition(), 50);
    // Locked: the values move, nothing is drawn.
    b.put_LockControl(true);
    events(*c);
    // While locked, the scroll values and their events still happen, but no Display or
    // PaintControl is raised.
    b.SetHVScrollBarPosition(10, 10);
    EXPECT_EQ(events(*c), (Names{"ScrollControl", "ScrollControl"}));
    EXPECT_TRUE(b.get_LockControl());
}

TEST_F(ImageBoxView, ShrinkingAtMaximumZoomKeepsTheBarsInRange) {
    auto* c = make(500, 400);
    ImageBox& b = box(*c);
    // A strip 1000 x 10 at the maximum zoom is wide enough to reach the bar's range limit.
    ASSERT_EQ(b.DisplayFromFile(bmp("strip.bmp", 1000, 10)), QuennetStatus::OK);
    b.put_ZOOM(b.GetMaxZoom());
    // The bound along the long side, less the vertical bar that is not needed.
    EXPECT_EQ(b.GetHScrollBarMaxPosition(), 32765 - 17);
    host.resize(*c, 404, 404);
    EXPECT_DOUBLE_EQ(b.get_ZOOM(), b.GetMaxZoom());
    // After the resize the zoom is kept, and the zoomed width still follows from it by rounding.
    EXPECT_EQ(b.state().m_ZoomedWidth, static_cast<int32_t>(std::lround(1000 * b.get_ZOOM())));
    // The horizontal range stays within 32767 after the smaller window changes which bars are
    // needed.
    EXPECT_LE(b.GetHScrollBarMaxPosition(), 32767);
    EXPECT_EQ(b.GetStat(), QuennetStatus::OK);
    // Narrower than the bars: nothing drawn, no error.
    c->events->records.clear();
    b.put_ForceScrollBars(true);
    // At 12 x 12 the forced bars leave no room to draw: the status stays OK and no message box is
    // shown.
    host.resize(*c, 12, 12);
    EXPECT_EQ(b.GetStat(), QuennetStatus::OK);
    EXPECT_TRUE(host.messages().empty());
}

TEST_F(ImageBoxView, QualityPassRunsOnceAfterASecondStill) {
    auto* c = make(200, 200);
    ImageBox& b = box(*c);
    // With automatic quality, changing the zoom draws at quality 0 and arms a one-second timer for
    // a better pass.
    b.put_ViewerQualityAuto(true);
    ASSERT_EQ(b.DisplayFromFile(bmp("a.bmp", 300, 300)), QuennetStatus::OK);
    b.SetZoom(150);
    EXPECT_EQ(b.get_ViewerQuality(), 0);
    // The fast draw uses interpolation mode 5, and the timed pass uses mode 7.
    EXPECT_EQ(b.lastDrawInterpolation(), 5);
    events(*c);
    host.advance(999);
    EXPECT_TRUE(events(*c).empty());
    // A scroll at 999 ms restarts the second, so the pass is due 1000 ms after the scroll and not
    // after the zoom.
    b.SetHScrollBarPosition(10); // a scroll restarts the second
    events(*c);
    host.advance(999);
    EXPECT_TRUE(events(*c).empty());
    host.advance(1);
    EXPECT_EQ(events(*c), (Names{"Display", "PaintControl"}));
    EXPECT_EQ(b.lastDrawInterpolation(), 7);
    EXPECT_EQ(b.get_ViewerQuality(), 4);
    // After the better pass has run, the timer is not re-armed.
    host.advance(5000); // not re-armed
    EXPECT_TRUE(events(*c).empty());
    // At exactly 100 % nearest neighbour whatever the quality.
    b.put_ViewerQualityAuto(false);
    // At exactly 100 % mode 5 is used even with auto quality off; at 50 % it is mode 7.
    b.SetZoom100();
    EXPECT_EQ(b.lastDrawInterpolation(), 5);
    b.SetZoom(50);
    EXPECT_EQ(b.lastDrawInterpolation(), 7);
}

TEST_F(ImageBoxView, OutOfMemoryFallsBackAndOtherFailuresAreReported) {
    auto* c = make(200, 200);
    ImageBox& b = box(*c);
    ASSERT_EQ(b.DisplayFromFile(bmp("a.bmp", 400, 400)), QuennetStatus::OK);
    struct Row {
        int failures;
        int zoom;
    } rows[] = {
        {1, 100}, // retried with the plain modes
        {2, 100}, // part of the image visible: a clone of that part
        {2, 25},  // all of it visible: destination rectangle only
        {3, 25},  // then a thumbnail
    };
    for (const Row& r : rows) {
        b.SetZoom(float(r.zoom));
        events(*c);
        // The next r.failures draws fail with OutOfMemory; each row expects the fallback chain to
        // still show the image and keep the status OK.
        gp::test::FailNext(gp::FaultPoint::Draw, r.failures, gp::OutOfMemory);
        b.Redraw();
        EXPECT_EQ(b.GetStat(), QuennetStatus::OK) << r.failures << " " << r.zoom;
        EXPECT_EQ(events(*c), (Names{"Display", "PaintControl"}));
        // At 100 % the view shows the image's middle; at 25 % the image sits at 50, 50.
        EXPECT_EQ(r.zoom == 100 ? pixel(*c, 1, 1) : pixel(*c, 60, 60), 0xFFFF0000u);
        EXPECT_EQ(r.zoom == 100 ? pixel(*c, 150, 150) : pixel(*c, 140, 140), 0xFFFFFF00u);
    }
    // Another status: reported, no Display, tried again at the next layout.
    gp::test::FailNext(gp::FaultPoint::Draw, 1, gp::InvalidParameter);
    b.Redraw();
    EXPECT_EQ(b.GetStat(), QuennetStatus::InvalidParameter);
    EXPECT_TRUE(events(*c).empty());
    ASSERT_FALSE(host.messages().empty());
    EXPECT_EQ(host.messages().back().text, "Can not display image error no: 2");
    // The next layout draws again and resets the status to OK.
    b.SetZoom(30);
    EXPECT_EQ(b.GetStat(), QuennetStatus::OK);
}

TEST_F(ImageBoxView, LockedControlRaisesPictureEventsOnly) {
    auto* c = make(200, 200);
    ImageBox& b = box(*c);
    b.put_LockControl(true);
    events(*c);
    ASSERT_EQ(b.DisplayFromFile(bmp("a.bmp", 50, 50)), QuennetStatus::OK);
    // A locked control still raises the picture and zoom events but not Display or PaintControl,
    // and the load still succeeds.
    EXPECT_EQ(events(*c), (Names{"BeforeZoomChange", "PictureChange", "PictureChanged",
                                 "PageChange", "ZoomChange"}));
    EXPECT_EQ(b.GetStat(), QuennetStatus::OK);
}

TEST_F(ImageBoxView, PositionsAndAlignmentsPlaceTheImage) {
    // A 40 x 20 image in a 100 x 60 view at 100 %.
    struct Row {
        int32_t position;
        int left, top;
    } rows[] = {{4, 0, 0},   {5, 60, 0}, {6, 30, 0},  {0, 0, 20}, {1, 60, 20},
                {2, 30, 20}, {7, 0, 40}, {8, 60, 40}, {9, 30, 40}};
    auto* c = make(100, 60);
    ImageBox& b = box(*c);
    ASSERT_EQ(b.DisplayFromFile(bmp("small.bmp", 40, 20)), QuennetStatus::OK);
    for (const Row& r : rows) {
        b.put_ImagePosition(r.position);
        EXPECT_EQ(b.GetImageLeft(), r.left) << r.position;
        EXPECT_EQ(b.GetImageTop(), r.top) << r.position;
        EXPECT_EQ(pixel(*c, r.left, r.top), 0xFFFF0000u) << r.position;
        EXPECT_EQ(pixel(*c, r.left + 39, r.top + 19), 0xFFFFFF00u) << r.position;
    }
    // Position 3 keeps the offset.
    b.put_ImagePosition(3);
    EXPECT_EQ(b.GetImageLeft(), 30);

    // Alignment of a larger image: the scroll values at the table's fractions.
    struct ARow {
        int32_t alignment;
        int h, v;
    } arows[] = {{4, 0, 0}, {8, 217, 117}, {0, 0, 58}, {9, 108, 117}};
    auto* d = make(200, 200);
    ImageBox& e = box(*d);
    ASSERT_EQ(e.DisplayFromFile(bmp("big.bmp", 400, 300)), QuennetStatus::OK);
    for (const ARow& r : arows) {
        e.put_ImageAlignment(r.alignment);
        EXPECT_EQ(e.GetHScrollBarPosition(), r.h) << r.alignment;
        EXPECT_EQ(e.GetVScrollBarPosition(), r.v) << r.alignment;
        EXPECT_EQ(e.GetImageLeft(), -r.h) << r.alignment;
    }
    // Alignment 3 keeps the relative position when the zoom changes.
    e.put_ImageAlignment(3);
    e.SetZoom(200);
    // Alignment 3 keeps the fraction 108 / 217 of the range when zooming changes the maximum,
    // using integer division.
    EXPECT_EQ(e.GetHScrollBarPosition(), e.GetHScrollBarMaxPosition() * 108 / 217 + 0);
}

TEST_F(ImageBoxView, AlphaShowsTheBackColourAndTransparentControlsGetHoles) {
    auto* c = make(40, 40);
    ImageBox& b = box(*c);
    // BackColor is in COLORREF byte order, so 0x0000FF is red, while snapshot pixels are ARGB.
    b.put_BackColor(0x0000FF); // red as a COLORREF
    std::string p = (dir / "alpha.png").string();
    ASSERT_TRUE(viewer_test::writePng(p, 40, 40, [](int x, int) {
        return x < 20 ? 0x00000000u : 0xFF00FF00u; // left half fully transparent
    }));
    ASSERT_EQ(b.DisplayFromFile(p), QuennetStatus::OK);
    // Where the PNG is fully transparent, the back colour shows; where it is opaque, the image's
    // green shows.
    EXPECT_EQ(pixel(*c, 5, 5), 0xFFFF0000u);
    EXPECT_EQ(pixel(*c, 30, 5), 0xFF00FF00u);
    // A system colour is translated, not taken as RGB.
    b.put_BackColor(static_cast<int32_t>(0x80000005u));
    b.Redraw();
    // A system colour is translated by oleColorToPixel before the comparison.
    EXPECT_EQ(pixel(*c, 5, 5), ax::oleColorToPixel(0x80000005u) | 0xFF000000u);

    // BackStyle 0 makes transparent image areas holes (alpha 0) in the control's own surface,
    // while opaque areas keep their colour.
    b.put_BackStyle(0);
    b.Redraw();
    ax::SurfacePtr s = host.snapshot(*c);
    int border = c->control->borderThickness();
    EXPECT_EQ(ax::pixelAt(*s, 5 + border, 5 + border) >> 24, 0u);
    EXPECT_EQ(ax::pixelAt(*s, 30 + border, 5 + border), 0xFF00FF00u);
    ASSERT_TRUE(b.picture());
    // In this mode the control's picture and its mask picture are the same object.
    EXPECT_EQ(b.picture().get(), b.maskPicture().get());
    // The colour key turns green into holes too.
    b.put_ImageMaskColor(0x00FF00);
    b.Redraw();
    s = host.snapshot(*c);
    EXPECT_EQ(ax::pixelAt(*s, 30 + border, 5 + border) >> 24, 0u);
}

TEST_F(ImageBoxView, TerminateStopsTheQualityTimer) {
    auto* c = make(200, 200);
    ImageBox& b = box(*c);
    b.put_ViewerQualityAuto(true);
    b.SetZoom(50);
    ASSERT_EQ(b.DisplayFromFile(bmp("a.bmp", 300, 300)), QuennetStatus::OK);
    events(*c);
    b.Terminate();
    // The image was loaded after zooming with auto quality on, so a pass would be due; after
    // Terminate, three seconds bring no events.
    host.advance(3000);
    EXPECT_TRUE(events(*c).empty());
}

TEST_F(ImageBoxView, GifFramesGiveDelaysInMilliseconds) {
    auto* c = make(100, 100);
    ImageBox& b = box(*c);
    // Frame delays are given in hundredths of a second: 10, 0 and 20.
    auto gif = gp::test::magickMake("-size 8x8 -delay 10 xc:red -delay 0 xc:blue -delay 20 "
                                    "xc:green -loop 0",
                                    "gif");
    // magickMake returns an empty buffer when the convert tool cannot be run.
    ASSERT_FALSE(gif.empty()) << "ImageMagick's convert is needed";
    std::string path = (dir / "anim.gif").string();
    ASSERT_TRUE(win::writeWholeFile(path, gif));
    b.put_AnimateGIF(true);
    ASSERT_EQ(b.DisplayFromFile(path), QuennetStatus::OK);
    EXPECT_EQ(b.get_PageCount(), 3);
    EXPECT_TRUE(b.state().m_IsAnimatedGif);
    // A delay of 0 is a quarter second.
    EXPECT_EQ(b.state().m_FrameDelays, (std::vector<int32_t>{100, 250, 200}));
    // Loading the next image stops playback but leaves AnimateGIF as the host set it.
    ASSERT_EQ(b.DisplayFromFile(bmp("a.bmp", 8, 8)), QuennetStatus::OK);
    EXPECT_FALSE(b.state().m_IsAnimatedGif);
    EXPECT_TRUE(b.get_AnimateGIF());
    auto single = gp::test::magickMake("-size 8x8 xc:red", "gif");
    ASSERT_TRUE(win::writeWholeFile(path, single));
    // A GIF with a single frame is not treated as animated.
    ASSERT_EQ(b.DisplayFromFile(path), QuennetStatus::OK);
    EXPECT_EQ(b.get_PageCount(), 1);
    EXPECT_FALSE(b.state().m_IsAnimatedGif);
}

TEST_F(ImageBoxView, DrawingSpeedKeepsAPremultipliedCopy) {
    auto* c = make(100, 100);
    ImageBox& b = box(*c);
    // With drawing speed optimised, the control keeps its own separate copy of the image in the
    // image table for drawing.
    b.put_OptimizeDrawingSpeed(true);
    ASSERT_EQ(b.DisplayFromFile(bmp("a.bmp", 40, 40)), QuennetStatus::OK);
    int32_t work = b.state().m_WorkImageId;
    ASSERT_NE(work, 0);
    EXPECT_NE(work, b.GetNativeImage());
    EXPECT_EQ(b.state().m_WorkFrame, 1);
    EXPECT_EQ(pixel(*c, 31, 31), 0xFFFF0000u); // (1, 1) of the image, placed at 30, 30
    b.Redraw();
    EXPECT_NE(b.state().m_WorkImageId, 0);
    b.CloseImage();
    // CloseImage also releases that copy.
    EXPECT_EQ(FindImageRecord(work), nullptr); // the control's own copy goes with it
}

TEST_F(ImageBoxView, KeepImagePositionCarriesTheScrollToTheNextImage) {
    auto* c = make(200, 200);
    ImageBox& b = box(*c);
    b.put_KeepImagePosition(true);
    ASSERT_EQ(b.DisplayFromFile(bmp("a.bmp", 400, 300)), QuennetStatus::OK);
    // With KeepImagePosition on, the next image of the same size opens at the same 200, 100.
    b.SetHVScrollBarPosition(200, 100);
    ASSERT_EQ(b.DisplayFromFile(bmp("b.bmp", 400, 300)), QuennetStatus::OK);
    EXPECT_EQ(b.GetHScrollBarPosition(), 200);
    EXPECT_EQ(b.GetVScrollBarPosition(), 100);
    b.put_KeepImagePosition(false);
    ASSERT_EQ(b.DisplayFromFile(bmp("c.bmp", 400, 300)), QuennetStatus::OK);
    // Without it, the default alignment centres again: half of 217 is 108.5, which gives 108.
    EXPECT_EQ(b.GetHScrollBarPosition(), 108); // realigned to the centre
}

TEST_F(ImageBoxView, PictureModeGammaAndABadGamma) {
    auto* c = make(40, 40);
    ImageBox& b = box(*c);
    std::string p = (dir / "grey.png").string();
    // Every pixel is 0x40 grey, which is 64 per channel.
    ASSERT_TRUE(viewer_test::writePng(p, 40, 40, [](int, int) { return 0xFF404040u; }));
    ASSERT_EQ(b.DisplayFromFile(p), QuennetStatus::OK);
    EXPECT_EQ(pixel(*c, 10, 10), 0xFF404040u);
    b.put_ForcePictureMode(true);
    b.Redraw();
    // Forcing picture mode turns off AutoRedraw and draws through a picture, with the same colour
    // result.
    EXPECT_FALSE(b.AutoRedraw());
    ASSERT_TRUE(b.picture());
    EXPECT_EQ(pixel(*c, 10, 10), 0xFF404040u);
    // Gamma 0.5 brightens: 255 * (64 / 255) ^ 0.5 = 127.7.
    b.put_gamma(0.5f);
    b.Redraw();
    uint32_t g = pixel(*c, 10, 10) & 0xFF;
    EXPECT_NEAR(static_cast<int>(g), 128, 2);
    b.put_ForcePictureMode(false);
    b.Redraw();
    // Gamma applies in both drawing modes.
    EXPECT_NEAR(static_cast<int>(pixel(*c, 10, 10) & 0xFF), 128, 2);
    // A gamma that is not above 0 cannot be drawn: reported, and the status kept.
    b.put_SilentMode(true);
    b.put_gamma(0.0f);
    b.Redraw();
    EXPECT_EQ(b.GetStat(), QuennetStatus::InvalidParameter);
    EXPECT_TRUE(host.messages().empty());
}

TEST_F(ImageBoxView, MembersAfterTheLastUserStoppedGdiPlus) {
    auto* c = make(100, 100);
    ImageBox& b = box(*c);
    std::string path = bmp("a.bmp", 20, 20);
    // Terminate stops the GDI+ session, since this control is its only user here.
    b.Terminate();
    // The image core's answer without GDI+ (the loaders all refuse); no crash, no image.
    EXPECT_NE(b.DisplayFromFile(path), QuennetStatus::OK);
    // Zoom, redraw and close must not fail hard without GDI+, and no image may be left.
    b.SetZoom(50);
    b.Redraw();
    b.CloseImage();
    EXPECT_EQ(b.GetNativeImage(), 0);
}

TEST_F(ImageBoxView, ZoomModesDrawAtHandComputedPlaces) {
    // A 40 x 20 image in a 100 x 80 view.
    struct Row {
        // Each row gives the mode, the expected zoom factor, the zoomed size and the top-left
        // corner within the 100 x 80 view.
        int32_t mode;
        double zoom;
        int32_t width, height, left, top;
    } rows[] = {
        {1, 1.0, 40, 20, 30, 30},
        {2, 2.5, 100, 50, 0, 15},
        {3, 2.5, 100, 50, 0, 15},
        // Height 80 makes it 160 wide; the horizontal bar leaves 63, still too wide.
        {5, 3.15, 126, 63, -13, 0},
        {6, 4.0, 100, 80, 0, 0},
    };
    auto* c = make(100, 80);
    ImageBox& b = box(*c);
    ASSERT_EQ(b.DisplayFromFile(bmp("small.bmp", 40, 20)), QuennetStatus::OK);
    for (const Row& r : rows) {
        b.put_ZoomMode(r.mode);
        EXPECT_DOUBLE_EQ(b.get_ZOOM(), r.zoom) << r.mode;
        EXPECT_EQ(b.state().m_ZoomedWidth, r.width) << r.mode;
        EXPECT_EQ(b.state().m_ZoomedHeight, r.height) << r.mode;
        EXPECT_EQ(b.GetImageLeft(), r.left) << r.mode;
        EXPECT_EQ(b.GetImageTop(), r.top) << r.mode;
        // The corners that are in view show the image's corner colours.
        int x0 = std::max(r.left, 0), y0 = std::max(r.top, 0);
        EXPECT_EQ(pixel(*c, x0, y0), 0xFFFF0000u) << r.mode;
        // The bottom-right corner is checked only when the whole width is in view.
        if (r.left >= 0) {
            EXPECT_EQ(pixel(*c, r.left + r.width - 1, r.top + r.height - 1), 0xFFFFFF00u) << r.mode;
        }
        // When there is a band above the image, its bottom row shows the black back colour.
        if (r.top > 0) {
            EXPECT_EQ(pixel(*c, 50, r.top - 1), 0xFF000000u) << r.mode; // back colour
        }
    }
}

} // namespace

TEST_F(ImageBoxView, JpegShownSmallThenAtFullSizeShowsExactPixels) {
    auto* c = make(200, 150);
    ImageBox& b = box(*c);
    b.SetZoomFitControl();
    // A noisy JPEG, so that any resampling or reduced decode would show at 100 %.
    const std::string source = bmp("noise.bmp", 800, 600);
    {
        // A linear congruential step fills 800 x 600 pixels with noise, so any resampling would
        // change pixels that the loop at the end compares exactly.
        std::vector<uint32_t> px(800 * 600);
        uint32_t seed = 12345;
        for (uint32_t& p : px) {
            seed = seed * 1664525u + 1013904223u;
            p = 0xFF000000u | (seed >> 8);
        }
        ASSERT_TRUE(viewer_test::writeBmp(source, 800, 600,
                                          [&](int x, int y) { return px[size_t(y) * 800 + x]; }));
    }
    // Loading once starts the GDI+ session that the direct gp calls below need.
    ASSERT_EQ(b.DisplayFromFile(source), QuennetStatus::OK); // starts the session
    gp::GpBitmap noise = 0;
    ASSERT_EQ(gp::GdipCreateBitmapFromFile(source, &noise), gp::Ok);
    gp::UINT count = 0, size = 0;
    ASSERT_EQ(gp::GdipGetImageEncodersSize(&count, &size), gp::Ok);
    std::vector<uint8_t> storage(size);
    auto* list = reinterpret_cast<gp::ImageCodecInfo*>(storage.data());
    ASSERT_EQ(gp::GdipGetImageEncoders(count, size, list), gp::Ok);
    const std::string jpeg = (dir / "noise.jpg").string();
    // The JPEG encoder is found among the installed encoders by its MIME type.
    for (gp::UINT i = 0; i < count; ++i) {
        if (std::string(list[i].MimeType) == "image/jpeg") {
            ASSERT_EQ(gp::GdipSaveImageToFile(noise, jpeg, &list[i].Clsid, nullptr), gp::Ok);
        }
    }
    gp::GdipDisposeImage(noise);
    gp::DecodedImage full;
    // The full decode of the JPEG gives the reference pixels.
    ASSERT_EQ(gp::decodeImage(gp::test::readBytes(jpeg), full), gp::Ok);

    // Through GDI+: the codec plug-in, when installed, would take the JPEG first.
    struct NoPlugin {
        // While noPlugin is in scope, the plug-in file loader returns Aborted, so the load goes
        // through GDI+; the destructor restores the default loader.
        NoPlugin() {
            tavimo::test::SetPluginFileLoader(
                [](ImageId&, const std::string&, bool, bool, bool) -> int32_t {
                    return QuennetStatus::Aborted;
                });
        }
        ~NoPlugin() { tavimo::test::SetPluginFileLoader(nullptr); }
    } noPlugin;
    ASSERT_EQ(b.DisplayFromFile(jpeg), QuennetStatus::OK);
    // 800 x 600 fits 200 x 150 at 0.25, and the image is drawn from a decode reduced by 4.
    EXPECT_DOUBLE_EQ(b.get_ZOOM(), 0.25);
    EXPECT_EQ(b.get_ImageWidth(), 800);
    const gp::Image* shown = gp::peekImage(GetGdiImage(b.state().m_ImageId));
    ASSERT_TRUE(shown && shown->deferred); // drawn from a reduced decode
    EXPECT_EQ(shown->deferred->reducedBy, 4);

    // At 100 % the full image must be decoded, and not the reduced one scaled up.
    b.SetZoom100();
    const auto& s = b.state();
    EXPECT_DOUBLE_EQ(b.get_ZOOM(), 1.0);
    const gp::FrameData& f = full.frames.front();
    ax::SurfacePtr shot = host.snapshot(*c);
    ASSERT_TRUE(shot);
    const int border = c->control->borderThickness();
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 150; ++x) {
            // m_DisplayedLeft and m_DisplayedTop give the image pixel shown at the view's
            // top-left; the reference rows are 3 bytes per pixel.
            const uint8_t* p = f.pixels.data() + size_t(s.m_DisplayedTop + y) * f.stride +
                               size_t(s.m_DisplayedLeft + x) * 3;
            // The bytes are stored blue, green, red, so p[2] is the red channel.
            const uint32_t expected = 0xFF000000u | uint32_t(p[2]) << 16 | p[1] << 8 | p[0];
            // ASSERT stops at the first pixel that differs, so one mismatch does not print up to
            // 15000 failures.
            ASSERT_EQ(ax::pixelAt(*shot, x + border, y + border) | 0xFF000000u, expected)
                << x << "," << y;
        }
}
