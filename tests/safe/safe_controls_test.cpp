/*
 * Tests the safe library profile in process, taking factories straight from a profile's class
 * table instead of through dlopen. The parameterised test hosts each safe control in a headless
 * host. It checks that the control answers its own class interface and alias, refuses the other
 * safe class's interface and the plain library's ids, and offers IObjectSafety with the control's
 * identity. It also checks that a held facet keeps the control alive after the host lets go. The
 * profile tests compare names, ProgIDs and identifier sets of the two profiles. They also check
 * that the first object created on a thread switches that thread's basSafeCtl flags on.
 */
#include "safe/SafeImageBox.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/activex/object_safety.h"
#include "safe/basSafeCtl.h"
#include "safe/class_ids.h"
#include "tests/support/activex_host.h"
#include "viewer/class_ids.h"

namespace tavimo {
namespace {

// An empty ComPtr when the profile does not serve the class. adopt takes over the reference
// getClassObject added instead of adding another.
ax::ComPtr<ax::ClassFactory> factoryIn(const LibraryProfile& profile, const ax::Guid& clsid) {
    void* out = nullptr;
    if (ax::Failed(ax::getClassObject(profile.classes, clsid, ax::IID_IClassFactory, &out)))
        return {};
    return ax::ComPtr<ax::ClassFactory>::adopt(static_cast<ax::ClassFactory*>(out));
}

// For facets that are objects (the class interface, IDispatch, IObjectSafety).
ax::HResult query(ax::Unknown* object, const ax::Guid& iid) {
    void* out = nullptr;
    ax::HResult r = object->QueryInterface(iid, &out);
    if (ax::Succeeded(r))
        static_cast<ax::Unknown*>(out)->Release();
    else
        EXPECT_EQ(out, nullptr);
    return r;
}

// One safe class: its own class id, interface and alias; the other safe class's interface; the
// plain library's matching interface and alias, all of which must be refused; and the misc status
// its factory entry must carry.
struct SafeClass {
    const char* name;
    ax::Guid clsid, iid, alias;
    ax::Guid otherIid; // the other safe class's interface
    ax::Guid plainIid, plainAlias;
    uint32_t miscStatus;
    friend void PrintTo(const SafeClass& c, std::ostream* os) { *os << c.name; }
};

class SafeControlTest : public ::testing::TestWithParam<SafeClass> {};

TEST_P(SafeControlTest, AnswersItsOwnIdentifiersAndObjectSafety) {
    const SafeClass& c = GetParam();
    auto factory = factoryIn(safeLibraryProfile(), c.clsid);
    ASSERT_TRUE(factory);
    // The safe control's factory entry must carry the same misc status constant as the plain
    // control.
    EXPECT_EQ(factory->entry().miscStatus, c.miscStatus);
    ax::test::HeadlessHost host;
    // Hosts the control at 200 by 100.
    auto* hosted = host.create(*factory, 200, 100);
    ASSERT_NE(hosted, nullptr);
    ax::Unknown* object = hosted->object.get();
    EXPECT_EQ(query(object, c.iid), ax::S_OK);
    EXPECT_EQ(query(object, c.alias), ax::S_OK);
    EXPECT_EQ(query(object, c.otherIid), ax::E_NOINTERFACE);
    EXPECT_EQ(query(object, c.plainIid), ax::E_NOINTERFACE);
    EXPECT_EQ(query(object, c.plainAlias), ax::E_NOINTERFACE);
    EXPECT_EQ(query(object, ax::IID_IDispatch), ax::S_OK);
    void* bag = nullptr;
    EXPECT_EQ(object->QueryInterface(ax::IID_IPersistPropertyBag, &bag), ax::S_OK);
    if (bag)
        object->Release(); // the framework facet is no object of its own

    // queryInterface returns a held reference; without it the rest of the test has nothing to
    // check.
    auto safety = ax::queryInterface<ax::IObjectSafety>(object, ax::IID_IObjectSafety);
    ASSERT_TRUE(safety);
    // Creating the control ran the start routine on this thread.
    uint32_t supported = 0, enabled = 0;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(&ax::IID_IDispatch, &supported, &enabled),
              ax::S_OK);
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 1u);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(&ax::IID_IPersistPropertyBag, &supported, &enabled),
              ax::S_OK);
    EXPECT_EQ(enabled, 2u);
    // Setting options on IDispatch succeeds, while the mask asked for on IPersistStream below is
    // refused with E_FAIL.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(&ax::IID_IDispatch, 1, 1), ax::S_OK);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(&ax::IID_IPersistStream, 3, 3), ax::E_FAIL);

    // The facet keeps the control's identity: its IUnknown is the control's, and it leads
    // back to the control's other interfaces.
    auto viaFacet = ax::queryInterface<ax::Unknown>(safety.get(), ax::IID_IUnknown);
    auto direct = ax::queryInterface<ax::Unknown>(object, ax::IID_IUnknown);
    // Per the COM identity rule, IUnknown fetched through any interface of an object must be the
    // same pointer.
    EXPECT_EQ(viaFacet.get(), direct.get());
    EXPECT_EQ(query(safety.get(), c.iid), ax::S_OK);
    EXPECT_EQ(query(safety.get(), ax::IID_IObjectSafety), ax::S_OK);

    // The members are the viewer's.
    ax::Variant version;
    // Called by name through the host, to show the safe control carries the viewer's members.
    EXPECT_EQ(hosted->call("GetVersion", {}, &version), ax::S_OK);
    EXPECT_DOUBLE_EQ(version.toDouble(), 5.9901307);
    // A facet still held keeps the control alive after the host lets go of it.
    host.destroy(hosted);
    uint32_t after = 0;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(&ax::IID_IDispatch, &supported, &after), ax::S_OK);
    EXPECT_EQ(after, 1u);
}

// Each row lists the other safe class's interface as otherIid, so each safe control must refuse
// its sibling's interface.
INSTANTIATE_TEST_SUITE_P(
    BothClasses, SafeControlTest,
    ::testing::Values(SafeClass{"ImageBox", CLSID_SafeImageBox, IID_SafeImageBox,
                                IID_SafeImageBoxAlias1, IID_SafeImageBoxCnt, IID_ImageBox,
                                IID_ImageBoxAlias1, kImageBoxMiscStatus},
                      SafeClass{"ImageBoxCnt", CLSID_SafeImageBoxCnt, IID_SafeImageBoxCnt,
                                IID_SafeImageBoxCntAlias1, IID_SafeImageBox, IID_ImageBoxCnt,
                                IID_ImageBoxCntAlias1, kImageBoxCntMiscStatus}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SafeLibraryProfileTest, HasItsOwnClassesNamesAndIdentifiers) {
    const LibraryProfile& safe = safeLibraryProfile();
    EXPECT_EQ(safe.registryName, "libtavimos");
    EXPECT_EQ(safe.fileName, "libtavimos.so");
    // Four classes in a fixed order; the index checks below depend on that order.
    ASSERT_EQ(safe.classes.size(), 4u);
    EXPECT_EQ(safe.classes[0].progId, "TavimoS.ImageBox");
    EXPECT_EQ(safe.classes[1].progId, "TavimoS.ImageBoxCnt");
    EXPECT_EQ(safe.classes[2].progId, "TavimoS.dummy");
    EXPECT_EQ(safe.classes[3].progId, "TavimoS.cAutoDeskew");
    EXPECT_EQ(safe.classes[1].className, "ImageBoxCnt");
    // No identifier is shared with libtavimo.so.
    const ax::Guid plain[] = {
        CLSID_ImageBox,    IID_ImageBox,    DIID_ImageBoxEvents,    IID_ImageBoxAlias1,
        CLSID_ImageBoxCnt, IID_ImageBoxCnt, DIID_ImageBoxCntEvents, IID_ImageBoxCntAlias1,
        CLSID_dummy,       IID_dummy};
    const ax::Guid own[] = {CLSID_SafeImageBox,
                            IID_SafeImageBox,
                            DIID_SafeImageBoxEvents,
                            IID_SafeImageBoxAlias1,
                            CLSID_SafeImageBoxCnt,
                            IID_SafeImageBoxCnt,
                            DIID_SafeImageBoxCntEvents,
                            IID_SafeImageBoxCntAlias1,
                            CLSID_SafeDummy,
                            IID_SafeDummy,
                            CLSID_cAutoDeskew,
                            IID_cAutoDeskew};
    // Each safe id must differ from every plain id. Counting matches within `own` includes the id
    // itself, so a count of 1 means no duplicate: if two entries were equal, both would count 2.
    for (const auto& o : own) {
        for (const auto& p : plain)
            EXPECT_NE(o, p) << ax::guidText(o);
        int same = 0;
        for (const auto& o2 : own)
            same += o == o2;
        EXPECT_EQ(same, 1) << ax::guidText(o);
    }
    // The default profile's classes are not served by the safe one, and the other way.
    EXPECT_FALSE(factoryIn(safe, CLSID_ImageBox));
    EXPECT_FALSE(factoryIn(defaultLibraryProfile(), CLSID_SafeImageBox));
    EXPECT_EQ(defaultLibraryProfile().registryName, "libtavimo");
}

TEST(SafeLibraryProfileTest, PlainControlsHaveNoObjectSafety) {
    // Plain ImageBox from the default profile, hosted like the safe controls above.
    auto factory = factoryIn(defaultLibraryProfile(), CLSID_ImageBox);
    ASSERT_TRUE(factory);
    ax::test::HeadlessHost host;
    auto* hosted = host.create(*factory, 100, 100);
    ASSERT_NE(hosted, nullptr);
    EXPECT_EQ(query(hosted->object.get(), ax::IID_IObjectSafety), ax::E_NOINTERFACE);
    EXPECT_EQ(query(hosted->object.get(), IID_SafeImageBox), ax::E_NOINTERFACE);
    host.destroy(hosted);
}

TEST(SafeLibraryProfileTest, TheFirstObjectOfAThreadRunsTheStartRoutine) {
    // Runs on a new thread, so the first check sees that thread before any object was created on
    // it.
    std::thread t([] {
        EXPECT_FALSE(basSafeCtl::SafeForScripting());
        auto factory = factoryIn(safeLibraryProfile(), CLSID_SafeDummy);
        ASSERT_TRUE(factory);
        void* out = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_SafeDummy, &out), ax::S_OK);
        static_cast<ax::Unknown*>(out)->Release();
        EXPECT_TRUE(basSafeCtl::SafeForScripting());
        EXPECT_TRUE(basSafeCtl::SafeForInitializing());
        // Even after the flags are on, the safe dummy's factory refuses the plain dummy's
        // interface.
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_dummy, &out), ax::E_NOINTERFACE);
    });
    t.join();
}

} // namespace
} // namespace tavimo
