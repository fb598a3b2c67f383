// tavimo-view: hosts one viewer control of the shipped library (loaded at run time, driven
// through its binary interface only), in an X11 window when there is a display and without
// one otherwise; shows a file (or the built-in sample), writes snapshots and runs scripts
// against the control's automation interface.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <tavimo/enums.h>

#include "hosts/tavimo-view/control.h"
#include "hosts/tavimo-view/sample.h"
#include "hosts/tavimo-view/script.h"
#include "platform/shared/files.h"
#include "platform/shared/png_out.h"
#include "platform/shared/x11_window.h"

namespace {

using namespace tavimo_view;
namespace x11 = tavimo_shared::x11;

constexpr const char* kUsage =
    "usage: tavimo-view [options] [FILE]\n"
    "  --size WxH          control size (default 800x600)\n"
    "  --snapshot PATH     show FILE without a window, wait for the quality pass, write PNG\n"
    "  --script PATH|-     run a script (from standard input with -)\n"
    "  --window            insist on an X11 window (fails without a display)\n"
    "  --class NAME        ImageBox (default) or ImageBoxCnt\n"
    "  --safe              host the scripting-safe control of libtavimos.so\n"
    "  --write-sample PATH write the built-in three-page sample TIFF and exit\n"
    "Without FILE the built-in sample is shown (the script mode starts with no image).\n"
    "Without a display the view is written as PNG to the temporary folder and described.\n"
    "Window keys: + and - zoom, f fits, 1 shows 100 %, arrows scroll, q or Esc quits.\n";

// width and height are only ever set through parseSize, so they stay within 1 to 16384; className
// goes to the control as given.
struct Options {
    std::string file, snapshot, script, writeSample;
    std::string className = "ImageBox";
    int width = 800, height = 600;
    bool window = false;
    bool safe = false;
};

// The trailing %c catches leftovers: "800x600" converts 3 items and passes, while "800x600px"
// converts 4 and "800" only 1, both refused; either x or X separates, each side 1 to 16384.
bool parseSize(const std::string& text, int& w, int& h) {
    int a = 0, b = 0;
    char x = 0, extra = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &a, &x, &b, &extra) != 3 || (x != 'x' && x != 'X'))
        return false;
    if (a < 1 || b < 1 || a > 16384 || b > 16384)
        return false;
    w = a, h = b;
    return true;
}

// 0 to go on, else the exit code.
int parseArguments(int argc, char** argv, Options& o) {
    // Returns -1 after --help, which run turns into exit code 0; options and FILE may come in any
    // order.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the value and moves i past it, so "--size 800x600" uses two
        // slots; an option at the end with no value reports and fails.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                std::cerr << "tavimo-view: " << a << " needs a value\n" << kUsage;
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return -1;
        } else if (a == "--size") {
            if (!value(v))
                return 1;
            if (!parseSize(v, o.width, o.height)) {
                std::cerr << "tavimo-view: --size takes WxH, for example 800x600\n";
                return 1;
            }
        } else if (a == "--snapshot") {
            if (!value(o.snapshot))
                return 1;
        } else if (a == "--script") {
            if (!value(o.script))
                return 1;
        } else if (a == "--class") {
            if (!value(o.className))
                return 1;
        } else if (a == "--write-sample") {
            if (!value(o.writeSample))
                return 1;
        } else if (a == "--window") {
            o.window = true;
        } else if (a == "--safe") {
            o.safe = true;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            std::cerr << "tavimo-view: unknown option " << a << "\n" << kUsage;
            return 1;
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            std::cerr << "tavimo-view: one FILE only\n";
            return 1;
        }
    }
    return 0;
}

// The program: one control sited headless; in a window of its own, the program shows
// what the control draws and passes the window's input on.
class App : public ScriptHost {
public:
    App(const Options& o, const tavimo::host::Library& lib, bool windowed)
        : m_options(o), m_lib(lib), m_windowed(windowed), m_control(lib) {}

    // Removes the sample TIFF that showInitial may have written, so it lasts only as long as the
    // App.
    ~App() override { tavimo_shared::deleteFileQuietly(m_samplePath); }

    // Creates the control with the options' class and size and no property bag; reload() recreates
    // it with one.
    bool start(std::string& error) {
        // A window runs on the real clock; without one, time moves only when asked to.
        return m_control.create(m_options.className, m_options.width, m_options.height, !m_windowed,
                                nullptr, error);
    }

    bool openWindow(std::string& error) {
        m_window = x11::Window::open(m_options.width, m_options.height, "tavimo-view");
        if (!m_window) {
            error = "no X11 display to open a window on";
            return false;
        }
        // Wait (briefly) for the window to be mapped before showing anything.
        x11::Event e;
        // At most 40 waits of 25 ms, about a second, for the first Paint event; present() runs
        // even if none came.
        for (int i = 0; i < 40; ++i)
            if (m_window->nextEvent(e, 25) && e.type == x11::Event::Type::Paint)
                break;
        present();
        return true;
    }

    std::string inWords(int32_t status) const { return statusInWords(m_lib, status); }

    // Shows FILE or the sample; the status of the display member.
    int32_t showInitial() {
        // Reported as the display status when the sample cannot be made, so callers handle it like
        // any failed display.
        constexpr auto kWin32Error = static_cast<int32_t>(tavimo::QuennetStatus::Win32Error);
        std::string path = m_options.file;
        if (path.empty()) {
            // A name others can guess: made privately, never through a link.
            std::string sample = tavimo_shared::temporaryFolder() + "tavimo-sample-" +
                                 std::to_string(getpid()) + ".tif";
            int fd = tavimo_shared::createPrivateFile(sample);
            if (fd < 0)
                return kWin32Error;
            // Recorded before writing so the destructor also removes a half-written sample.
            m_samplePath = sample;
            // writeSampleImageTo closes fd on each of its paths, so it is not closed here.
            if (!writeSampleImageTo(fd, m_samplePath))
                return kWin32Error;
            path = m_samplePath;
        }
        // 0 means displayed; run reports any other status through inWords.
        return call("DisplayFromFile", {m_control.text(path)}).toLong();
    }

    // The view as PNG under a new name of its own in the temporary folder (made
    // exclusively, never through a link), which stays for the user to look at.
    bool privateSnapshot(std::string& path, std::string& error) {
        // The process id keeps runs apart, e.g. "/tmp/tavimo-view-4242.png" for pid 4242 when the
        // folder is /tmp/.
        path =
            tavimo_shared::temporaryFolder() + "tavimo-view-" + std::to_string(getpid()) + ".png";
        int fd = tavimo_shared::createPrivateFile(path);
        if (fd < 0) {
            error = "cannot create " + path;
            return false;
        }
        ::close(fd);
        // The descriptor was closed just above: only the exclusive creation was needed, and
        // writeControlPng writes to the name itself.
        if (!writeControlPng(path, error)) {
            // Removes the name again when the PNG could not be written.
            tavimo_shared::deleteFileQuietly(path);
            return false;
        }
        return true;
    }

    // "photo.jpg: 4000 x 3000 pixels, JPEG, 1 page".
    std::string describeImage(const std::string& shown) {
        // The page count is asked once so the number and the page/pages choice agree; the other
        // facts come from separate calls.
        const int32_t pages = call("PageCount").toLong();
        return shown + ": " + std::to_string(call("ImageWidth").toLong()) + " x " +
               std::to_string(call("ImageHeight").toLong()) + " pixels, " +
               call("GetImageFormat").toString() + ", " + std::to_string(pages) +
               (pages == 1 ? " page" : " pages");
    }

    Value call(const std::string& name, std::initializer_list<Value> args = {}) {
        return m_control.call(name, args);
    }

    // Sets non-silent mode and automatic viewer quality and fits the image to the control; run
    // calls it before showInitial in the non-script modes, never for scripts.
    void setViewerDefaults() {
        call("SilentMode", {Value(false)});
        call("ViewerQualityAuto", {Value(true)});
        call("SetZoomFitControl");
    }

    // --- ScriptHost ---
    ViewControl& control() override { return m_control; }

    // Headless, the control draws straight into the PNG; with a window, present() runs first and
    // the PNG is read back from the window, so it includes the grey host behind a transparent
    // control.
    bool snapshot(const std::string& path, std::string& error) override {
        if (!m_window)
            return writeControlPng(path, error);
        present();
        const int w = m_control.width(), h = m_control.height();
        // 4 bytes per pixel in rows of w*4: 800x600 takes 1,920,000 bytes.
        std::vector<uint8_t> shot(size_t(w) * size_t(h) * 4);
        if (!m_window->capture(shot.data(), w, h, w * 4)) {
            error = "cannot read the window back";
            return false;
        }
        if (!tavimo_shared::writeBgraPng(shot.data(), w, h, w * 4, path)) {
            error = "cannot write " + path;
            return false;
        }
        return true;
    }

    // Window first, then control, then redraw; the control's size is what draw and present use.
    void resize(int width, int height) override {
        if (m_window)
            m_window->resize(width, height);
        m_control.resize(width, height);
        present();
    }

    // Headless, the control's clock moves by ms in one pump; with a window, events run in 5 ms
    // slices until the real deadline passes or the user quits.
    void advance(uint64_t ms) override {
        if (!m_window) {
            m_control.box().pump(static_cast<uint32_t>(ms));
            return;
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_quit && std::chrono::steady_clock::now() < end)
            runOnce(5);
    }

    // The user quit in the window (q, Esc, closing it): the script ends there.
    bool quitRequested() const override { return m_quit; }

    // Recreates the control with its current class and size, feeding the bag; create can succeed
    // while reading the bag failed, so loadResult is checked too.
    bool reload(com::IPropertyBag& bag, std::string& error) override {
        if (!m_control.create(m_control.className(), m_control.width(), m_control.height(),
                              !m_windowed, &bag, error))
            return false;
        if (com::Failed(m_control.loadResult())) {
            error = "the bag could not be read";
            return false;
        }
        present();
        return true;
    }

    void settle() override {
        if (m_window) {
            // Let expose and configure events through, then show the result.
            runOnce(0);
            present();
        }
    }

    // --- the window loop ---
    int runWindow() {
        while (!m_quit)
            runOnce(10);
        return 0;
    }

private:
    // Used by the headless snapshot and privateSnapshot: the PNG holds the control's own pixels,
    // with no host background blended in.
    bool writeControlPng(const std::string& path, std::string& error) {
        if (!m_control.draw(m_pixels)) {
            error = "the control has no area";
            return false;
        }
        if (!tavimo_shared::writeBgraPng(m_pixels.data(), m_control.width(), m_control.height(),
                                         m_control.width() * 4, path)) {
            error = "cannot write " + path;
            return false;
        }
        return true;
    }

    // Does nothing without a window or when draw reports no area; a BackStyle of 0 blends the
    // pixels over the grey host before they are shown.
    void present() {
        if (!m_window || !m_control.draw(m_pixels))
            return;
        if (call("BackStyle").toLong() == 0)
            overHostBackground();
        m_window->present(m_pixels.data(), m_control.width(), m_control.height(),
                          m_control.width() * 4);
    }

    // A transparent control shows the host behind it: here a plain grey.
    void overHostBackground() {
        constexpr uint32_t kHost = 0xC0C0C0;
        // Walks whole BGRA pixels; opaque ones are kept, the rest are blended and made opaque.
        for (size_t i = 0; i + 3 < m_pixels.size(); i += 4) {
            uint8_t* p = &m_pixels[i];
            const uint32_t a = p[3];
            if (a == 255)
                continue;
            for (int c = 0; c < 3; ++c) {
                const uint32_t h = (kHost >> (8 * c)) & 0xFF;
                // Rounded blend: a channel of 0 with alpha 128 over the host's 192 gives (0*128 +
                // 192*127 + 127)/255 = 96.
                p[c] = static_cast<uint8_t>((p[c] * a + h * (255 - a) + 127) / 255);
            }
            p[3] = 255;
        }
    }

    // Waits up to timeoutMs for the first event only, then drains the queue without waiting; after
    // a quit it returns at once, else it pumps the control and redraws when pump(0) returns S_OK.
    void runOnce(int timeoutMs) {
        x11::Event e;
        bool any = false;
        while (m_window->nextEvent(e, any ? 0 : timeoutMs)) {
            any = true;
            handle(e);
            if (m_quit)
                return;
        }
        if (m_control.box().pump(0) == com::S_OK)
            present();
    }

    // buttons bits 1, 2 and 4 become the left, right and middle flags; shift bits 1 and 2 the
    // shift and control flags.
    static uint32_t mouseKeys(int buttons, int shift) {
        return ((buttons & 1) ? TAVIMO_MK_LBUTTON : 0u) | ((buttons & 2) ? TAVIMO_MK_RBUTTON : 0u) |
               ((buttons & 4) ? TAVIMO_MK_MBUTTON : 0u) | ((shift & 1) ? TAVIMO_MK_SHIFT : 0u) |
               ((shift & 2) ? TAVIMO_MK_CONTROL : 0u);
    }

    void input(uint32_t message, uint64_t wParam, int64_t lParam, int shift) {
        m_control.box().input(message, wParam, lParam, static_cast<uint32_t>(shift));
    }

    void mouse(const x11::Event& e) {
        using T = x11::Event::Type;
        auto pick = [&](uint32_t left, uint32_t right, uint32_t middle) {
            // Button 2 picks the right message, 4 the middle one, any other value the left one.
            return e.button == 2 ? right : e.button == 4 ? middle : left;
        };
        uint32_t msg = TAVIMO_WM_MOUSEMOVE;
        uint32_t keys = mouseKeys(e.button, e.shift);
        if (e.type == T::MouseDown) {
            msg = pick(TAVIMO_WM_LBUTTONDOWN, TAVIMO_WM_RBUTTONDOWN, TAVIMO_WM_MBUTTONDOWN);
        } else if (e.type == T::MouseDblClick) {
            msg = pick(TAVIMO_WM_LBUTTONDBLCLK, TAVIMO_WM_RBUTTONDBLCLK, TAVIMO_WM_MBUTTONDBLCLK);
        } else if (e.type == T::MouseUp) {
            msg = pick(TAVIMO_WM_LBUTTONUP, TAVIMO_WM_RBUTTONUP, TAVIMO_WM_MBUTTONUP);
            // A release reports the modifier flags only, no button flags.
            keys = mouseKeys(0, e.shift);
        }
        // shift & 3 passes on only the two modifier bits mouseKeys reads.
        input(msg, keys, TAVIMO_POINT_LPARAM(e.x, e.y), e.shift & 3);
    }

    // Runs before the character goes to the control, which still receives it; only q quits here,
    // Esc is handled as a key down.
    void hostShortcut(int ch) {
        switch (ch) {
        case '=':
            call("ZoomIN");
            break;
        case 'f':
            call("SetZoomFitControl");
            break;
        case '1':
            call("SetZoom100");
            break;
        case 'q':
            m_quit = true;
            break;
        default:
            break;
        }
    }

    // Reads each scrollbar position and writes it back moved by the step; an axis with a zero step
    // is left alone.
    void scrollBy(int dx, int dy) {
        if (dx)
            call("SetHScrollBarPosition", {Value(call("GetHScrollBarPosition").toLong() + dx)});
        if (dy)
            call("SetVScrollBarPosition", {Value(call("GetVScrollBarPosition").toLong() + dy)});
    }

    void handle(const x11::Event& e) {
        using T = x11::Event::Type;
        switch (e.type) {
        case T::Paint:
            present();
            break;
        case T::Resize:
            m_control.resize(e.width, e.height);
            present();
            break;
        case T::MouseDown:
        case T::MouseDblClick:
        case T::MouseUp:
        case T::MouseMove:
            mouse(e);
            break;
        case T::Wheel:
            // The wheel delta travels in wParam; the position is sent as 0.
            input(TAVIMO_WM_MOUSEWHEEL, TAVIMO_WHEEL_WPARAM(e.delta, 0), 0, 0);
            break;
        case T::KeyDown:
            // Key 27 only quits; the control never sees it.
            if (e.key == 27) {
                m_quit = true;
                break;
            }
            // Codes 37 to 40 scroll by 40: 37 and 39 horizontally, 38 and 40 vertically; after
            // scrolling the key still goes on to the control.
            if (e.key >= 37 && e.key <= 40) {
                const int step = 40;
                scrollBy(e.key == 37   ? -step
                         : e.key == 39 ? step
                                       : 0,
                         e.key == 38   ? -step
                         : e.key == 40 ? step
                                       : 0);
            }
            // + and - (keys 107 and 109, keypad or main keyboard) are the window's zoom keys:
            // they zoom whatever holds the focus inside the control (the corner box between
            // the bars would keep them from the control), and their characters still go on.
            if (e.key == kAddKey || e.key == kSubtractKey) {
                call(e.key == kAddKey ? "ZoomIN" : "ZoomOUT");
                break;
            }
            input(TAVIMO_WM_KEYDOWN, static_cast<uint64_t>(e.key), 1, e.shift);
            break;
        case T::KeyUp:
            // The zoom keys' releases are kept from the control as their presses were.
            if (e.key == kAddKey || e.key == kSubtractKey)
                break;
            input(TAVIMO_WM_KEYUP, static_cast<uint64_t>(e.key), 1, e.shift);
            break;
        case T::Char:
            hostShortcut(e.key);
            // Characters are passed on with no modifier state.
            input(TAVIMO_WM_CHAR, static_cast<uint64_t>(e.key), 1, 0);
            break;
        case T::Close:
            m_quit = true;
            break;
        default:
            break;
        }
    }

    static constexpr int kAddKey = 107, kSubtractKey = 109;

    Options m_options;
    const tavimo::host::Library& m_lib;
    bool m_windowed;
    ViewControl m_control;
    std::unique_ptr<x11::Window> m_window;
    std::vector<uint8_t> m_pixels;
    std::string m_samplePath;
    // Set by q, Esc or closing the window; ends runWindow, advance and the script.
    bool m_quit = false;
};

// Order matters: arguments, then --write-sample before any library is loaded, then option
// conflicts, the window choice, the library, the control and the window; after that exactly one of
// script, snapshot, headless view or window loop runs.
int run(int argc, char** argv) {
    Options o;
    if (int r = parseArguments(argc, argv, o); r != 0)
        return r < 0 ? 0 : r;
    if (!o.writeSample.empty())
        return writeSampleImage(o.writeSample) ? 0 : 1;
    if (!o.snapshot.empty() && !o.script.empty()) {
        std::cerr << "tavimo-view: --snapshot and --script do not go together\n";
        return 1;
    }
    // A display counts only when DISPLAY is set and not empty; with one and neither --snapshot nor
    // --script, a window opens.
    const bool haveDisplay = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
    if (o.window && !o.snapshot.empty()) {
        std::cerr << "tavimo-view: --snapshot runs without a window\n";
        return 1;
    }
    // Snapshots and scripts run without a window unless one is asked for.
    const bool windowed = o.window || (o.snapshot.empty() && o.script.empty() && haveDisplay);

    std::string error;
    std::unique_ptr<tavimo::host::Library> lib = loadLibrary(o.safe, error);
    if (!lib) {
        std::cerr << "tavimo-view: " << error << "\n";
        return 1;
    }
    App app(o, *lib, windowed);
    if (!app.start(error)) {
        std::cerr << "tavimo-view: " << error << "\n";
        return 1;
    }
    // --window forces a window even without a display; this is where that case fails.
    if (windowed && !app.openWindow(error)) {
        std::cerr << "tavimo-view: " << error << "\n";
        return 1;
    }

    if (!o.script.empty()) {
        // In script mode FILE is shown only when given, and a display failure is reported while
        // the script still runs.
        if (!o.file.empty()) {
            int32_t st = app.call("DisplayFromFile", {app.control().text(o.file)}).toLong();
            if (st != 0)
                std::cerr << "tavimo-view: cannot display " << o.file << ": " << app.inWords(st)
                          << "\n";
        }
        // "-" reads the script from standard input; the script's result is the exit code.
        if (o.script == "-")
            return runScript(std::cin, std::cout, std::cerr, app);
        std::ifstream in(o.script);
        if (!in) {
            std::cerr << "tavimo-view: cannot read " << o.script << "\n";
            return 1;
        }
        return runScript(in, std::cout, std::cerr, app);
    }

    app.setViewerDefaults();
    int32_t status = app.showInitial();
    // The name used in messages and in describeImage.
    const std::string shown = o.file.empty() ? std::string("the sample") : o.file;
    if (!o.snapshot.empty()) {
        if (status != 0) {
            std::cerr << "tavimo-view: cannot display " << shown << ": " << app.inWords(status)
                      << "\n";
            return 1;
        }
        app.advance(1500); // the quality pass comes after a second still
        if (!app.snapshot(o.snapshot, error)) {
            std::cerr << "tavimo-view: " << error << "\n";
            return 1;
        }
        return 0;
    }
    if (!windowed) {
        // No display: show what a window would have shown, as a picture and in words.
        if (status != 0) {
            std::cerr << "tavimo-view: cannot display " << shown << ": " << app.inWords(status)
                      << "\n";
            return 1;
        }
        app.advance(1500);
        std::string path;
        // The PNG stays in the temporary folder; its path is printed after the image description.
        if (!app.privateSnapshot(path, error)) {
            std::cerr << "tavimo-view: " << error << "\n";
            return 1;
        }
        std::cout << app.describeImage(shown) << "\n"
                  << "tavimo-view: no display; the view (" << o.width << "x" << o.height
                  << ") is in " << path << "\n";
        return 0;
    }
    // With a window a display failure is only reported; the window loop still runs.
    if (status != 0)
        std::cerr << "tavimo-view: cannot display " << shown << ": " << app.inWords(status) << "\n";
    return app.runWindow();
}

} // namespace

// Any exception escaping run becomes a message and exit code 1.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "tavimo-view: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "tavimo-view: unexpected failure\n";
    }
    return 1;
}
