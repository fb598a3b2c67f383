// A host as a program outside the project writes it: only <tavimo/com.h>, the library
// loaded with dlopen, the controls reached through DllGetClassObject and IDispatch.

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <tavimo/com.h>
#include <tavimo/com_host.h>
#include <tavimo/imagebox.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "png_writer.h"

using namespace tavimo::com;

namespace {

// The library's exported functions, looked up as a host looks them up.
struct Library {
    void* handle = nullptr;
    TavimoGetClassObjectFn getClassObject = nullptr;
    TavimoCanUnloadNowFn canUnloadNow = nullptr;
    // decltype of the declared functions gives each pointer the header's exact signature, so a
    // change there breaks the build instead of the call.
    decltype(&TavimoStringFromText) stringFromText = nullptr;
    decltype(&TavimoStringAlloc) stringAlloc = nullptr;
    decltype(&TavimoStringLength) stringLength = nullptr;
    decltype(&TavimoStringFree) stringFree = nullptr;
    decltype(&TavimoArrayCreate) arrayCreate = nullptr;
    decltype(&TavimoVariantClear) clear = nullptr;
    decltype(&TavimoVariantCopy) copy = nullptr;
    decltype(&TavimoVariantChangeType) changeType = nullptr;
    decltype(&TavimoExcepInfoClear) excepClear = nullptr;
};

// dlsym returns an object pointer, which is cast to the function pointer type as POSIX allows; a
// symbol that is not found leaves fn null, which SetUp asserts on for the ones it needs.
template <class F> void bind(void* handle, F& fn, const char* name) {
    fn = reinterpret_cast<F>(dlsym(handle, name));
}

// Loaded once per process and left loaded: the libraries keep per-thread state.
const Library& load(const char* path) {
    // Keyed by path so each library is opened at most once; entries are never erased, so the
    // references load returns stay valid for the whole process.
    static std::map<std::string, Library> loaded;
    // try_emplace inserts an empty Library only the first time a path is seen, and fresh tells
    // whether to dlopen.
    auto [it, fresh] = loaded.try_emplace(path);
    Library& lib = it->second;
    // If dlopen fails, the entry keeps a null handle and is returned as it is on every later call,
    // since fresh is then false and no retry is made.
    if (fresh && (lib.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL))) {
        bind(lib.handle, lib.getClassObject, "DllGetClassObject");
        bind(lib.handle, lib.canUnloadNow, "DllCanUnloadNow");
        bind(lib.handle, lib.stringFromText, "TavimoStringFromText");
        bind(lib.handle, lib.stringAlloc, "TavimoStringAlloc");
        bind(lib.handle, lib.stringLength, "TavimoStringLength");
        bind(lib.handle, lib.stringFree, "TavimoStringFree");
        bind(lib.handle, lib.arrayCreate, "TavimoArrayCreate");
        bind(lib.handle, lib.clear, "TavimoVariantClear");
        bind(lib.handle, lib.copy, "TavimoVariantCopy");
        bind(lib.handle, lib.changeType, "TavimoVariantChangeType");
        bind(lib.handle, lib.excepClear, "TavimoExcepInfoClear");
    }
    return lib;
}

// A Variant that frees what it owns through the library.
struct Var {
    // Must outlive the Var; the Library objects in load's map always do.
    const Library* lib;
    Variant v{};
    explicit Var(const Library& l) : lib(&l) {}
    // Clearing through the library frees whatever v owns (text, arrays, object references);
    // copying is deleted so no two Vars ever clear the same contents.
    ~Var() { lib->clear(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

// A VT_I4 Variant owns nothing, so it needs no clear.
Variant longValue(int32_t n) {
    Variant v{};
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

// VT_BYREF is ORed into the type so the callee writes through target; the Variant owns nothing,
// and target must outlive the call.
Variant byRef(uint16_t vt, void* target) {
    Variant v{};
    v.vt = static_cast<uint16_t>(vt | VT_BYREF);
    v.byref = target;
    return v;
}

// Holds one interface reference and releases it on destruction; out() is only used while p is
// null, since writing over p would drop a reference without Release.
template <class T> struct Released {
    T* p = nullptr;
    ~Released() {
        if (p)
            p->Release();
    }
    T* operator->() const { return p; }
    void** out() { return reinterpret_cast<void**>(&p); }
};

struct Deliverable {
    const char* name;
    const char* path;
    // Each build's own identifiers; the foreign ones are the other build's, which this build must
    // refuse.
    GUID imageBox, imageBoxIid, imageBoxAlias, imageBoxCnt, imageBoxCntIid, dummy, dummyIid;
    GUID foreignImageBox, foreignImageBoxIid;
    GUID events, foreignEvents;
    // Whether IObjectSafety and the cAutoDeskew class are expected from this library.
    bool objectSafety;
    // Lets gtest print the parameter as its name instead of as raw bytes.
    friend void PrintTo(const Deliverable& d, std::ostream* os) { *os << d.name; }
};

// The two entries mirror each other: the foreign identifiers of each are the other's own.
const Deliverable kDeliverables[] = {
    {"libtavimo", TAVIMO_LIBRARY_FILE, CLSID_ImageBox, IID_ImageBox, IID_ImageBoxAlias1,
     CLSID_ImageBoxCnt, IID_ImageBoxCnt, CLSID_dummy, IID_dummy, CLSID_SafeImageBox,
     IID_SafeImageBox, DIID_ImageBoxEvents, DIID_SafeImageBoxEvents, false},
    {"libtavimos", TAVIMOS_LIBRARY_FILE, CLSID_SafeImageBox, IID_SafeImageBox,
     IID_SafeImageBoxAlias1, CLSID_SafeImageBoxCnt, IID_SafeImageBoxCnt, CLSID_SafeDummy,
     IID_SafeDummy, CLSID_ImageBox, IID_ImageBox, DIID_SafeImageBoxEvents, DIID_ImageBoxEvents,
     true},
};

// Each test gets a fresh factory and control from its parameter's library; TearDown releases both
// and expects canUnloadNow to say S_OK, so a test must give back every reference it takes.
class ComHost : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        lib = &load(GetParam().path);
        ASSERT_NE(lib->handle, nullptr) << dlerror();
        ASSERT_NE(lib->getClassObject, nullptr);
        ASSERT_NE(lib->canUnloadNow, nullptr);
        ASSERT_NE(lib->clear, nullptr);
        ASSERT_NE(lib->excepClear, nullptr);
        // The directory name holds the process id so test processes run side by side do not share
        // files.
        dir = std::filesystem::temp_directory_path() /
              ("tavimo_com_host_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        png = (dir / "picture.png").string();
        // A 40x30 picture: red is x * 6 (at most 234) and green is y * 8 (at most 232), so neither
        // channel spills into the next byte.
        ASSERT_TRUE(host_test::writePng(png, 40, 30, [](uint32_t x, uint32_t y) {
            return (x * 6) << 16 | (y * 8) << 8 | 0x80;
        }));
        ASSERT_EQ(lib->getClassObject(&GetParam().imageBox, &IID_IClassFactory, factory.out()),
                  S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, &IID_IDispatch, control.out()), S_OK);
    }
    void TearDown() override {
        // Pointers are nulled after each Release so the Released destructors do not release again;
        // tests that release early null them the same way.
        if (control.p)
            control.p->Release();
        control.p = nullptr;
        if (factory.p)
            factory.p->Release();
        factory.p = nullptr;
        // S_OK here means no object or server lock of this library is left.
        EXPECT_EQ(lib->canUnloadNow(), S_OK);
        std::filesystem::remove_all(dir);
    }

    // Returns -1 when the name is unknown; EXPECT rather than ASSERT lets the test go on, and
    // Invoke then sees an unknown dispid.
    int32_t dispid(const char* name) {
        int32_t id = -1;
        EXPECT_EQ(control->GetIDsOfNames(name, &id), S_OK) << name;
        return id;
    }
    // args are shallow copies: whatever they point at stays owned by the caller, while
    // by-reference entries are written through by Invoke.
    HRESULT call(const char* name, uint16_t flags, std::vector<Variant> args, Variant* result) {
        return control->Invoke(dispid(name), flags, args.data(), static_cast<uint32_t>(args.size()),
                               result, nullptr, nullptr);
    }
    // The text is allocated with an explicit length, so embedded NULs survive; the caller owns the
    // result and must clear it.
    Variant text(const std::string& s) {
        Variant v{};
        v.vt = VT_BSTR;
        v.strVal = lib->stringAlloc(s.data(), static_cast<uint32_t>(s.size()));
        return v;
    }
    int32_t display(const std::string& path) {
        // Both Vars free their contents at the end of the call, so only the status leaves this
        // function.
        Var arg(*lib), result(*lib);
        arg.v = text(path);
        EXPECT_EQ(control->Invoke(dispid("DisplayFromFile"), TAVIMO_DISPATCH_METHOD, &arg.v, 1,
                                  &result.v, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(result.v.vt, VT_I4);
        return result.v.lVal;
    }

    const Library* lib = nullptr;
    std::filesystem::path dir;
    std::string png;
    Released<IClassFactory> factory;
    Released<IDispatch> control;
};

TEST_P(ComHost, DisplaysAFileAndReadsItsPropertiesThroughDispatch) {
    EXPECT_EQ(display(png), 0);
    Var zoom(*lib), width(*lib), height(*lib);
    // Names are found whatever their case.
    ASSERT_EQ(call("zoom", TAVIMO_DISPATCH_PROPERTYGET, {}, &zoom.v), S_OK);
    EXPECT_EQ(zoom.v.vt, VT_R8);
    EXPECT_GT(zoom.v.dblVal, 0.0);
    // A get flag combined with the method flag is accepted for a property.
    ASSERT_EQ(
        call("ImageWidth", TAVIMO_DISPATCH_PROPERTYGET | TAVIMO_DISPATCH_METHOD, {}, &width.v),
        S_OK);
    EXPECT_EQ(width.v.vt, VT_I4);
    EXPECT_EQ(width.v.lVal, 40);
    ASSERT_EQ(call("IMAGEHEIGHT", TAVIMO_DISPATCH_PROPERTYGET, {}, &height.v), S_OK);
    EXPECT_EQ(height.v.lVal, 30);

    // A property set, read back.
    ASSERT_EQ(call("Zoom", TAVIMO_DISPATCH_PROPERTYPUT, {zoom.v}, nullptr), S_OK);
}

TEST_P(ComHost, ByteArraysAndByReferenceArgumentsCrossTheBoundary) {
    std::ifstream in(png, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Var array(*lib), status(*lib);
    // A byte array sized to the file and filled by memcpy; array owns it, so its clear frees it
    // after the call.
    TavimoArray* a = lib->arrayCreate(VT_UI1, 0, static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(a, nullptr);
    std::memcpy(a->data, bytes.data(), bytes.size());
    array.v.vt = VT_ARRAY | VT_UI1;
    array.v.parray = a;
    ASSERT_EQ(call("DisplayFromByteArray", TAVIMO_DISPATCH_METHOD, {array.v}, &status.v), S_OK);
    EXPECT_EQ(status.v.vt, VT_I4);
    EXPECT_EQ(status.v.lVal, 0);

    // Outputs land in the host's storage, converted to its type: plain integers, and
    // Variant slots, which keep the type they hold (Empty takes the member's).
    int32_t left = -7, top = -7;
    // widthSlot is Empty and takes the member's integer type; heightSlot is set to VT_R8
    // beforehand and must keep that type.
    Var widthSlot(*lib), heightSlot(*lib);
    heightSlot.v.vt = VT_R8;
    heightSlot.v.dblVal = -1;
    ASSERT_EQ(call("GetDisplayedArea", TAVIMO_DISPATCH_METHOD,
                   {byRef(VT_I4, &left), byRef(VT_I4, &top), byRef(VT_VARIANT, &widthSlot.v),
                    byRef(VT_VARIANT, &heightSlot.v)},
                   nullptr),
              S_OK);
    EXPECT_GE(left, 0);
    EXPECT_GE(top, 0);
    EXPECT_EQ(widthSlot.v.vt, VT_I4);
    EXPECT_GE(widthSlot.v.lVal, 0); // an unsited control shows nothing: 0 is right
    EXPECT_EQ(heightSlot.v.vt, VT_R8);
    EXPECT_GE(heightSlot.v.dblVal, 0);

    // A slot whose value cannot be the parameter's type is refused, and left as it was.
    Var word(*lib);
    word.v = text("old");
    // The second slot holds text, which cannot become the integer output.
    Variant args[4] = {byRef(VT_I4, &left), byRef(VT_VARIANT, &word.v), byRef(VT_I4, &top),
                       byRef(VT_I4, &top)};
    // argError starts at 9 so the check below proves Invoke wrote the index of the refused
    // argument.
    uint32_t argError = 9;
    EXPECT_EQ(control->Invoke(dispid("GetDisplayedArea"), TAVIMO_DISPATCH_METHOD, args, 4, nullptr,
                              nullptr, &argError),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 1u);
    EXPECT_STREQ(word.v.strVal, "old");
}

TEST_P(ComHost, MisuseGetsItsCode) {
    const int32_t displayId = dispid("DisplayFromFile");
    Var path(*lib), result(*lib);
    path.v = text(png);
    // Both entries are shallow copies of path.v; only path owns the string, so only path is
    // cleared.
    Variant two[2] = {path.v, path.v};
    Variant word = text("not a number");
    // The second argument is too large for the Single that DisplayFromMetaFile's second parameter
    // takes, which gives DISP_E_OVERFLOW.
    Variant huge[2] = {path.v, {}};
    huge[1].vt = VT_R8;
    huge[1].dblVal = 1e300; // no Single holds it
    struct Case {
        const char* what;
        int32_t id;
        uint16_t flags;
        Variant* args;
        uint32_t count;
        HRESULT expected;
    } cases[] = {
        {"unknown DISPID", 99999, TAVIMO_DISPATCH_METHOD, nullptr, 0, DISP_E_MEMBERNOTFOUND},
        {"too many arguments", displayId, TAVIMO_DISPATCH_METHOD, two, 2, DISP_E_BADPARAMCOUNT},
        {"too few arguments", displayId, TAVIMO_DISPATCH_METHOD, nullptr, 0,
         DISP_E_PARAMNOTOPTIONAL},
        {"wrong type", dispid("ImageWidth"), TAVIMO_DISPATCH_PROPERTYPUT, &word, 1,
         DISP_E_TYPEMISMATCH},
        {"argument out of range", dispid("DisplayFromMetaFile"), TAVIMO_DISPATCH_METHOD, huge, 2,
         DISP_E_OVERFLOW},
        {"put with two values", dispid("Zoom"), TAVIMO_DISPATCH_PROPERTYPUT, two, 2,
         DISP_E_BADPARAMCOUNT},
        {"put of a method", displayId, TAVIMO_DISPATCH_PROPERTYPUT, &path.v, 1,
         DISP_E_MEMBERNOTFOUND},
        {"null arguments", displayId, TAVIMO_DISPATCH_METHOD, nullptr, 1, E_POINTER},
        {"no flags", displayId, 0, &path.v, 1, E_INVALIDARG},
        {"put mixed with get", displayId, TAVIMO_DISPATCH_PROPERTYPUT | TAVIMO_DISPATCH_METHOD,
         &path.v, 1, E_INVALIDARG},
    };
    // argError is reset for each case; a type mismatch reports argument 0 (the only one) and the
    // overflow argument 1 (the second).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t argError = 1234;
        EXPECT_EQ(control->Invoke(c.id, c.flags, c.args, c.count, &result.v, nullptr, &argError),
                  c.expected);
        if (c.expected == DISP_E_TYPEMISMATCH) {
            EXPECT_EQ(argError, 0u);
        }
        if (c.expected == DISP_E_OVERFLOW) {
            EXPECT_EQ(argError, 1u);
        }
    }
    // word is owned here and is not in a Var, so it is cleared by hand.
    lib->clear(&word);

    int32_t id = 5;
    EXPECT_EQ(control->GetIDsOfNames("NoSuchMember", &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(control->GetIDsOfNames(nullptr, &id), E_POINTER);
    EXPECT_EQ(control->GetIDsOfNames("Zoom", nullptr), E_POINTER);
    // A non-null marker, so the checks prove a failed call writes nullptr.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(control->QueryInterface(nullptr, &out), E_POINTER);
    EXPECT_EQ(control->QueryInterface(&IID_IDispatch, nullptr), E_POINTER);
    // The other build's interface must not be served.
    EXPECT_EQ(control->QueryInterface(&GetParam().foreignImageBoxIid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    TypeAttr attr{};
    EXPECT_EQ(control->GetTypeAttr(nullptr), E_POINTER);
    ASSERT_EQ(control->GetTypeAttr(&attr), S_OK);
    MemberDesc desc{};
    // The counts are one past the last valid index.
    EXPECT_EQ(control->GetMemberDesc(attr.memberCount, &desc), E_INVALIDARG);
    EXPECT_EQ(control->GetEventDesc(attr.eventCount, &desc), E_INVALIDARG);
    EXPECT_EQ(control->GetMemberDesc(0, nullptr), E_POINTER);

    // Aggregation is refused and leaves nothing alive.
    out = reinterpret_cast<void*>(1);
    // Passing the control as an outer object asks for aggregation, which is refused with nothing
    // created.
    EXPECT_EQ(factory->CreateInstance(control.p, &IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, &IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(factory->CreateInstance(nullptr, nullptr, &out), E_POINTER);
    // A class factory cannot be made from the ImageBox class itself.
    EXPECT_EQ(factory->CreateInstance(nullptr, &IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    EXPECT_EQ(lib->getClassObject(nullptr, &IID_IClassFactory, &out), E_POINTER);
    EXPECT_EQ(lib->getClassObject(&GetParam().imageBox, &IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(lib->getClassObject(&GetParam().foreignImageBox, &IID_IClassFactory, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    // DllGetClassObject hands out only the class factory interface.
    EXPECT_EQ(lib->getClassObject(&GetParam().imageBox, &IID_IDispatch, &out), E_NOINTERFACE);
}

TEST_P(ComHost, IdentityInterfacesAndObjectSafety) {
    const Deliverable& d = GetParam();
    Released<IUnknown> unknown, again;
    // IUnknown must give the same pointer on every query, which is how hosts compare objects.
    ASSERT_EQ(control->QueryInterface(&IID_IUnknown, unknown.out()), S_OK);
    ASSERT_EQ(control->QueryInterface(&IID_IUnknown, again.out()), S_OK);
    EXPECT_EQ(unknown.p, again.p);
    // The interface and its alias both lead to a dispatch face.
    for (const GUID* iid : {&d.imageBoxIid, &d.imageBoxAlias}) {
        Released<IDispatch> facet;
        EXPECT_EQ(control->QueryInterface(iid, facet.out()), S_OK);
    }
    Released<IObjectSafety> safety;
    HRESULT r = control->QueryInterface(&IID_IObjectSafety, safety.out());
    EXPECT_EQ(r, d.objectSafety ? S_OK : E_NOINTERFACE);
    if (safety.p) {
        uint32_t supported = 0, enabled = 0;
        EXPECT_EQ(safety->GetInterfaceSafetyOptions(&IID_IDispatch, &supported, &enabled), S_OK);
        // Both the supported and the enabled options are fixed values in this build.
        EXPECT_EQ(supported, 3u);
        EXPECT_EQ(enabled, TAVIMO_INTERFACESAFE_FOR_UNTRUSTED_CALLER);
        // The facet leads back to the same object.
        Released<IUnknown> owner;
        ASSERT_EQ(safety->QueryInterface(&IID_IUnknown, owner.out()), S_OK);
        EXPECT_EQ(owner.p, unknown.p);
    }

    // The other classes of the library.
    for (const auto& [clsid, iid] :
         {std::pair{d.imageBoxCnt, d.imageBoxCntIid}, std::pair{d.dummy, d.dummyIid}}) {
        Released<IClassFactory> f;
        Released<IUnknown> object, facet;
        ASSERT_EQ(lib->getClassObject(&clsid, &IID_IClassFactory, f.out()), S_OK);
        ASSERT_EQ(f->CreateInstance(nullptr, &IID_IUnknown, object.out()), S_OK);
        EXPECT_EQ(object->QueryInterface(&iid, facet.out()), S_OK);
        EXPECT_EQ(lib->canUnloadNow(), S_FALSE);
    }
}

TEST_P(ComHost, TypeInformationDescribesMembersAndEvents) {
    TypeAttr attr{};
    ASSERT_EQ(control->GetTypeAttr(&attr), S_OK);
    EXPECT_STRNE(attr.interfaceName, "");
    EXPECT_STRNE(attr.eventInterfaceName, "");
    EXPECT_EQ(attr.eventCount, 22u);
    std::map<std::string, MemberDesc> members;
    for (uint32_t i = 0; i < attr.memberCount; ++i) {
        MemberDesc m{};
        ASSERT_EQ(control->GetMemberDesc(i, &m), S_OK);
        // Member dispids run from 1 in index order.
        EXPECT_EQ(m.dispid, static_cast<int32_t>(i + 1));
        members[m.name] = m;
    }
    const MemberDesc& meta = members.at("DisplayFromMetaFile");
    EXPECT_EQ(meta.kind, TAVIMO_MEMBER_METHOD);
    EXPECT_EQ(meta.resultVt, VT_I4);
    ASSERT_EQ(meta.paramCount, 2u);
    EXPECT_STREQ(meta.params[0].name, "sFilePath");
    EXPECT_EQ(meta.params[0].vt, VT_BSTR);
    EXPECT_EQ(meta.params[1].flags, TAVIMO_PARAM_OPTIONAL);
    EXPECT_EQ(meta.params[1].defaultValue.vt, VT_R4);
    EXPECT_EQ(meta.params[1].defaultValue.fltVal, 1.0f);
    const MemberDesc& area = members.at("GetDisplayedArea");
    ASSERT_EQ(area.paramCount, 4u);
    EXPECT_EQ(area.params[3].flags, TAVIMO_PARAM_BYREF);
    EXPECT_EQ(members.at("hwnd").kind, TAVIMO_MEMBER_PROPERTY);
    EXPECT_EQ(members.at("hwnd").flags, TAVIMO_MEMBER_READONLY);
    // std::map lookups are case-sensitive, so the type information itself names these members hwnd
    // and ZOOM.
    EXPECT_EQ(members.at("ZOOM").flags, 0);

    MemberDesc event{};
    // Event index 3 is Rotation, with one VT_I4 argument.
    ASSERT_EQ(control->GetEventDesc(3, &event), S_OK);
    EXPECT_EQ(event.kind, TAVIMO_MEMBER_EVENT);
    EXPECT_STREQ(event.name, "Rotation");
    ASSERT_EQ(event.paramCount, 1u);
    EXPECT_EQ(event.params[0].vt, VT_I4);
}

TEST_P(ComHost, LockServerKeepsTheLibraryLoaded) {
    ASSERT_EQ(factory->LockServer(1), S_OK);
    control.p->Release();
    control.p = nullptr;
    // The factory is still alive here.
    EXPECT_EQ(lib->canUnloadNow(), S_FALSE); // the factory itself is alive
    factory.p->Release();
    factory.p = nullptr;
    EXPECT_EQ(lib->canUnloadNow(), S_FALSE); // the lock holds
    Released<IClassFactory> f;
    // A new factory is needed to call LockServer(0), which lets TearDown see S_OK again; TearDown
    // skips the pointers nulled here.
    ASSERT_EQ(lib->getClassObject(&GetParam().imageBox, &IID_IClassFactory, f.out()), S_OK);
    EXPECT_EQ(f->LockServer(0), S_OK);
}

// The cases show the conversion rules: 2.5 to 2 and 3.5 to 4 (halves go to the even integer), 1e10
// overflows a long, -1 a byte, "&H10" reads as hex 16, "True" gives -1, and 1.25 becomes currency
// 12500 (scaled by 10000).
TEST_P(ComHost, VariantHelpersConvertCopyAndFree) {
    struct Case {
        Variant from;
        uint16_t to;
        HRESULT expected;
        double value; // read as a number from the result
    };
    auto real = [](double d) {
        Variant v{};
        v.vt = VT_R8;
        v.dblVal = d;
        return v;
    };
    Var number(*lib), truth(*lib), words(*lib);
    number.v = text("&H10");
    truth.v = text("True");
    words.v = text("twelve");
    const Case cases[] = {
        {real(2.5), VT_I4, S_OK, 2},
        {real(3.5), VT_I2, S_OK, 4},
        {real(1e10), VT_I4, DISP_E_OVERFLOW, 0},
        {real(-1), VT_UI1, DISP_E_OVERFLOW, 0},
        {number.v, VT_I4, S_OK, 16},
        {truth.v, VT_BOOL, S_OK, -1},
        {words.v, VT_R8, DISP_E_TYPEMISMATCH, 0},
        {real(1.25), VT_CY, S_OK, 12500},
        {longValue(7), VT_R4, S_OK, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Var out(*lib);
        ASSERT_EQ(lib->changeType(&out.v, &c.from, c.to), c.expected);
        // A failed conversion leaves the destination Empty.
        if (c.expected != S_OK) {
            EXPECT_EQ(out.v.vt, VT_EMPTY);
            continue;
        }
        EXPECT_EQ(out.v.vt, c.to);
        switch (c.to) {
        case VT_I4:
            EXPECT_EQ(out.v.lVal, c.value);
            break;
        case VT_I2:
        case VT_BOOL:
            EXPECT_EQ(out.v.iVal, c.value);
            break;
        case VT_CY:
            // cyVal holds the scaled integer, so 1.25 is compared as 12500.
            EXPECT_EQ(out.v.cyVal, c.value);
            break;
        case VT_R4:
            EXPECT_EQ(out.v.fltVal, c.value);
            break;
        }
    }

    // Text keeps embedded NULs and is copied, not shared.
    Var withNul(*lib), copy(*lib), asText(*lib);
    withNul.v = text(std::string("a\0b", 3));
    ASSERT_EQ(lib->copy(&copy.v, &withNul.v), S_OK);
    ASSERT_EQ(copy.v.vt, VT_BSTR);
    // Different pointers show the text was copied, not shared.
    EXPECT_NE(copy.v.strVal, withNul.v.strVal);
    EXPECT_EQ(lib->stringLength(copy.v.strVal), 3u);
    EXPECT_EQ(std::memcmp(copy.v.strVal, "a\0b", 3), 0);
    // cases[7] is the 1.25 real, which turns into the text "1.25".
    ASSERT_EQ(lib->changeType(&asText.v, &cases[7].from, VT_BSTR), S_OK);
    EXPECT_STREQ(asText.v.strVal, "1.25");

    Variant bad{};
    // A type value the library does not know, which clear must refuse.
    bad.vt = 0x7777;
    EXPECT_EQ(lib->clear(&bad), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(lib->clear(nullptr), E_POINTER);
    EXPECT_EQ(lib->copy(nullptr, &bad), E_POINTER);
}

TEST_P(ComHost, TheTypedInterfaceReachesTheSameMembers) {
    const Deliverable& d = GetParam();
    Released<IImageBox> box;
    ASSERT_EQ(control->QueryInterface(&d.imageBoxIid, box.out()), S_OK);
    Released<IUnknown> viaTyped, viaDispatch;
    ASSERT_EQ(box->QueryInterface(&IID_IUnknown, viaTyped.out()), S_OK);
    ASSERT_EQ(control->QueryInterface(&IID_IUnknown, viaDispatch.out()), S_OK);
    // The typed and dispatch faces lead to one object.
    EXPECT_EQ(viaTyped.p, viaDispatch.p);

    int32_t status = -1;
    ASSERT_EQ(box->DisplayFromFile(png.c_str(), &status), S_OK);
    EXPECT_EQ(status, 0);
    int32_t width = 0;
    ASSERT_EQ(box->get_ImageWidth(&width), S_OK);
    EXPECT_EQ(width, 40);
    double zoom = 0;
    ASSERT_EQ(box->get_ZOOM(&zoom), S_OK);
    Var viaInvoke(*lib);
    ASSERT_EQ(call("Zoom", TAVIMO_DISPATCH_PROPERTYGET, {}, &viaInvoke.v), S_OK);
    // Both paths read the same stored value, so exact equality holds.
    EXPECT_EQ(zoom, viaInvoke.v.dblVal);

    // A Boolean set through one face is read through the other.
    for (int16_t value : {int16_t{0}, int16_t{-1}}) {
        // Booleans travel as 16-bit integers, 0 for false and -1 for true.
        ASSERT_EQ(box->put_ScrollBars(value), S_OK);
        Var read(*lib);
        ASSERT_EQ(call("ScrollBars", TAVIMO_DISPATCH_PROPERTYGET, {}, &read.v), S_OK);
        EXPECT_EQ(read.v.vt, VT_BOOL);
        EXPECT_EQ(read.v.boolVal, value);
    }

    // Text results are the caller's; outputs and in-out arrays go through pointers.
    TavimoString format = nullptr;
    ASSERT_EQ(box->GetImageFormat(&format), S_OK);
    ASSERT_NE(format, nullptr);
    // The returned text belongs to the caller and is freed with the library's function.
    lib->stringFree(format);
    int32_t left = -7, top = -7, w = -7, h = -7;
    EXPECT_EQ(box->GetDisplayedArea(&left, &top, &w, &h), S_OK);
    EXPECT_GE(left, 0);
    EXPECT_GE(h, 0);
    // A single null output pointer is enough to refuse the call.
    EXPECT_EQ(box->GetDisplayedArea(&left, nullptr, &w, &h), E_POINTER);
    EXPECT_EQ(box->get_ImageWidth(nullptr), E_POINTER);
    std::ifstream in(png, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Var holder(*lib);
    holder.v.vt = VT_ARRAY | VT_UI1;
    holder.v.parray = lib->arrayCreate(VT_UI1, 0, static_cast<uint32_t>(bytes.size()));
    std::memcpy(holder.v.parray->data, bytes.data(), bytes.size());
    // The array is passed by the address of its pointer; holder still owns it afterwards, and its
    // length is unchanged.
    ASSERT_EQ(box->DisplayFromByteArray(&holder.v.parray, &status), S_OK);
    EXPECT_EQ(status, 0);
    ASSERT_NE(holder.v.parray, nullptr);
    EXPECT_EQ(holder.v.parray->count, bytes.size());

    // The C view has the functions in the same places.
    auto slot = [](auto member) {
        struct {
            uintptr_t ptr;
            ptrdiff_t adj;
        } rep;
        // The two-word layout is checked at compile time before the bytes are read.
        static_assert(sizeof member == sizeof rep);
        std::memcpy(&rep, &member, sizeof rep);
        return (rep.ptr - 1) / sizeof(void*);
    };
    EXPECT_EQ(slot(&IImageBox::get_ScrollBars),
              offsetof(TavimoImageBoxVtbl, get_ScrollBars) / sizeof(void*));
    EXPECT_EQ(slot(&IImageBox::DisplayFromFile),
              offsetof(TavimoImageBoxVtbl, DisplayFromFile) / sizeof(void*));
    EXPECT_EQ(slot(&IImageBox::SetFtpPassiveMode),
              offsetof(TavimoImageBoxVtbl, SetFtpPassiveMode) / sizeof(void*));
    // SetFtpPassiveMode must be the last slot of the C table, so the two tables have the same
    // length.
    EXPECT_EQ(sizeof(TavimoImageBoxVtbl) / sizeof(void*), slot(&IImageBox::SetFtpPassiveMode) + 1);
}

// An object of the host's own, counting its references.
struct HostObject final : IUnknown {
    // Starts at 1 for the test's own hold; the object lives on the stack, so Release only counts.
    uint32_t refs = 1;
    HRESULT QueryInterface(const GUID* iid, void** out) override {
        if (!iid || !out)
            return E_POINTER;
        *out = nullptr;
        if (*iid != IID_IUnknown)
            return E_NOINTERFACE;
        ++refs;
        *out = this;
        return S_OK;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
};

TEST_P(ComHost, HostObjectsPassThroughAsThemselvesAndAreReleased) {
    HostObject host;
    {
        Var object(*lib), back(*lib), result(*lib);
        object.v.vt = VT_UNKNOWN;
        object.v.punkVal = &host;
        // The Var's clear releases one reference, and this AddRef balances it.
        host.AddRef(); // the Variant's reference
        // The host's object comes back as the same pointer, while a dispatch conversion is refused
        // because HostObject answers only IUnknown.
        ASSERT_EQ(lib->changeType(&back.v, &object.v, VT_UNKNOWN), S_OK);
        EXPECT_EQ(back.v.punkVal, &host);
        EXPECT_EQ(lib->changeType(&back.v, &object.v, VT_DISPATCH), DISP_E_TYPEMISMATCH);

        // Not a stream the control can read: a status, no crash, no reference kept.
        ASSERT_EQ(call("DisplayFromStream", TAVIMO_DISPATCH_METHOD, {object.v}, &result.v), S_OK);
        EXPECT_EQ(result.v.vt, VT_I4);
        // A nonzero status shows the control refused the object as a stream.
        EXPECT_NE(result.v.lVal, 0);
    }
    // Back at 1 shows every reference taken during the calls was released.
    EXPECT_EQ(host.refs, 1u);
}

// The host's event sink: records each event's DISPID and arguments as it sees them.
struct HostSink final : IDispatch {
    uint32_t refs = 1;
    std::vector<int32_t> ids;
    std::vector<std::vector<Variant>> args; // shallow: the library's for the call only
    HRESULT QueryInterface(const GUID* iid, void** out) override {
        if (!iid || !out)
            return E_POINTER;
        *out = nullptr;
        if (*iid != IID_IUnknown && *iid != IID_IDispatch)
            return E_NOINTERFACE;
        ++refs;
        *out = this;
        return S_OK;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    HRESULT GetIDsOfNames(const char*, int32_t*) override { return E_NOTIMPL; }
    HRESULT Invoke(int32_t dispid, uint16_t flags, Variant* a, uint32_t count, Variant* result,
                   ExcepInfo*, uint32_t*) override {
        // Events arrive as method calls that want no result.
        EXPECT_EQ(flags, TAVIMO_DISPATCH_METHOD);
        EXPECT_EQ(result, nullptr);
        ids.push_back(dispid);
        args.emplace_back(a, a + count);
        return S_OK;
    }
    HRESULT GetTypeAttr(TypeAttr*) override { return E_NOTIMPL; }
    HRESULT GetMemberDesc(uint32_t, MemberDesc*) override { return E_NOTIMPL; }
    HRESULT GetEventDesc(uint32_t, MemberDesc*) override { return E_NOTIMPL; }
};

// The dispids of the events are mapped to their names so recorded calls can be checked by name.
TEST_P(ComHost, AnAdvisedSinkReceivesTheLoadEventsUntilUnadvised) {
    const Deliverable& d = GetParam();
    std::map<int32_t, std::string> names;
    TypeAttr attr{};
    ASSERT_EQ(control->GetTypeAttr(&attr), S_OK);
    for (uint32_t i = 0; i < attr.eventCount; ++i) {
        MemberDesc e{};
        ASSERT_EQ(control->GetEventDesc(i, &e), S_OK);
        names[e.dispid] = e.name;
    }
    // Turns the recorded dispids into names (unknown ones as numbers) and clears both lists, so
    // each check sees only what came since the last.
    auto seen = [&](HostSink& sink) {
        std::vector<std::string> n;
        for (int32_t id : sink.ids)
            n.push_back(names.count(id) ? names[id] : std::to_string(id));
        sink.ids.clear();
        sink.args.clear();
        return n;
    };

    Released<IConnectionPointContainer> container;
    ASSERT_EQ(control->QueryInterface(&IID_IConnectionPointContainer, container.out()), S_OK);
    Released<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(&d.events, &point.p), S_OK);
    GUID iid{};
    ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, d.events);
    // The connection point leads back to a container that is the control itself.
    Released<IConnectionPointContainer> back;
    ASSERT_EQ(point->GetConnectionPointContainer(&back.p), S_OK);
    Released<IUnknown> a, b;
    ASSERT_EQ(back->QueryInterface(&IID_IUnknown, a.out()), S_OK);
    ASSERT_EQ(control->QueryInterface(&IID_IUnknown, b.out()), S_OK);
    EXPECT_EQ(a.p, b.p);

    HostSink first, second;
    uint32_t cookie1 = 0, cookie2 = 0;
    ASSERT_EQ(point->Advise(&first, &cookie1), S_OK);
    ASSERT_EQ(point->Advise(&second, &cookie2), S_OK);
    EXPECT_NE(cookie1, 0u);
    EXPECT_NE(cookie1, cookie2);
    // Advise took one reference on the sink.
    EXPECT_EQ(first.refs, 2u);

    // An unsited control has no area to lay the picture out in; a turn is an event of its
    // own, with its argument.
    EXPECT_EQ(display(png), 0);
    // The events of the load are dropped; the first sink's argument list is then empty before the
    // rotation.
    seen(first), seen(second);
    Var status(*lib);
    ASSERT_EQ(call("Rotate90", TAVIMO_DISPATCH_METHOD, {}, &status.v), S_OK);
    ASSERT_EQ(first.args.size(), 1u);
    ASSERT_EQ(first.args[0].size(), 1u);
    EXPECT_EQ(first.args[0][0].vt, VT_I4);
    // A 90-degree turn is reported as 1.
    EXPECT_EQ(first.args[0][0].lVal, 1);
    EXPECT_EQ(seen(first), std::vector<std::string>{"Rotation"});
    EXPECT_EQ(seen(second), std::vector<std::string>{"Rotation"});

    // The first sink leaves; the second one stays and is released with the control.
    ASSERT_EQ(point->Unadvise(cookie1), S_OK);
    // Unadvise gave back the reference Advise took.
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(point->Unadvise(cookie1), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(call("Rotate180", TAVIMO_DISPATCH_METHOD, {}, &status.v), S_OK);
    EXPECT_TRUE(seen(first).empty());
    EXPECT_EQ(seen(second), std::vector<std::string>{"Rotation"});

    // Every other reference is dropped first so the control's release is the last; second.refs
    // back at 1 shows the control released a sink still advised when it went away.
    point.p->Release();
    point.p = nullptr;
    container.p->Release();
    container.p = nullptr;
    back.p->Release();
    back.p = nullptr;
    a.p->Release();
    a.p = nullptr;
    b.p->Release();
    b.p = nullptr;
    control.p->Release();
    control.p = nullptr;
    EXPECT_EQ(second.refs, 1u);
}

// A colour JPEG written with the system's encoder: a gradient with a dark square.
bool writeJpeg(const std::string& path, int w, int h) {
    // Returns false only when the file cannot be opened or closed.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error manager must be in place before jpeg_create_compress.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the colour space is set first.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The square is the pixels strictly between a third and a half of each side; for 96x64
            // that is x 33 to 47 and y 22 to 31.
            bool square = x > w / 3 && x < w / 2 && y > h / 3 && y < h / 2;
            row[x * 3] = static_cast<JSAMPLE>(square ? 20 : x * 255 / w);
            row[x * 3 + 1] = static_cast<JSAMPLE>(square ? 20 : y * 255 / h);
            row[x * 3 + 2] = 160;
        }
        JSAMPROW p = row.data();
        // One row is written at a time from the same buffer.
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(f) == 0;
}

// A PNG read as B, G, R, A rows.
std::vector<uint8_t> readBgra(const std::string& path, int& w, int& h) {
    png_image image{};
    // The simplified libpng API requires the version field to be set before reading.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    // The format is chosen after the header is read, so libpng converts to B, G, R, A.
    image.format = PNG_FORMAT_BGRA;
    // A row stride of 0 later means rows packed at width * 4 bytes.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {};
    // On failure the function returns early and w and h are left as they were.
    w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    return pixels;
}

// What the viewer program shows of a file at a size, as B, G, R, A rows.
std::vector<uint8_t> viewerSnapshot(const std::filesystem::path& dir, const std::string& file,
                                    int w, int h) {
    std::string out = (dir / "viewer.png").string();
    // DISPLAY is unset so the viewer renders without a window; the paths are quoted with single
    // quotes for the shell.
    std::string command = std::string("env -u DISPLAY '") + TAVIMO_VIEW_FILE + "' --snapshot '" +
                          out + "' --size " + std::to_string(w) + "x" + std::to_string(h) + " '" +
                          file + "' 2>&1";
    // Any nonzero exit gives an empty result, which the caller's size assertion reports.
    if (std::system(command.c_str()) != 0)
        return {};
    int pw = 0, ph = 0;
    std::vector<uint8_t> pixels = readBgra(out, pw, ph);
    std::filesystem::remove(out);
    // A snapshot of another size is rejected the same way.
    return pw == w && ph == h ? pixels : std::vector<uint8_t>{};
}

// Whether names holds want in its order (other events may come between).
bool inOrder(const std::vector<std::string>& names, const std::vector<std::string>& want) {
    // A greedy subsequence match: names A, X, B hold A, B in order; B, A does not.
    size_t i = 0;
    for (const std::string& n : names)
        if (i < want.size() && n == want[i])
            ++i;
    return i == want.size();
}

TEST_P(ComHost, ASitedControlLaysOutDrawsAsTheViewerAndTakesInput) {
    const Deliverable& d = GetParam();
    constexpr int W = 120, H = 90;
    std::map<int32_t, std::string> names;
    TypeAttr attr{};
    ASSERT_EQ(control->GetTypeAttr(&attr), S_OK);
    for (uint32_t i = 0; i < attr.eventCount; ++i) {
        MemberDesc e{};
        ASSERT_EQ(control->GetEventDesc(i, &e), S_OK);
        names[e.dispid] = e.name;
    }
    HostSink sink;
    auto seen = [&] {
        std::vector<std::string> n;
        for (int32_t id : sink.ids)
            n.push_back(names.count(id) ? names[id] : std::to_string(id));
        sink.ids.clear();
        sink.args.clear();
        return n;
    };
    Released<IConnectionPointContainer> container;
    ASSERT_EQ(control->QueryInterface(&IID_IConnectionPointContainer, container.out()), S_OK);
    Released<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(&d.events, &point.p), S_OK);
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

    Released<IControlSiting> siting;
    ASSERT_EQ(control->QueryInterface(&IID_IControlSiting, siting.out()), S_OK);
    // One pixel filled with 0x55, so the check shows an unsited Draw writes nothing.
    std::vector<uint8_t> one(4, 0x55);
    // Unsited: no area, no input; misuse gets its code.
    EXPECT_EQ(siting->Draw(one.data(), 1, 1, 4), S_FALSE);
    EXPECT_EQ(one, std::vector<uint8_t>(4, 0x55));
    EXPECT_EQ(siting->Input(TAVIMO_WM_LBUTTONDOWN, 0, 0, 0), E_UNEXPECTED);
    EXPECT_EQ(siting->SetSize(W, H), E_UNEXPECTED);
    // Each bad argument is refused and leaves the control unsited, so the valid Site below still
    // succeeds.
    EXPECT_EQ(siting->Site(0, 0, H, 0), E_INVALIDARG);
    EXPECT_EQ(siting->Site(0, W, 20000, 0), E_INVALIDARG);
    EXPECT_EQ(siting->Site(0, W, H, 0x80), E_INVALIDARG);
    EXPECT_EQ(siting->Site(0x2a00001, W, H, 0), E_INVALIDARG); // no such window
    ASSERT_EQ(siting->Site(0, W, H, TAVIMO_SITE_VIRTUAL_CLOCK), S_OK);
    // A control can be sited once.
    EXPECT_EQ(siting->Site(0, W, H, 0), E_UNEXPECTED);
    // A message value Input does not take is refused.
    EXPECT_EQ(siting->Input(0x0010, 0, 0, 0), E_INVALIDARG);
    EXPECT_EQ(siting->Draw(nullptr, W, H, W * 4), E_POINTER);
    // A stride of 4 bytes is shorter than two pixels' 8.
    EXPECT_EQ(siting->Draw(one.data(), 2, 1, 4), E_INVALIDARG);
    const char* noPaths[] = {nullptr};
    EXPECT_EQ(siting->DropFiles(noPaths, 1, 0, 0), E_POINTER);
    // An empty list is refused as well as a null path.
    EXPECT_EQ(siting->DropFiles(noPaths, 0, 0, 0), E_INVALIDARG);

    // The viewer program's settings, so that both show the same.
    Variant no{}, yes{};
    no.vt = yes.vt = VT_BOOL;
    // -1 is the dispatch value for true.
    yes.boolVal = -1;
    Var status(*lib);
    ASSERT_EQ(call("SilentMode", TAVIMO_DISPATCH_PROPERTYPUT, {no}, nullptr), S_OK);
    ASSERT_EQ(call("ViewerQualityAuto", TAVIMO_DISPATCH_PROPERTYPUT, {yes}, nullptr), S_OK);
    ASSERT_EQ(call("SetZoomFitControl", TAVIMO_DISPATCH_METHOD, {}, &status.v), S_OK);
    // The events of these settings are dropped.
    seen();

    std::string jpeg = (dir / "photo.jpg").string();
    ASSERT_TRUE(writeJpeg(jpeg, 96, 64));
    // The extra 8 bytes per row are the host's and must stay untouched.
    const int stride = W * 4 + 8; // the host's rows may be longer than the control's
    for (const std::string& file : {png, jpeg}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(display(file), 0);
        std::vector<std::string> events = seen();
        EXPECT_TRUE(inOrder(events, {"BeforeZoomChange", "PictureChange", "Display", "PaintControl",
                                     "PictureChanged", "PageChange", "ZoomChange"}))
            << ::testing::PrintToString(events);
        // The quality pass comes after a second still, on the virtual clock.
        std::vector<uint8_t> bits(static_cast<size_t>(stride) * H, 0x11);
        ASSERT_EQ(siting->Draw(bits.data(), W, H, stride), S_OK);
        // Nothing is due at first; after 1500 virtual milliseconds the quality pass runs, the
        // second Draw shows its result, and nothing more follows.
        EXPECT_EQ(siting->Pump(0), S_FALSE);
        EXPECT_EQ(siting->Pump(1500), S_OK);
        ASSERT_EQ(siting->Draw(bits.data(), W, H, stride), S_OK);
        EXPECT_EQ(siting->Pump(100), S_FALSE);
        std::vector<uint8_t> viewer = viewerSnapshot(dir, file, W, H);
        ASSERT_EQ(viewer.size(), static_cast<size_t>(W) * H * 4);
        // Counts whole rows that differ from the viewer's snapshot, and checks each row's 8
        // padding bytes still hold 0x11.
        size_t differing = 0;
        for (int y = 0; y < H; ++y) {
            differing += std::memcmp(&bits[static_cast<size_t>(y) * stride],
                                     &viewer[static_cast<size_t>(y) * W * 4], W * 4) != 0;
            for (int k = 0; k < 8; ++k)
                EXPECT_EQ(bits[static_cast<size_t>(y) * stride + W * 4 + k], 0x11);
        }
        EXPECT_EQ(differing, 0u) << "rows differing from tavimo-view --snapshot";
        // The picture is there: the control's middle is not its background.
        std::set<uint32_t> colours;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint32_t p = 0;
                std::memcpy(&p, &bits[static_cast<size_t>(y) * stride + x * 4], 4);
                colours.insert(p);
            }
        // More than 50 distinct colours show a picture was drawn, not a flat background.
        EXPECT_GT(colours.size(), 50u);
    }

    // A click and a wheel notch reach the control as its events; the wheel zooms.
    Var before(*lib), after(*lib);
    ASSERT_EQ(call("Zoom", TAVIMO_DISPATCH_PROPERTYGET, {}, &before.v), S_OK);
    seen();
    ASSERT_EQ(
        siting->Input(TAVIMO_WM_LBUTTONDOWN, TAVIMO_MK_LBUTTON, TAVIMO_POINT_LPARAM(50, 40), 0),
        S_OK);
    ASSERT_EQ(siting->Input(TAVIMO_WM_LBUTTONUP, 0, TAVIMO_POINT_LPARAM(50, 40), 0), S_OK);
    std::vector<std::string> clicked = seen();
    EXPECT_TRUE(inOrder(clicked, {"MouseDownControl", "MouseUpControl", "ClickControl"}))
        << ::testing::PrintToString(clicked);
    // A wheel delta of 120 is one notch forward.
    ASSERT_EQ(siting->Input(TAVIMO_WM_MOUSEWHEEL, TAVIMO_WHEEL_WPARAM(120, 0),
                            TAVIMO_POINT_LPARAM(50, 40), 0),
              S_OK);
    std::vector<std::string> wheeled = seen();
    EXPECT_TRUE(inOrder(wheeled, {"MouseWheelControl", "ZoomChange"}))
        << ::testing::PrintToString(wheeled);
    ASSERT_EQ(call("Zoom", TAVIMO_DISPATCH_PROPERTYGET, {}, &after.v), S_OK);
    EXPECT_GT(after.v.dblVal, before.v.dblVal);

    // A new size lays the picture out again.
    ASSERT_EQ(siting->SetSize(W / 2, H / 2), S_OK);
    // S_OK shows the resize left work for the next pump.
    EXPECT_EQ(siting->Pump(0), S_OK);

    ASSERT_EQ(point->Unadvise(cookie), S_OK);
    point.p->Release();
    point.p = nullptr;
    container.p->Release();
    container.p = nullptr;
    siting.p->Release();
    siting.p = nullptr;
    // The control and the fixture's factory are still alive here.
    EXPECT_EQ(lib->canUnloadNow(), S_FALSE);
    control.p->Release();
    control.p = nullptr;
    EXPECT_EQ(sink.refs, 1u);
}

TEST_P(ComHost, ConnectionMisuseGetsItsCode) {
    const Deliverable& d = GetParam();
    Released<IConnectionPointContainer> container;
    ASSERT_EQ(control->QueryInterface(&IID_IConnectionPointContainer, container.out()), S_OK);
    Released<IConnectionPoint> point;
    // A non-null marker, so the check proves a failed lookup writes nullptr.
    IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(1);
    EXPECT_EQ(container->FindConnectionPoint(&d.foreignEvents, &none), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(container->FindConnectionPoint(&IID_IDispatch, &none), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(container->FindConnectionPoint(nullptr, &none), E_POINTER);
    EXPECT_EQ(container->FindConnectionPoint(&d.events, nullptr), E_POINTER);
    ASSERT_EQ(container->FindConnectionPoint(&d.events, &point.p), S_OK);

    HostSink sink;
    HostObject noDispatch;
    uint32_t cookie = 77;
    EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(point->Advise(&sink, nullptr), E_POINTER);
    // A sink without IDispatch is refused; the cookie is zeroed and no reference is kept.
    EXPECT_EQ(point->Advise(&noDispatch, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(noDispatch.refs, 1u);
    // No cookie was handed out, so every value, including 0 and the largest, is unknown.
    for (uint32_t unknown : {0u, 1u, 12345u, 0xFFFFFFFFu})
        EXPECT_EQ(point->Unadvise(unknown), CONNECT_E_NOCONNECTION) << unknown;
    EXPECT_EQ(point->GetConnectionInterface(nullptr), E_POINTER);
    EXPECT_EQ(point->GetConnectionPointContainer(nullptr), E_POINTER);
    EXPECT_EQ(sink.refs, 1u);

    // An object without events has no container.
    Released<IClassFactory> f;
    Released<IUnknown> dummy;
    Released<IConnectionPointContainer> noEvents;
    ASSERT_EQ(lib->getClassObject(&d.dummy, &IID_IClassFactory, f.out()), S_OK);
    ASSERT_EQ(f->CreateInstance(nullptr, &IID_IUnknown, dummy.out()), S_OK);
    // The failed query leaves noEvents null, so it can be used again on the next line.
    EXPECT_EQ(dummy->QueryInterface(&IID_IConnectionPointContainer, noEvents.out()), E_NOINTERFACE);
    EXPECT_EQ(dummy->QueryInterface(&IID_IPersistPropertyBag, noEvents.out()), E_NOINTERFACE);
}

// The host's property bag: keeps copies of the written values in order of writing.
struct HostBag final : IPropertyBag {
    const Library* lib;
    uint32_t refs = 1;
    // Copies of the written values, kept in the order each name was first written.
    std::vector<std::pair<std::string, Variant>> entries;
    // A name whose Read or Write returns failure without touching anything.
    std::string failOn; // a name whose read or write fails
    HRESULT failure = E_FAIL;
    explicit HostBag(const Library& l) : lib(&l) {}
    // The kept copies are freed through the library that made them.
    ~HostBag() {
        for (auto& e : entries)
            lib->clear(&e.second);
    }
    Variant* find(const std::string& name) {
        for (auto& e : entries)
            if (e.first == name)
                return &e.second;
        return nullptr;
    }
    HRESULT QueryInterface(const GUID* iid, void** out) override {
        if (!iid || !out)
            return E_POINTER;
        *out = nullptr;
        if (*iid != IID_IUnknown && *iid != IID_IPropertyBag)
            return E_NOINTERFACE;
        ++refs;
        *out = this;
        return S_OK;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    HRESULT Read(const char* name, Variant* value) override {
        if (name == failOn)
            return failure;
        // The control must hand Read an Empty Variant.
        EXPECT_EQ(value->vt, VT_EMPTY);
        Variant* kept = find(name);
        // A name never written gives E_INVALIDARG, which the control takes as keeping its default.
        return kept ? lib->copy(value, kept) : E_INVALIDARG;
    }
    HRESULT Write(const char* name, const Variant* value) override {
        if (name == failOn)
            return failure;
        Variant* kept = find(name);
        if (!kept) {
            // A new name is appended; a name written again keeps its first place.
            entries.emplace_back(name, Variant{});
            kept = &entries.back().second;
        }
        return lib->copy(kept, value);
    }
};

TEST_P(ComHost, PropertiesSavedToTheHostsBagLoadIntoASecondControl) {
    Released<IPersistPropertyBag> persist;
    ASSERT_EQ(control->QueryInterface(&IID_IPersistPropertyBag, persist.out()), S_OK);
    ASSERT_EQ(persist->InitNew(), S_OK);

    // A fresh control has nothing but defaults to save.
    HostBag fresh(*lib);
    // With 0, only properties that differ from their defaults are saved, so a fresh control saves
    // nothing.
    ASSERT_EQ(persist->Save(&fresh, 0), S_OK);
    EXPECT_TRUE(fresh.entries.empty());

    auto put = [&](const char* name, Variant v) {
        EXPECT_EQ(call(name, TAVIMO_DISPATCH_PROPERTYPUT, {v}, nullptr), S_OK) << name;
    };
    Variant no{}, gamma{}, small{};
    no.vt = VT_BOOL;
    gamma.vt = VT_R4;
    gamma.fltVal = 1.75f;
    small.vt = VT_I2;
    small.iVal = 7;
    // Eight properties are changed (small serves two), which gives the eight entries checked after
    // Save.
    put("ScrollBars", no);
    put("Enabled", no);
    put("Gamma", gamma);
    put("ScrollSmallChange", small);
    put("RectBorderSize", small);
    put("MouseMode", longValue(3));
    put("ZoomStep", longValue(25));
    put("BackColor", longValue(0x123456));

    HostBag bag(*lib);
    ASSERT_EQ(persist->Save(&bag, 0), S_OK);
    EXPECT_EQ(bag.entries.size(), 8u);
    ASSERT_NE(bag.find("Gamma"), nullptr);
    EXPECT_EQ(bag.find("Gamma")->vt, VT_R4);
    EXPECT_EQ(bag.find("Gamma")->fltVal, 1.75f);

    Released<IDispatch> second;
    Released<IPersistPropertyBag> secondPersist;
    ASSERT_EQ(factory->CreateInstance(nullptr, &IID_IDispatch, second.out()), S_OK);
    ASSERT_EQ(second->QueryInterface(&IID_IPersistPropertyBag, secondPersist.out()), S_OK);
    ASSERT_EQ(secondPersist->Load(&bag), S_OK);

    // Every persisted property, defaults included, is the same in both.
    HostBag all(*lib), allSecond(*lib);
    // Both 1 and -1 ask for every property, and both give the same 47 entries.
    ASSERT_EQ(persist->Save(&all, 1), S_OK);
    ASSERT_EQ(secondPersist->Save(&allSecond, -1), S_OK);
    EXPECT_EQ(all.entries.size(), 47u);
    ASSERT_EQ(all.entries.size(), allSecond.entries.size());
    // Each entry is compared by name, type and text form, so the two controls must save in the
    // same order.
    for (size_t i = 0; i < all.entries.size(); ++i) {
        const auto& [name, value] = all.entries[i];
        SCOPED_TRACE(name);
        EXPECT_EQ(allSecond.entries[i].first, name);
        const Variant& other = allSecond.entries[i].second;
        EXPECT_EQ(other.vt, value.vt);
        Var a(*lib), b(*lib);
        ASSERT_EQ(lib->changeType(&a.v, &value, VT_BSTR), S_OK);
        ASSERT_EQ(lib->changeType(&b.v, &other, VT_BSTR), S_OK);
        EXPECT_STREQ(a.v.strVal, b.v.strVal);
    }
    Var read(*lib);
    // The second control shares the class's dispids, so the first control's lookup is valid for
    // it.
    ASSERT_EQ(second->Invoke(dispid("ZoomStep"), TAVIMO_DISPATCH_PROPERTYGET, nullptr, 0, &read.v,
                             nullptr, nullptr),
              S_OK);
    EXPECT_EQ(read.v.lVal, 25);
    EXPECT_EQ(bag.refs, 1u);
    EXPECT_EQ(all.refs, 1u);
}

TEST_P(ComHost, PersistenceMisuseGetsItsCode) {
    Released<IPersistPropertyBag> persist;
    ASSERT_EQ(control->QueryInterface(&IID_IPersistPropertyBag, persist.out()), S_OK);
    EXPECT_EQ(persist->Load(nullptr), E_POINTER);
    EXPECT_EQ(persist->Save(nullptr, 0), E_POINTER);

    // A value that is not the property's type stops the load at its key: keys before it
    // are applied, later ones are not read.
    HostBag bad(*lib);
    Variant no{};
    no.vt = VT_BOOL;
    // The bag holds ScrollBars, then Zoom as text, then ZoomStep; Load applies ScrollBars, stops
    // at Zoom, and ZoomStep keeps its default of 10.
    bad.Write("ScrollBars", &no);
    Variant word = text("not a number");
    bad.Write("Zoom", &word);
    // Write kept its own copy, so the text is freed here and word is reused for a long.
    lib->clear(&word);
    bad.Write("ZoomStep", &(word = longValue(40)));
    EXPECT_EQ(persist->Load(&bad), DISP_E_TYPEMISMATCH);
    Var scrollBars(*lib), zoomStep(*lib);
    ASSERT_EQ(call("ScrollBars", TAVIMO_DISPATCH_PROPERTYGET, {}, &scrollBars.v), S_OK);
    EXPECT_EQ(scrollBars.v.boolVal, 0);
    ASSERT_EQ(call("ZoomStep", TAVIMO_DISPATCH_PROPERTYGET, {}, &zoomStep.v), S_OK);
    EXPECT_EQ(zoomStep.v.lVal, 10);

    // The bag's own failures come back as they are.
    HostBag failing(*lib);
    failing.failOn = "Gamma";
    failing.failure = E_OUTOFMEMORY;
    // The bag's failure code is passed through by both Load and Save.
    EXPECT_EQ(persist->Load(&failing), E_OUTOFMEMORY);
    EXPECT_EQ(persist->Save(&failing, 1), E_OUTOFMEMORY);
    // Save wrote the keys before Gamma, then stopped at Gamma's failure.
    EXPECT_FALSE(failing.entries.empty()); // the keys before it were written
    EXPECT_EQ(failing.find("Gamma"), nullptr);
}

TEST_P(ComHost, TheCppWrapperCreatesCallsAndDeliversEvents) {
    namespace host = tavimo::host;
    host::Library hl(GetParam().path);
    ASSERT_TRUE(hl.loaded()) << hl.error();
    HRESULT r = S_OK;
    // An unknown class name gives a falsy Control and the code in r.
    EXPECT_FALSE(host::Control::create(hl, "NoSuchClass", &r));
    EXPECT_EQ(r, CLASS_E_CLASSNOTAVAILABLE);
    {
        // The class name is given in lower case.
        host::Control box = host::Control::create(hl, "imagebox", &r);
        ASSERT_EQ(r, S_OK);
        ASSERT_TRUE(box);
        std::vector<std::string> names;
        std::vector<int32_t> turns;
        // The handler records each event's name and, for a single long argument, the turn.
        uint32_t cookie = box.on([&](const host::Event& e) {
            names.push_back(e.name);
            if (e.argCount == 1 && e.args[0].vt == VT_I4)
                turns.push_back(e.args[0].lVal);
        });
        ASSERT_NE(cookie, 0u);
        // -1 is the value toLong gives when the result cannot be read as a long.
        EXPECT_EQ(box.call("DisplayFromFile", {box.text(png)}).toLong(-1), 0);
        EXPECT_EQ(box.lastResult(), S_OK);
        EXPECT_EQ(box.get("ImageWidth").toLong(), 40);
        EXPECT_EQ(box.get("GetImageFormat").toString(), "PNG");
        EXPECT_EQ(box.set("Zoom", 2.0), S_OK);
        EXPECT_DOUBLE_EQ(box.get("Zoom").toDouble(), 2.0);
        names.clear();
        box.call("Rotate90");
        EXPECT_EQ(names, std::vector<std::string>{"Rotation"});
        EXPECT_EQ(turns, std::vector<int32_t>{1});
        // After a quarter turn the 40x30 picture is 30 wide.
        EXPECT_EQ(box.get("ImageWidth").toLong(), 30);

        // Outputs come back into the Values passed.
        std::vector<host::Value> area{int32_t{-1}, int32_t{-1}, int32_t{-1}, int32_t{-1}};
        box.call("GetDisplayedArea", area);
        EXPECT_EQ(box.lastResult(), S_OK);
        EXPECT_EQ(area[0].type(), VT_I4);
        EXPECT_GE(area[0].toLong(-1), 0);

        // An unknown name is reported through lastResult, not through the returned Value.
        box.call("NoSuchMember");
        EXPECT_EQ(box.lastResult(), DISP_E_UNKNOWNNAME);
        EXPECT_EQ(box.set("ImageWidth", box.text("wide")), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(box.off(cookie), S_OK);
        EXPECT_EQ(box.off(cookie), CONNECT_E_NOCONNECTION);
        box.call("Rotate180");
        EXPECT_EQ(turns.size(), 1u);

        // A handler that throws ends its delivery only; its connection goes with the box.
        EXPECT_NE(box.on([](const host::Event&) { throw 1; }), 0u);
        box.call("Rotate180");
        EXPECT_EQ(box.lastResult(), S_OK);
    }
    EXPECT_EQ(lib->canUnloadNow(), S_FALSE); // the fixture's control is still alive
}

// The skew estimator of the scripting-safe build, made through the class factory and driven
// through dispatch only: the image comes from a control of the same library on the same
// thread, by its GetNativeImage.
TEST_P(ComHost, TheSkewEstimatorIsReachedThroughDispatchInTheSafeBuild) {
    Released<IClassFactory> f;
    HRESULT served = lib->getClassObject(&CLSID_cAutoDeskew, &IID_IClassFactory, f.out());
    // Builds without objectSafety do not serve this class at all.
    if (!GetParam().objectSafety) {
        EXPECT_EQ(served, CLASS_E_CLASSNOTAVAILABLE);
        return;
    }
    ASSERT_EQ(served, S_OK);
    Released<IDispatch> deskew;
    ASSERT_EQ(f->CreateInstance(nullptr, &IID_IDispatch, deskew.out()), S_OK);

    Released<IObjectSafety> safety;
    ASSERT_EQ(deskew->QueryInterface(&IID_IObjectSafety, safety.out()), S_OK);
    uint32_t supported = 0, enabled = 0;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(&IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, TAVIMO_INTERFACESAFE_FOR_UNTRUSTED_CALLER);
    Released<IUnknown> facet, none;
    EXPECT_EQ(deskew->QueryInterface(&IID_cAutoDeskew, facet.out()), S_OK);
    // The estimator has no events, so it has no connection point container.
    EXPECT_EQ(deskew->QueryInterface(&IID_IConnectionPointContainer, none.out()), E_NOINTERFACE);

    TypeAttr attr{};
    ASSERT_EQ(deskew->GetTypeAttr(&attr), S_OK);
    EXPECT_STREQ(attr.interfaceName, "_cAutoDeskew");
    ASSERT_EQ(attr.memberCount, 3u);
    EXPECT_EQ(attr.eventCount, 0u);
    // The three members are expected in this index order.
    const char* names[] = {"MaxAngleOfResearch", "SkewAngle", "GetSkewAngle"};
    for (uint32_t i = 0; i < 3; ++i) {
        MemberDesc m{};
        ASSERT_EQ(deskew->GetMemberDesc(i, &m), S_OK);
        EXPECT_STREQ(m.name, names[i]);
    }

    auto id = [&](const char* name) {
        int32_t n = -1;
        EXPECT_EQ(deskew->GetIDsOfNames(name, &n), S_OK) << name;
        return n;
    };
    auto invoke = [&](const char* name, uint16_t flags, std::vector<Variant> args,
                      Variant* result) {
        return deskew->Invoke(id(name), flags, args.data(), static_cast<uint32_t>(args.size()),
                              result, nullptr, nullptr);
    };
    auto real = [](double d) {
        Variant v{};
        v.vt = VT_R8;
        v.dblVal = d;
        return v;
    };

    // A page of parallel bars that go down towards the right by 3 degrees.
    const std::string page = (dir / "tilted.png").string();
    // tan(3 degrees) is about 0.0524, so across stays above 379 for x below 400 and fmod never
    // sees a negative value; 4 dark rows in every 20 make the bars.
    const double slope = std::tan(3.0 * 3.14159265358979 / 180);
    ASSERT_TRUE(host_test::writePng(page, 400, 300, [slope](uint32_t x, uint32_t y) {
        double across = y - x * slope + 400;
        return std::fmod(across, 20.0) < 4 ? 0x000000u : 0xFFFFFFu;
    }));
    ASSERT_EQ(display(page), 0);
    Var image(*lib), status(*lib), angle(*lib), limit(*lib);
    // The image handle is a nonzero long that the estimator accepts as its argument.
    ASSERT_EQ(call("GetNativeImage", TAVIMO_DISPATCH_METHOD, {}, &image.v), S_OK);
    ASSERT_EQ(image.v.vt, VT_I4);
    ASSERT_NE(image.v.lVal, 0);

    ASSERT_EQ(invoke("MaxAngleOfResearch", TAVIMO_DISPATCH_PROPERTYPUT, {real(10)}, nullptr), S_OK);
    // The lower-case name shows lookup ignores case here too.
    ASSERT_EQ(invoke("maxangleofresearch", TAVIMO_DISPATCH_PROPERTYGET, {}, &limit.v), S_OK);
    EXPECT_EQ(limit.v.vt, VT_R8);
    EXPECT_EQ(limit.v.dblVal, 10.0);
    ASSERT_EQ(invoke("GetSkewAngle", TAVIMO_DISPATCH_METHOD, {image.v}, &status.v), S_OK);
    EXPECT_EQ(status.v.vt, VT_I4);
    EXPECT_EQ(status.v.lVal, 0);
    ASSERT_EQ(invoke("SkewAngle", TAVIMO_DISPATCH_PROPERTYGET, {}, &angle.v), S_OK);
    EXPECT_EQ(angle.v.vt, VT_R8);
    // The estimate must be within 0.3 degrees of the 3 used to draw the page.
    EXPECT_NEAR(angle.v.dblVal, 3.0, 0.3);

    // The estimator's own statuses: an unknown image is Aborted (9), a range that is not a
    // number a GenericError (1); both leave SkewAngle 0.
    struct Status {
        double maxAngle;
        int32_t image, expected;
    } statuses[] = {{10, 987654, 9}, {std::nan(""), image.v.lVal, 1}};
    // The range is set anew in each case, as it stays between calls; the NaN case uses the valid
    // image so only the range causes its status.
    for (const Status& c : statuses) {
        ASSERT_EQ(invoke("MaxAngleOfResearch", TAVIMO_DISPATCH_PROPERTYPUT, {real(c.maxAngle)},
                         nullptr),
                  S_OK);
        Var st(*lib), skew(*lib);
        ASSERT_EQ(invoke("GetSkewAngle", TAVIMO_DISPATCH_METHOD, {longValue(c.image)}, &st.v),
                  S_OK);
        EXPECT_EQ(st.v.lVal, c.expected);
        ASSERT_EQ(invoke("SkewAngle", TAVIMO_DISPATCH_PROPERTYGET, {}, &skew.v), S_OK);
        EXPECT_EQ(skew.v.dblVal, 0.0);
    }

    // Misuse gets its code.
    Variant word = text("not a number");
    Variant two[2] = {image.v, image.v};
    const int32_t getSkew = id("GetSkewAngle");
    struct Case {
        const char* what;
        int32_t id;
        uint16_t flags;
        Variant* args;
        uint32_t count;
        HRESULT expected;
    } cases[] = {
        {"unknown DISPID", 4, TAVIMO_DISPATCH_METHOD, nullptr, 0, DISP_E_MEMBERNOTFOUND},
        {"too few arguments", getSkew, TAVIMO_DISPATCH_METHOD, nullptr, 0,
         DISP_E_PARAMNOTOPTIONAL},
        {"too many arguments", getSkew, TAVIMO_DISPATCH_METHOD, two, 2, DISP_E_BADPARAMCOUNT},
        {"wrong type", getSkew, TAVIMO_DISPATCH_METHOD, &word, 1, DISP_E_TYPEMISMATCH},
        {"wrong type put", id("MaxAngleOfResearch"), TAVIMO_DISPATCH_PROPERTYPUT, &word, 1,
         DISP_E_TYPEMISMATCH},
        {"put of a method", getSkew, TAVIMO_DISPATCH_PROPERTYPUT, &image.v, 1,
         DISP_E_MEMBERNOTFOUND},
        {"null arguments", getSkew, TAVIMO_DISPATCH_METHOD, nullptr, 1, E_POINTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Var result(*lib);
        EXPECT_EQ(deskew->Invoke(c.id, c.flags, c.args, c.count, &result.v, nullptr, nullptr),
                  c.expected);
    }
    // two holds copies of a long and owns nothing, so only word needs clearing.
    lib->clear(&word);
    int32_t n = 0;
    EXPECT_EQ(deskew->GetIDsOfNames("Deskew", &n), DISP_E_UNKNOWNNAME);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(f->CreateInstance(deskew.p, &IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
}

// Each test runs once per library, named after it.
INSTANTIATE_TEST_SUITE_P(BothLibraries, ComHost, ::testing::ValuesIn(kDeliverables),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
