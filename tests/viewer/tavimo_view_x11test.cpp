// The tavimo-view window under a private Xvfb shows what the headless host composes.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/x11/x11_window.h"
#include "tests/support/xvfb.h"
#include "tests/support/viewer_fixtures.h"
#include "tests/support/viewer_run.h"

namespace fs = std::filesystem;

namespace {

using test_support::Xvfb;

TEST(TavimoViewWindow, ScreenshotMatchesTheHeadlessSnapshot) {
    Xvfb server;
    ASSERT_TRUE(server.ready()) << "no Xvfb";
    fs::path dir = fs::temp_directory_path() / ("tavimo_view_x11_" + std::to_string(getpid()));
    fs::create_directories(dir);
    ASSERT_TRUE(viewer_test::writeBmp((dir / "a.bmp").string(), 400, 300, [](int x, int y) {
        return viewer_test::quadrants(x, y, 400, 300) ^ uint32_t((x * 3 + y) & 0x3F);
    }));
    const std::string script = R"(DisplayFromFile "a.bmp"
!resize 260 220
SetZoom 150
SetHVScrollBarPosition 120, 40
!wheel 120
!snapshot shot.png
GetHScrollBarPosition
)";
    auto windowed = viewer_test::runTavimoView(dir.string(), {"--window", "--size", "200x160"},
                                               script, {"DISPLAY=" + server.display()});
    ASSERT_EQ(windowed.code, 0) << windowed.err;
    fs::rename(dir / "shot.png", dir / "window.png");
    auto headless =
        viewer_test::runTavimoView(dir.string(), {"--size", "200x160"}, script, {"DISPLAY="});
    ASSERT_EQ(headless.code, 0) << headless.err;
    EXPECT_EQ(windowed.out, headless.out);
    EXPECT_EQ(windowed.out, "0\n0\n133\n"); // the wheel zoomed in one step

    viewer_test::Png a, b;
    ASSERT_TRUE(viewer_test::readPng((dir / "window.png").string(), a));
    ASSERT_TRUE(viewer_test::readPng((dir / "shot.png").string(), b));
    ASSERT_EQ(a.width, 260);
    ASSERT_EQ(a.height, 220);
    ASSERT_EQ(b.width, a.width);
    ASSERT_EQ(b.height, a.height);
    size_t different = 0;
    for (size_t i = 0; i < a.argb.size(); ++i)
        different += (a.argb[i] & 0xFFFFFF) != (b.argb[i] & 0xFFFFFF);
    EXPECT_EQ(different, 0u);
    fs::remove_all(dir);
}

// Runs a command and answers its exit code.
int shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits (boundedly) for a file the script writes when it is ready for input.
bool waitFor(const fs::path& file) {
    for (int i = 0; i < 200; ++i) { // up to 10 s
        if (fs::exists(file))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Keys typed and buttons pressed in the real window reach the control as the desktop sends
// them: characters after their key-downs, the second of two quick clicks as a double click.
TEST(TavimoViewWindow, TypedKeysAndDoubleClicksReachTheControl) {
    if (shell("command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "xdotool is not installed";
    Xvfb server;
    ASSERT_TRUE(server.ready()) << "no Xvfb";
    fs::path dir = fs::temp_directory_path() / ("tavimo_view_keys_" + std::to_string(getpid()));
    fs::create_directories(dir);
    ASSERT_TRUE(viewer_test::writeBmp((dir / "a.bmp").string(), 400, 300, [](int x, int y) {
        return viewer_test::quadrants(x, y, 400, 300);
    }));
    // The corner box between the bars would take the focus once the image is larger than
    // the view, and keep the keys from the control's events.
    const std::string script = R"(DisableAutoFocus = True
DisplayFromFile "a.bmp"
SetZoomFitControl
ZOOM
!events
!snapshot ready1.png
!advance 6000
!events
ZOOM
!snapshot ready2.png
!advance 8000
ZOOM
)";
    viewer_test::RunResult run;
    std::thread viewer([&] {
        run = viewer_test::runTavimoView(dir.string(), {"--window", "--size", "200x160"}, script,
                                         {"DISPLAY=" + server.display()});
    });
    const std::string x = "DISPLAY=" + server.display() + " xdotool ";
    const std::string window = "$(" + x + "search --sync --name tavimo-view | head -n1)";
    bool ready = waitFor(dir / "ready1.png");
    if (ready) {
        EXPECT_EQ(shell(x + "windowfocus --sync " + window), 0);
        // a, 1 (100 %), + (zoom in), f (fit again); then a double click.
        EXPECT_EQ(shell(x + "type --delay 80 'a1+f'"), 0);
        EXPECT_EQ(shell(x + "mousemove --window " + window + " 60 50 click --repeat 2 --delay 60 1"), 0);
        ready = waitFor(dir / "ready2.png");
        if (ready) {
            EXPECT_EQ(shell(x + "windowfocus --sync " + window + " type q"), 0);
        }
    }
    viewer.join();
    ASSERT_TRUE(ready) << run.err;
    ASSERT_EQ(run.code, 0) << run.err;
    // Two statuses, the fitted zoom, the display's events, then what the keys and clicks
    // raised, and the zoom after them.
    std::istringstream lines(run.out);
    std::string status, fitZoom, line;
    std::getline(lines, status);
    std::getline(lines, status);
    std::getline(lines, fitZoom);
    std::vector<std::string> events;
    while (std::getline(lines, line))
        events.push_back(line);
    auto typed = std::find(events.begin(), events.end(), "KeyDownControl(65, 0)");
    ASSERT_NE(typed, events.end()) << run.out;
    events.erase(events.begin(), typed);
    // q ended the script: the last ZOOM never ran, and the one before equals the fit.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), fitZoom) << run.out;
    events.pop_back();
    auto count = [&](const std::string& name) {
        return std::count(events.begin(), events.end(), name);
    };
    EXPECT_EQ(count("KeyPressControl(97)"), 1) << run.out;
    EXPECT_EQ(count("KeyPressControl(49)"), 1) << run.out;
    EXPECT_EQ(count("KeyPressControl(43)"), 1) << run.out;
    EXPECT_EQ(count("KeyPressControl(102)"), 1) << run.out;
    EXPECT_EQ(count("ZoomChange"), 3) << run.out; // 100 %, one step in, fit
    EXPECT_EQ(count("DblClickControl"), 1) << run.out;
    EXPECT_EQ(count("ClickControl"), 1) << run.out; // the second press is the double click
    fs::remove_all(dir);
}

} // namespace
