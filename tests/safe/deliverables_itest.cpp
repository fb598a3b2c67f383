// Both deliverables loaded as a host loads them: dlopen, then the exported entry points.

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include <tavimo/com.h>

#include "platform/activex/class_factory.h"
#include "platform/activex/object_safety.h"
#include "safe/class_ids.h"
#include "viewer/class_ids.h"

namespace tavimo {
namespace {

namespace com = tavimo::com;

using GetClassObjectFn = TavimoGetClassObjectFn;
using PlainFn = ax::HResult (*)();

// Loads each of the two shared libraries with dlopen, as a host would, and drives them only
// through their four exported entry points. Each row of kDeliverables pairs a library with its own
// three classes and with the other library's classes, which it must refuse. SetUp resolves the
// row's library through load(), whose static map keeps every handle open for the rest of the
// process. The tests then get class factories, create controls, query interfaces, and watch
// DllCanUnloadNow follow the references still held. Registration runs against a temporary
// XDG_CONFIG_HOME.
struct Library {
    void* handle = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    PlainFn canUnloadNow = nullptr, registerServer = nullptr, unregisterServer = nullptr;
};

// Loaded once per process and left loaded: the libraries keep per-thread state of their
// own, which must outlive every object they made.
const Library& load(const char* path) {
    // Keyed by path. try_emplace adds a default entry only on the first call for a path, so a
    // failed dlopen is remembered too: later calls return the same null handle without trying
    // again.
    static std::map<std::string, Library> loaded;
    auto [it, fresh] = loaded.try_emplace(path);
    if (fresh) {
        Library& lib = it->second;
        // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather
        // than in the middle of a test. RTLD_LOCAL keeps this library's symbols from being used to
        // resolve the library loaded after it.
        lib.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (lib.handle) {
            // A missing export leaves its pointer null, which SetUp then asserts on.
            lib.getClassObject =
                reinterpret_cast<GetClassObjectFn>(dlsym(lib.handle, "DllGetClassObject"));
            lib.canUnloadNow = reinterpret_cast<PlainFn>(dlsym(lib.handle, "DllCanUnloadNow"));
            lib.registerServer = reinterpret_cast<PlainFn>(dlsym(lib.handle, "DllRegisterServer"));
            lib.unregisterServer =
                reinterpret_cast<PlainFn>(dlsym(lib.handle, "DllUnregisterServer"));
        }
    }
    return it->second;
}

// The same 16 bytes, as the public header spells the type.
const TavimoGuid& pub(const ax::Guid& g) {
    // The cast relies on both types sharing one layout; the assertion checks only that their sizes
    // agree.
    static_assert(sizeof(TavimoGuid) == sizeof(ax::Guid));
    return *reinterpret_cast<const TavimoGuid*>(&g);
}

// One row per library: its own classes and interfaces; the other library's image box class,
// interface and dummy class, which it must refuse; and whether its controls answer IObjectSafety.
// PrintTo makes gtest print a row by its name.
struct Deliverable {
    const char* name;
    const char* path;
    const char* registryFile;
    const char* progIdPrefix;
    ax::Guid imageBox, imageBoxIid, imageBoxCnt, imageBoxCntIid, dummy, dummyIid;
    ax::Guid foreignImageBox, foreignImageBoxIid, foreignDummy;
    bool objectSafety;
    friend void PrintTo(const Deliverable& d, std::ostream* os) { *os << d.name; }
};

// The two rows mirror each other: each row's foreign fields are the other row's own fields.
const Deliverable kDeliverables[] = {
    {"libtavimo", TAVIMO_LIBRARY_FILE, "libtavimo.classes", "Tavimo.", CLSID_ImageBox, IID_ImageBox,
     CLSID_ImageBoxCnt, IID_ImageBoxCnt, CLSID_dummy, IID_dummy, CLSID_SafeImageBox,
     IID_SafeImageBox, CLSID_SafeDummy, false},
    {"libtavimos", TAVIMOS_LIBRARY_FILE, "libtavimos.classes", "TavimoS.", CLSID_SafeImageBox,
     IID_SafeImageBox, CLSID_SafeImageBoxCnt, IID_SafeImageBoxCnt, CLSID_SafeDummy, IID_SafeDummy,
     CLSID_ImageBox, IID_ImageBox, CLSID_dummy, true},
};

class DeliverableTest : public ::testing::TestWithParam<Deliverable> {
protected:
    // A failed ASSERT here stops SetUp, and gtest then skips the test body. m_lib is set only once
    // every entry point has been found.
    void SetUp() override {
        const Library& lib = load(GetParam().path);
        ASSERT_NE(lib.handle, nullptr) << dlerror();
        ASSERT_NE(lib.getClassObject, nullptr);
        ASSERT_NE(lib.canUnloadNow, nullptr);
        ASSERT_NE(lib.registerServer, nullptr);
        ASSERT_NE(lib.unregisterServer, nullptr);
        m_lib = &lib;
    }
    // What the library hands out are the public interfaces of <tavimo/com.h>.
    struct Factory {
        // Holds one reference, released on destruction.
        com::IClassFactory* p = nullptr;
        ~Factory() {
            if (p)
                p->Release();
        }
        Factory() = default;
        // Moving clears the source, so returning a Factory from factory() releases the reference
        // only once.
        Factory(Factory&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
        Factory(const Factory&) = delete;
        // Lets a test write EXPECT_TRUE(factory(...)) to check whether a factory came back.
        explicit operator bool() const { return p != nullptr; }
        com::IClassFactory* operator->() const { return p; }
    };
    // Asks the library for the class's IClassFactory and checks the result code against
    // `expected`. The class id is appended to the failure message so a mismatch names the class.
    Factory factory(const ax::Guid& clsid, ax::HResult expected = ax::S_OK) {
        Factory f;
        EXPECT_EQ(m_lib->getClassObject(&pub(clsid), &com::IID_IClassFactory,
                                        reinterpret_cast<void**>(&f.p)),
                  expected)
            << ax::guidText(clsid);
        return f;
    }
    const Library* m_lib = nullptr;
};

// Releases the reference a successful query adds, so only the result code is reported and no
// reference is left behind.
ax::HResult query(com::IUnknown* object, const ax::Guid& iid) {
    void* out = nullptr;
    ax::HResult r = object->QueryInterface(&pub(iid), &out);
    if (ax::Succeeded(r))
        static_cast<com::IUnknown*>(out)->Release();
    return r;
}

TEST_P(DeliverableTest, ServesOnlyItsOwnClasses) {
    const Deliverable& d = GetParam();
    EXPECT_TRUE(factory(d.imageBox));
    EXPECT_TRUE(factory(d.imageBoxCnt));
    EXPECT_TRUE(factory(d.dummy));
    EXPECT_FALSE(factory(d.foreignImageBox, ax::CLASS_E_CLASSNOTAVAILABLE));
    EXPECT_FALSE(factory(d.foreignDummy, ax::CLASS_E_CLASSNOTAVAILABLE));
    void* out = nullptr;
    // A null class id pointer must be turned away with E_POINTER.
    EXPECT_EQ(m_lib->getClassObject(nullptr, &com::IID_IClassFactory, &out), ax::E_POINTER);
}

TEST_P(DeliverableTest, ControlsAnswerTheirInterfacesAndObjectSafetyOnlyInTheSafeBuild) {
    const Deliverable& d = GetParam();
    struct Control {
        ax::Guid clsid, iid;
    };
    for (const Control& c :
         {Control{d.imageBox, d.imageBoxIid}, Control{d.imageBoxCnt, d.imageBoxCntIid}}) {
        SCOPED_TRACE(ax::guidText(c.clsid));
        auto f = factory(c.clsid);
        ASSERT_TRUE(f);
        com::IUnknown* object = nullptr;
        // No outer object, and IUnknown requested, so the specific interfaces are checked
        // separately below.
        ASSERT_EQ(f->CreateInstance(nullptr, &com::IID_IUnknown, reinterpret_cast<void**>(&object)),
                  ax::S_OK);
        EXPECT_EQ(query(object, c.iid), ax::S_OK);
        EXPECT_EQ(query(object, d.foreignImageBoxIid), ax::E_NOINTERFACE);
        EXPECT_EQ(query(object, ax::IID_IDispatch), ax::S_OK);
        com::IObjectSafety* safety = nullptr;
        // The result code is not checked. Whether the facet exists is judged by the pointer being
        // set, and that is compared with the row's flag.
        object->QueryInterface(&com::IID_IObjectSafety, reinterpret_cast<void**>(&safety));
        EXPECT_EQ(safety != nullptr, d.objectSafety);
        if (safety) {
            uint32_t supported = 0, enabled = 0;
            EXPECT_EQ(safety->GetInterfaceSafetyOptions(&com::IID_IDispatch, &supported, &enabled),
                      ax::S_OK);
            EXPECT_EQ(supported, 3u);
            EXPECT_EQ(enabled, 1u);
            // The persistence interface reports an enabled mask different from the one for
            // IDispatch.
            EXPECT_EQ(safety->GetInterfaceSafetyOptions(&pub(ax::IID_IPersistStream), &supported,
                                                        &enabled),
                      ax::S_OK);
            EXPECT_EQ(enabled, 2u);
            EXPECT_EQ(safety->SetInterfaceSafetyOptions(&pub(ax::IID_IPersistPropertyBag), 2, 2),
                      ax::S_OK);
            safety->Release();
        }
        object->Release();
        EXPECT_EQ(m_lib->canUnloadNow(), ax::S_FALSE);
    }
    EXPECT_EQ(m_lib->canUnloadNow(), ax::S_OK);
}

TEST_P(DeliverableTest, RegistersUnderItsOwnNameAndIdentifiers) {
    const Deliverable& d = GetParam();
    auto dir = std::filesystem::temp_directory_path() /
               ("tavimo_deliverables_" + std::to_string(::getpid()));
    // The registry file goes under this per-process folder instead of the user's configuration, at
    // dir/tavimo/registryFile.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    EXPECT_EQ(m_lib->registerServer(), ax::S_OK);
    auto file = dir / "tavimo" / d.registryFile;
    std::ifstream in(file);
    // If the file was never written, the stream fails and `all` stays empty, so each find below
    // fails and prints the empty content.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string prefix = d.progIdPrefix;
    // Only the file name of the library is looked for, not its full path.
    std::string library = std::filesystem::path(d.path).filename().string();
    EXPECT_NE(all.find(prefix + "ImageBox = " + ax::guidText(d.imageBox)), std::string::npos)
        << all;
    EXPECT_NE(all.find(prefix + "ImageBoxCnt = " + ax::guidText(d.imageBoxCnt)), std::string::npos)
        << all;
    EXPECT_NE(all.find(prefix + "dummy = " + ax::guidText(d.dummy)), std::string::npos) << all;
    EXPECT_NE(all.find(library), std::string::npos) << all;
    // No line may carry the other library's image box class id.
    EXPECT_EQ(all.find(ax::guidText(d.foreignImageBox)), std::string::npos) << all;
    EXPECT_EQ(m_lib->unregisterServer(), ax::S_OK);
    // Unregistering has to remove the file, not just empty it.
    EXPECT_FALSE(std::filesystem::exists(file));
    std::filesystem::remove_all(dir);
    // The variable is cleared rather than restored.
    unsetenv("XDG_CONFIG_HOME");
}

// Names each instance after its row, e.g.
// BothLibraries/DeliverableTest.ServesOnlyItsOwnClasses/libtavimo.
INSTANTIATE_TEST_SUITE_P(BothLibraries, DeliverableTest, ::testing::ValuesIn(kDeliverables),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavimo
