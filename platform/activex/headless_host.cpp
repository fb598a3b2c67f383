/*
 * Runs user controls without a screen. For its lifetime, HeadlessHost installs a recording message
 * sink, and a virtual clock unless told not to. It builds each control through its class factory,
 * gives it a RecordingSite, subscribes an EventLog to its connection point, then loads or
 * initializes it and shows it. Input helpers set the modifier key state, post a window message to
 * the control or focus window, and pump so handlers have run before they return. HostedControl
 * reaches members by name through the control's dispatch interface.
 */
#include "platform/activex/headless_host.h"

#include <cstdio>
#include <vector>

#include "platform/shared/png_out.h"
#include "platform/win/files.h"
#include "platform/win/message_loop.h"
#include "platform/win/window.h"

namespace ax {

// The callback runs before the record is built, so by-reference arguments it changes are recorded
// with their new values, since deref is read afterwards.
void EventLog::invoke(DispId id, std::span<Variant> args) {
    if (onEvent)
        onEvent(id, args);
    EventRecord r;
    r.id = id;
    const EventInfo* info = m_type ? m_type->event(id) : nullptr;
    // Without type info or a matching event, the decimal id is the name; for example, id 7 is
    // recorded as "7".
    r.name = info ? info->name : std::to_string(id);
    for (const auto& a : args)
        r.args.push_back(a.deref());
    records.push_back(std::move(r));
}

std::vector<std::string> EventLog::names() const {
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r.name);
    return out;
}

HResult HostedControl::call(const std::string& name, std::vector<Variant> args, Variant* result,
                            InvokeKind kind) {
    DispId id = 0;
    // A failed name lookup returns its HResult without invoking anything.
    HResult r = dispatch->GetIDsOfNames(name, id);
    if (Failed(r))
        return r;
    return dispatch->Invoke(id, kind, args, result);
}

// The HResult is dropped; on failure the caller gets whatever v holds, which is a default Variant
// if the call never set it.
Variant HostedControl::get(const std::string& name) {
    Variant v;
    call(name, {}, &v, InvokeKind::PropGet);
    return v;
}

HResult HostedControl::put(const std::string& name, const Variant& value) {
    return call(name, {value}, nullptr, InvokeKind::PropPut);
}

namespace {

// Records every message and, when asked, also shows it on stderr.
class HostMessageSink : public win::RecordingMessageSink {
public:
    explicit HostMessageSink(bool echo) : m_echo(echo) {}
    int show(const win::MessageRecord& message) override {
        if (m_echo)
            m_stderr.show(message);
        return win::RecordingMessageSink::show(message);
    }

private:
    bool m_echo;
    win::StderrMessageSink m_stderr;
};

} // namespace

HeadlessHost::HeadlessHost() : HeadlessHost(Options{}) {}

HeadlessHost::HeadlessHost(const Options& options) : m_options(options) {
    // The clock is installed before the sink is swapped; the destructor undoes both after all
    // controls are gone.
    if (m_options.virtualClock)
        win::SetThreadClock(&m_clock);
    m_messages = std::make_shared<HostMessageSink>(m_options.echoMessages);
    // The previous sink is kept so the destructor can put it back.
    m_previousSink = win::setMessageSink(m_messages);
}

HeadlessHost::~HeadlessHost() {
    // Each destroy erases one entry, so this drains the list from the back until it is empty.
    while (!m_controls.empty())
        destroy(m_controls.back().get());
    if (m_options.virtualClock)
        win::SetThreadClock(nullptr);
    win::setMessageSink(m_previousSink);
}

HostedControl* HeadlessHost::create(ClassFactory& factory, int width, int height,
                                    PropertyBag* saved) {
    void* out = nullptr;
    if (Failed(factory.CreateInstance(nullptr, IID_IUnknown, &out)))
        return nullptr;
    auto hosted = std::make_unique<HostedControl>();
    hosted->object = ComPtr<Unknown>::adopt(static_cast<Unknown*>(out));
    hosted->dispatch = queryInterface<Dispatch>(hosted->object.get(), IID_IDispatch);
    void* uc = nullptr;
    // Returning here frees hosted and with it the references taken so far.
    if (Failed(hosted->object->QueryInterface(IID_AxUserControl, &uc)) || !hosted->dispatch)
        return nullptr;
    // The facet shares the object's lifetime; drop the extra reference at once.
    hosted->control = static_cast<UserControl*>(uc);
    hosted->object->Release();
    hosted->site = std::make_unique<RecordingSite>();
    hosted->control->setSite(hosted->site.get());
    // Type info lets the log turn event ids into names.
    hosted->events = std::make_shared<EventLog>(&hosted->dispatch->typeInfo());
    hosted->control->connectionPoint().advise(hosted->events);
    // A failed load or initNew does not fail create; its result is kept in loadResult for the
    // caller to check.
    hosted->loadResult = saved ? hosted->control->load(*saved) : hosted->control->initNew();
    hosted->control->move({0, 0, width, height});
    hosted->control->show();
    m_controls.push_back(std::move(hosted));
    return m_controls.back().get();
}

void HeadlessHost::destroy(HostedControl* control) {
    // A pointer not owned by this host is ignored.
    for (auto it = m_controls.begin(); it != m_controls.end(); ++it) {
        if (it->get() != control)
            continue;
        // The control closes while its site is still attached. The site is then detached, and
        // references are released before erase frees the site and the event log.
        control->control->close();
        control->control->setSite(nullptr);
        control->dispatch.reset();
        control->object.reset();
        m_controls.erase(it);
        return;
    }
}

void HeadlessHost::advance(uint64_t ms) {
    win::RunFor(ms);
}
void HeadlessHost::pump() {
    win::DoEvents();
}

namespace {

// Bits of buttons are 1 left, 2 right and 4 middle; bits of shift are 1 shift and 2 ctrl. Alt has
// no flag here. For example, buttons=3 and shift=2 give LBUTTON|RBUTTON|CONTROL.
uint32_t mouseKeys(int buttons, int shift) {
    uint32_t k = 0;
    if (buttons & 1)
        k |= win::MK_LBUTTON;
    if (buttons & 2)
        k |= win::MK_RBUTTON;
    if (buttons & 4)
        k |= win::MK_MBUTTON;
    if (shift & 1)
        k |= win::MK_SHIFT;
    if (shift & 2)
        k |= win::MK_CONTROL;
    return k;
}

// Sets the key state that handlers read for modifiers; bit 4 maps to VK_MENU (alt).
void setShift(int shift) {
    win::SetKeyState(win::VK_SHIFT, shift & 1);
    win::SetKeyState(win::VK_CONTROL, shift & 2);
    win::SetKeyState(win::VK_MENU, shift & 4);
}

uint32_t buttonMessage(int button, uint32_t left, uint32_t right, uint32_t middle) {
    // Any button other than 2 or 4 selects the left message; for example, 3 gives the left
    // message.
    return button == 2 ? right : button == 4 ? middle : left;
}

} // namespace

void HeadlessHost::mouseDown(HostedControl& c, int button, int shift, int x, int y) {
    setShift(shift);
    win::PostInput(
        c.hwnd(),
        buttonMessage(button, win::WM_LBUTTONDOWN, win::WM_RBUTTONDOWN, win::WM_MBUTTONDOWN),
        mouseKeys(button, shift), win::MakePointLParam(x, y));
    pump();
}

void HeadlessHost::mouseMove(HostedControl& c, int buttons, int shift, int x, int y) {
    setShift(shift);
    win::PostInput(c.hwnd(), win::WM_MOUSEMOVE, mouseKeys(buttons, shift),
                   win::MakePointLParam(x, y));
    pump();
}

void HeadlessHost::mouseUp(HostedControl& c, int button, int shift, int x, int y) {
    setShift(shift);
    win::PostInput(c.hwnd(),
                   buttonMessage(button, win::WM_LBUTTONUP, win::WM_RBUTTONUP, win::WM_MBUTTONUP),
                   mouseKeys(0, shift), win::MakePointLParam(x, y));
    pump();
    // Modifiers are cleared only after the message is handled; mouseDown and mouseMove leave them
    // set.
    setShift(0);
}

void HeadlessHost::click(HostedControl& c, int x, int y) {
    mouseDown(c, 1, 0, x, y);
    mouseUp(c, 1, 0, x, y);
}

void HeadlessHost::dblClick(HostedControl& c, int x, int y) {
    // Posts down, up, the double-click message, then up, matching a real double click.
    click(c, x, y);
    win::PostInput(c.hwnd(), win::WM_LBUTTONDBLCLK, win::MK_LBUTTON, win::MakePointLParam(x, y));
    pump();
    mouseUp(c, 1, 0, x, y);
}

void HeadlessHost::mouseDblClick(HostedControl& c, int button, int shift, int x, int y) {
    setShift(shift);
    win::PostInput(
        c.hwnd(),
        buttonMessage(button, win::WM_LBUTTONDBLCLK, win::WM_RBUTTONDBLCLK, win::WM_MBUTTONDBLCLK),
        mouseKeys(button, shift), win::MakePointLParam(x, y));
    pump();
}

win::HWND HeadlessHost::keyTarget(const HostedControl& c) const {
    win::HWND focus = win::GetFocus();
    // A zero focus means no window has focus, so the control's own window is used.
    return focus != 0 ? focus : c.hwnd();
}

void HeadlessHost::key(HostedControl& c, int virtualKey, int shift) {
    setShift(shift);
    win::HWND target = keyTarget(c);
    // lParam 1 is a repeat count of one in the keystroke message layout.
    win::PostInput(target, win::WM_KEYDOWN, static_cast<uint32_t>(virtualKey), 1);
    win::PostInput(target, win::WM_KEYUP, static_cast<uint32_t>(virtualKey), 1);
    pump();
    setShift(0);
}

void HeadlessHost::keyDown(HostedControl& c, int virtualKey, int shift) {
    setShift(shift);
    win::PostInput(keyTarget(c), win::WM_KEYDOWN, static_cast<uint32_t>(virtualKey), 1);
    pump();
}

void HeadlessHost::keyUp(HostedControl& c, int virtualKey, int shift) {
    setShift(shift);
    win::PostInput(keyTarget(c), win::WM_KEYUP, static_cast<uint32_t>(virtualKey), 1);
    pump();
    setShift(0);
}

// The modifier state is left as it is.
void HeadlessHost::character(HostedControl& c, int ascii) {
    win::PostInput(keyTarget(c), win::WM_CHAR, static_cast<uint32_t>(ascii), 1);
    pump();
}

void HeadlessHost::wheel(HostedControl& c, int delta) {
    // delta is narrowed to 16 bits, so values outside that range wrap. The message goes to the key
    // target with no point in lParam.
    win::PostInput(keyTarget(c), win::WM_MOUSEWHEEL,
                   win::MakeWheelWParam(static_cast<int16_t>(delta), 0), 0);
    pump();
}

void HeadlessHost::dropFiles(HostedControl& c, const std::vector<std::string>& paths) {
    DropData data;
    data.files = paths;
    // Only the file list is filled in; the remaining drop arguments are fixed.
    c.control->drop(data, 1, 1, 0, 0, 0);
    pump();
}

bool HeadlessHost::focus(win::HWND hwnd) {
    win::SetFocus(hwnd);
    // Reports whether focus actually moved to hwnd.
    return win::GetFocus() == hwnd;
}

void HeadlessHost::resize(HostedControl& c, int width, int height) {
    win::WindowRect r;
    // The window's current left and top are kept, and only the size changes.
    win::GetWindowRect(c.hwnd(), r);
    c.control->move({r.left, r.top, width, height});
}

bool HeadlessHost::writePng(const win::GdiSurface& surface, const std::string& path) {
    const int32_t width = surface.width(), height = surface.height();
    // An empty or negative size writes nothing.
    if (width <= 0 || height <= 0)
        return false;
    // The framework's own surfaces (32 bpp, default masks) are written from their rows; any
    // other depth or layout is read through the per-pixel accessor, opaque.
    if (surface.bpp() == 32 && surface.redMask == 0 && surface.greenMask == 0 &&
        surface.blueMask == 0)
        return tavimo_shared::writeBgraPng(surface.row(0), width, height, surface.rowStep(), path);
    // Each pixel's low byte goes to dst[0], the next to dst[1] and the third to dst[2], with alpha
    // forced to 0xFF. For example, 0x00112233 becomes 33 22 11 FF.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    uint8_t* dst = pixels.data();
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x, dst += 4) {
            const uint32_t p = surface.pixel(x, y);
            dst[0] = static_cast<uint8_t>(p);
            dst[1] = static_cast<uint8_t>(p >> 8);
            dst[2] = static_cast<uint8_t>(p >> 16);
            dst[3] = 0xFF;
        }
    // The row step is the packed width, so width 10 gives 40 bytes per row.
    return tavimo_shared::writeBgraPng(pixels.data(), width, height, ptrdiff_t(width) * 4, path);
}

} // namespace ax
