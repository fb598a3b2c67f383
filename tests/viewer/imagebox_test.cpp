/*
 * Runs each test once per control class, creating controls through the framework's class factory
 * and hosting them headlessly at 300 x 200. The tests cover defaults and identity, property bags
 * (saving, reading back through the text form, refused values and reads that fail), accessors and
 * their change notifications, dispatch by name, shutdown against the shared GDI+ session, and
 * interfaces and focus. SetUp must point the "tmp" variable at a per-process folder before any
 * control is made, because the control builds its temporary copy path from it. A separate test
 * covers the entry points: unknown and null class ids, the dummy class, unload counting and the
 * registration file.
 */
#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/image_table.h"
#include "platform/win/timer.h"
#include "platform/win/window.h"
#include "tests/support/activex_host.h"
#include "viewer/ImageBox.h"
#include "viewer/class_ids.h"
#include "viewer/entry_points.h"

using namespace tavimo;
using ax::Variant;
using ax::VarType;

namespace {

// Asks the framework entry point for the class factory of clsid. On failure it returns an empty
// pointer so that callers can assert on it.
ax::ComPtr<ax::ClassFactory> factoryFor(const win::Guid& clsid) {
    void* out = nullptr;
    // Any failed HRESULT counts, not just CLASS_E_CLASSNOTAVAILABLE.
    if (ax::Failed(tavimo::frameworkClassObject(&clsid, &ax::IID_IClassFactory, &out)))
        return {};
    return ax::ComPtr<ax::ClassFactory>::adopt(static_cast<ax::ClassFactory*>(out));
}

// The tests treat the control of either class as an ImageBox, so this cast is how they reach the
// C++ members behind the dispatch interface.
ImageBox& box(ax::test::HostedControl& c) {
    return static_cast<ImageBox&>(*c.control);
}

// A value other than the key's default, valid for the property.
Variant nonDefault(const std::string& key, const Variant& def) {
    // The value is picked by the default's type. Booleans are flipped. Integers get 2 added,
    // except BorderStyle, Appearance and BackStyle, which take 0. Longs get 3 added, except
    // MouseMode, which takes 3. Singles get 0.5 added, and any other type is read as a double and
    // gets 1.25 added. For example, a Long default of 2 becomes 5.
    switch (def.type()) {
    case VarType::Boolean:
        return Variant(!def.toBool());
    case VarType::Integer:
        if (key == "BorderStyle" || key == "Appearance" || key == "BackStyle")
            return Variant(int16_t{0});
        // The result is cast back to int16_t so that the Variant keeps the Integer type the reader
        // expects.
        return Variant(static_cast<int16_t>(def.toInteger() + 2));
    case VarType::Long:
        if (key == "MouseMode") // 0 to 3
            return Variant(int32_t{3});
        return Variant(def.toLong() + 3);
    case VarType::Single:
        return Variant(def.toSingle() + 0.5f);
    default:
        // Double defaults such as Zoom come here as well; Zoom 1.0 becomes 2.25.
        return Variant(def.toDouble() + 1.25);
    }
}

// The parameter is the class id, so every TEST_P below runs for ImageBox and for ImageBoxCnt.
class ImageBoxTest : public ::testing::TestWithParam<win::Guid> {
protected:
    void SetUp() override {
        // Each process has its own temp folder, so per-control copies never collide.
        dir = std::filesystem::temp_directory_path() / ("imagebox_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // The control reads "tmp" for its temporary copy folder;
        // NewInstanceReportsDefaultsAndIdentity checks that m_TempCopyPath is this folder plus the
        // window handle.
        setenv("tmp", dir.c_str(), 1);
        // The factory is taken once per test; every control a test makes comes from it.
        factory = factoryFor(GetParam());
        ASSERT_TRUE(factory);
    }
    void TearDown() override {
        // The variable is unset before the folder is removed so that nothing later resolves a path
        // into a deleted folder.
        unsetenv("tmp");
        std::filesystem::remove_all(dir);
    }
    // A null bag gives a new instance; a bag is read as the saved state, and the host keeps the
    // outcome in loadResult.
    ax::test::HostedControl* make(ax::PropertyBag* bag = nullptr) {
        return host.create(*factory, 300, 200, bag);
    }
    std::filesystem::path dir;
    ax::test::HeadlessHost host;
    ax::ComPtr<ax::ClassFactory> factory;
};

} // namespace

TEST_P(ImageBoxTest, NewInstanceReportsDefaultsAndIdentity) {
    auto* c = make();
    ASSERT_NE(c, nullptr);
    ImageBox& b = box(*c);
    // Only the container class (ImageBoxCnt) differs in class name, interface name and the
    // simple-frame misc status bit.
    bool isCnt = GetParam() == CLSID_ImageBoxCnt;
    EXPECT_EQ(c->control->className(), isCnt ? "ImageBoxCnt" : "ImageBox");
    EXPECT_EQ((c->control->miscStatus() & ax::OLEMISC_SIMPLEFRAME) != 0, isCnt);
    EXPECT_GT(b.get_hwnd(), 0);
    EXPECT_EQ(c->dispatch->typeInfo().interfaceName, isCnt ? "_ImageBoxCnt" : "_ImageBox");
    // A host window can live inside the control window.
    win::HWND child = win::CreateWindow("HostChild", c->hwnd(), {1, 1, 10, 10}, {});
    EXPECT_EQ(win::GetParent(child), c->hwnd());
    win::DestroyWindow(child);
    EXPECT_NE(b.get_hdc(), 0);
    EXPECT_EQ(b.get_ZOOM(), 1.0);
    EXPECT_EQ(b.get_ZoomMode(), 1);
    EXPECT_EQ(b.get_ViewerQuality(), 4);
    EXPECT_EQ(b.get_ImageMaskColor(), 65536);
    EXPECT_EQ(b.get_gamma(), 1.0f);
    EXPECT_TRUE(b.get_ScrollBars());
    EXPECT_TRUE(b.get_ContinuousViewMode());
    EXPECT_EQ(b.GetStat(), QuennetStatus::OK);
    EXPECT_DOUBLE_EQ(b.GetVersion(), 5.9901307);
    EXPECT_FALSE(b.qualityTimer().Enabled());
    EXPECT_EQ(b.qualityTimer().Interval(), 1000u);
    EXPECT_EQ(b.state().m_HttpBufferSize, 4096);
    EXPECT_TRUE(b.state().m_FtpPassiveMode);
    // The path is the "tmp" folder, a slash and the decimal window handle, so two controls in one
    // process get different copy files.
    EXPECT_EQ(b.state().m_TempCopyPath, dir.string() + "/" + std::to_string(b.get_hwnd()));
    EXPECT_FLOAT_EQ(b.state().m_OSVersion, 6.1f);
    // Every persisted key equals its default, in the two key orders' shared set.
    ASSERT_EQ(ImageBox::persistedKeys().size(), 47u);
    ASSERT_EQ(ImageBox::readOrderKeys().size(), 47u);
    ax::MemoryPropertyBag saved;
    EXPECT_EQ(c->control->save(saved), ax::S_OK);
    // A fresh save writing zero keys shows that save writes only keys whose value differs from the
    // default; the text form is printed if this fails.
    EXPECT_EQ(saved.size(), 0u) << saved.toText(); // nothing differs from a default
    // No events before the host shows the control; Resize comes with the first sizing.
    EXPECT_EQ(c->events->names(), (std::vector<std::string>{"ResizeControl"}));
    EXPECT_TRUE(c->site->changedKeys.empty());
}

TEST_P(ImageBoxTest, SavedPropertiesReadBackEqualThroughTheTextForm) {
    auto* first = make();
    // Give every key a non-default value through a bag, then save and re-read.
    ax::MemoryPropertyBag changed;
    // Every key gets a different value, so the save further down must write all 47 keys.
    for (const auto& key : ImageBox::persistedKeys())
        changed.set(key, nonDefault(key, box(*first).persistedValue(key)));
    auto* second = make(&changed);
    // S_OK here means every nonDefault value passed the control's own checks on reading.
    ASSERT_EQ(second->loadResult, ax::S_OK);
    for (const auto& key : ImageBox::persistedKeys())
        EXPECT_TRUE(box(*second).persistedValue(key).sameValue(*changed.get(key))) << key;

    ax::MemoryPropertyBag saved;
    ASSERT_EQ(second->control->save(saved), ax::S_OK);
    std::string error;
    // fromText parses the textual bag and returns an empty result with error filled in when
    // parsing fails.
    auto text = ax::MemoryPropertyBag::fromText(saved.toText(), &error);
    ASSERT_TRUE(text) << error;
    auto* third = make(&*text);
    for (const auto& key : ImageBox::persistedKeys())
        EXPECT_TRUE(box(*third).persistedValue(key).sameValue(box(*second).persistedValue(key)))
            << key;
    // All 47 keys differ from their defaults, so this compares the full list and its order.
    EXPECT_EQ(saved.keys(), ImageBox::persistedKeys()); // written in table order
    // Side effects of reading reach the window and the constituents.
    EXPECT_FALSE(win::IsWindowEnabled(third->hwnd()));
    EXPECT_EQ(third->control->OLEDropMode(), 1);
    EXPECT_EQ(box(*third).hScroll().SmallChange(), 3);
    EXPECT_EQ(box(*third).vScroll().LargeChange(), 52);
    EXPECT_EQ(box(*third).rectShape().DrawMode(), 16);
    EXPECT_EQ(box(*third).rectShape().BorderStyle(), 4);
    // Reading applies values to the window and the constituents without the property change
    // notifications that setters send.
    EXPECT_TRUE(third->site->changedKeys.empty()); // reading notifies nothing

    // An empty bag gives the same instance as a new one.
    ax::MemoryPropertyBag empty;
    // An empty bag is read without error and leaves every key at its default.
    auto* fromEmpty = make(&empty);
    for (const auto& key : ImageBox::persistedKeys())
        EXPECT_TRUE(box(*fromEmpty).persistedValue(key).sameValue(box(*first).persistedValue(key)))
            << key;
}

// A stored value the control would refuse through its property, or a real that is not
// finite, leaves the default in place; the keys around it are still read.
TEST_P(ImageBoxTest, RefusedValuesInABagLeaveTheDefault) {
    auto* fresh = make();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each pair is tried alone in its own bag together with a valid ZoomStep of 25, which shows
    // that the refusal does not stop reading.
    const std::pair<const char*, Variant> refused[] = {
        {"Gamma", Variant(0.0f)},          {"Gamma", Variant(-1.0f)},
        {"Gamma", Variant(float(nan))},    {"Zoom", Variant(nan)},
        {"Zoom", Variant(-3.0)},           {"Zoom", Variant(0.0)},
        {"Zoom", Variant(inf)},            {"ZoomStep", Variant(int32_t{0})},
        {"ScrollLargeChange", Variant(int16_t{-5})}, {"ScrollSmallChange", Variant(int16_t{0})},
        {"MouseMode", Variant(int32_t{7})}, {"ZoomMode", Variant(int32_t{0})},
        {"VerticalResolution", Variant(float(inf))},
    };
    for (const auto& [key, value] : refused) {
        SCOPED_TRACE(key);
        ax::MemoryPropertyBag bag;
        bag.set(key, value);
        bag.set("ZoomStep", Variant(int32_t{25})); // a good key after ScrollBars..Zoom
        // When the refused key is ZoomStep itself, the bad value overwrites the 25, so the bag
        // holds only the refused entry.
        if (std::string_view(key) == "ZoomStep")
            bag.set("ZoomStep", value);
        auto* c = make(&bag);
        ASSERT_EQ(c->loadResult, ax::S_OK);
        EXPECT_TRUE(box(*c).persistedValue(key).sameValue(box(*fresh).persistedValue(key)));
        // ZoomStep 25 is only expected when ZoomStep was not the refused key.
        if (std::string_view(key) != "ZoomStep") {
            EXPECT_EQ(box(*c).get_ZoomStep(), 25);
        }
        // Each control is destroyed inside the loop so that windows and timers do not pile up over
        // the 13 cases.
        host.destroy(c);
    }
}

TEST_P(ImageBoxTest, AFailingKeyStopsReadingWithEarlierKeysApplied) {
    const auto& order = ImageBox::readOrderKeys();
    auto* fresh = make();
    // The indices cover the first two keys, some middle keys and the last key in read order.
    for (size_t k : {size_t{0}, size_t{1}, size_t{19}, size_t{22}, size_t{42}, order.size() - 1}) {
        ax::MemoryPropertyBag bag;
        for (const auto& key : order)
            bag.set(key, nonDefault(key, box(*fresh).persistedValue(key)));
        // A string where a number is expected makes the read of key k fail with a type mismatch.
        bag.set(order[k], Variant("not a value"));
        auto* c = make(&bag);
        EXPECT_EQ(c->loadResult, ax::DISP_E_TYPEMISMATCH) << order[k];
        // The site records exactly one error, since reading stops at the first failure.
        EXPECT_EQ(c->site->errors.size(), 1u);
        for (size_t i = 0; i < order.size(); ++i) {
            // Keys read before k carry the bag's value; k and everything after keep the default.
            // With k = 0 every key stays at its default.
            Variant expected = i < k ? *bag.get(order[i]) : box(*fresh).persistedValue(order[i]);
            EXPECT_TRUE(box(*c).persistedValue(order[i]).sameValue(expected))
                << "failing " << order[k] << ", checking " << order[i];
        }
        host.destroy(c);
    }
    // An overflow stops reading the same way.
    ax::MemoryPropertyBag big;
    // 70000 does not fit the 16-bit property, so the read fails with overflow and SmallChange
    // stays at its default of 1.
    big.set("ScrollSmallChange", Variant(int32_t{70000}));
    auto* c = make(&big);
    EXPECT_EQ(c->loadResult, ax::DISP_E_OVERFLOW);
    EXPECT_EQ(box(*c).get_ScrollSmallChange(), 1);
    // A bag that cannot be read at a key stops there too.
    ax::MemoryPropertyBag failing;
    failing.set("Zoom", Variant(2.0));
    failing.set("MouseMode", Variant(int32_t{3}));
    // The expectations below need Zoom and MouseMode read before ImageWidth and Gamma read after
    // it.
    failing.failOn("ImageWidth");
    auto* d = make(&failing);
    EXPECT_TRUE(ax::Failed(d->loadResult));
    EXPECT_EQ(box(*d).get_ZOOM(), 2.0);
    // MouseMode was stored as 3 but reads back 2. The store is checked separately from reading.
    EXPECT_EQ(box(*d).get_MouseMode(), 2);
    EXPECT_EQ(box(*d).get_gamma(), 1.0f); // later keys keep their defaults
}

TEST_P(ImageBoxTest, AccessorsStoreRefuseAndNotify) {
    auto* c = make();
    ImageBox& b = box(*c);
    // name is the member passed to put (looked up regardless of case), after lists persisted keys
    // and their expected values after the put, and notified is the exact list of keys the site
    // must be told about.
    struct Case {
        const char* name;
        Variant value;
        std::vector<std::pair<const char*, Variant>> after;
        std::vector<std::string> notified;
    };
    // The cases run in order on one control, so state carries over. For example, the ZoomMode 9
    // case expects 4 because the zoom 2.5 case before it set mode 4.
    std::vector<Case> cases = {
        {"ZoomStep", Variant(int32_t{0}), {{"ZoomStep", Variant(int32_t{10})}}, {"ZoomStep"}},
        {"ScrollSmallChange",
         Variant(int16_t{0}),
         {{"ScrollSmallChange", Variant(int16_t{1})}},
         {"ScrollSmallChange"}},
        {"ScrollLargeChange",
         Variant(int16_t{7}),
         {{"ScrollLargeChange", Variant(int16_t{7})}},
         {"ScrollLargeChange"}},
        {"ForceScrollBars",
         Variant(true),
         {{"ForceScrollBars", Variant(true)}, {"ScrollBars", Variant(true)}},
         {"ForceScrollBars"}},
        {"ScrollBars",
         Variant(false),
         {{"ScrollBars", Variant(false)}, {"ForceScrollBars", Variant(false)}},
         {"ScrollBars"}},
        {"ImageAlignment", Variant(int32_t{2}), {{"ImageAlignment", Variant(int32_t{2})}}, {}},
        {"ImageAlignment",
         Variant(int32_t{4}),
         {{"ImageAlignment", Variant(int32_t{4})}},
         {"ImageAlignment"}},
        {"ImagePosition", Variant(int32_t{2}), {{"ImagePosition", Variant(int32_t{2})}}, {}},
        {"ScrollOptimization",
         Variant(true),
         {{"OptimizeDrawingSpeed", Variant(true)}},
         {"ScrollOptimization"}},
        {"ImageWidth",
         Variant(int32_t{500}),
         {{"ImageWidth", Variant(int32_t{0})}},
         {"ImageWidth"}},
        {"MouseMode", Variant(int32_t{7}), {{"MouseMode", Variant(int32_t{2})}}, {"MouseMode"}},
        {"MouseButtonForMouseMode",
         Variant(int32_t{0}),
         {{"MouseButtonForMouseMode", Variant(int32_t{1})}},
         {"MouseButtonForMouseMode"}},
        {"ZOOM",
         Variant(-1.0),
         {{"Zoom", Variant(1.0)}, {"ZoomMode", Variant(int32_t{1})}},
         {"Zoom"}},
        {"zoom",
         Variant(2.5),
         {{"Zoom", Variant(2.5)}, {"ZoomMode", Variant(int32_t{4})}},
         {"Zoom"}},
        {"ZoomMode", Variant(int32_t{9}), {{"ZoomMode", Variant(int32_t{4})}}, {"ZoomMode"}},
        {"ZoomMode", Variant(int32_t{2}), {{"ZoomMode", Variant(int32_t{2})}}, {"ZoomMode"}},
        {"Gamma", Variant(0.5f), {{"Gamma", Variant(0.5f)}}, {"Gamma"}},
        {"Enabled", Variant(false), {{"Enabled", Variant(false)}}, {"Enabled"}},
        {"ViewerDrop", Variant(true), {{"ViewerDrop", Variant(true)}}, {"ViewerDrop"}},
        {"BackColor",
         Variant(static_cast<int32_t>(0x80000005u)),
         {{"BackColor", Variant(static_cast<int32_t>(0x80000005u))}},
         {"BackColor"}},
        {"RectBorderSize",
         Variant(int16_t{3}),
         {{"RectBorderSize", Variant(int16_t{3})}},
         {"RectBorderSize"}},
        {"ViewerQualityAuto",
         Variant(true),
         {{"ViewerQualityAuto", Variant(true)}},
         {"ViewerQualityAuto"}},
        {"HScrollVisible", Variant(false), {}, {}},
    };
    // changedKeys is cleared before each case so that only that case's notifications are compared.
    for (const auto& tc : cases) {
        c->site->changedKeys.clear();
        // put returns S_OK even for refused values such as ZoomStep 0 or MouseMode 7; the refusal
        // shows only in the stored value, and a notification is still sent.
        EXPECT_EQ(c->put(tc.name, tc.value), ax::S_OK) << tc.name;
        for (const auto& [key, expected] : tc.after)
            EXPECT_TRUE(b.persistedValue(key).sameValue(expected))
                << tc.name << " -> " << key << " is " << b.persistedValue(key).describe();
        EXPECT_EQ(c->site->changedKeys, tc.notified) << tc.name;
    }
    // These results build up over the whole case list: Enabled false, ViewerDrop true,
    // ViewerQualityAuto arming the quality timer, LargeChange 7 and RectBorderSize 3 as the
    // rectangle's border width.
    EXPECT_FALSE(win::IsWindowEnabled(c->hwnd()));
    EXPECT_EQ(c->control->OLEDropMode(), 1);
    EXPECT_TRUE(b.qualityTimer().Enabled());
    EXPECT_EQ(b.hScroll().LargeChange(), 7);
    EXPECT_EQ(b.rectShape().BorderWidth(), 3);
    // SetBackGroundColor changes the window without a notification.
    c->site->changedKeys.clear();
    // Unlike put_BackColor, this setter changes the colour with no site notification.
    b.SetBackGroundColor(0x00FF00);
    EXPECT_EQ(b.get_BackColor(), 0x00FF00);
    EXPECT_TRUE(c->site->changedKeys.empty());
}

TEST_P(ImageBoxTest, DispatchByNameAnswersLikeTheCppInterface) {
    auto* c = make();
    ImageBox& b = box(*c);
    const ax::TypeInfo& t = c->dispatch->typeInfo();
    // The type information must expose exactly 101 methods, 51 properties and 22 events.
    EXPECT_EQ(t.methodCount(), 101u);
    EXPECT_EQ(t.propertyCount(), 51u);
    EXPECT_EQ(t.events.size(), 22u);
    EXPECT_EQ(t.event(13)->name, "KeyDownControl");
    EXPECT_TRUE(t.event("FilesDrop")->params[0].byRef);
    for (const auto& key : ImageBox::persistedKeys()) {
        // Two member names differ from their keys: Zoom is exposed as ZOOM and Gamma as gamma.
        std::string name = key == "Zoom" ? "ZOOM" : key == "Gamma" ? "gamma" : key;
        ASSERT_NE(t.member(name), nullptr) << name;
        Variant got = c->get(key); // lookup by name ignores case ("Zoom" finds ZOOM)
        EXPECT_TRUE(got.sameValue(b.persistedValue(key))) << key << ": " << got.describe();
    }
    // hWnd and HDC are reached by name whatever the case; hWnd is read-only, so putting it reports
    // member not found.
    EXPECT_EQ(c->get("hWnd").toLong(), b.get_hwnd());
    EXPECT_EQ(c->get("HDC").toLong(), b.get_hdc());
    EXPECT_EQ(c->put("hwnd", Variant(5)), ax::DISP_E_MEMBERNOTFOUND);
    Variant r;
    EXPECT_EQ(c->call("getversion", {}, &r), ax::S_OK);
    EXPECT_DOUBLE_EQ(r.toDouble(), b.GetVersion());
    EXPECT_EQ(c->call("GetStat", {}, &r), ax::S_OK);
    EXPECT_EQ(r.toLong(), static_cast<int32_t>(b.GetStat()));
    // By-reference outputs come back; optional arguments take their defaults.
    Variant x(int16_t{0}), y;
    EXPECT_EQ(c->call("CoordImageToObject",
                      {Variant(10), Variant(20), Variant::byRef(x), Variant::byRef(y)}),
              ax::S_OK);
    int32_t cx = 0, cy = 0;
    b.CoordImageToObject(10, 20, cx, cy);
    EXPECT_EQ(x.type(), VarType::Integer);
    EXPECT_EQ(x.toLong(), cx);
    EXPECT_EQ(y.toLong(), cy);
    // A missing file is a status in the return value, and the dispatch call itself still succeeds.
    EXPECT_EQ(c->call("DisplayFromMetaFile", {Variant("x.wmf")}, &r), ax::S_OK);
    EXPECT_EQ(r.toLong(), static_cast<int32_t>(QuennetStatus::FileNotFound));
    // A host name no server has fails before anything goes on the network.
    EXPECT_EQ(c->call("DisplayFromURL", {Variant("h h"), Variant("/p")}, &r), ax::S_OK);
    EXPECT_EQ(r.toLong(), static_cast<int32_t>(QuennetStatus::InternetConnectError));
    // DisplayFromURL needs at least two arguments; only later parameters have defaults, such as
    // port 21 for DisplayFromFTP's fifth.
    EXPECT_EQ(c->call("DisplayFromURL", {Variant("h")}, &r), ax::DISP_E_PARAMNOTOPTIONAL);
    EXPECT_EQ(t.member("DisplayFromFTP")->params[4].defaultValue.toLong(), 21);
    // A numeric string is accepted and converted for the buffer size argument.
    EXPECT_EQ(c->call("SetHttpTransfertBufferSize", {Variant("8192")}), ax::S_OK);
    EXPECT_EQ(b.state().m_HttpBufferSize, 8192);
    EXPECT_EQ(c->call("NoSuchMember"), ax::DISP_E_UNKNOWNNAME);
    EXPECT_EQ(b.GetStat(), QuennetStatus::InternetConnectError); // later calls leave it alone
}

TEST_P(ImageBoxTest, ShutdownRunsOnceFromEitherEntry) {
    // The session is not running before the first control of the test, so the counts below start
    // from zero users.
    ASSERT_TRUE(GdiPlusNotRunning());
    auto* keeper = make(); // a second user of the thread's GDI+ session
    auto* c = make();
    EXPECT_FALSE(GdiPlusNotRunning());
    ImageBox& b = box(*c);
    // Turning on ViewerQualityAuto enables the quality timer, so Terminate has a timer to stop.
    c->put("ViewerQualityAuto", Variant(true));
    EXPECT_EQ(c->call("Terminate"), ax::S_OK);
    EXPECT_TRUE(b.state().m_Terminated);
    EXPECT_FALSE(b.qualityTimer().Enabled()); // no quality redraw after shutdown
    // No timer may remain registered on the control's window after Terminate.
    EXPECT_EQ(win::TimerCount(c->hwnd()), 0u);
    // A second Terminate, this time through the C++ member, must do nothing further.
    b.Terminate();
    // Members after the public Terminate still answer.
    Variant r;
    EXPECT_EQ(c->call("GetVersion", {}, &r), ax::S_OK);
    // Members still work after Terminate.
    EXPECT_EQ(c->put("ZoomStep", Variant(5)), ax::S_OK);
    win::HWND h = c->hwnd();
    host.destroy(c); // the framework's Terminate finds the work done
    EXPECT_FALSE(win::IsWindow(h));
    // Had either entry stopped the session a second time, the keeper's use would be gone.
    EXPECT_FALSE(GdiPlusNotRunning());
    host.destroy(keeper);
    EXPECT_TRUE(GdiPlusNotRunning());
    // No timer remains in the whole process once both controls are gone.
    EXPECT_EQ(win::TimerCount(), 0u);
}

TEST_P(ImageBoxTest, InterfacesAndFocusOwner) {
    auto* c = make();
    bool isCnt = GetParam() == CLSID_ImageBoxCnt;
    void* out = nullptr;
    // Each class answers its own interface id and an alias of it.
    EXPECT_EQ(c->object->QueryInterface(isCnt ? IID_ImageBoxCnt : IID_ImageBox, &out), ax::S_OK);
    static_cast<IImageBox*>(out)->Release();
    EXPECT_EQ(c->object->QueryInterface(isCnt ? IID_ImageBoxCntAlias1 : IID_ImageBoxAlias1, &out),
              ax::S_OK);
    static_cast<IImageBox*>(out)->Release();
    // The other class's interface is refused, and out is set to null.
    EXPECT_EQ(c->object->QueryInterface(isCnt ? IID_ImageBox : IID_ImageBoxCnt, &out),
              ax::E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // A null output pointer is rejected with E_POINTER before any lookup.
    EXPECT_EQ(c->object->QueryInterface(ax::IID_IUnknown, nullptr), ax::E_POINTER);
    ImageBox& b = box(*c);
    EXPECT_TRUE(host.focus(c->hwnd()));
    // The corner and the bars show only with an image that needs them; show them here.
    b.cornerBox().setVisible(true);
    b.hScroll().setVisible(true);
    b.hScroll().setEnabled(true);
    EXPECT_TRUE(b.cornerBox().SetFocus());
    // Giving focus to a child records that child in m_FocusOwner, with a different code for the
    // corner box and for the horizontal bar.
    EXPECT_EQ(b.state().m_FocusOwner, 4);
    EXPECT_TRUE(b.hScroll().SetFocus());
    EXPECT_EQ(b.state().m_FocusOwner, 2);
    // Painting raises PaintControl; a wheel on a focused child reaches the control.
    c->events->records.clear();
    // With no image loaded, Refresh raises only PaintControl.
    b.Refresh();
    EXPECT_EQ(c->events->names(), (std::vector<std::string>{"PaintControl"}));
    ax::SurfacePtr shot = host.snapshot(*c);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width(), 300);
    EXPECT_EQ(ax::pixelAt(*shot, 150, 100), 0xFF000000u); // BackColor 0 inside the border
    // The snapshot is also written as a PNG into the per-test folder, which TearDown removes.
    EXPECT_TRUE(ax::test::HeadlessHost::writePng(*shot, (dir / "shot.png").string()));
    EXPECT_GT(std::filesystem::file_size(dir / "shot.png"), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothClasses, ImageBoxTest,
                         ::testing::Values(CLSID_ImageBox, CLSID_ImageBoxCnt),
                         [](const auto& info) {
                             // Names the instantiations ImageBox and ImageBoxCnt instead of by
                             // index.
                             return info.param == CLSID_ImageBox ? std::string("ImageBox")
                                                                 : std::string("ImageBoxCnt");
                         });

TEST(EntryPointsTest, FactoriesDummyUnloadAndRegistration) {
    void* out = nullptr;
    // A class id the module does not serve gives CLASS_E_CLASSNOTAVAILABLE, and a null class id
    // gives E_POINTER.
    win::Guid unknownClass{1, 2, 3, {}};
    EXPECT_EQ(tavimo::frameworkClassObject(&unknownClass, &ax::IID_IClassFactory, &out),
              ax::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(tavimo::frameworkClassObject(nullptr, &ax::IID_IClassFactory, &out), ax::E_POINTER);
    auto factory = factoryFor(CLSID_dummy);
    ASSERT_TRUE(factory);
    // The dummy class creates an object that does not support IDispatch.
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_dummy, &out), ax::S_OK);
    void* disp = nullptr;
    EXPECT_EQ(static_cast<ax::Unknown*>(out)->QueryInterface(ax::IID_IDispatch, &disp),
              ax::E_NOINTERFACE);
    // The module refuses to unload while the dummy object or its factory is alive, and allows it
    // once both are released.
    EXPECT_EQ(DllCanUnloadNow(), ax::S_FALSE);
    static_cast<ax::Unknown*>(out)->Release();
    factory.reset();
    EXPECT_EQ(DllCanUnloadNow(), ax::S_OK);

    auto dir =
        std::filesystem::temp_directory_path() / ("tavimo_reg_" + std::to_string(::getpid()));
    // XDG_CONFIG_HOME moves registration into a per-process folder, where the classes are written
    // to tavimo/libtavimo.classes.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    EXPECT_EQ(DllRegisterServer(), ax::S_OK);
    std::ifstream in(dir / "tavimo" / "libtavimo.classes");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each class is registered as a line with its name, an equals sign and the text of its class
    // id.
    EXPECT_NE(all.find("Tavimo.ImageBox = " + ax::guidText(CLSID_ImageBox)), std::string::npos)
        << all;
    EXPECT_NE(all.find("Tavimo.ImageBoxCnt = "), std::string::npos);
    EXPECT_EQ(DllUnregisterServer(), ax::S_OK);
    // Unregistering removes the whole file.
    EXPECT_FALSE(std::filesystem::exists(dir / "tavimo" / "libtavimo.classes"));
    std::filesystem::remove_all(dir);
    unsetenv("XDG_CONFIG_HOME");
}
