// Hosting the viewer control from outside: only <tavimo/com.h>, the library loaded at run
// time, the control driven through IDispatch.
//   host_control LIBRARY IMAGE [safe]
// With "safe", LIBRARY is libtavimos.so and the scripting-safe ImageBox is used.
//   host_control LIBRARY --draw WxH IMAGE OUT.pam
// sites a control headless at WxH, shows IMAGE as tavimo-view does, and writes what the
// control draws into the host's buffer (a PAM file, RGB_ALPHA).

#include <dlfcn.h>

#include <tavimo/com.h>
#include <tavimo/com_host.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace tavimo::com;

namespace {

// Counts failed checks; drawMode and main both return 1 when it is nonzero, so one failed check
// sets the exit status while the run still goes on through the remaining checks.
int failures = 0;

// Reports by name and counts, but never stops the run, so every later step has to cope with an
// earlier failure on its own, as the null tests on box, container, point and persist do.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "host_control: %s failed\n", what);
        ++failures;
    }
}

// Casts dlsym's untyped result to the given function-pointer type; a missing symbol comes back as
// null, which main tests before it calls any of them.
template <class F> F symbol(void* lib, const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

// The host's event sink: counts the Rotation events and keeps their argument.
struct Sink final : IDispatch {
    // Starts at 1 for the host's own reference; Release only counts down and never deletes,
    // because the sink lives on main's stack. The check after Unadvise expects 1 again, which
    // holds only if every AddRef the control made was matched by a Release.
    uint32_t refs = 1;
    int rotations = 0;
    // Stays -1 until the first Rotation event arrives, so the later check cannot pass unless an
    // event was heard.
    int32_t lastRotation = -1;
    // Answers only IUnknown and IDispatch; *out is cleared first, so a refused interface leaves
    // the caller holding null, not a stale pointer.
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
    // Only dispid 4 with exactly one VT_I4 argument is counted. Every other call still returns
    // S_OK, so events the sink ignores never report an error back to the control that fires them.
    HRESULT Invoke(int32_t dispid, uint16_t, Variant* args, uint32_t count, Variant*, ExcepInfo*,
                   uint32_t*) override {
        if (dispid == 4 && count == 1 && args[0].vt == VT_I4) { // Rotation(nRotation)
            ++rotations;
            lastRotation = args[0].lVal;
        }
        return S_OK;
    }
    HRESULT GetTypeAttr(TypeAttr*) override { return E_NOTIMPL; }
    HRESULT GetMemberDesc(uint32_t, MemberDesc*) override { return E_NOTIMPL; }
    HRESULT GetEventDesc(uint32_t, MemberDesc*) override { return E_NOTIMPL; }
};

// The host's property bag: copies of the values, made and freed by the library's helpers.
struct Bag final : IPropertyBag {
    // These are the library's own helpers, found with dlsym, so every Variant stored here is made
    // and freed by the same library that owns its strings.
    decltype(&TavimoVariantCopy) copy;
    decltype(&TavimoVariantClear) clear;
    // Same counting as Sink: the bags live on the stack, and Release never frees them.
    uint32_t refs = 1;
    std::vector<std::pair<std::string, Variant>> entries;
    Bag(decltype(copy) c, decltype(clear) k) : copy(c), clear(k) {}
    // Clears each stored Variant through the library; the vector then frees only the pairs.
    ~Bag() {
        for (auto& e : entries)
            clear(&e.second);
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
    // Linear search in write order, where the first matching name wins. The value is copied into
    // the caller's Variant, so the caller owns that copy; an unknown name gives E_INVALIDARG.
    HRESULT Read(const char* name, Variant* value) override {
        for (auto& e : entries)
            if (e.first == name)
                return copy(value, &e.second);
        return E_INVALIDARG;
    }
    // Always appends, even when the name is already present, so a name written twice is kept twice
    // and Read returns the first. The empty Variant is placed first and then filled in place by
    // copy.
    HRESULT Write(const char* name, const Variant* value) override {
        entries.emplace_back(name, Variant{});
        return copy(&entries.back().second, value);
    }
};

// Whether names holds want in its order (other events may come between).
bool inOrder(const std::vector<std::string>& names, const std::vector<std::string>& want) {
    // i advances only when a name matches the next expected one. For example, names {A, X, B} and
    // want {A, B}: A makes i 1, X is skipped, B makes i 2, so the result is true. An empty want is
    // always true.
    size_t i = 0;
    for (const std::string& n : names)
        if (i < want.size() && n == want[i])
            ++i;
    return i == want.size();
}

// Siting and drawing through the header-only wrapper.
int drawMode(const char* library, const char* size, const char* image, const char* out) {
    // "640x480" gives w=640 and h=480; a missing part, or a zero or negative size, returns 2 as a
    // usage error.
    int w = 0, h = 0;
    if (std::sscanf(size, "%dx%d", &w, &h) != 2 || w < 1 || h < 1)
        return 2;
    // Declared outside the inner block so that it outlives the Control; unloadable() after the
    // block can then observe that the control is gone.
    tavimo::host::Library lib(library);
    // Four bytes per pixel, multiplied in size_t so that large sizes don't overflow int. For
    // example, 640x480 gives 1228800 bytes, and the row stride passed to draw is w*4.
    std::vector<uint8_t> bits(static_cast<size_t>(w) * h * 4);
    {
        // The block limits the control's lifetime; its end must come before the second
        // unloadable() check.
        tavimo::host::Control box = tavimo::host::Control::create(lib, "ImageBox");
        check(static_cast<bool>(box), "create by class name");
        if (!box)
            return 1;
        std::vector<std::string> events;
        box.on([&](const tavimo::host::Event& e) { events.emplace_back(e.name); });
        // Sited without a window at w by h; per the comment below, the clock is virtual and is
        // advanced through pump.
        check(box.site(w, h, TAVIMO_SITE_VIRTUAL_CLOCK) == S_OK, "Site");
        // tavimo-view's settings, so that both show the same.
        box.set("SilentMode", false);
        box.set("ViewerQualityAuto", true);
        box.call("SetZoomFitControl");
        // Drops the events from the setup calls, so inOrder sees only those caused by
        // DisplayFromFile.
        events.clear();
        check(box.call("DisplayFromFile", {box.text(image)}).toLong(-1) == 0, "DisplayFromFile");
        check(inOrder(events, {"BeforeZoomChange", "PictureChange", "Display", "PaintControl",
                               "PictureChanged", "PageChange", "ZoomChange"}),
              "the load events in order");
        // The quality pass comes after a second still: a second and a half of virtual time.
        check(box.pump(1500) == S_OK, "Pump: a redraw is due");
        check(box.draw(bits.data(), w, h, w * 4) == S_OK, "Draw");
        check(box.pump(0) == S_FALSE, "Pump: nothing new after Draw");

        // Zoom is read before the wheel turn so the comparison below has a baseline.
        double zoom = box.get("Zoom").toDouble();
        events.clear();
        box.click(w / 2, h / 2);
        check(inOrder(events, {"MouseDownControl", "MouseUpControl", "ClickControl"}),
              "the click events");
        box.wheel(1, w / 2, h / 2);
        check(inOrder(events, {"MouseWheelControl", "ZoomChange"}), "the wheel events");
        check(box.get("Zoom").toDouble() > zoom, "the wheel zooms");
        // While box is alive the library must refuse to unload; after the block the same call must
        // give S_OK.
        check(lib.unloadable() == S_FALSE, "DllCanUnloadNow while a control lives");
    }
    check(lib.unloadable() == S_OK, "DllCanUnloadNow after the sited control");

    // The file is written even after failed checks; the exit status still reports them.
    FILE* f = std::fopen(out, "wb");
    if (!f)
        return 1;
    // PAM header with four 8-bit channels per pixel, matching the RGB_ALPHA tuple type.
    std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", w,
                 h);
    for (size_t i = 0; i < bits.size(); i += 4) {
        // The buffer holds each pixel as B, G, R, A; for example, bytes 10, 20, 30, 255 are
        // written as 30, 20, 10, 255.
        const uint8_t rgba[4] = {bits[i + 2], bits[i + 1], bits[i], bits[i + 3]};
        std::fwrite(rgba, 1, 4, f);
    }
    check(std::fclose(f) == 0, "writing the drawing");
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: host_control LIBRARY IMAGE [safe]\n");
        return 2;
    }
    // The draw mode needs exactly six arguments; any other count is a usage error.
    if (std::strcmp(argv[2], "--draw") == 0)
        return argc == 6 ? drawMode(argv[1], argv[3], argv[4], argv[5]) : 2;
    // Only an exact third argument "safe" selects the scripting-safe class and its events.
    bool safe = argc > 3 && std::strcmp(argv[3], "safe") == 0;
    // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here and not
    // mid-run. RTLD_LOCAL keeps the library's symbols out of the global scope, so they are reached
    // only through dlsym.
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto getClassObject = symbol<TavimoGetClassObjectFn>(lib, "DllGetClassObject");
    auto canUnloadNow = symbol<TavimoCanUnloadNowFn>(lib, "DllCanUnloadNow");
    auto fromText = symbol<decltype(&TavimoStringFromText)>(lib, "TavimoStringFromText");
    auto clear = symbol<decltype(&TavimoVariantClear)>(lib, "TavimoVariantClear");
    auto copy = symbol<decltype(&TavimoVariantCopy)>(lib, "TavimoVariantCopy");
    auto changeType = symbol<decltype(&TavimoVariantChangeType)>(lib, "TavimoVariantChangeType");
    // All six entry points must resolve before any is called.
    if (!getClassObject || !canUnloadNow || !fromText || !clear || !copy || !changeType) {
        std::fprintf(stderr, "host_control: the library lacks its entry points\n");
        return 2;
    }

    IClassFactory* factory = nullptr;
    const GUID& clsid = safe ? CLSID_SafeImageBox : CLSID_ImageBox;
    // The factory is kept until after the second control is created from it in the persistence
    // part.
    if (Failed(getClassObject(&clsid, &IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        return 1;
    IDispatch* box = nullptr;
    check(factory->CreateInstance(nullptr, &IID_IDispatch, reinterpret_cast<void**>(&box)) == S_OK,
          "CreateInstance");
    if (!box)
        return 1;

    // Looks up the name on every call and then invokes by id; a failed lookup is returned
    // unchanged, which the unknown-name check below relies on.
    auto call = [&](const char* name, uint16_t flags, Variant* args, uint32_t count,
                    Variant* result) {
        int32_t id = 0;
        HRESULT r = box->GetIDsOfNames(name, &id);
        return Failed(r) ? r : box->Invoke(id, flags, args, count, result, nullptr, nullptr);
    };
    Variant path{}, result{};
    path.vt = VT_BSTR;
    // The string is made by the library and is freed with the library's clear further down.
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

    // Events: a sink advised on the control's connection point hears a turn.
    Sink sink;
    IConnectionPointContainer* container = nullptr;
    IConnectionPoint* point = nullptr;
    uint32_t cookie = 0;
    check(box->QueryInterface(&IID_IConnectionPointContainer,
                              reinterpret_cast<void**>(&container)) == S_OK,
          "IConnectionPointContainer");
    if (container) {
        check(container->FindConnectionPoint(safe ? &DIID_SafeImageBoxEvents : &DIID_ImageBoxEvents,
                                             &point) == S_OK,
              "FindConnectionPoint");
        // The container is released as soon as the point is found; the point is held and released
        // on its own.
        container->Release();
    }
    if (point) {
        check(point->Advise(&sink, &cookie) == S_OK, "Advise");
        check(call("Rotate90", TAVIMO_DISPATCH_METHOD, nullptr, 0, &result) == S_OK, "Rotate90");
        // Rotate90 must fire exactly one Rotation event, with argument 1.
        check(sink.rotations == 1 && sink.lastRotation == 1, "the Rotation event");
        check(point->Unadvise(cookie) == S_OK, "Unadvise");
        // A second Unadvise with the same cookie must fail, which proves the first one removed the
        // sink.
        check(point->Unadvise(cookie) == CONNECT_E_NOCONNECTION, "Unadvise of an unknown cookie");
        // The result is ignored on purpose; only the absence of an event is checked.
        call("Rotate270", TAVIMO_DISPATCH_METHOD, nullptr, 0, &result);
        check(sink.rotations == 1, "no event after Unadvise");
        point->Release();
    }
    check(sink.refs == 1, "the sink released");

    // Persistence: the properties saved into the host's bag load into a second control.
    Variant gamma{};
    gamma.vt = VT_R4;
    gamma.fltVal = 1.5f;
    check(call("Gamma", TAVIMO_DISPATCH_PROPERTYPUT, &gamma, 1, nullptr) == S_OK, "Gamma");
    IDispatch* second = nullptr;
    IPersistPropertyBag* persist = nullptr;
    IPersistPropertyBag* secondPersist = nullptr;
    // The result is not checked here; the null tests below cover a failed creation.
    factory->CreateInstance(nullptr, &IID_IDispatch, reinterpret_cast<void**>(&second));
    box->QueryInterface(&IID_IPersistPropertyBag, reinterpret_cast<void**>(&persist));
    if (second)
        second->QueryInterface(&IID_IPersistPropertyBag, reinterpret_cast<void**>(&secondPersist));
    check(persist && secondPersist, "IPersistPropertyBag");
    if (persist && secondPersist) {
        // bag carries the Save/Load round trip. first and again receive a save with a second
        // argument of 1, which the check labels as a save of every property.
        Bag bag(copy, clear), first(copy, clear), again(copy, clear);
        check(persist->Save(&bag, 0) == S_OK, "Save");
        check(secondPersist->Load(&bag) == S_OK, "Load");
        check(persist->Save(&first, 1) == S_OK && secondPersist->Save(&again, 1) == S_OK,
              "Save of every property");
        // Also requires at least one entry, so two empty saves cannot pass as equal.
        bool same = first.entries.size() == again.entries.size() && !first.entries.empty();
        for (size_t i = 0; same && i < first.entries.size(); ++i) {
            Variant a{}, b{};
            // Compares each name, then each value converted to text, so values are equal when
            // their text forms match. a and b are cleared each time, even after a failed
            // conversion, because both start empty.
            same = first.entries[i].first == again.entries[i].first &&
                   changeType(&a, &first.entries[i].second, VT_BSTR) == S_OK &&
                   changeType(&b, &again.entries[i].second, VT_BSTR) == S_OK &&
                   std::strcmp(a.strVal, b.strVal) == 0;
            clear(&a);
            clear(&b);
        }
        check(same, "every persisted property equal");
        std::printf("persisted properties %zu\n", first.entries.size());
    }
    if (persist)
        persist->Release();
    if (secondPersist)
        secondPersist->Release();
    if (second)
        second->Release();
    clear(&result);

    IObjectSafety* safety = nullptr;
    HRESULT r = box->QueryInterface(&IID_IObjectSafety, reinterpret_cast<void**>(&safety));
    // IObjectSafety must exist only in the safe build; the full build must refuse it with
    // E_NOINTERFACE.
    check(safe ? r == S_OK : r == E_NOINTERFACE, "IObjectSafety");
    if (safety) {
        uint32_t supported = 0, enabled = 0;
        // The enabled mask, not only the supported one, must carry the untrusted-caller bit.
        check(safety->GetInterfaceSafetyOptions(&IID_IDispatch, &supported, &enabled) == S_OK &&
                  (enabled & TAVIMO_INTERFACESAFE_FOR_UNTRUSTED_CALLER),
              "safe for scripting");
        safety->Release();
    }

    box->Release();
    factory->Release();
    // The second control, box and factory are all released by this point, so S_OK here means the
    // library holds no live objects.
    check(canUnloadNow() == S_OK, "DllCanUnloadNow");

    // The same through the header-only wrapper.
    {
        // A separate Library opened on the same path, used through the wrapper.
        tavimo::host::Library wrapped(argv[1]);
        tavimo::host::Control viewer = tavimo::host::Control::create(wrapped, "ImageBox");
        check(static_cast<bool>(viewer), "create by class name");
        int turns = 0;
        // Adds 1 for each event named Rotation, since the bool result of the comparison converts
        // to 0 or 1.
        viewer.on(
            [&](const tavimo::host::Event& e) { turns += std::strcmp(e.name, "Rotation") == 0; });
        check(viewer.call("DisplayFromFile", {viewer.text(argv[2])}).toLong(-1) == 0,
              "DisplayFromFile through the wrapper");
        check(viewer.get("ImageWidth").toLong() > 0, "ImageWidth through the wrapper");
        viewer.call("Rotate90");
        check(turns == 1, "an event to a callable");

        // The scripting-safe build's skew estimator takes the image the viewer shows.
        tavimo::host::Control deskew = tavimo::host::Control::create(wrapped, "cAutoDeskew");
        // Creation must succeed in the safe build and fail in the full one.
        check(static_cast<bool>(deskew) == safe, "cAutoDeskew only in the safe build");
        if (deskew) {
            check(deskew.set("MaxAngleOfResearch", 10.0) == S_OK, "MaxAngleOfResearch");
            // The viewer's native image is passed straight in as GetSkewAngle's argument.
            int32_t status =
                deskew.call("GetSkewAngle", {viewer.call("GetNativeImage")}).toLong(-1);
            // 9: the page is too small to measure; either way an answer, and SkewAngle set.
            check(status == 0 || status == 9, "GetSkewAngle");
            std::printf("skew status %d, angle %g\n", status, deskew.get("SkewAngle").toDouble());
        }
    }
    check(canUnloadNow() == S_OK, "DllCanUnloadNow after the wrapper");
    return failures ? 1 : 0;
}
