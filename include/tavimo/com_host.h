#ifndef TAVIMO_COM_HOST_H
#define TAVIMO_COM_HOST_H

/* Hosting the controls from C++ with less ceremony: a header over <tavimo/com.h> that
 * adds nothing to the libraries. It loads a library at run time, makes controls by class
 * name, calls members by name with C++ values and delivers events to callables.
 *
 *   tavimo::host::Library lib("libtavimo.so");
 *   tavimo::host::Control box = tavimo::host::Control::create(lib, "ImageBox");
 *   box.on([](const tavimo::host::Event& e) { std::puts(e.name); });
 *   box.call("DisplayFromFile", {box.text("picture.png")});
 *   double zoom = box.get("Zoom").toDouble();
 *   box.site(800, 600, TAVIMO_SITE_VIRTUAL_CLOCK);  // headless; then pump, draw, input
 *
 * Nothing here throws on its own: failures answer a result code (lastResult() after the
 * calls that return a value). A control lives on the thread that made it. Uses only the
 * library's functions found with dlsym, so a host links nothing of it. */

#ifndef __cplusplus
#error "<tavimo/com_host.h> is for C++ hosts; C hosts use the C view of <tavimo/com.h>"
#endif

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tavimo/com.h>

namespace tavimo {
namespace host {

using com::HRESULT;

/* A reference to an interface: one reference held, given back when it goes. */
template <class T> class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    /* Takes over a reference the caller holds. */
    static Ref adopt(T* p) {
        Ref r;
        r.m_p = p;
        return r;
    }
    Ref(const Ref& o) : m_p(o.m_p) {
        if (m_p)
            m_p->AddRef();
    }
    Ref(Ref&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~Ref() { reset(); }
    void reset() {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    /* For out-parameters: releases what is held and gives the slot. */
    void** out() {
        reset();
        return reinterpret_cast<void**>(&m_p);
    }
    /* Another interface of the same object, or empty. */
    template <class U> Ref<U> query(const com::GUID& iid) const {
        Ref<U> r;
        if (m_p)
            m_p->QueryInterface(&iid, r.out());
        return r;
    }

private:
    T* m_p = nullptr;
};

/* A library loaded with dlopen and its exported functions. It stays loaded for the life of
 * the process (the library keeps per-thread state), also after this object goes. */
class Library {
public:
    explicit Library(const char* path) {
        m_handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) {
            const char* e = dlerror();
            m_error = e ? e : "cannot load the library";
            return;
        }
        bind(getClassObject, "DllGetClassObject");
        bind(canUnloadNow, "DllCanUnloadNow");
        bind(stringAlloc, "TavimoStringAlloc");
        bind(stringLength, "TavimoStringLength");
        bind(stringFree, "TavimoStringFree");
        bind(variantClear, "TavimoVariantClear");
        bind(variantCopy, "TavimoVariantCopy");
        bind(changeType, "TavimoVariantChangeType");
        bind(excepClear, "TavimoExcepInfoClear");
        if (!getClassObject || !canUnloadNow || !stringAlloc || !stringLength || !stringFree ||
            !variantClear || !variantCopy || !changeType || !excepClear)
            m_error = "the library lacks its entry points";
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool loaded() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    /* S_OK once no object of the library is alive and no lock is held. */
    HRESULT unloadable() const { return loaded() ? canUnloadNow() : com::E_UNEXPECTED; }

    TavimoGetClassObjectFn getClassObject = nullptr;
    TavimoCanUnloadNowFn canUnloadNow = nullptr;
    decltype(&TavimoStringAlloc) stringAlloc = nullptr;
    decltype(&TavimoStringLength) stringLength = nullptr;
    decltype(&TavimoStringFree) stringFree = nullptr;
    decltype(&TavimoVariantClear) variantClear = nullptr;
    decltype(&TavimoVariantCopy) variantCopy = nullptr;
    decltype(&TavimoVariantChangeType) changeType = nullptr;
    decltype(&TavimoExcepInfoClear) excepClear = nullptr;

private:
    template <class F> void bind(F& fn, const char* name) {
        fn = reinterpret_cast<F>(dlsym(m_handle, name));
    }
    void* m_handle = nullptr;
    std::string m_error;
};

/* A Variant that owns what it holds and frees it through its library. */
class Value {
public:
    Value() { std::memset(&m_v, 0, sizeof m_v); }
    Value(bool b) : Value() { set(VT_BOOL).boolVal = b ? -1 : 0; }
    Value(int16_t n) : Value() { set(VT_I2).iVal = n; }
    Value(int32_t n) : Value() { set(VT_I4).lVal = n; }
    Value(float d) : Value() { set(VT_R4).fltVal = d; }
    Value(double d) : Value() { set(VT_R8).dblVal = d; }
    Value(const char*) = delete; // text is made by a library: Control::text or the next one
    /* Text needs the library that makes strings. */
    Value(const Library& lib, std::string_view text) : Value() {
        m_lib = &lib;
        set(VT_BSTR).strVal = lib.stringAlloc(text.data(), static_cast<uint32_t>(text.size()));
    }
    /* Takes over v (its strings, arrays and objects), made by lib. */
    static Value adopt(const Library& lib, const com::Variant& v) {
        Value r;
        r.m_lib = &lib;
        r.m_v = v;
        return r;
    }
    Value(const Value& o) : Value() {
        m_lib = o.m_lib;
        if (m_lib)
            m_lib->variantCopy(&m_v, &o.m_v);
        else
            m_v = o.m_v; // plain numbers only: nothing to own
    }
    Value(Value&& o) noexcept : m_lib(o.m_lib), m_v(o.m_v) { std::memset(&o.m_v, 0, sizeof o.m_v); }
    Value& operator=(Value o) noexcept {
        std::swap(m_lib, o.m_lib);
        std::swap(m_v, o.m_v);
        return *this;
    }
    ~Value() {
        if (m_lib)
            m_lib->variantClear(&m_v);
    }

    uint16_t type() const { return m_v.vt; }
    bool empty() const { return m_v.vt == VT_EMPTY; }
    const com::Variant& variant() const { return m_v; }
    com::Variant& variant() { return m_v; }

    /* The value converted with the library's rules; def when it does not convert. */
    int32_t toLong(int32_t def = 0) const {
        Value c = converted(VT_I4);
        return c.m_v.vt == VT_I4 ? c.m_v.lVal : def;
    }
    double toDouble(double def = 0) const {
        Value c = converted(VT_R8);
        return c.m_v.vt == VT_R8 ? c.m_v.dblVal : def;
    }
    bool toBool(bool def = false) const {
        Value c = converted(VT_BOOL);
        return c.m_v.vt == VT_BOOL ? c.m_v.boolVal != 0 : def;
    }
    std::string toString() const {
        Value c = converted(VT_BSTR);
        if (c.m_v.vt != VT_BSTR || !c.m_v.strVal)
            return {};
        return std::string(c.m_v.strVal, m_lib->stringLength(c.m_v.strVal));
    }

private:
    com::Variant& set(uint16_t vt) {
        m_v.vt = vt;
        return m_v;
    }
    Value converted(uint16_t vt) const {
        Value out;
        out.m_lib = m_lib;
        if (m_v.vt == vt) {
            out = *this;
        } else if (m_lib) {
            m_lib->changeType(&out.m_v, &m_v, vt);
        } else {
            // Numbers made without a library convert as plain C++ numbers.
            double d = m_v.vt == VT_I2     ? m_v.iVal
                       : m_v.vt == VT_I4   ? m_v.lVal
                       : m_v.vt == VT_R4   ? m_v.fltVal
                       : m_v.vt == VT_R8   ? m_v.dblVal
                       : m_v.vt == VT_BOOL ? m_v.boolVal
                                           : 0;
            if (vt == VT_I4)
                out.set(VT_I4).lVal = static_cast<int32_t>(d);
            else if (vt == VT_R8)
                out.set(VT_R8).dblVal = d;
            else if (vt == VT_BOOL)
                out.set(VT_BOOL).boolVal = d != 0 ? -1 : 0;
        }
        return out;
    }

    const Library* m_lib = nullptr;
    com::Variant m_v;
};

/* One event as a callable sees it: the arguments belong to the library for the call;
 * an argument passed by reference (vt has VT_BYREF) may be changed through byref. */
struct Event {
    int32_t dispid;
    const char* name;
    com::Variant* args;
    uint32_t argCount;
};

/* A control (or any object of the library) driven by member names. */
class Control {
public:
    Control() = default;

    /* A new object of the class named className ("ImageBox", "ImageBoxCnt", "dummy", and in
     * libtavimos.so "cAutoDeskew"), from the library's own classes (libtavimos.so: its
     * scripting-safe ones). result (may be null) receives the code; the Control is empty on
     * failure. */
    static Control create(const Library& lib, std::string_view className,
                          HRESULT* result = nullptr) {
        HRESULT r = com::E_INVALIDARG;
        Control c;
        if (!lib.loaded()) {
            r = com::E_UNEXPECTED;
        } else if (const com::GUID* clsid = classId(lib, className)) {
            Ref<com::IClassFactory> factory;
            r = lib.getClassObject(clsid, &com::IID_IClassFactory, factory.out());
            if (com::Succeeded(r))
                r = factory->CreateInstance(nullptr, &com::IID_IDispatch, c.m_disp.out());
            if (com::Succeeded(r))
                c.m_state = std::make_shared<State>(&lib);
            else
                c.m_disp.reset();
        } else {
            r = com::CLASS_E_CLASSNOTAVAILABLE;
        }
        if (result)
            *result = r;
        return c;
    }

    ~Control() {
        // Connections end with the last copy, so that the sinks go before the control.
        if (m_state && m_state.use_count() == 1)
            disconnectAll();
    }
    Control(const Control&) = default;
    Control(Control&&) = default;
    Control& operator=(const Control&) = default;
    Control& operator=(Control&&) = default;

    explicit operator bool() const { return static_cast<bool>(m_disp); }
    com::IDispatch* dispatch() const { return m_disp.get(); }
    /* The code of the last call, get or set made through this Control. */
    HRESULT lastResult() const { return m_state ? m_state->last : com::E_UNEXPECTED; }

    /* Calls a method; arguments left to right. The result is Empty on failure. */
    Value call(std::string_view member, std::initializer_list<Value> args = {}) {
        return invoke(member, TAVIMO_DISPATCH_METHOD, args);
    }
    /* As call, with arguments written back: pass Values the member may change (by-reference
     * parameters) here. */
    Value call(std::string_view member, std::vector<Value>& args) {
        std::vector<com::Variant> refs(args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            std::memset(&refs[i], 0, sizeof refs[i]);
            refs[i].vt = VT_BYREF | VT_VARIANT;
            refs[i].byref = &args[i].variant();
        }
        return invokeRaw(member, TAVIMO_DISPATCH_METHOD, refs.data(),
                         static_cast<uint32_t>(refs.size()));
    }
    Value get(std::string_view property) {
        return invoke(property, TAVIMO_DISPATCH_PROPERTYGET, {});
    }
    HRESULT set(std::string_view property, const Value& value) {
        invoke(property, TAVIMO_DISPATCH_PROPERTYPUT, {value});
        return lastResult();
    }
    /* A text argument made with this control's library. */
    Value text(std::string_view s) const { return m_state ? Value(*m_state->lib, s) : Value(); }

    /* Delivers every event of the control to handler until off(cookie). Returns the
     * connection's cookie, or 0 with lastResult() telling why. A handler may call the
     * control; one that throws ends that delivery (the control goes on). */
    uint32_t on(std::function<void(const Event&)> handler) {
        if (!m_disp || !handler)
            return fail(com::E_POINTER), 0u;
        Ref<com::IConnectionPoint> point = connectionPoint();
        if (!point)
            return 0;
        auto* sink = new Sink(std::move(handler), eventNames());
        uint32_t cookie = 0;
        HRESULT r = point->Advise(sink, &cookie);
        sink->Release();
        m_state->last = r;
        if (com::Succeeded(r))
            m_state->cookies.push_back(cookie);
        return com::Succeeded(r) ? cookie : 0u;
    }
    HRESULT off(uint32_t cookie) {
        Ref<com::IConnectionPoint> point = connectionPoint();
        if (!point)
            return lastResult();
        HRESULT r = point->Unadvise(cookie);
        if (com::Succeeded(r)) {
            auto& c = m_state->cookies;
            c.erase(std::remove(c.begin(), c.end(), cookie), c.end());
        }
        return m_state->last = r;
    }

    /* Siting (IControlSiting): places the control headless at width x height; flags
     * TAVIMO_SITE_VIRTUAL_CLOCK gives the thread a clock that moves only in pump. */
    HRESULT site(int32_t width, int32_t height, uint32_t flags = 0) {
        com::IControlSiting* s = siting();
        return m_state->last = s ? s->Site(0, width, height, flags) : lastResult();
    }
    HRESULT resize(int32_t width, int32_t height) {
        com::IControlSiting* s = siting();
        return m_state->last = s ? s->SetSize(width, height) : lastResult();
    }
    /* One input message (TAVIMO_WM_...), dispatched at once. */
    HRESULT input(uint32_t message, uint64_t wParam, int64_t lParam, uint32_t modifiers = 0) {
        com::IControlSiting* s = siting();
        return m_state->last = s ? s->Input(message, wParam, lParam, modifiers) : lastResult();
    }
    /* A left click at x, y: button down and up. */
    HRESULT click(int32_t x, int32_t y) {
        HRESULT r = input(TAVIMO_WM_LBUTTONDOWN, TAVIMO_MK_LBUTTON, TAVIMO_POINT_LPARAM(x, y));
        return com::Failed(r) ? r : input(TAVIMO_WM_LBUTTONUP, 0, TAVIMO_POINT_LPARAM(x, y));
    }
    /* One wheel notch: +1 away from the user, -1 towards. */
    HRESULT wheel(int32_t notches, int32_t x = 0, int32_t y = 0) {
        return input(TAVIMO_WM_MOUSEWHEEL, TAVIMO_WHEEL_WPARAM(notches * 120, 0),
                     TAVIMO_POINT_LPARAM(x, y));
    }
    HRESULT dropFiles(const std::vector<std::string>& paths, int32_t x = 0, int32_t y = 0) {
        com::IControlSiting* s = siting();
        if (!s)
            return lastResult();
        std::vector<const char*> p;
        for (const std::string& path : paths)
            p.push_back(path.c_str());
        return m_state->last = s->DropFiles(p.data(), static_cast<uint32_t>(p.size()), x, y);
    }
    /* Runs timers and deferred redraws for milliseconds of the thread's clock. S_OK when
     * the control should be drawn again. */
    HRESULT pump(uint32_t milliseconds = 0) {
        com::IControlSiting* s = siting();
        return m_state->last = s ? s->Pump(milliseconds) : lastResult();
    }
    /* Draws into the caller's B, G, R, A pixels (rows stride bytes apart). */
    HRESULT draw(uint8_t* bits, int32_t width, int32_t height, int32_t stride) {
        com::IControlSiting* s = siting();
        return m_state->last = s ? s->Draw(bits, width, height, stride) : lastResult();
    }
    /* The control's siting interface (held by this Control; no reference for the caller),
     * or null with lastResult() telling why. */
    com::IControlSiting* siting() {
        if (!m_disp)
            return nullptr;
        if (!m_state->siting) {
            HRESULT r = m_disp->QueryInterface(&com::IID_IControlSiting, m_state->siting.out());
            if (com::Failed(r))
                return fail(r), nullptr;
        }
        return m_state->siting.get();
    }

private:
    struct State {
        explicit State(const Library* l) : lib(l) {}
        const Library* lib;
        HRESULT last = com::S_OK;
        std::vector<uint32_t> cookies;
        Ref<com::IControlSiting> siting;
    };

    class Sink final : public com::IDispatch {
    public:
        Sink(std::function<void(const Event&)> handler,
             std::vector<std::pair<int32_t, std::string>> names)
            : m_handler(std::move(handler)), m_names(std::move(names)) {}
        HRESULT QueryInterface(const com::GUID* iid, void** out) override {
            if (!iid || !out)
                return com::E_POINTER;
            *out = nullptr;
            if (*iid != com::IID_IUnknown && *iid != com::IID_IDispatch)
                return com::E_NOINTERFACE;
            AddRef();
            *out = static_cast<com::IDispatch*>(this);
            return com::S_OK;
        }
        uint32_t AddRef() override { return ++m_refs; }
        uint32_t Release() override {
            uint32_t left = --m_refs;
            if (left == 0)
                delete this;
            return left;
        }
        HRESULT GetIDsOfNames(const char*, int32_t*) override { return com::E_NOTIMPL; }
        HRESULT Invoke(int32_t dispid, uint16_t, com::Variant* args, uint32_t count, com::Variant*,
                       com::ExcepInfo*, uint32_t*) override {
            const char* name = "";
            for (const auto& [id, n] : m_names)
                if (id == dispid)
                    name = n.c_str();
            try {
                m_handler(Event{dispid, name, args, count});
                return com::S_OK;
            } catch (...) {
                return com::DISP_E_EXCEPTION; // nothing is thrown into the library
            }
        }
        HRESULT GetTypeAttr(com::TypeAttr*) override { return com::E_NOTIMPL; }
        HRESULT GetMemberDesc(uint32_t, com::MemberDesc*) override { return com::E_NOTIMPL; }
        HRESULT GetEventDesc(uint32_t, com::MemberDesc*) override { return com::E_NOTIMPL; }

    private:
        ~Sink() = default;
        uint32_t m_refs = 1;
        std::function<void(const Event&)> m_handler;
        std::vector<std::pair<int32_t, std::string>> m_names;
    };

    static const com::GUID* classId(const Library& lib, std::string_view name) {
        // The scripting-safe library serves its own identifiers under the same names.
        bool safe = false;
        Ref<com::IClassFactory> probe;
        if (com::Failed(
                lib.getClassObject(&com::CLSID_ImageBox, &com::IID_IClassFactory, probe.out())))
            safe = true;
        auto is = [name](const char* n) {
            if (name.size() != std::strlen(n))
                return false;
            for (size_t i = 0; i < name.size(); ++i)
                if ((name[i] | 0x20) != (n[i] | 0x20))
                    return false;
            return true;
        };
        if (is("ImageBox"))
            return safe ? &com::CLSID_SafeImageBox : &com::CLSID_ImageBox;
        if (is("ImageBoxCnt"))
            return safe ? &com::CLSID_SafeImageBoxCnt : &com::CLSID_ImageBoxCnt;
        if (is("dummy"))
            return safe ? &com::CLSID_SafeDummy : &com::CLSID_dummy;
        if (is("cAutoDeskew"))
            return &com::CLSID_cAutoDeskew; // libtavimos.so only
        return nullptr;
    }

    void fail(HRESULT r) {
        if (m_state)
            m_state->last = r;
    }

    Value invoke(std::string_view member, uint16_t flags, std::initializer_list<Value> args) {
        std::vector<com::Variant> plain;
        plain.reserve(args.size());
        for (const Value& v : args)
            plain.push_back(v.variant()); // shallow: args keep ownership
        return invokeRaw(member, flags, plain.data(), static_cast<uint32_t>(plain.size()));
    }

    Value invokeRaw(std::string_view member, uint16_t flags, com::Variant* args, uint32_t count) {
        if (!m_disp)
            return Value();
        const Library& lib = *m_state->lib;
        int32_t id = 0;
        std::string name(member);
        HRESULT r = m_disp->GetIDsOfNames(name.c_str(), &id);
        com::Variant result;
        std::memset(&result, 0, sizeof result);
        if (com::Succeeded(r)) {
            com::ExcepInfo excep{};
            r = m_disp->Invoke(id, flags, count ? args : nullptr, count,
                               flags == TAVIMO_DISPATCH_PROPERTYPUT ? nullptr : &result, &excep,
                               nullptr);
            lib.excepClear(&excep);
        }
        m_state->last = r;
        return Value::adopt(lib, result);
    }

    Ref<com::IConnectionPoint> connectionPoint() {
        Ref<com::IConnectionPoint> point;
        if (!m_disp)
            return point;
        auto container =
            m_disp.query<com::IConnectionPointContainer>(com::IID_IConnectionPointContainer);
        if (!container)
            return fail(com::E_NOINTERFACE), point;
        // The container's only point is the class's event interface: find it by trying the
        // event interfaces the libraries serve.
        for (const com::GUID* events :
             {&com::DIID_ImageBoxEvents, &com::DIID_ImageBoxCntEvents,
              &com::DIID_SafeImageBoxEvents, &com::DIID_SafeImageBoxCntEvents})
            if (com::Succeeded(container->FindConnectionPoint(
                    events, reinterpret_cast<com::IConnectionPoint**>(point.out()))))
                return point;
        fail(com::CONNECT_E_NOCONNECTION);
        return point;
    }

    std::vector<std::pair<int32_t, std::string>> eventNames() const {
        std::vector<std::pair<int32_t, std::string>> names;
        com::TypeAttr attr{};
        if (com::Failed(m_disp->GetTypeAttr(&attr)))
            return names;
        for (uint32_t i = 0; i < attr.eventCount; ++i) {
            com::MemberDesc d{};
            if (com::Succeeded(m_disp->GetEventDesc(i, &d)))
                names.emplace_back(d.dispid, d.name);
        }
        return names;
    }

    void disconnectAll() {
        if (m_state->cookies.empty())
            return;
        Ref<com::IConnectionPoint> point = connectionPoint();
        if (point)
            for (uint32_t cookie : m_state->cookies)
                point->Unadvise(cookie);
        m_state->cookies.clear();
    }

    Ref<com::IDispatch> m_disp;
    std::shared_ptr<State> m_state;
};

} // namespace host
} // namespace tavimo

#endif /* TAVIMO_COM_HOST_H */
