// Hosting the viewer control from outside: only <tavimo/com.h>, the library loaded at run
// time, the control driven through IDispatch.
//   host_control LIBRARY IMAGE [safe]
// With "safe", LIBRARY is libtavimos.so and the scripting-safe ImageBox is used.

#include <dlfcn.h>

#include <tavimo/com.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace tavimo::com;

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "host_control: %s failed\n", what);
        ++failures;
    }
}

template <class F> F symbol(void* lib, const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: host_control LIBRARY IMAGE [safe]\n");
        return 2;
    }
    bool safe = argc > 3 && std::strcmp(argv[3], "safe") == 0;
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto getClassObject = symbol<TavimoGetClassObjectFn>(lib, "DllGetClassObject");
    auto canUnloadNow = symbol<TavimoCanUnloadNowFn>(lib, "DllCanUnloadNow");
    auto fromText = symbol<decltype(&TavimoStringFromText)>(lib, "TavimoStringFromText");
    auto clear = symbol<decltype(&TavimoVariantClear)>(lib, "TavimoVariantClear");
    if (!getClassObject || !canUnloadNow || !fromText || !clear) {
        std::fprintf(stderr, "host_control: the library lacks its entry points\n");
        return 2;
    }

    IClassFactory* factory = nullptr;
    const GUID& clsid = safe ? CLSID_SafeImageBox : CLSID_ImageBox;
    if (Failed(getClassObject(&clsid, &IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        return 1;
    IDispatch* box = nullptr;
    check(factory->CreateInstance(nullptr, &IID_IDispatch, reinterpret_cast<void**>(&box)) == S_OK,
          "CreateInstance");
    if (!box)
        return 1;

    auto call = [&](const char* name, uint16_t flags, Variant* args, uint32_t count,
                    Variant* result) {
        int32_t id = 0;
        HRESULT r = box->GetIDsOfNames(name, &id);
        return Failed(r) ? r : box->Invoke(id, flags, args, count, result, nullptr, nullptr);
    };
    Variant path{}, result{};
    path.vt = VT_BSTR;
    path.strVal = fromText(argv[2]);
    check(call("DisplayFromFile", TAVIMO_DISPATCH_METHOD, &path, 1, &result) == S_OK &&
              result.vt == VT_I4 && result.lVal == 0,
          "DisplayFromFile");
    check(call("Zoom", TAVIMO_DISPATCH_PROPERTYGET, nullptr, 0, &result) == S_OK &&
              result.vt == VT_R8,
          "Zoom");
    std::printf("Zoom %g\n", result.dblVal);
    check(call("ImageWidth", TAVIMO_DISPATCH_PROPERTYGET, nullptr, 0, &result) == S_OK &&
              result.vt == VT_I4,
          "ImageWidth");
    std::printf("ImageWidth %d\n", result.lVal);
    check(call("GetStat", TAVIMO_DISPATCH_METHOD, nullptr, 0, &result) == S_OK &&
              result.vt == VT_I4,
          "GetStat");
    std::printf("GetStat %d\n", result.lVal);
    check(call("NoSuchMember", TAVIMO_DISPATCH_METHOD, nullptr, 0, &result) == DISP_E_UNKNOWNNAME,
          "an unknown name");
    clear(&path);
    clear(&result);

    IObjectSafety* safety = nullptr;
    HRESULT r = box->QueryInterface(&IID_IObjectSafety, reinterpret_cast<void**>(&safety));
    check(safe ? r == S_OK : r == E_NOINTERFACE, "IObjectSafety");
    if (safety) {
        uint32_t supported = 0, enabled = 0;
        check(safety->GetInterfaceSafetyOptions(&IID_IDispatch, &supported, &enabled) == S_OK &&
                  (enabled & TAVIMO_INTERFACESAFE_FOR_UNTRUSTED_CALLER),
              "safe for scripting");
        safety->Release();
    }

    box->Release();
    factory->Release();
    check(canUnloadNow() == S_OK, "DllCanUnloadNow");
    return failures ? 1 : 0;
}
