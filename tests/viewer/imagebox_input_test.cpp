/*
 * Drives the ImageBox control through a headless host and checks how it answers mouse, key, wheel,
 * drop and focus input: the order and arguments of the events it raises, where its selection
 * rectangle lands in image pixels, how panning and the wheel scroll, zoom or change pages, and
 * which property changes it reports. The ImageBoxInput fixture gets the control's class factory
 * once per test, and make and shown then site a control whose client area has an exact size,
 * optionally with a generated bitmap loaded. Mouse helpers take client coordinates and add the
 * border. events drains the recorded events, so each check sees only what happened since the
 * previous call. PagingSpy records the state each page change runs in.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <unistd.h>

#include "core/image_table.h"
#include "platform/gdiplus/session.h"
#include "platform/win/files.h"
#include "tests/support/activex_host.h"
#include "tests/support/containers_fixtures.h"
#include "tests/support/viewer_fixtures.h"
#include "viewer/ImageBox.h"
#include "viewer/class_ids.h"
#include "viewer/entry_points.h"
#include "viewer/wheel_hook.h"

using namespace tavimo;
using ax::Variant;
using Names = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// Rectangle as left, top, width and height. The defaulted == and the << below let EXPECT_EQ
// compare whole rectangles and print them when a check fails.
struct Rect {
    int32_t l = 0, t = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "{" << r.l << ", " << r.t << ", " << r.w << ", " << r.h << "}";
}

// A control whose page changes are recorded with the state they run in, then done.
class PagingSpy : public ImageBox {
public:
    // Built directly rather than through the framework factory, so the spy factories in the paging
    // tests must call UserControl::create themselves.
    PagingSpy() : ImageBox(Kind::ImageBox) {}
    // One page change: its direction, plus the alignment, keep-position and edge-paging values in
    // force while it ran.
    struct Call {
        bool next;
        int32_t alignment;
        bool keep, edgePaging;
    };
    // Records the state before delegating, so a test sees any values the control sets only for the
    // duration of the page change, even after it has put them back.
    QuennetStatus DisplayNextFrame() override {
        calls.push_back(
            {true, state().m_ImageAlignment, state().m_KeepImagePosition, state().m_EdgePaging});
        return ImageBox::DisplayNextFrame();
    }
    QuennetStatus DisplayPreviousFrame() override {
        calls.push_back(
            {false, state().m_ImageAlignment, state().m_KeepImagePosition, state().m_EdgePaging});
        return ImageBox::DisplayPreviousFrame();
    }
    std::vector<Call> calls;
};

class ImageBoxInput : public ::testing::Test {
protected:
    void SetUp() override {
        // Uses a per-process directory, so parallel runs of the binary do not share files.
        // TearDown removes it.
        dir = fs::temp_directory_path() / ("imagebox_input_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        tmp = dir / "tmp";
        fs::create_directories(tmp);
        // Points the process-wide tmp variable at a private subdirectory. Anything the control
        // writes there is removed with dir. TearDown unsets it again.
        setenv("tmp", tmp.c_str(), 1);
        void* out = nullptr;
        ASSERT_EQ(tavimo::frameworkClassObject(&CLSID_ImageBox, &ax::IID_IClassFactory, &out),
                  ax::S_OK);
        // adopt takes over the reference frameworkClassObject returned, without adding one, so the
        // ComPtr's release balances it.
        factory = ax::ComPtr<ax::ClassFactory>::adopt(static_cast<ax::ClassFactory*>(out));
    }
    void TearDown() override {
        unsetenv("tmp");
        fs::remove_all(dir);
    }
    // A control whose client area (inside the border) is w x h.
    ax::HostedControl* make(int w, int h, ax::ClassFactory* with = nullptr) {
        // Uses the given factory when there is one, such as a spy factory, and otherwise the
        // fixture's.
        auto* c = host.create(with ? *with : *factory, w, h);
        int border = c->control->borderThickness();
        // The window is grown by the border on each side so the client area is exactly w x h. With
        // a border of 2, a 200-wide client gets a 204-wide window. The creation events are then
        // drained.
        host.resize(*c, w + 2 * border, h + 2 * border);
        events(*c);
        return c;
    }
    // The control showing a w x h image at 100 %, centred in a 200 x 160 view.
    ax::HostedControl* shown(int w, int h, int viewW = 200, int viewH = 160) {
        auto* c = make(viewW, viewH);
        // At 100 % a 100 x 80 image in a 200 x 160 view sits at (200 - 100) / 2 = 50 and (160 -
        // 80) / 2 = 40. The tests below convert view points to image pixels with these offsets.
        EXPECT_EQ(box(*c).DisplayFromFile(bmp("img.bmp", w, h)), QuennetStatus::OK);
        events(*c);
        return c;
    }
    static ImageBox& box(ax::HostedControl& c) { return static_cast<ImageBox&>(*c.control); }
    // Writes a w x h bitmap with the quadrant pattern into dir and returns its path. xppm and yppm
    // give its resolution in pixels per metre, and 0 leaves it unset.
    std::string bmp(const std::string& name, int w, int h, int32_t xppm = 0, int32_t yppm = 0) {
        std::string p = (dir / name).string();
        EXPECT_TRUE(viewer_test::writeBmp(
            p, w, h, [&](int x, int y) { return viewer_test::quadrants(x, y, w, h); }, xppm, yppm));
        return p;
    }
    // Returns the names recorded so far and clears the records, so the next call starts empty and
    // records.at(0) afterwards is the first new event.
    Names events(ax::HostedControl& c) {
        Names n = c.events->names();
        c.events->records.clear();
        return n;
    }
    static Rect rect(ImageBox& b) {
        Rect r;
        b.GetRectValues(r.l, r.t, r.w, r.h);
        return r;
    }
    // Mouse coordinates are client coordinates; the host's are window coordinates.
    void down(ax::HostedControl& c, int x, int y, int button = 1) {
        int b = c.control->borderThickness();
        host.mouseDown(c, button, 0, x + b, y + b);
    }
    void move(ax::HostedControl& c, int x, int y, int buttons = 1) {
        int b = c.control->borderThickness();
        host.mouseMove(c, buttons, 0, x + b, y + b);
    }
    void up(ax::HostedControl& c, int x, int y, int button = 1) {
        int b = c.control->borderThickness();
        host.mouseUp(c, button, 0, x + b, y + b);
    }
    // Sends exactly one move between press and release, so the control sees the full offset in a
    // single step.
    void drag(ax::HostedControl& c, int x0, int y0, int x1, int y1, int button = 1) {
        down(c, x0, y0, button);
        move(c, x1, y1, button);
        up(c, x1, y1, button);
    }

    fs::path dir, tmp;
    ax::HeadlessHost host;
    ax::ComPtr<ax::ClassFactory> factory;
};

TEST_F(ImageBoxInput, MouseAndKeyEventsComeInOrderWithTheirArguments) {
    auto* c = shown(100, 80);
    int b = c->control->borderThickness();
    // The host gets window coordinates, so the border is added by hand here.
    host.click(*c, 60 + b, 50 + b);
    EXPECT_EQ(events(*c), (Names{"MouseDownControl", "MouseUpControl", "ClickControl"}));
    // Presses button 2 with shift state 1. The four arguments come back as button, shift and the x
    // and y in client coordinates, with the border removed: 70 and 45.
    host.mouseDown(*c, 2, 1, 70 + b, 45 + b);
    const auto& r = c->events->records.at(0);
    ASSERT_EQ(r.args.size(), 4u);
    EXPECT_EQ(r.args[0].toInteger(), 2);
    EXPECT_EQ(r.args[1].toInteger(), 1);
    EXPECT_FLOAT_EQ(r.args[2].toSingle(), 70.0f);
    EXPECT_FLOAT_EQ(r.args[3].toSingle(), 45.0f);
    host.mouseMove(*c, 2, 0, 71 + b, 45 + b);
    host.mouseUp(*c, 2, 0, 71 + b, 45 + b);
    EXPECT_EQ(events(*c),
              (Names{"MouseDownControl", "MouseMoveControl", "MouseUpControl", "ClickControl"}));

    // Only the presence of DblClickControl is pinned. The other events around a double click may
    // vary.
    host.dblClick(*c, 60 + b, 50 + b);
    Names n = events(*c);
    EXPECT_NE(std::find(n.begin(), n.end(), "DblClickControl"), n.end());

    host.key(*c, 'A');
    host.character(*c, 'a');
    EXPECT_EQ(events(*c), (Names{"KeyDownControl", "KeyUpControl", "KeyPressControl"}));
    // Shift state 2 appears as the second argument of the first new event, KeyDownControl.
    host.key(*c, 'B', 2);
    const auto& k = c->events->records.at(0);
    EXPECT_EQ(k.args[0].toInteger(), 'B');
    EXPECT_EQ(k.args[1].toInteger(), 2);
    // Every mouse and key handler leaves the hook's busy flags down.
    const WheelHookFlags& f = wheelHookFlags();
    // Because these flags are shared, a flag left up by one handler could hold back later wheel or
    // key handling.
    EXPECT_FALSE(f.mouseButtonDown || f.mouseMoving || f.keyDown);
}

TEST_F(ImageBoxInput, MousePositionIsInImagePixelsAndClamped) {
    // The image sits at (50, 40), so view point (60, 45) is image pixel (10, 5). View point (199,
    // 1) maps to (149, -39) and is clamped to (99, 0), the last column and first row.
    auto* c = shown(100, 80); // at 50, 40 in the view
    ImageBox& b = box(*c);
    move(*c, 60, 45, 0);
    EXPECT_EQ(b.GetMouseX(), 10);
    EXPECT_EQ(b.GetMouseY(), 5);
    move(*c, 199, 1, 0);
    EXPECT_EQ(b.GetMouseX(), 99);
    EXPECT_EQ(b.GetMouseY(), 0);
    // With no image, the position reads 0 whatever the pointer does.
    b.CloseImage();
    move(*c, 60, 45, 0);
    EXPECT_EQ(b.GetMouseX(), 0);
    EXPECT_EQ(b.GetMouseY(), 0);
}

// Mouse mode 1 draws a rectangle by dragging. In each case the view points minus (50, 40) give
// image pixels. Ends beyond the image are clamped to 0 .. 100 and 0 .. 80. For example, an end at
// (190, 150) becomes (140, 110) and then (100, 80), so w = 100 - 10 = 90 and h = 80 - 10 = 70. A
// drag that starts outside the image draws nothing.
TEST_F(ImageBoxInput, RubberBandGeometry) {
    // The 100 x 80 image lies at 50, 40 .. 150, 120 of the view.
    struct Case {
        const char* what;
        int x0, y0, x1, y1;
        Rect expected; // image pixels
    } cases[] = {
        {"down and right", 60, 50, 90, 70, {10, 10, 30, 20}},
        {"up and left", 90, 70, 60, 50, {10, 10, 30, 20}},
        {"past right and bottom ends at the edges", 60, 50, 190, 150, {10, 10, 90, 70}},
        {"past left and top starts at the edges", 90, 70, 5, 5, {0, 0, 40, 30}},
        {"started left of the image draws nothing", 20, 50, 90, 70, {0, 0, 0, 0}},
        {"started below the image draws nothing", 60, 140, 90, 70, {0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case gets its own control, destroyed at the end of the loop, so no rectangle or
        // mode carries over between cases.
        auto* c = shown(100, 80);
        ImageBox& b = box(*c);
        b.put_MouseMode(1);
        drag(*c, k.x0, k.y0, k.x1, k.y1);
        EXPECT_EQ(rect(b), k.expected);
        // The shape itself stays on the image (GetRectValues alone would cut it).
        if (k.expected.w > 0) {
            Rect shape;
            // The object values are view coordinates. At 100 % they are the image rectangle moved
            // by the image's offset (50, 40).
            b.GetRectValuesObject(shape.l, shape.t, shape.w, shape.h);
            const Rect& e = k.expected;
            EXPECT_EQ(shape, (Rect{e.l + 50, e.t + 40, e.w, e.h}));
        }
        // The public query and the internal flag must agree: both are set only when the clamped
        // rectangle has width.
        EXPECT_EQ(b.isRectDrawed(), k.expected.w > 0);
        EXPECT_EQ(b.state().m_RectDrawn, k.expected.w > 0);
        host.destroy(c);
    }
}

// Each case hovers first, so the handle and pointer under the mouse are checked, then presses and
// drags with one move. Hover points a pixel or three off an edge, such as (71, 79) or (90, 83),
// still find that edge's handle. The numbers in handle and pointer are the values the control
// reports, pinned as they stand.
TEST_F(ImageBoxInput, HandlesResizeAndMoveTheRectangleInsideTheImage) {
    struct Case {
        const char* what;
        int hx, hy;  // where the mouse hovers and presses
        int handle;  // the handle found there
        int pointer; // the pointer shown there
        int mx, my;  // where it is dragged to
        Rect expected;
    } cases[] = {
        // The rectangle is 20, 10 .. 60, 40 in image pixels, 70, 50 .. 110, 80 in the view.
        {"top-left corner", 70, 50, 1, 8, 60, 45, {10, 5, 50, 35}},
        {"top-right corner", 110, 50, 2, 6, 120, 60, {20, 20, 50, 20}},
        {"bottom-left corner", 71, 79, 3, 6, 80, 90, {30, 10, 30, 40}},
        {"bottom-right corner", 109, 81, 4, 8, 130, 100, {20, 10, 60, 50}},
        {"left edge", 72, 65, 5, 9, 52, 0, {2, 10, 58, 30}},
        {"right edge", 108, 65, 6, 9, 140, 0, {20, 10, 70, 30}},
        {"bottom edge", 90, 83, 7, 7, 0, 110, {20, 10, 40, 60}},
        {"top edge", 90, 47, 8, 7, 0, 41, {20, 1, 40, 39}},
        {"inside moves it whole", 90, 65, 9, 15, 95, 75, {25, 20, 40, 30}},
        {"top-left past bottom-right does nothing", 70, 50, 1, 8, 120, 90, {20, 10, 40, 30}},
        {"a move leaving the image does nothing", 90, 65, 9, 15, 60, 65, {20, 10, 40, 30}},
        {"a resize leaving the image does nothing", 110, 80, 4, 8, 160, 100, {20, 10, 40, 30}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto* c = shown(100, 80);
        ImageBox& b = box(*c);
        b.put_MouseMode(1);
        // SetRectValues takes image pixels, unlike SetRectValuesObject, which takes view points.
        b.SetRectValues(20, 10, 40, 30);
        ASSERT_EQ(rect(b), (Rect{20, 10, 40, 30}));
        move(*c, k.hx, k.hy, 0);
        EXPECT_EQ(b.state().m_RectHandle, k.handle);
        EXPECT_EQ(b.MousePointer(), k.pointer);
        down(*c, k.hx, k.hy);
        EXPECT_TRUE(b.state().m_EditingRect);
        // Axis values of 0 in the table keep that coordinate where the press was.
        int mx = k.mx ? k.mx : k.hx, my = k.my ? k.my : k.hy;
        move(*c, mx, my);
        up(*c, mx, my);
        EXPECT_EQ(rect(b), k.expected);
        // Releasing the button ends editing. A flag left set would make the next drag edit instead
        // of draw.
        EXPECT_FALSE(b.state().m_EditingRect);
        host.destroy(c);
    }
}

TEST_F(ImageBoxInput, RectangleMembersAndTheirEdges) {
    auto* c = shown(100, 80);
    ImageBox& b = box(*c);
    // The 7s show that the getters write zeros when there is no rectangle, rather than leaving the
    // outputs as they were.
    int32_t l = 7, t = 7, w = 7, h = 7;
    b.GetRectValues(l, t, w, h);
    EXPECT_EQ((Rect{l, t, w, h}), Rect{});
    b.GetRectValuesObject(l, t, w, h);
    EXPECT_EQ((Rect{l, t, w, h}), Rect{});
    EXPECT_FALSE(b.isRectDrawed());

    // One side of 1: no rectangle for isRectDrawed, values for GetRectValues.
    b.SetRectValuesObject(60, 50, 20, 1);
    EXPECT_FALSE(b.isRectDrawed());
    EXPECT_EQ(rect(b), (Rect{10, 10, 20, 1}));
    // Sizes not above 0 leave the shape where it is.
    b.SetRectValuesObject(0, 0, 0, 10);
    EXPECT_EQ(rect(b), (Rect{10, 10, 20, 1}));

    // Past the image's right and bottom the values are cut.
    b.SetRectValuesObject(140, 110, 30, 30);
    EXPECT_EQ(rect(b), (Rect{90, 70, 10, 10}));
    b.GetRectValuesObject(l, t, w, h);
    EXPECT_EQ((Rect{l, t, w, h}), (Rect{140, 110, 30, 30}));
    EXPECT_EQ(b.GetRectX(), 90);
    EXPECT_EQ(b.GetRectY(), 70);
    EXPECT_EQ(b.GetRectWidth(), 10);
    EXPECT_EQ(b.GetRectHeight(), 10);

    // Wholly past the right edge: an empty width, never a negative one.
    b.SetRectValuesObject(170, 50, 20, 20);
    EXPECT_EQ(rect(b), (Rect{120, 10, 0, 20}));

    b.ClearRect();
    EXPECT_EQ(rect(b), Rect{});
    EXPECT_FALSE(b.state().m_RectDrawn);
    // Clearing also marks the last press as outside the image on both axes, so no drag continues
    // from the old rectangle.
    EXPECT_TRUE(b.state().m_DownOutsideX && b.state().m_DownOutsideY);

    // Rectangle properties go to the shape and are reported.
    c->site->changedKeys.clear();
    b.put_RectBorderStyle(3);
    b.put_RectDrawMode(7);
    b.put_RectBorderColor(0x00FF00);
    b.put_RectBorderSize(2);
    EXPECT_EQ(b.rectShape().BorderStyle(), 3);
    EXPECT_EQ(b.rectShape().DrawMode(), 7);
    EXPECT_EQ(b.rectShape().BorderColor(), 0x00FF00u);
    EXPECT_EQ(b.rectShape().BorderWidth(), 2);
    // Each property setter reports its own key to the site, once and in the order of the calls.
    EXPECT_EQ(c->site->changedKeys,
              (Names{"RectBorderStyle", "RectDrawMode", "RectBorderColor", "RectBorderSize"}));
}

TEST_F(ImageBoxInput, RectangleInMillimetresUsesEachAxisResolution) {
    auto* c = make(200, 160);
    ImageBox& b = box(*c);
    // 10000 and 5000 pixels per metre: 254 and 127 dpi.
    ASSERT_EQ(b.DisplayFromFile(bmp("mm.bmp", 100, 80, 10000, 5000)), QuennetStatus::OK);
    ASSERT_NEAR(b.get_HorizontalResolution(), 254.0f, 0.01f);
    ASSERT_NEAR(b.get_VerticalResolution(), 127.0f, 0.01f);
    b.put_ZOOM(1.0);
    // Horizontally, 1 mm at 254 dpi is 254 / 25.4 = 10 pixels, and 3 mm is 30 pixels.
    b.SetRectValuesMM(1.0f, 2.0f, 3.0f, 4.0f);
    Rect px = rect(b);
    EXPECT_EQ(px.l, 10);
    EXPECT_EQ(px.w, 30);
    // The vertical pixels follow the pixel aspect of the view; read them back in mm.
    float l = 0, t = 0, w = 0, h = 0;
    b.GetRectValuesMM(l, t, w, h);
    EXPECT_NEAR(l, 1.0f, 0.01f);
    // One vertical pixel at 127 dpi is 25.4 / 127 = 0.2 mm, hence the looser tolerance on top and
    // height.
    EXPECT_NEAR(t, 2.0f, 0.21f);
    EXPECT_NEAR(w, 3.0f, 0.01f);
    EXPECT_NEAR(h, 4.0f, 0.21f);
    // A left below one pixel reads 0 mm.
    b.SetRectValues(0, 10, 20, 20);
    b.GetRectValuesMM(l, t, w, h);
    EXPECT_EQ(l, 0.0f);
}

TEST_F(ImageBoxInput, CoordinatesConvertWithHalvesToEven) {
    auto* c = shown(100, 80, 400, 400);
    ImageBox& b = box(*c);
    // Position 4 puts the image at (0, 0), so view coordinates divided by the zoom are image
    // pixels directly.
    b.put_ImagePosition(4); // top left
    b.put_ZOOM(2.0);
    ASSERT_EQ(b.GetImageLeft(), 0);
    ASSERT_EQ(b.GetImageTop(), 0);
    int32_t x = -1, y = -1;
    // Halves round to the even neighbour: 2.5 goes to 2 and 3.5 goes to 4. The reverse direction
    // multiplies: 10 x 2 = 20 and 20 x 2 = 40.
    b.CoordObjectToImage(5, 7, x, y); // 2.5 and 3.5
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 4);
    b.CoordImageToObject(10, 20, x, y);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 40);
    // Zoom 0 never happens while shown; the outputs then stay as given.
}

TEST_F(ImageBoxInput, MouseModeAndButtonProperties) {
    auto* c = shown(100, 80);
    ImageBox& b = box(*c);
    // Button 0 is stored as 1, so the left button drives the mode.
    b.put_MouseButtonForMouseMode(0);
    EXPECT_EQ(b.get_MouseButtonForMouseMode(), 1);

    b.put_MouseMode(1);
    EXPECT_EQ(b.MousePointer(), 2);
    // The right button does not drive the mode while the left one is chosen.
    drag(*c, 60, 50, 90, 70, 2);
    EXPECT_FALSE(b.isRectDrawed());
    b.put_MouseButtonForMouseMode(2);
    drag(*c, 60, 50, 90, 70, 2);
    EXPECT_EQ(rect(b), (Rect{10, 10, 30, 20}));

    // Modes 0 and 2 clear the rectangle, 3 keeps it; out of range is refused but reported.
    b.put_MouseMode(3);
    EXPECT_TRUE(b.isRectDrawed());
    c->site->changedKeys.clear();
    // Mode 7 is outside the allowed range: the mode stays 3, yet the site still receives a
    // MouseMode change report.
    b.put_MouseMode(7);
    EXPECT_EQ(b.get_MouseMode(), 3);
    EXPECT_EQ(c->site->changedKeys, (Names{"MouseMode"}));
    b.put_MouseMode(2);
    EXPECT_FALSE(b.isRectDrawed());
    EXPECT_EQ(b.MousePointer(), 99);
    // The numbers the control reports for this mode are pinned as they stand.
    EXPECT_EQ(b.mouseIconResource(), 104);
    b.SetRectValues(1, 1, 10, 10);
    b.put_MouseMode(0);
    EXPECT_FALSE(b.isRectDrawed());
    EXPECT_EQ(b.MousePointer(), 0);
}

TEST_F(ImageBoxInput, PanningScrollsWithinTheBarsAndSwapsTheCursor) {
    // A 400 x 300 image in a 200 x 160 view has both scroll bars. The default mouse mode, 2, pans.
    auto* c = shown(400, 300); // larger than the 200 x 160 view: both bars
    ImageBox& b = box(*c);
    ASSERT_EQ(b.get_MouseMode(), 2);
    b.SetHVScrollBarPosition(0, 0);
    const int hMax = b.GetHScrollBarMaxPosition(), vMax = b.GetVScrollBarMaxPosition();
    ASSERT_GT(hMax, 100);
    ASSERT_GT(vMax, 100);
    events(*c);

    // Pressing swaps the icon. Moving by (-30, -20) from the press shifts the image left 30 and up
    // 20, and the bars follow with positions 30 and 20.
    down(*c, 100, 100);
    EXPECT_EQ(b.mouseIconResource(), 103);
    move(*c, 70, 80);
    EXPECT_EQ(b.GetImageLeft(), -30);
    EXPECT_EQ(b.GetImageTop(), -20);
    EXPECT_EQ(b.GetHScrollBarPosition(), 30);
    EXPECT_EQ(b.GetVScrollBarPosition(), 20);
    // A redraw, but no scroll event: the bars were set by the control itself.
    Names n = events(*c);
    EXPECT_NE(std::find(n.begin(), n.end(), "Display"), n.end());
    EXPECT_EQ(std::find(n.begin(), n.end(), "ScrollControl"), n.end());
    // A drag far past the range ends at the image's right and bottom edges.
    move(*c, -2000, -2000);
    EXPECT_EQ(b.GetHScrollBarPosition(), hMax);
    EXPECT_EQ(b.GetVScrollBarPosition(), vMax);
    EXPECT_EQ(b.GetImageLeft(), -hMax);
    // And back past the start.
    move(*c, 3000, 3000);
    EXPECT_EQ(b.GetImageLeft(), 0);
    EXPECT_EQ(b.GetImageTop(), 0);
    up(*c, 3000, 3000);
    // Releasing restores the icon shown before the press and ends panning.
    EXPECT_EQ(b.mouseIconResource(), 104);
    EXPECT_FALSE(b.state().m_Panning);
    // Moving without the button pans nothing.
    move(*c, 10, 10, 0);
    EXPECT_EQ(b.GetImageLeft(), 0);
}

TEST_F(ImageBoxInput, PanningMovesTheSelectionRectangleWithTheImage) {
    auto* c = shown(400, 300);
    ImageBox& b = box(*c);
    b.SetHVScrollBarPosition(0, 0);
    // The bars are at 0 and the large image sits at (0, 0), so image pixel 50 is view point 50 in
    // the shape's coordinates.
    b.SetRectValues(50, 40, 20, 10);
    ASSERT_EQ(b.rectShape().Left(), 50.0f);
    // Panning by (-10, -5) moves the drawn shape with the image, to (40, 35), while its
    // image-pixel values stay 50, 40, 20, 10.
    drag(*c, 100, 100, 90, 95);
    EXPECT_EQ(b.rectShape().Left(), 40.0f);
    EXPECT_EQ(b.rectShape().Top(), 35.0f);
    EXPECT_EQ(rect(b), (Rect{50, 40, 20, 10}));
}

TEST_F(ImageBoxInput, AutoZoomZoomsToTheDraggedRectangleAndClearsIt) {
    auto* c = shown(100, 80);
    ImageBox& b = box(*c);
    b.put_MouseMode(3);
    const double before = b.get_ZOOM();
    // In mode 3, view (60, 50) .. (80, 60) is image 10, 10, 20, 10. Releasing zooms to that area
    // and then removes the rectangle.
    drag(*c, 60, 50, 80, 60);
    EXPECT_GT(b.get_ZOOM(), before);
    EXPECT_FALSE(b.isRectDrawed());
    EXPECT_FALSE(b.state().m_DrawingRect);
}

TEST_F(ImageBoxInput, WheelZoomsScrollsOrIsIgnored) {
    auto* c = shown(400, 300);
    ImageBox& b = box(*c);
    b.put_ZOOM(1.0);
    events(*c);
    // The wheel is turned into a key pair followed by MouseWheelControl, and one notch up
    // multiplies the zoom by 1.1. A notch down divides it back to 1.0.
    host.wheel(*c, 120);
    EXPECT_DOUBLE_EQ(b.get_ZOOM(), 1.1);
    Names n = events(*c);
    ASSERT_GE(n.size(), 3u);
    EXPECT_EQ((Names{n[0], n[1], n[2]}),
              (Names{"KeyDownControl", "KeyUpControl", "MouseWheelControl"}));
    host.wheel(*c, -120);
    EXPECT_DOUBLE_EQ(b.get_ZOOM(), 1.0);
    // The numeric-pad keys do what the wheel does.
    host.key(*c, win::VK_ADD);
    EXPECT_DOUBLE_EQ(b.get_ZOOM(), 1.1);
    host.key(*c, win::VK_SUBTRACT);
    events(*c);

    // A wheel turn while a button is held in the control is passed on unconverted.
    down(*c, 10, 10);
    events(*c);
    host.wheel(*c, 120);
    EXPECT_TRUE(events(*c).empty());
    up(*c, 10, 10);

    // Vertical scrolling by the large change.
    b.put_MouseWheelMode(1);
    b.put_ScrollLargeChange(25);
    b.SetVScrollBarPosition(0);
    host.wheel(*c, -120);
    EXPECT_EQ(b.GetVScrollBarPosition(), 25);
    host.wheel(*c, 120);
    EXPECT_EQ(b.GetVScrollBarPosition(), 0);
    host.wheel(*c, 120); // at the top, page 1: nothing
    EXPECT_EQ(b.GetVScrollBarPosition(), 0);
    // Outside continuous view, a notch down near the end stops at the bar's maximum rather than
    // running past it.
    b.put_ContinuousViewMode(false);
    b.SetVScrollBarPosition(b.GetVScrollBarMaxPosition() - 5);
    host.wheel(*c, -120);
    EXPECT_EQ(b.GetVScrollBarPosition(), b.GetVScrollBarMaxPosition());

    // Turned off: no wheel event and no action, even through the keys.
    b.put_MouseWheelMode(0);
    b.put_EnableMouseWheel(false);
    events(*c);
    host.wheel(*c, 120);
    host.key(*c, win::VK_ADD);
    EXPECT_DOUBLE_EQ(b.get_ZOOM(), 1.0);
    n = events(*c);
    EXPECT_EQ(std::find(n.begin(), n.end(), "MouseWheelControl"), n.end());
}

TEST_F(ImageBoxInput, WheelPageChangeStopsAtTheFirstAndLastPage) {
    tavimo::testing::FixtureFolder folder;
    const std::string tiff = tavimo::testing::makeThreePageTiff(folder);
    ASSERT_FALSE(tiff.empty());
    // Builds a PagingSpy and runs UserControl::create on it. On failure it releases the spy and
    // returns null, so the factory never hands out a control that failed to initialise.
    ax::ClassFactory spyFactory(ax::ClassEntry{CLSID_ImageBox, "Test.Spy", "ImageBox", 0, [] {
                                                   auto* box = new PagingSpy();
                                                   if (ax::Failed(box->ax::UserControl::create())) {
                                                       static_cast<IImageBox*>(box)->Release();
                                                       return static_cast<ax::Unknown*>(nullptr);
                                                   }
                                                   return static_cast<ax::Unknown*>(
                                                       static_cast<IImageBox*>(box));
                                               }});
    auto* c = make(200, 160, &spyFactory);
    auto& spy = static_cast<PagingSpy&>(*c->control);
    ASSERT_EQ(spy.DisplayFromFile(tiff), QuennetStatus::OK);
    ASSERT_EQ(spy.get_PageCount(), 3);
    ASSERT_EQ(spy.get_CurrentPage(), 1);
    // Wheel mode 2 pages directly. Up on page 1 asks for no page, and down asks once for the next
    // page with the host's alignment 2 and no edge paging.
    spy.put_MouseWheelMode(2);
    host.wheel(*c, 120); // page 1: nothing before it
    EXPECT_TRUE(spy.calls.empty());
    host.wheel(*c, -120);
    ASSERT_EQ(spy.calls.size(), 1u);
    EXPECT_TRUE(spy.calls[0].next);
    // Plain paging keeps the host's alignment.
    EXPECT_EQ(spy.calls[0].alignment, 2);
    EXPECT_FALSE(spy.calls[0].edgePaging);

    // Scrolling past the bottom of a page that fits shows the next one, top-centred.
    spy.calls.clear();
    // In mode 1 the page fits the view, so a notch down goes past its bottom and pages instead of
    // scrolling.
    spy.put_MouseWheelMode(1);
    spy.put_KeepImagePosition(true);
    host.wheel(*c, -120);
    ASSERT_EQ(spy.calls.size(), 1u);
    // During that call the control uses alignment 6, turns keep-position off and edge paging on.
    // Afterwards it puts back alignment 2 and keep-position true, and clears edge paging.
    EXPECT_EQ(spy.calls[0].alignment, 6);
    EXPECT_FALSE(spy.calls[0].keep);
    EXPECT_TRUE(spy.calls[0].edgePaging);
    EXPECT_EQ(spy.get_ImageAlignment(), 2);
    EXPECT_TRUE(spy.get_KeepImagePosition());
    EXPECT_FALSE(spy.state().m_EdgePaging);
    host.destroy(c);
}

TEST_F(ImageBoxInput, PanningPastAPageEdgeChangesPageOncePerPress) {
    tavimo::testing::FixtureFolder folder;
    const std::string tiff = tavimo::testing::makeThreePageTiff(folder);
    ASSERT_FALSE(tiff.empty());
    ax::ClassFactory spyFactory(ax::ClassEntry{CLSID_ImageBox, "Test.Spy", "ImageBox", 0, [] {
                                                   auto* box = new PagingSpy();
                                                   if (ax::Failed(box->ax::UserControl::create())) {
                                                       static_cast<IImageBox*>(box)->Release();
                                                       return static_cast<ax::Unknown*>(nullptr);
                                                   }
                                                   return static_cast<ax::Unknown*>(
                                                       static_cast<IImageBox*>(box));
                                               }});
    auto* c = make(200, 160, &spyFactory);
    auto& spy = static_cast<PagingSpy&>(*c->control);
    ASSERT_EQ(spy.DisplayFromFile(tiff), QuennetStatus::OK);
    ASSERT_EQ(spy.get_MouseMode(), 2);
    // Page 1 fits the view: dragging down (towards a previous page) does nothing.
    drag(*c, 100, 50, 100, 90);
    EXPECT_TRUE(spy.calls.empty());
    // Dragging up asks for the next page, aligned top-centre, once in the press.
    down(*c, 100, 90);
    move(*c, 100, 80);
    move(*c, 100, 70);
    move(*c, 100, 60);
    up(*c, 100, 60);
    ASSERT_EQ(spy.calls.size(), 1u);
    EXPECT_TRUE(spy.calls[0].next);
    EXPECT_EQ(spy.calls[0].alignment, 6);
    EXPECT_TRUE(spy.calls[0].edgePaging);
    EXPECT_FALSE(spy.state().m_EdgePagingLatch);
    drag(*c, 100, 90, 100, 80);
    EXPECT_EQ(spy.calls.size(), 2u);
    // Not in continuous view mode.
    spy.put_ContinuousViewMode(false);
    drag(*c, 100, 90, 100, 80);
    EXPECT_EQ(spy.calls.size(), 2u);
    host.destroy(c);
}

TEST_F(ImageBoxInput, PanningDownAtTheTopOfPageThreeShowsPageTwoBottomCentred) {
    tavimo::testing::FixtureFolder folder;
    const std::string tiff = tavimo::testing::makeThreePageTiff(folder);
    ASSERT_FALSE(tiff.empty());
    auto* c = make(200, 160);
    ImageBox& b = box(*c);
    ASSERT_EQ(b.DisplayFromFile(tiff), QuennetStatus::OK);
    // Skips the test when DisplayFrame reports NotImplemented, because the test needs page 3.
    if (b.DisplayFrame(3) == QuennetStatus::NotImplemented)
        GTEST_SKIP() << "page selection is not built yet";
    ASSERT_EQ(b.get_CurrentPage(), 3);
    // At zoom 20 the page is taller than the view, so the bar has a range and position 0 is the
    // page's top.
    b.put_ZOOM(20.0); // taller than the view, so the bar has a range
    b.SetVScrollBarPosition(0);
    // Dragging down at the top of page 3 shows page 2 scrolled to its bottom, and the host's
    // alignment 2 is kept.
    drag(*c, 100, 50, 100, 90);
    EXPECT_EQ(b.get_CurrentPage(), 2);
    EXPECT_EQ(b.GetVScrollBarPosition(), b.GetVScrollBarMaxPosition());
    EXPECT_EQ(b.get_ImageAlignment(), 2);
}

TEST_F(ImageBoxInput, DroppedFilesThatExistAreReportedInOrder) {
    auto* c = make(200, 160);
    ImageBox& b = box(*c);
    const std::string a = bmp("a.bmp", 4, 4), missing = (dir / "missing.bmp").string(),
                      z = bmp("z.bmp", 4, 4);
    // With ViewerDrop off, which is the default, a drop raises nothing.
    host.dropFiles(*c, {a, missing, z});
    EXPECT_TRUE(events(*c).empty()); // drops are off by default
    b.put_ViewerDrop(true);
    host.dropFiles(*c, {a, missing, z});
    // A missing file is skipped. FileDrop carries the first existing file. FilesDrop carries an
    // array of the existing files in drop order plus their count, here a and z, and 2.
    ASSERT_EQ(c->events->names(), (Names{"FileDrop", "FilesDrop"}));
    EXPECT_EQ(c->events->records[0].args.at(0).toString(), a);
    const auto& files = c->events->records[1].args;
    ASSERT_EQ(files.size(), 2u);
    auto arr = files[0].toArray();
    ASSERT_EQ(arr->items.size(), 2u);
    EXPECT_EQ(arr->items[0].toString(), a);
    EXPECT_EQ(arr->items[1].toString(), z);
    EXPECT_EQ(files[1].toLong(), 2);
    events(*c);
    // Nothing is loaded; no existing file or no files at all raise nothing.
    EXPECT_EQ(b.GetNativeImage(), 0);
    host.dropFiles(*c, {missing});
    ax::DropData text; // data without files
    // Drop data that carries no files goes straight to the control and raises nothing.
    c->control->drop(text, 1, 1, 0, 0, 0);
    EXPECT_TRUE(events(*c).empty());
}

TEST_F(ImageBoxInput, FocusOwnerFollowsTheControlSurface) {
    auto* c = shown(100, 80);
    ImageBox& b = box(*c);
    // Focus on the control's window makes it the focus owner (1), and clearing focus sets the
    // owner back to 0.
    ASSERT_TRUE(host.focus(c->hwnd()));
    EXPECT_EQ(b.state().m_FocusOwner, 1);
    win::SetFocus(0);
    EXPECT_EQ(b.state().m_FocusOwner, 0);
}

TEST_F(ImageBoxInput, SetMouseIconKeepsTheHostPointer) {
    auto* c = shown(100, 80);
    ImageBox& b = box(*c);
    // A path that does not exist changes nothing, so the pointer-set flag stays off.
    b.SetMouseIcon((dir / "none.cur").string()); // not there: nothing changes
    EXPECT_FALSE(b.state().m_PointerSet);
    const std::string icon = bmp("icon.bmp", 16, 16);
    b.SetMouseIcon(icon);
    EXPECT_TRUE(b.state().m_PointerSet);
    // A loaded icon makes the host's pointer the one shown: pointer 99 and resource -1.
    EXPECT_EQ(b.get_MousePointer(), 99);
    EXPECT_EQ(b.mouseIconResource(), -1);
    // Panning no longer swaps the icon.
    drag(*c, 100, 100, 90, 90);
    EXPECT_EQ(b.mouseIconResource(), -1);
    EXPECT_EQ(b.MousePointer(), 99);
}

} // namespace

namespace {

// Passes the Long range's extremes. The rectangle read back keeps non-negative sizes, and its
// right and bottom stay within the image's 100 x 80.
TEST_F(ImageBoxInput, ExtremeArgumentsStayInsideTheLongRange) {
    auto* c = shown(100, 80);
    ImageBox& b = box(*c);
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    struct Case {
        int32_t l, t, w, h;
    } cases[] = {{kMax, kMax, kMax, kMax}, {kMin, kMin, kMax, kMax}, {kMin, kMin, kMin, kMin},
                 {0, 0, kMax, kMax}, {kMax, 0, 1, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.l) + " " + std::to_string(k.t));
        b.SetRectValues(k.l, k.t, k.w, k.h);
        int32_t l = 0, t = 0, w = 0, h = 0;
        b.GetRectValues(l, t, w, h);
        EXPECT_GE(w, 0);
        EXPECT_GE(h, 0);
        // The sums are done in 64 bits so that l + w cannot overflow when l or w is near the int32
        // limits.
        EXPECT_LE(int64_t(l) + w, std::max<int64_t>(l, 100));
        EXPECT_LE(int64_t(t) + h, std::max<int64_t>(t, 80));
        // A corner given at one end of the range is never reported at the other.
        if (k.l == kMax) {
            EXPECT_GE(l, 0);
        }
        if (k.t == kMin) {
            EXPECT_LE(t, 0);
        }
    }
    // Positions with no image coordinate in the Long range leave the outputs as given.
    int32_t x = 5, y = 5;
    // For points whose image coordinate does not fit in a Long, the outputs either keep their
    // given value or at least keep the right sign. The starting values are chosen so that both
    // outcomes are visible.
    b.CoordObjectToImage(kMin, kMin, x, y);
    EXPECT_TRUE(x == 5 || x < 0) << x;
    EXPECT_TRUE(y == 5 || y < 0) << y;
    x = -5, y = -5;
    b.CoordObjectToImage(kMax, kMax, x, y);
    EXPECT_TRUE(x == -5 || x > 0) << x;
    EXPECT_TRUE(y == -5 || y > 0) << y;
    // A zoom area anywhere in the Long range returns OK.
    EXPECT_EQ(b.ZoomArea(kMin, kMin, 10, 10), QuennetStatus::OK);
    EXPECT_EQ(b.ZoomArea(kMax, kMax, kMax, kMax), QuennetStatus::OK);
}

TEST_F(ImageBoxInput, CenterOnRectRoundsTheHalfOfTheFreeRoom) {
    auto* c = shown(1000, 500, 404, 404);
    ImageBox& b = box(*c);
    // Zoom mode 2, then ZoomRect fits the 250 x 125 rectangle before CenterOnRect places it. The
    // expected 108 comes from halving the free room as a real and rounding the result.
    b.put_ZoomMode(2);
    b.SetRectValues(250, 125, 250, 125);
    b.ZoomRect();
    b.CenterOnRect();
    // (view height - rectangle height) / 2 is a real: 108, where a whole-number halving
    // gave 109.
    EXPECT_EQ(b.vScroll().Value(), 108);
}

} // namespace
