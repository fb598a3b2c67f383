/*
 * Runs an X11 window whose display connection, window, graphics context and optional input method
 * live in Impl, which the Window owns. open makes a top-level window and openChild one inside
 * another client's window. Both accept only a visual whose red and blue masks match the B, G, R, A
 * layout. present and capture move pixels to and from the window, each waiting for the server.
 * nextEvent drives translate, which turns one X event into zero or more Events; any beyond the
 * first wait in Impl::pending, and later calls return them before reading the connection again.
 */
#include "platform/shared/x11_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/shared/codepage.h"

namespace tavimo_shared::x11 {

// State tied to one display connection, released in its destructor.
struct Window::Impl {
    Display* display = nullptr;
    ::Window window = 0;
    // The graphics context XPutImage draws with.
    GC gc = nullptr;
    // The WM_DELETE_WINDOW atom; a ClientMessage carrying it becomes a Close event.
    Atom deleteAtom = 0;
    // Taken from the screen for top-level windows and from the parent for child windows; present
    // builds its images with them.
    int depth = 0;
    Visual* visual = nullptr;
    // Kept between present calls, so it is reallocated only when a larger image comes.
    std::vector<uint8_t> staging;
    // The input method turns keys into characters, dead keys and compose sequences
    // included; without one, keys are looked up one by one.
    XIM im = nullptr;
    XIC ic = nullptr;
    // Events made from one X event beyond the first (a key's characters).
    std::deque<Event> pending;
    // The virtual key each held key went down as: its release reports the same one, even
    // when a modifier changed in between (Shift let go before the '+' it typed).
    int pressedKey[256] = {};
    // The last button press, for double clicks.
    struct Press {
        // X button numbers start at 1, so a cleared Press (button 0) never pairs with a new press.
        unsigned int button = 0;
        Time time = 0;
        int x = 0, y = 0;
    } lastPress;

    // A window's state with its connection to the display; null when there is none.
    static std::unique_ptr<Impl> connect(const char* displayName) {
        // Only the display is opened here; on failure the returned null destroys impl, whose
        // destructor returns early on a null display.
        auto impl = std::make_unique<Impl>();
        impl->display = XOpenDisplay(displayName);
        if (!impl->display)
            return nullptr;
        return impl;
    }

    // Also runs on a half-built Impl from a failed open, so each resource is freed only if it was
    // made: the input context before its method, and the window before the connection.
    ~Impl() {
        if (!display)
            return;
        if (ic)
            XDestroyIC(ic);
        if (im)
            XCloseIM(im);
        if (gc)
            XFreeGC(display, gc);
        if (window)
            XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
};

std::unique_ptr<Window> Window::open(int width, int height, const std::string& title,
                                     const char* displayName) {
    if (width < 1 || height < 1)
        return nullptr;
    auto impl = Impl::connect(displayName);
    if (!impl)
        return nullptr;
    Display* d = impl->display;
    int screen = DefaultScreen(d);
    impl->visual = DefaultVisual(d, screen);
    impl->depth = DefaultDepth(d, screen);
    // XPutImage of our BGRA rows needs a 24- or 32-bit TrueColor visual with the usual
    // masks; that is what every current X server offers.
    if (impl->depth < 24 || impl->visual->red_mask != 0xFF0000 || impl->visual->blue_mask != 0xFF)
        return nullptr;
    impl->window = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 0, BlackPixel(d, screen),
                                       BlackPixel(d, screen));
    XStoreName(d, impl->window, title.c_str());
    XSelectInput(d, impl->window,
                 ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask |
                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask | FocusChangeMask);
    // With this protocol the window manager sends a ClientMessage when the user closes the window,
    // rather than ending the connection.
    impl->deleteAtom = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, impl->window, &impl->deleteAtom, 1);
    impl->gc = XCreateGC(d, impl->window, 0, nullptr);
    // The user's keyboard settings (compose key, input method) apply when the program's
    // locale has X support; otherwise the plain lookup still types Latin-1.
    if (XSupportsLocale()) {
        // An empty string takes the modifiers from the user's XMODIFIERS setting.
        XSetLocaleModifiers("");
        impl->im = XOpenIM(d, nullptr, nullptr, nullptr);
        if (impl->im)
            impl->ic =
                XCreateIC(impl->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                          XNClientWindow, impl->window, XNFocusWindow, impl->window, nullptr);
        // The input method may need more events than those already chosen, so input is selected
        // again with its filter mask added.
        if (impl->ic) {
            long mask = 0;
            XGetICValues(impl->ic, XNFilterEvents, &mask, nullptr);
            XSelectInput(d, impl->window,
                         ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask |
                             ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                             FocusChangeMask | mask);
            XSetICFocus(impl->ic);
        }
    }
    // XFlush sends the queued requests without waiting for the window to appear.
    XMapWindow(d, impl->window);
    XFlush(d);
    return std::unique_ptr<Window>(new Window(std::move(impl), width, height));
}

namespace {

// A parent window named by a host may be gone or no window at all: the server's error is
// noted, not fatal (Xlib's default handler ends the process).
thread_local bool t_badWindow = false;
// Any error reported while this handler is installed sets the flag, whatever request caused it.
int noteError(Display*, XErrorEvent*) {
    t_badWindow = true;
    return 0;
}

} // namespace

std::unique_ptr<Window> Window::openChild(unsigned long parent, int width, int height,
                                          const char* displayName) {
    if (width < 1 || height < 1 || parent == 0)
        return nullptr;
    auto impl = Impl::connect(displayName);
    if (!impl)
        return nullptr;
    Display* d = impl->display;
    // Cleared before the requests whose errors matter; the XSync below makes the server's replies,
    // errors included, arrive while noteError is installed.
    t_badWindow = false;
    auto previous = XSetErrorHandler(noteError);
    XWindowAttributes attributes{};
    Status found = XGetWindowAttributes(d, parent, &attributes);
    XSync(d, False);
    // The previous handler is restored on this path and after the window is made, so it is back on
    // every way out.
    if (!found || t_badWindow || attributes.depth < 24 || !attributes.visual ||
        attributes.visual->red_mask != 0xFF0000 || attributes.visual->blue_mask != 0xFF) {
        XSetErrorHandler(previous);
        return nullptr;
    }
    impl->visual = attributes.visual;
    impl->depth = attributes.depth;
    // XCreateSimpleWindow gives the child its parent's depth and visual, which is why those were
    // copied from the attributes; border and background are pixel 0.
    impl->window = XCreateSimpleWindow(d, parent, 0, 0, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 0, 0, 0);
    // A child gets no title, delete protocol or input method, so its keys always go through the
    // plain lookup.
    XSelectInput(d, impl->window,
                 ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask |
                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask | FocusChangeMask);
    impl->gc = XCreateGC(d, impl->window, 0, nullptr);
    XMapWindow(d, impl->window);
    // Makes any error from creating or mapping the child, such as a parent that vanished
    // meanwhile, reach noteError before the handler is restored.
    XSync(d, False);
    XSetErrorHandler(previous);
    if (t_badWindow)
        return nullptr;
    return std::unique_ptr<Window>(new Window(std::move(impl), width, height));
}

unsigned long Window::id() const {
    return m_impl->window;
}

Window::Window(std::unique_ptr<Impl> impl, int width, int height)
    : m_impl(std::move(impl)), m_width(width), m_height(height) {}

Window::~Window() = default;

// Does nothing for null pixels or an empty size; the size is not checked against the window's.
void Window::present(const uint8_t* pixels, int width, int height, int stride) {
    if (!pixels || width < 1 || height < 1)
        return;
    Impl& p = *m_impl;
    // The server wants tightly packed 32-bit rows; our stride may differ, so copy once.
    p.staging.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        std::memcpy(&p.staging[static_cast<size_t>(y) * width * 4],
                    pixels + static_cast<ptrdiff_t>(y) * stride, static_cast<size_t>(width) * 4);
    // With a pad of 32 and width * 4 bytes per line, the image describes the staging buffer in
    // place.
    XImage* image =
        XCreateImage(p.display, p.visual, static_cast<unsigned>(p.depth), ZPixmap, 0,
                     reinterpret_cast<char*>(p.staging.data()), static_cast<unsigned>(width),
                     static_cast<unsigned>(height), 32, width * 4);
    if (!image)
        return;
    // Pixels are read low byte first, so B, G, R, A in memory match the 0xFF0000 red and 0xFF blue
    // masks checked when the window was made.
    image->byte_order = LSBFirst;
    XPutImage(p.display, p.window, p.gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    // Without this, XDestroyImage would free the vector's storage.
    image->data = nullptr; // the staging buffer is ours
    XDestroyImage(image);
    // Wait for the server: once present returns, the window shows the pixels to anyone who
    // reads it back on another connection (a host sharing the display).
    XSync(p.display, False);
}

// The new size is recorded, so translate drops the ConfigureNotify of exactly this size.
void Window::resize(int width, int height) {
    if (width < 1 || height < 1)
        return;
    XResizeWindow(m_impl->display, m_impl->window, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    XSync(m_impl->display, False);
    m_width = width;
    m_height = height;
}

// Unlike present, the arguments are not checked; the caller's buffer must hold height rows stride
// bytes apart.
bool Window::capture(uint8_t* pixels, int width, int height, int stride) {
    Impl& p = *m_impl;
    // Every earlier drawing request is carried out before the read.
    XSync(p.display, False);
    XImage* image = XGetImage(p.display, p.window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x)
            row[x] = static_cast<uint32_t>(XGetPixel(image, x, y)) | 0xFF000000u;
    }
    XDestroyImage(image);
    return true;
}

namespace {

// Shift, Control and Mod1 (alt) become 1, 2 and 4: Shift with Ctrl gives 3.
int shiftState(unsigned int state) {
    return ((state & ShiftMask) ? 1 : 0) | ((state & ControlMask) ? 2 : 0) |
           ((state & Mod1Mask) ? 4 : 0);
}

// X numbers the middle button 2 and the right 3; here left is 1, right 2 and middle 4, so left and
// middle held give 5.
int buttonsHeld(unsigned int state) {
    return ((state & Button1Mask) ? 1 : 0) | ((state & Button3Mask) ? 2 : 0) |
           ((state & Button2Mask) ? 4 : 0);
}

// The same mapping for a single button; the wheel and extra buttons give 0, which translate drops.
int buttonNumber(unsigned int button) {
    switch (button) {
    case Button1:
        return 1;
    case Button3:
        return 2;
    case Button2:
        return 4;
    default:
        return 0;
    }
}

} // namespace

// Both letter cases give the uppercase code, F1 to F12 give 0x70 to 0x7B (F5 is 0x74), and keypad
// digits give 0x60 to 0x69. Plus and minus share the keypad's codes.
int virtualKeyFromKeysym(unsigned long keysym) {
    if (keysym >= XK_a && keysym <= XK_z)
        return static_cast<int>('A' + (keysym - XK_a));
    if (keysym >= XK_A && keysym <= XK_Z)
        return static_cast<int>('A' + (keysym - XK_A));
    if (keysym >= XK_0 && keysym <= XK_9)
        return static_cast<int>('0' + (keysym - XK_0));
    if (keysym >= XK_F1 && keysym <= XK_F12)
        return static_cast<int>(0x70 + (keysym - XK_F1));
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        return static_cast<int>(0x60 + (keysym - XK_KP_0));
    switch (keysym) {
    case XK_BackSpace:
        return 0x08;
    case XK_Tab:
        return 0x09;
    case XK_Return:
    case XK_KP_Enter:
        return 0x0D;
    case XK_Shift_L:
    case XK_Shift_R:
        return 0x10;
    case XK_Control_L:
    case XK_Control_R:
        return 0x11;
    case XK_Alt_L:
    case XK_Alt_R:
        return 0x12;
    case XK_Escape:
        return 0x1B;
    case XK_space:
        return 0x20;
    case XK_Page_Up:
    case XK_KP_Page_Up:
        return 0x21;
    case XK_Page_Down:
    case XK_KP_Page_Down:
        return 0x22;
    case XK_End:
    case XK_KP_End:
        return 0x23;
    case XK_Home:
    case XK_KP_Home:
        return 0x24;
    case XK_Left:
    case XK_KP_Left:
        return 0x25;
    case XK_Up:
    case XK_KP_Up:
        return 0x26;
    case XK_Right:
    case XK_KP_Right:
        return 0x27;
    case XK_Down:
    case XK_KP_Down:
        return 0x28;
    case XK_Insert:
    case XK_KP_Insert:
        return 0x2D;
    case XK_Delete:
    case XK_KP_Delete:
        return 0x2E;
    case XK_KP_Add:
    case XK_plus:
        return 0x6B;
    case XK_KP_Subtract:
    case XK_minus:
        return 0x6D;
    default:
        return 0;
    }
}

std::string characterBytes(const std::string& utf8) {
    return utf8ToCp1252(utf8, '?');
}

// Only appends to pending; its caller takes the first event from there.
void Window::translateKey(Impl& p, void* xevent) {
    XKeyEvent& key = *static_cast<XKeyEvent*>(xevent);
    char text[64] = {};
    KeySym keysym = NoSymbol;
    int n = 0;
    std::string utf8;
    // The input method is used for presses only; releases always take the plain lookup, which
    // yields their keysym.
    if (key.type == KeyPress && p.ic) {
        Status status = 0;
        n = Xutf8LookupString(p.ic, &key, text, sizeof text - 1, &keysym, &status);
        // When the text did not fit, neither text nor keysym is used.
        if (status == XBufferOverflow)
            n = 0;
        if (status == XLookupChars || status == XLookupBoth)
            utf8.assign(text, size_t(std::max(n, 0)));
        // Text alone comes with no keysym, so the key's unshifted keysym (index 0) supplies the
        // virtual key.
        if (status == XLookupChars)
            keysym = XLookupKeysym(&key, 0);
    } else {
        n = XLookupString(&key, text, sizeof text - 1, &keysym, nullptr);
        // The plain lookup gives Latin-1.
        for (int i = 0; key.type == KeyPress && i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c < 0x80) {
                utf8 += char(c);
            } else {
                utf8 += char(0xC0 | (c >> 6));
                utf8 += char(0x80 | (c & 0x3F));
            }
        }
    }
    Event e;
    e.shift = shiftState(key.state);
    e.key = virtualKeyFromKeysym(keysym);
    // The keycode is masked to index the 256 slots.
    int& held = p.pressedKey[key.keycode & 0xFF];
    if (key.type == KeyPress) {
        held = e.key;
    } else {
        // A release reports its press's key; when the press had none, the release's own lookup
        // stands.
        if (held != 0)
            e.key = held;
        held = 0;
    }
    // A key with no virtual key sends no KeyDown or KeyUp, yet its characters still follow.
    if (e.key != 0) {
        e.type = key.type == KeyPress ? Event::Type::KeyDown : Event::Type::KeyUp;
        p.pending.push_back(e);
    }
    if (key.type != KeyPress)
        return;
    // Every character the key typed follows its key-down; Delete types none on the desktop
    // the controls were made for.
    for (unsigned char c : characterBytes(utf8)) {
        if (c == 0x7F)
            continue;
        Event ch;
        ch.type = Event::Type::Char;
        ch.key = c;
        ch.shift = e.shift;
        p.pending.push_back(ch);
    }
}

// Queued events go out first; otherwise one X event is read, blocking until it comes. False means
// that event gave nothing to report.
bool Window::translate(Event& e) {
    Impl& p = *m_impl;
    if (!p.pending.empty()) {
        e = p.pending.front();
        p.pending.pop_front();
        return true;
    }
    XEvent xe;
    XNextEvent(p.display, &xe);
    // Cleared so that no field from the previous event carries over.
    e = Event{};
    // Dead keys and the keys of a compose sequence belong to the input method.
    if (p.ic && XFilterEvent(&xe, None))
        return false;
    switch (xe.type) {
    case Expose:
        if (xe.xexpose.count != 0)
            return false; // only the last of a series
        e.type = Event::Type::Paint;
        return true;
    case ConfigureNotify:
        // An unchanged size (a move, or the size resize already recorded) reports nothing.
        if (xe.xconfigure.width == m_width && xe.xconfigure.height == m_height)
            return false;
        m_width = xe.xconfigure.width;
        m_height = xe.xconfigure.height;
        e.type = Event::Type::Resize;
        e.width = m_width;
        e.height = m_height;
        return true;
    case ButtonPress:
    case ButtonRelease: {
        e.x = xe.xbutton.x;
        e.y = xe.xbutton.y;
        e.shift = shiftState(xe.xbutton.state);
        unsigned int b = xe.xbutton.button;
        // Buttons 4 and 5 are the wheel: each press is one notch, and its release is ignored.
        if (b == Button4 || b == Button5) {
            if (xe.type == ButtonRelease)
                return false;
            e.type = Event::Type::Wheel;
            e.delta = b == Button4 ? 120 : -120;
            return true;
        }
        e.button = buttonNumber(b);
        if (e.button == 0)
            return false;
        e.type = xe.type == ButtonPress ? Event::Type::MouseDown : Event::Type::MouseUp;
        if (xe.type == ButtonPress) {
            Impl::Press& last = p.lastPress;
            // Same X button, a time not before the first, and at most 500 ms and 4 pixels apart on
            // each axis. A press at 1000 ms at (10, 10) followed by one at 1400 ms at (13, 12) is
            // a double click; the same press at 1600 ms is a new first press.
            const bool second = last.button == b && xe.xbutton.time >= last.time &&
                                xe.xbutton.time - last.time <= kDoubleClickMs &&
                                std::abs(e.x - last.x) <= kDoubleClickDistance &&
                                std::abs(e.y - last.y) <= kDoubleClickDistance;
            if (second) {
                // A third press starts over.
                e.type = Event::Type::MouseDblClick;
                last = Impl::Press{};
            } else {
                last = Impl::Press{b, xe.xbutton.time, e.x, e.y};
            }
        }
        return true;
    }
    case MotionNotify:
        e.type = Event::Type::MouseMove;
        e.x = xe.xmotion.x;
        e.y = xe.xmotion.y;
        // Bit mask of the buttons held during the move.
        e.button = buttonsHeld(xe.xmotion.state);
        e.shift = shiftState(xe.xmotion.state);
        return true;
    case KeyPress:
    case KeyRelease:
        // The key's first event is returned now; the rest wait in pending for the next calls.
        translateKey(p, &xe);
        if (p.pending.empty())
            return false;
        e = p.pending.front();
        p.pending.pop_front();
        return true;
    case FocusIn:
        e.type = Event::Type::GotFocus;
        return true;
    case FocusOut:
        e.type = Event::Type::LostFocus;
        return true;
    case ClientMessage:
        // The delete protocol's message carries its atom in the first long.
        if (static_cast<Atom>(xe.xclient.data.l[0]) == p.deleteAtom) {
            e.type = Event::Type::Close;
            return true;
        }
        return false;
    default:
        return false;
    }
}

// The inner loop drains pending and already-buffered X events, going on past those translate
// drops.
bool Window::nextEvent(Event& event, int timeoutMs) {
    Impl& p = *m_impl;
    for (;;) {
        while (!p.pending.empty() || XPending(p.display) > 0) {
            if (translate(event))
                return true;
        }
        if (timeoutMs <= 0)
            return false;
        // Waits up to the timeout for data on the connection.
        pollfd fd{ConnectionNumber(p.display), POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0)
            return false;
        // After one wait, the next pass handles what arrived and, finding nothing to report, ends
        // with false.
        timeoutMs = 0; // one wait; then whatever arrived
        // When the wake leaves no complete event queued, the call ends without one.
        if (XPending(p.display) == 0)
            return false;
    }
}

} // namespace tavimo_shared::x11
