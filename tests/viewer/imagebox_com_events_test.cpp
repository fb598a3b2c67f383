// Events of a sited control reaching a host's sink through the public connection point:
// the order of a first load, and by-reference arguments the sink changes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <tavimo/com.h>

#include "platform/activex/com_face.h"
#include "platform/win/message_loop.h"
#include "tests/support/viewer_fixtures.h"
#include "viewer/ImageBox.h"
#include "viewer/class_ids.h"
#include "viewer/entry_points.h"
#include "viewer/wheel_hook.h"

namespace com = tavimo::com;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

// A host's sink. onEvent may change the arguments as a host would.
struct Sink final : com::IDispatch {
    uint32_t refs = 1;
    std::map<int32_t, std::string> names;
    Names seen;
    std::function<void(const std::string&, com::Variant*, uint32_t)> onEvent;
    com::HRESULT QueryInterface(const com::GUID* iid, void** out) override {
        if (!iid || !out)
            return com::E_POINTER;
        *out = nullptr;
        if (*iid != com::IID_IUnknown && *iid != com::IID_IDispatch)
            return com::E_NOINTERFACE;
        ++refs;
        *out = this;
        return com::S_OK;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    com::HRESULT GetIDsOfNames(const char*, int32_t*) override { return com::E_NOTIMPL; }
    com::HRESULT Invoke(int32_t dispid, uint16_t, com::Variant* args, uint32_t count, com::Variant*,
                        com::ExcepInfo*, uint32_t*) override {
        const std::string& name = names[dispid];
        seen.push_back(name);
        if (onEvent)
            onEvent(name, args, count);
        return com::S_OK;
    }
    com::HRESULT GetTypeAttr(com::TypeAttr*) override { return com::E_NOTIMPL; }
    com::HRESULT GetMemberDesc(uint32_t, com::MemberDesc*) override { return com::E_NOTIMPL; }
    com::HRESULT GetEventDesc(uint32_t, com::MemberDesc*) override { return com::E_NOTIMPL; }
    Names take() { return std::exchange(seen, {}); }
};

class ImageBoxComEvents : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("imagebox_com_events_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // The host's face of a control made here, so that the test can site it.
        ax::ClassEntry entry{tavimo::CLSID_ImageBox, "Tavimo.ImageBox", "ImageBox", 0, [this] {
                                 ax::Unknown* made =
                                     tavimo::ImageBox::create(tavimo::ImageBox::Kind::ImageBox);
                                 box = dynamic_cast<tavimo::ImageBox*>(made);
                                 return made;
                             }};
        com::IClassFactory* factory = ax::face::wrapFactory(
            ax::makeObject<ax::ClassFactory>(std::move(entry)), &tavimo::makeImageBoxDual);
        ASSERT_EQ(factory->CreateInstance(nullptr, &com::IID_IDispatch,
                                          reinterpret_cast<void**>(&control)),
                  com::S_OK);
        factory->Release();
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(box->move({0, 0, 240, 200}), ax::S_OK);
        ASSERT_EQ(box->show(), ax::S_OK);

        com::TypeAttr attr{};
        ASSERT_EQ(control->GetTypeAttr(&attr), com::S_OK);
        for (uint32_t i = 0; i < attr.eventCount; ++i) {
            com::MemberDesc e{};
            ASSERT_EQ(control->GetEventDesc(i, &e), com::S_OK);
            sink.names[e.dispid] = e.name;
        }
        com::IConnectionPointContainer* container = nullptr;
        ASSERT_EQ(control->QueryInterface(&com::IID_IConnectionPointContainer,
                                          reinterpret_cast<void**>(&container)),
                  com::S_OK);
        ASSERT_EQ(container->FindConnectionPoint(&com::DIID_ImageBoxEvents, &point), com::S_OK);
        container->Release();
        ASSERT_EQ(point->Advise(&sink, &cookie), com::S_OK);
    }
    void TearDown() override {
        if (point)
            point->Release();
        if (control)
            control->Release();
        EXPECT_EQ(sink.refs, 1u);
        fs::remove_all(dir);
    }
    int32_t display(const std::string& path) {
        int32_t id = 0;
        EXPECT_EQ(control->GetIDsOfNames("DisplayFromFile", &id), com::S_OK);
        com::Variant arg{}, result{};
        arg.vt = VT_BSTR;
        arg.strVal = TavimoStringFromText(path.c_str());
        EXPECT_EQ(control->Invoke(id, TAVIMO_DISPATCH_METHOD, &arg, 1, &result, nullptr, nullptr),
                  com::S_OK);
        TavimoVariantClear(&arg);
        return result.lVal;
    }
    void key(int virtualKey) {
        win::PostInput(box->hWnd(), win::WM_KEYDOWN, static_cast<uint32_t>(virtualKey), 1);
        win::PostInput(box->hWnd(), win::WM_KEYUP, static_cast<uint32_t>(virtualKey), 1);
        win::DoEvents();
    }

    fs::path dir;
    tavimo::ImageBox* box = nullptr; // owned through control
    com::IDispatch* control = nullptr;
    com::IConnectionPoint* point = nullptr;
    Sink sink;
    uint32_t cookie = 0;
};

TEST_F(ImageBoxComEvents, AFirstLoadRaisesItsEventsInOrder) {
    std::string png = (dir / "picture.png").string();
    ASSERT_TRUE(viewer_test::writePng(
        png, 60, 40, [](int x, int y) { return viewer_test::quadrants(x, y, 60, 40); }));
    sink.take();
    EXPECT_EQ(display(png), 0);
    EXPECT_EQ(sink.take(), (Names{"BeforeZoomChange", "PictureChange", "Display", "PaintControl",
                                  "PictureChanged", "PageChange", "ZoomChange"}));

    ASSERT_EQ(point->Unadvise(cookie), com::S_OK);
    EXPECT_EQ(display(png), 0);
    EXPECT_TRUE(sink.take().empty());
}

TEST_F(ImageBoxComEvents, AKeyTheSinkChangesIsTheKeyTheControlActsOn) {
    std::string png = (dir / "picture.png").string();
    ASSERT_TRUE(viewer_test::writePng(
        png, 60, 40, [](int x, int y) { return viewer_test::quadrants(x, y, 60, 40); }));
    ASSERT_EQ(display(png), 0);
    const double before = box->get_ZOOM();
    // The sink turns a plain key into the wheel-up key: the control zooms as for that key.
    uint16_t seenType = 0;
    sink.onEvent = [&](const std::string& name, com::Variant* args, uint32_t count) {
        if (name != "KeyUpControl" || count != 2)
            return;
        seenType = args[0].vt;
        if (args[0].vt == (VT_BYREF | VT_I2))
            *static_cast<int16_t*>(args[0].byref) = tavimo::kWheelUpKey;
    };
    sink.take();
    key('A');
    EXPECT_EQ(seenType, VT_BYREF | VT_I2);
    Names n = sink.take();
    ASSERT_GE(n.size(), 3u);
    EXPECT_EQ(n[0], "KeyDownControl");
    EXPECT_EQ(n[1], "KeyUpControl");
    EXPECT_EQ(n[2], "MouseWheelControl");
    EXPECT_GT(box->get_ZOOM(), before);

    // Without the change the same key does nothing to the view.
    sink.onEvent = nullptr;
    const double after = box->get_ZOOM();
    key('A');
    EXPECT_EQ(sink.take(), (Names{"KeyDownControl", "KeyUpControl"}));
    EXPECT_EQ(box->get_ZOOM(), after);
}

} // namespace
