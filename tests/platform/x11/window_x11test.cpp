/*
 * Starts a private Xvfb server and opens a 64 by 48 window on it. The test presents a known
 * 4-byte-per-pixel pattern from a buffer with padded rows, reads back what the window shows with
 * tightly packed rows, and compares a sample of pixels channel by channel.
 */
#include "platform/x11/x11_window.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using test_support::Xvfb;

TEST(X11Window, PresentedPixelsAreWhatTheWindowShows) {
    Xvfb server;
    auto window = x11::Window::open(64, 48, "tavimo test", server.display().c_str());
    // open yields nothing when it cannot reach the display, which is why the message blames Xvfb.
    ASSERT_TRUE(window) << "no Xvfb";
    // Wait for the window to be mapped.
    x11::Event e;
    // Polls up to 50 times for the first Paint event, so presenting does not race the window being
    // mapped.
    for (int i = 0; i < 50; ++i) {
        if (window->nextEvent(e, 50) && e.type == x11::Event::Type::Paint)
            break;
    }

    // The stride is 64 * 4 + 8 = 264 bytes, so present must skip 8 padding bytes at the end of
    // each row.
    const int w = 64, h = 48, stride = w * 4 + 8; // a padded stride on purpose
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &pixels[static_cast<size_t>(y) * stride + x * 4];
            // x * 4 reaches at most 252 and y * 5 at most 235, so no channel value wraps.
            p[0] = static_cast<uint8_t>(x * 4); // blue
            p[1] = static_cast<uint8_t>(y * 5); // green
            p[2] = 200;                         // red
            p[3] = 255;
        }
    window->present(pixels.data(), w, h, stride);

    std::vector<uint8_t> shown(static_cast<size_t>(w) * h * 4);
    // The capture uses a packed stride of 256 bytes, different from the 264 bytes given to
    // present.
    ASSERT_TRUE(window->capture(shown.data(), w, h, w * 4));
    // Samples every 7th row and every 9th column and compares only the three colour bytes; alpha
    // is left out.
    for (int y = 0; y < h; y += 7)
        for (int x = 0; x < w; x += 9)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(shown[(static_cast<size_t>(y) * w + x) * 4 + c],
                          pixels[static_cast<size_t>(y) * stride + x * 4 + c])
                    << x << "," << y;
}

} // namespace
