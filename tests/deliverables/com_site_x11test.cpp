// A host with an X11 window of its own sites the control in it: only the public headers,
// the library loaded with dlopen, Xlib for the host's side, a private Xvfb for the display.

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <tavimo/com.h>
#include <tavimo/com_host.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/xvfb.h"
#include "png_writer.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the declarations above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace tavimo::com;
using test_support::Xvfb;

namespace {

// Returns the direct children of parent as XQueryTree lists them, copying Xlib's array before
// freeing it; a failed query gives an empty vector, so the size checks below fail instead of
// reading a null list.
std::vector<::Window> children(Display* d, ::Window parent) {
    ::Window root = 0, up = 0, *list = nullptr;
    unsigned count = 0;
    std::vector<::Window> out;
    if (XQueryTree(d, parent, &root, &up, &list, &count)) {
        out.assign(list, list + count);
        XFree(list);
    }
    return out;
}

TEST(ComSiteX11, AControlSitedInTheHostsWindowShowsItselfThereAndTakesItsInput) {
    Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "no Xvfb";
    // Overwriting DISPLAY makes any code in this process that takes its display from the
    // environment use the private server, not the display the test was started on.
    setenv("DISPLAY", server.display().c_str(), 1);
    Display* d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    const int screen = DefaultScreen(d);
    ::Window parent = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, 200, 150, 0,
                                          WhitePixel(d, screen), WhitePixel(d, screen));
    XMapWindow(d, parent);
    // XSync makes the server create and map the parent before the control is asked to site in it.
    XSync(d, False);

    auto dir =
        std::filesystem::temp_directory_path() / ("tavimo_com_site_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string png = (dir / "picture.png").string();
    ASSERT_TRUE(host_test::writePng(
        png, 40, 30, [](uint32_t x, uint32_t y) { return (x * 6) << 16 | (y * 8) << 8 | 0x80; }));

    tavimo::host::Library lib(TAVIMO_LIBRARY_FILE);
    ASSERT_TRUE(lib.loaded());
    {
        // The control lives in this block so that it is destroyed before the checks that its child
        // window is gone and that the library can be unloaded.
        tavimo::host::Control box = tavimo::host::Control::create(lib, "ImageBox");
        ASSERT_TRUE(box);
        std::vector<std::string> events;
        box.on([&](const tavimo::host::Event& e) { events.emplace_back(e.name); });
        EXPECT_EQ(box.siting()->Site(parent + 1000, 120, 90, 0), E_INVALIDARG); // no window
        ASSERT_EQ(box.siting()->Site(parent, 120, 90, TAVIMO_SITE_VIRTUAL_CLOCK), S_OK);
        XSync(d, False);
        // Siting must have created exactly one child of the parent; its pixels and input are
        // checked below.
        std::vector<::Window> kids = children(d, parent);
        ASSERT_EQ(kids.size(), 1u);
        const ::Window child = kids[0];

        ASSERT_EQ(box.call("DisplayFromFile", {box.text(png)}).toLong(-1), 0);
        box.pump(1500);
        std::vector<uint8_t> drawn(120 * 90 * 4);
        // Draw renders the same 120 by 90 area into a buffer with a stride of 480 bytes; this is
        // the reference the window must match.
        ASSERT_EQ(box.draw(drawn.data(), 120, 90, 120 * 4), S_OK);
        box.pump(0);
        XSync(d, False);
        XImage* shown = XGetImage(d, child, 0, 0, 120, 90, AllPlanes, ZPixmap);
        ASSERT_NE(shown, nullptr);
        int differing = 0;
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 120; ++x) {
                const uint8_t* p = &drawn[static_cast<size_t>(y * 120 + x) * 4];
                // Draw's bytes are read as blue, green, red, so 0x10, 0x20, 0x80 give 0x802010,
                // which is compared with XGetPixel's value masked to its low 24 bits.
                const unsigned long want = (unsigned long)p[2] << 16 | p[1] << 8 | p[0];
                differing += (XGetPixel(shown, x, y) & 0xFFFFFF) != want;
            }
        XDestroyImage(shown);
        EXPECT_EQ(differing, 0) << "pixels of the child window unlike Draw's";

        // A click in the window reaches the control at the next pump.
        events.clear();
        for (int type : {ButtonPress, ButtonRelease}) {
            XEvent e{};
            e.xbutton.type = type;
            e.xbutton.display = d;
            e.xbutton.window = child;
            e.xbutton.root = RootWindow(d, screen);
            e.xbutton.x = 50;
            e.xbutton.y = 40;
            e.xbutton.button = Button1;
            // The release carries Button1Mask because the button is still down when it is
            // released.
            e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            e.xbutton.same_screen = True;
            XSendEvent(d, child, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
                       &e);
        }
        XSync(d, False);
        box.pump(0);
        std::vector<std::string> want{"MouseDownControl", "MouseUpControl", "ClickControl"};
        size_t i = 0;
        // Only the order of the wanted names matters: other events may come between them, and i
        // reaches 3 only if all three occur in sequence.
        for (const std::string& n : events)
            if (i < want.size() && n == want[i])
                ++i;
        EXPECT_EQ(i, want.size()) << ::testing::PrintToString(events);

        // The size follows SetSize.
        ASSERT_EQ(box.resize(60, 45), S_OK);
        XSync(d, False);
        XWindowAttributes a{};
        ASSERT_TRUE(XGetWindowAttributes(d, child, &a));
        EXPECT_EQ(a.width, 60);
        EXPECT_EQ(a.height, 45);
    }
    // The child window goes with the control.
    XSync(d, False);
    // Leaving the block destroyed the control, and its child window must have gone with it.
    EXPECT_TRUE(children(d, parent).empty());
    // With the control released, the library must report S_OK for being unloadable.
    EXPECT_EQ(lib.unloadable(), S_OK);
    XCloseDisplay(d);
    std::filesystem::remove_all(dir);
}

} // namespace
