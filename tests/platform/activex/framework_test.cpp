/*
 * Exercises an ActiveX-style framework with gtest. The areas covered are late-bound dispatch over
 * the small Calc class, event connection points, and a TestControl whose overridden hooks append
 * to a log so tests can assert event order. It also covers compositing and GDI-backed drawing, the
 * class factory and its file-based registration, and PNG export from the headless host. Dispatch
 * tests go through call, which resolves a name to a DispId and then invokes it. FrameworkTest
 * installs a VirtualClock for the thread, so timers advance only through win::RunFor. Each control
 * is made with new and freed by Release.
 */
#include <gtest/gtest.h>

#include "platform/activex/class_factory.h"
#include "platform/activex/dispatch.h"
#include "platform/activex/user_control.h"
#include "platform/win/gdi.h"
#include "platform/win/gdi_objects.h"
#include "platform/win/message_loop.h"
#include "platform/win/timer.h"
#include "tests/support/activex_host.h"

#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace ax;

namespace {

// A small interface exercising the dispatch rules.
class Calc {
public:
    int32_t Add(int32_t a, int32_t b) { return a + b; }
    // Because by is a float, typeInfo reports parameter 1 as VarType::Single. With the "[by=1.5]"
    // spec, Scale(2.0) returns 2.0 * 1.5 = 3.0.
    double Scale(double v, float by) { return v * by; }
    // Reference parameters are registered as byRef. Callers that pass Variant::byRef get the
    // values back converted to their own Variant type, while plain Variants never see them.
    void Area(int32_t& left, int32_t& top, float& mm) {
        left = 10;
        top = 20;
        mm = 2.5f;
    }
    std::string Echo(const std::string& s) { return s; }
    // Appends 9 to whatever array arrives and returns the new length. For {1, 2} that is 3, and a
    // byRef caller's array grows to three bytes as well.
    int32_t Count(std::vector<uint8_t>& bytes) {
        bytes.push_back(9);
        return static_cast<int32_t>(bytes.size());
    }
    // The dispatch test expects this throw to surface from invoke as DISP_E_EXCEPTION, not as a
    // C++ exception.
    int32_t Fail() { throw Error(E_FAIL, 5, "boom"); }
    bool get_Flag() { return m_flag; }
    void put_Flag(bool v) { m_flag = v; }
    // Registered with a null setter, so the hWnd property is read-only and a PropPut on it returns
    // DISP_E_MEMBERNOTFOUND.
    int32_t get_Handle() { return 77; }
    bool m_flag = false;
};

// Builds the table once, on first use, through a static local initialised by a lambda. The spec
// strings name the parameters: brackets mark an optional one with its default, and s="" gives Echo
// an empty default. The six method and two property registrations are the counts that typeInfo
// reports.
const DispatchTable<Calc>& table() {
    static DispatchTable<Calc> t = [] {
        DispatchTable<Calc> d("_Calc");
        d.method("Add", &Calc::Add, "a, b");
        d.method("Scale", &Calc::Scale, "v, [by=1.5]");
        d.method("Area", &Calc::Area, "left, top, mm");
        d.method("Echo", &Calc::Echo, "s=\"\"");
        d.method("Count", &Calc::Count, "bytes");
        d.method("Fail", &Calc::Fail);
        d.property("Flag", &Calc::get_Flag, &Calc::put_Flag);
        // Template arguments are spelled out because a nullptr setter gives nothing to deduce the
        // member pointer types from.
        d.property<int32_t, int32_t>("hWnd", &Calc::get_Handle, nullptr);
        return d;
    }();
    return t;
}

// Returns the lookup failure unchanged, for example DISP_E_UNKNOWNNAME for "Nope". Otherwise it
// invokes with a local ExcepInfo and argument index that are then discarded. args is taken by
// value, so only byRef Variants can carry outputs back to the test.
HResult call(Calc& c, const char* name, std::vector<Variant> args, Variant* result,
             InvokeKind kind = InvokeKind::Method) {
    DispId id = 0;
    HResult r = table().getIDsOfNames(name, id);
    if (Failed(r))
        return r;
    ExcepInfo e;
    uint32_t argErr = 0;
    return table().invoke(c, id, kind, args, result, &e, &argErr);
}

} // namespace

TEST(DispatchTest, NamesIgnoreCaseAndArgumentsConvert) {
    Calc c;
    Variant r;
    // The string "2" converts to 2 and 3.5 rounds to 4, so Add returns 6.
    EXPECT_EQ(call(c, "ADD", {Variant("2"), Variant(3.5)}, &r), S_OK);
    EXPECT_EQ(r.toLong(), 6); // 3.5 rounds to 4
    EXPECT_EQ(call(c, "scale", {Variant(2.0)}, &r), S_OK);
    EXPECT_DOUBLE_EQ(r.toDouble(), 3.0); // optional default
    // A missing Variant counts as omitted, so the declared default 1.5 is used as if only one
    // argument were passed.
    EXPECT_EQ(call(c, "Scale", {Variant(2.0), Variant::missing()}, &r), S_OK);
    EXPECT_DOUBLE_EQ(r.toDouble(), 3.0);
    EXPECT_EQ(call(c, "Echo", {}, &r), S_OK);
    EXPECT_EQ(r.toString(), "");
    // Too few arguments, too many, a non-numeric string, and 3e9 (above the int32_t maximum of
    // 2147483647) each map to their own HResult.
    EXPECT_EQ(call(c, "Add", {Variant(1)}, &r), DISP_E_PARAMNOTOPTIONAL);
    EXPECT_EQ(call(c, "Add", {Variant(1), Variant(2), Variant(3)}, &r), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(call(c, "Add", {Variant("x"), Variant(2)}, &r), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(call(c, "Add", {Variant(3e9), Variant(2)}, &r), DISP_E_OVERFLOW);
    EXPECT_EQ(call(c, "Nope", {}, &r), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(call(c, "Fail", {}, &r), DISP_E_EXCEPTION);
}

TEST(DispatchTest, ByRefOutputsAreWrittenBackInTheCallersType) {
    Calc c;
    // left starts as a 16-bit Integer and must keep that type after the call. top is passed by
    // value, so it stays empty.
    Variant left(int16_t{0}), top, mm(0.0);
    Variant byValue(int32_t{5});
    // A null result is accepted for a void method.
    EXPECT_EQ(call(c, "Area", {Variant::byRef(left), byValue, Variant::byRef(mm)}, nullptr), S_OK);
    EXPECT_EQ(left.type(), VarType::Integer);
    EXPECT_EQ(left.toLong(), 10);
    EXPECT_EQ(byValue.toLong(), 5); // passed by value: output dropped
    EXPECT_EQ(mm.type(), VarType::Double);
    EXPECT_DOUBLE_EQ(mm.toDouble(), 2.5);
    Variant bytes = Variant::byteArray({1, 2});
    Variant r;
    EXPECT_EQ(call(c, "Count", {Variant::byRef(bytes)}, &r), S_OK);
    EXPECT_EQ(r.toLong(), 3);
    EXPECT_EQ(bytes.toArray()->bytes.size(), 3u);
}

TEST(DispatchTest, PropertiesGetPutAndReadOnly) {
    Calc c;
    Variant r;
    // Any nonzero value such as -1 converts to true for the bool setter.
    EXPECT_EQ(call(c, "Flag", {Variant(int32_t{-1})}, nullptr, InvokeKind::PropPut), S_OK);
    EXPECT_TRUE(c.m_flag);
    EXPECT_EQ(call(c, "flag", {}, &r, InvokeKind::PropGet), S_OK);
    EXPECT_TRUE(r.toBool());
    EXPECT_EQ(call(c, "Flag", {Variant("x")}, nullptr, InvokeKind::PropPut), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(call(c, "hWnd", {Variant(1)}, nullptr, InvokeKind::PropPut), DISP_E_MEMBERNOTFOUND);
    const TypeInfo& t = table().typeInfo();
    EXPECT_EQ(t.methodCount(), 6u);
    EXPECT_EQ(t.propertyCount(), 2u);
    EXPECT_TRUE(t.member("Scale")->params[1].optional);
    EXPECT_EQ(t.member("Scale")->params[1].type, VarType::Single);
    EXPECT_TRUE(t.member("Area")->params[0].byRef);
    // Member lookup ignores case, so "hwnd" finds the hWnd property.
    EXPECT_TRUE(t.member("hwnd")->readOnly);
}

TEST(EventsTest, SinksRunInAdviseOrderAndByRefArgumentsComeBack) {
    struct Sink : EventSink {
        std::vector<int>* order;
        int tag;
        // Each sink records its tag and rewrites the byRef argument as old * 10 + tag. Starting
        // from 5, sink 1 makes 51 and sink 2 makes 512, which proves advise order and that the
        // second sink sees the first one's write.
        void invoke(DispId, std::span<Variant> args) override {
            order->push_back(tag);
            args[0].assign(Variant(static_cast<int16_t>(args[0].toInteger() * 10 + tag)));
        }
    };
    std::vector<int> order;
    ConnectionPoint cp;
    auto a = std::make_shared<Sink>();
    a->order = &order;
    a->tag = 1;
    auto b = std::make_shared<Sink>();
    b->order = &order;
    b->tag = 2;
    // The cookie removes exactly one sink: the first unadvise succeeds, the second fails, and one
    // sink remains.
    uint32_t ca = cp.advise(a);
    cp.advise(b);
    int16_t key = 5;
    Variant arg(key);
    Variant args[] = {Variant::byRef(arg)};
    cp.raise(11, args);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(arg.toInteger(), 512);
    EXPECT_TRUE(cp.unadvise(ca));
    EXPECT_FALSE(cp.unadvise(ca));
    EXPECT_EQ(cp.count(), 1u);
}

namespace {

// Joins Unknown reference counting with UserControl. The constructor adds a horizontal scroll bar,
// a shape, a focus box and a 100 ms timer, keeps pointers from those add calls, and wires their
// handlers to the log.
class TestControl : public Unknown, public UserControl {
public:
    TestControl() : UserControl("TestControl", 0) {
        bar = &addScrollBar("HScroll", ScrollBar::Orientation::Horizontal);
        shape = &addShape("shRect");
        box = &addFocusBox("shCorner");
        timer = &addTimer("TmQual", 100);
        bar->onChange = [this] { log.push_back("change" + std::to_string(bar->Value())); };
        // Logs the bar's value before the bar takes its own step. That order is why a VK_LEFT key
        // logs barkey50 before change49.
        bar->onKeyDown = [this](int16_t& k, int16_t) {
            log.push_back("barkey" + std::to_string(bar->Value()));
            (void)k;
        };
        timer->onTimer = [this] { log.push_back("tick"); };
    }
    // Hands out the UserControl base for IID_AxUserControl after an AddRef. The static_cast
    // matters because, with multiple inheritance, that base's address can differ from this.
    HResult QueryInterface(const Guid& iid, void** out) override {
        if (out && iid == IID_AxUserControl) {
            AddRef();
            *out = static_cast<UserControl*>(this);
            return S_OK;
        }
        return Unknown::QueryInterface(iid, out);
    }
    std::vector<std::string> log;
    ScrollBar* bar;
    Shape* shape;
    FocusBox* box;
    ControlTimer* timer;

protected:
    // The lifecycle test expects "init+hwnd", so the window already exists when onInitialize runs.
    void onInitialize() override { log.push_back(hWnd() ? "init+hwnd" : "init"); }
    void onInitProperties() override { log.push_back("initprops"); }
    void onShow() override { log.push_back("show"); }
    void onResize() override { log.push_back("resize"); }
    void onTerminate() override { log.push_back("terminate"); }
    void onKeyDown(int16_t& k, int16_t shift) override {
        log.push_back("key" + std::to_string(k) + "/" + std::to_string(shift));
    }
    void onMouseDown(int16_t b, int16_t, float x, float y) override {
        log.push_back("down" + std::to_string(b) + "@" + std::to_string(int(x)) + "," +
                      std::to_string(int(y)));
    }
    void onClick() override { log.push_back("click"); }
    void onGotFocus() override { log.push_back("got"); }
    void onLostFocus() override { log.push_back("lost"); }
    // Closing on final release lets a test call Release without first calling close.
    void finalRelease() override { close(); }
};

class FrameworkTest : public ::testing::Test {
protected:
    // Starts at time 0. TearDown clears the thread clock because this member dies with the
    // fixture.
    win::VirtualClock clock{0};
    void SetUp() override { win::SetThreadClock(&clock); }
    void TearDown() override { win::SetThreadClock(nullptr); }
};

} // namespace

TEST_F(FrameworkTest, LifecycleOrderAndTerminateOnce) {
    auto* c = new TestControl;
    ASSERT_EQ(c->create(), S_OK);
    c->initNew();
    c->move({0, 0, 100, 80});
    c->show();
    // A second close must not repeat terminate; the log shows it once.
    c->close();
    c->close();
    EXPECT_EQ(c->log,
              (std::vector<std::string>{"init+hwnd", "initprops", "show", "resize", "terminate"}));
    // Closing destroys the control's window and its children's windows, leaving none.
    EXPECT_EQ(win::WindowCount(), 0u);
    c->Release();
}

TEST_F(FrameworkTest, ScrollBarChangeFiresOnEveryValueChangeOnly) {
    auto* c = new TestControl;
    c->create();
    c->bar->setMax(100);
    c->bar->setValue(10);
    // Setting the same value again fires no change.
    c->bar->setValue(10);
    // 1000 is clamped to Max, so 100 is logged. Lowering Max to 50 then pulls Value down and logs
    // change50.
    c->bar->setValue(1000); // clamped to Max
    c->bar->setMax(50);     // moves Value down
    // A SmallChange of 0 is raised to 1, which is also the step VK_LEFT takes from 50 to 49.
    c->bar->setSmallChange(0);
    EXPECT_EQ(c->bar->SmallChange(), 1);
    EXPECT_EQ(c->log, (std::vector<std::string>{"init+hwnd", "change10", "change100", "change50"}));
    c->log.clear();
    c->show();
    // Clears the log again so events from show do not mix into the key sequence.
    c->log.clear();
    // A key reaching the focused bar: KeyDown first, then the bar's own step.
    win::SetFocus(c->bar->hWnd());
    win::SendMessage(c->bar->hWnd(), win::WM_KEYDOWN, win::VK_LEFT, 0);
    EXPECT_EQ(c->log, (std::vector<std::string>{"barkey50", "change49"}));
    c->Release();
}

TEST_F(FrameworkTest, InputGoesThroughTheWindowAndFocusOrderHolds) {
    auto* c = new TestControl;
    c->create();
    c->setBorderStyle(1);
    // With this style the border is 1 px, so a click at window point (11, 21) reaches onMouseDown
    // as client (10, 20).
    c->setAppearance(0); // 1 px border
    c->move({0, 0, 100, 80});
    c->show();
    c->log.clear();
    win::SetFocus(c->hWnd());
    // Shift held while the key is dispatched arrives as shift 1 in onKeyDown.
    win::SetKeyState(win::VK_SHIFT, true);
    win::PostInput(c->hWnd(), win::WM_KEYDOWN, win::VK_ADD, 0);
    win::PostInput(c->hWnd(), win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::MakePointLParam(11, 21));
    win::PostInput(c->hWnd(), win::WM_LBUTTONUP, 0, win::MakePointLParam(11, 21));
    // PostInput only queues input; DoEvents then dispatches the queue in posting order: key, down,
    // up (click).
    win::DoEvents();
    win::SetKeyState(win::VK_SHIFT, false);
    // Moving focus to the focus box takes it from the control, which logs "lost".
    EXPECT_TRUE(c->box->SetFocus());
    EXPECT_EQ(c->log,
              (std::vector<std::string>{"got", "key107/1", "down1@10,20", "click", "lost"}));
    c->setEnabled(false);
    EXPECT_FALSE(win::IsWindowEnabled(c->hWnd()));
    c->log.clear();
    // A disabled window drops the input, so nothing is logged.
    win::PostInput(c->hWnd(), win::WM_KEYDOWN, win::VK_ADD, 0);
    win::DoEvents();
    EXPECT_TRUE(c->log.empty());
    c->Release();
}

TEST_F(FrameworkTest, ControlTimerRestartsWhenEnabledAndDiesWithTheWindow) {
    auto* c = new TestControl;
    c->create();
    c->timer->setEnabled(true);
    // Over 250 ms with a 100 ms interval, ticks fire at 100 and 200.
    win::RunFor(250);
    EXPECT_EQ(std::count(c->log.begin(), c->log.end(), "tick"), 2);
    c->timer->setEnabled(false);
    win::RunFor(50);
    // Re-enabling restarts the countdown, so there is no tick at 99 ms and one at exactly 100 ms.
    c->timer->setEnabled(true); // fresh countdown: next tick 100 ms from now
    win::RunFor(99);
    EXPECT_EQ(std::count(c->log.begin(), c->log.end(), "tick"), 2);
    win::RunFor(1);
    EXPECT_EQ(std::count(c->log.begin(), c->log.end(), "tick"), 3);
    c->close();
    // Closing the control also kills its timer.
    EXPECT_EQ(win::TimerCount(), 0u);
    c->Release();
}

TEST_F(FrameworkTest, CompositorDrawsBackgroundShapeBarsAndMask) {
    auto* c = new TestControl;
    c->create();
    c->setBorderStyle(0);
    c->setAutoRedraw(true);
    // COLORREF keeps red in the low byte, so snapshots read this as ARGB 0xFFFF0000.
    c->setBackColor(0x0000FF); // red as COLORREF
    c->move({0, 0, 60, 40});
    c->show();
    c->Cls();
    c->bar->setVisible(false);
    c->box->setVisible(false);
    c->shape->move(10, 10, 20, 10);
    c->shape->setBorderColor(0xFFFFFF);
    // XOR with white turns red 0xFF0000 into 0x00FFFF on the outline, which starts at (10, 10).
    c->shape->setDrawMode(7); // xor with white inverts red to cyan
    SurfacePtr s = c->snapshot();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->width(), 60);
    EXPECT_EQ(pixelAt(*s, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(pixelAt(*s, 10, 10), 0xFF00FFFFu);
    EXPECT_EQ(pixelAt(*s, 15, 15), 0xFFFF0000u); // inside the outline is untouched
    c->bar->setVisible(true);
    // The check at (30, 30) relies on the bar, placed at y = 23, covering row 30.
    c->bar->move(0, 23, 60, kScrollBarThickness);
    EXPECT_NE(pixelAt(*c->snapshot(), 30, 30), 0xFFFF0000u);
    // A transparent control shows holes where the mask has alpha 0.
    c->setBackStyle(0);
    // The mask is opaque except a 5x5 block at the origin with alpha 0. With BackStyle 0, pixel
    // (1, 1) becomes transparent while (6, 6) stays red.
    SurfacePtr mask = makeSurface(60, 40, 0xFF000000u);
    fillRect(*mask, 0, 0, 5, 5, 0);
    c->setMaskPicture(makeObject<Picture>(mask));
    SurfacePtr t = c->snapshot();
    EXPECT_EQ(pixelAt(*t, 1, 1) >> 24, 0u);
    EXPECT_EQ(pixelAt(*t, 6, 6), 0xFFFF0000u);
    // System colours translate through the fixed table.
    EXPECT_EQ(oleColorToPixel(0x80000005u), 0xFFFFFFFFu);
    EXPECT_EQ(oleColorToPixel(0x800000FFu), 0xFF000000u);
    c->Release();
}

TEST_F(FrameworkTest, PersistentDrawingIsAGdiDcThatKeepsContentOnResize) {
    auto* c = new TestControl;
    c->create();
    c->setBorderStyle(0);
    c->setAutoRedraw(true);
    c->move({0, 0, 10, 10});
    c->bar->setVisible(false);
    c->box->setVisible(false);
    uint32_t dc = c->hDC();
    ASSERT_NE(dc, 0u);
    // Snapshots swap the byte order, so this reads back as ARGB 0xFF123456.
    win::SetPixel(dc, 5, 5, 0x00563412); // COLORREF: red 0x12, green 0x34, blue 0x56
    c->setBackColor(0x00FF00);
    // Widening the control keeps old content and fills the new strip with BackColor green. Green
    // reads the same in COLORREF and ARGB.
    c->move({0, 0, 20, 10});
    EXPECT_EQ(c->hDC(), dc); // a resize selects a new bitmap into the same DC
    auto s = win::dcSurface(dc);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->width(), 20);
    EXPECT_EQ(win::GetPixel(dc, 5, 5), 0x00563412u);
    EXPECT_EQ(pixelAt(*s, 15, 5), 0xFF00FF00u);
    EXPECT_EQ(pixelAt(*c->snapshot(), 5, 5), 0xFF123456u);
    // Without persistent drawing, hDC is the window's DC, the one GetDC(hwnd) also reaches.
    c->setAutoRedraw(false);
    uint32_t windowDc = c->hDC();
    EXPECT_NE(windowDc, dc);
    // GetDC must reach the same surface as the non-persistent hDC, and the DC is given back with
    // ReleaseDC.
    uint32_t fromGetDc = win::GetDC(c->hWnd());
    ASSERT_NE(fromGetDc, 0u);
    EXPECT_EQ(win::dcSurface(fromGetDc), win::dcSurface(windowDc));
    win::ReleaseDC(c->hWnd(), fromGetDc);
    c->Release();
}

TEST(ClassFactoryTest, CreatesRefusesAndRegisters) {
    // The factory lambda builds a TestControl and hands it out as its Unknown base.
    std::vector<ClassEntry> classes = {{Guid{0x11111111, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}},
                                        "Test.Control", "TestControl", 0,
                                        [] { return static_cast<Unknown*>(new TestControl); }}};
    void* out = nullptr;
    // An unregistered CLSID is refused before any interface is looked at.
    EXPECT_EQ(getClassObject(classes, Guid{}, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(getClassObject(classes, classes[0].clsid, IID_IClassFactory, &out), S_OK);
    // adopt takes over the reference from getClassObject, so reset later drops it and canUnloadNow
    // can return S_OK.
    auto factory = ComPtr<ClassFactory>::adopt(static_cast<ClassFactory*>(out));
    // TestControl does not serve IDispatch, so creation fails and out is left null.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Any non-null outer object is refused as aggregation.
    EXPECT_EQ(factory->CreateInstance(factory.get(), IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &out), S_OK);
    // A live instance keeps the module loaded until it is released and the factory is reset.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    static_cast<Unknown*>(out)->Release();
    factory.reset();
    EXPECT_EQ(canUnloadNow(), S_OK);

    // A per-process directory set as XDG_CONFIG_HOME keeps the registration file out of the user's
    // real config.
    auto dir = std::filesystem::temp_directory_path() / ("ax_reg_" + std::to_string(::getpid()));
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    EXPECT_EQ(registerServer("libtest", "/opt/libtest.so", classes), S_OK);
    std::ifstream in(dir / "tavimo" / "libtest.classes");
    std::string line;
    std::getline(in, line);
    // The GUID is written as Data1 in 8 hex digits, Data2 and Data3 in 4 each, and then the 8
    // bytes split 2 and 6.
    EXPECT_EQ(line, "Test.Control = {11111111-0001-0002-0102-030405060708} /opt/libtest.so");
    EXPECT_EQ(unregisterServer("libtest"), S_OK);
    // Unregistering deletes the class file.
    EXPECT_FALSE(std::filesystem::exists(dir / "tavimo" / "libtest.classes"));
    std::filesystem::remove_all(dir);
    unsetenv("XDG_CONFIG_HOME");
}

namespace {

// Reads a PNG back as 0xAARRGGBB pixels; empty when it cannot be read.
std::vector<uint32_t> readBackPng(const std::string& path, int& width, int& height,
                                  bool& hasAlpha) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    // Alpha presence is taken from the file's own format before it is overridden for reading.
    hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // BGRA bytes read as a uint32_t on a little-endian host give 0xAARRGGBB.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> px(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    // width and height are set only on success, so callers initialise them.
    width = int(image.width);
    height = int(image.height);
    return px;
}

} // namespace

TEST(HeadlessHostTest, SnapshotPngKeepsEveryPixelAndAlphaOnlyWhenUsed) {
    auto dir = std::filesystem::temp_directory_path() / ("ax_png_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "s.png").string();
    // Gives each pixel a distinct 24-bit colour, so a swapped row or column shows up as a
    // mismatch.
    auto colour = [](int x, int y) { return uint32_t(x * 37 + y * 11) * 0x010305u & 0xFFFFFFu; };
    struct Case {
        int bpp;
        bool bottomUp;
        bool translucent;
    };
    // The cases are 32 bpp top-down and opaque, 32 bpp bottom-up with one translucent pixel, and
    // 24 bpp bottom-up with no alpha channel.
    for (const Case c : {Case{32, false, false}, Case{32, true, true}, Case{24, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.bpp << " bpp, translucent " << c.translucent);
        auto s = win::GdiSurface::create(37, 5, c.bpp, c.bottomUp);
        ASSERT_TRUE(s);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 37; ++x) {
                s->setPixel(x, y, colour(x, y));
                // For 32 bpp the alpha byte at offset 3 of each pixel is set directly, giving 0x40
                // only at (3, 4) in the translucent case.
                if (c.bpp == 32)
                    s->row(y)[x * 4 + 3] = c.translucent && x == 3 && y == 4 ? 0x40 : 0xFF;
            }
        ASSERT_TRUE(HeadlessHost::writePng(*s, path));
        int w = 0, h = 0;
        // alpha starts true, so the opaque cases prove writePng left the alpha channel out.
        bool alpha = true;
        auto px = readBackPng(path, w, h, alpha);
        ASSERT_EQ(px.size(), 37u * 5u);
        EXPECT_EQ(w, 37);
        EXPECT_EQ(alpha, c.translucent);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 37; ++x) {
                uint32_t a = c.translucent && x == 3 && y == 4 ? 0x40u : 0xFFu;
                // Comparing pixels in top-down index order also checks that bottom-up rows were
                // flipped.
                ASSERT_EQ(px[size_t(y) * 37 + x], a << 24 | colour(x, y)) << x << "," << y;
            }
    }
    // A path that cannot be written fails and leaves nothing behind.
    auto s = makeSurface(4, 4, 0xFF102030u);
    // Writing into a directory that does not exist fails, and that directory is not created.
    EXPECT_FALSE(HeadlessHost::writePng(*s, (dir / "missing" / "s.png").string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    std::filesystem::remove_all(dir);
}
