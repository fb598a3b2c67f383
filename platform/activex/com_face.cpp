/*
 * Connects the library's internal objects and values (Unknown, Dispatch, Variant) to the public C
 * interface of com:: interfaces, TavimoVariant, TavimoString and TavimoArray. wrapFactory wraps a
 * framework ClassFactory in a FactoryFace, whose CreateInstance wraps each new object in an
 * ObjectFace. ObjectFace's QueryInterface hands out further faces for events, siting, persistence
 * and object safety, and each of those holds a reference to the ObjectFace and forwards other
 * queries to it. toInternal and toPublic convert values both ways: framework objects leave as new
 * ObjectFaces and return through IID_FaceInner, while host objects enter as ForeignHolder and
 * leave as the host's own pointer. The exported C helpers allocate and free public strings, arrays
 * and variants with malloc and free.
 */
#include "platform/activex/com_face.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/activex/dispatch.h"
#include "platform/activex/object_safety.h"
#include "platform/activex/surface.h"
#include "platform/activex/user_control.h"
#include "platform/win/clock.h"
#include "platform/win/message_loop.h"
#include "platform/win/window.h"
#include "platform/x11/x11_window.h"

namespace com = tavimo::com;

namespace ax::face {

namespace {

// Private identifiers through which the library recognises its own faces and holders.
constexpr com::GUID IID_FaceInner{
    0x3E5F0A27, 0x9C41, 0x4B8D, {0xA6, 0x12, 0x5D, 0x0E, 0x77, 0xC3, 0x48, 0x9B}};
constexpr Guid IID_ForeignHolder{
    0x71B2D4E9, 0x0F63, 0x4A1C, {0x8E, 0x55, 0x2A, 0x9D, 0x16, 0xB4, 0xC7, 0x30}};

// A foreign object (the host's) kept inside a framework Variant; it goes out again as
// the host's own pointer.
class ForeignHolder : public Unknown {
public:
    // Holds one reference to the host object for the holder's whole life; object must not be null.
    explicit ForeignHolder(com::IUnknown* object) : m_object(object) { m_object->AddRef(); }
    ~ForeignHolder() override { m_object->Release(); }
    // Only the private identifier is answered here, which lets objectToPublic tell a holder from a
    // framework object. Every other identifier goes to the Unknown base.
    HResult QueryInterface(const Guid& iid, void** out) override {
        if (out && iid == IID_ForeignHolder) {
            AddRef();
            *out = this;
            return S_OK;
        }
        return Unknown::QueryInterface(iid, out);
    }
    com::IUnknown* object() const { return m_object; }

private:
    com::IUnknown* m_object;
};

// Reference counting shared by the faces.
template <class Base> class Counted : public Base {
public:
    // The count starts at 1, which belongs to whoever created the face. That is why a new face can
    // be handed to a caller as it is or released once by its maker.
    uint32_t AddRef() override { return ++m_refs; }
    // Deletes on reaching zero, judged by the value the atomic decrement returned, so only one
    // caller can see zero.
    uint32_t Release() override {
        uint32_t left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    virtual ~Counted() = default;

private:
    std::atomic<uint32_t> m_refs{1};
};

// Adds the reference that the caller of QueryInterface then owns, before storing the pointer.
template <class T> void setOut(void** out, T* p) {
    p->AddRef();
    *out = p;
}

// Objects are described as IDispatch and arrays as byte arrays. Every other framework type goes
// out as its own number, which the code uses as the public tag.
uint16_t publicType(VarType t) {
    switch (t) {
    case VarType::Object:
        return VT_DISPATCH;
    case VarType::Array:
        return VT_ARRAY | VT_UI1; // the only arrays members take are byte arrays
    default:
        return static_cast<uint16_t>(t);
    }
}

// The two strings are newly allocated and owned by the host's structure afterwards;
// TavimoExcepInfoClear frees them. With a null excep the information is dropped.
void fillExcep(TavimoExcepInfo* excep, const ExcepInfo& ex) {
    if (!excep)
        return;
    excep->number = ex.number;
    excep->reserved = 0;
    excep->source = TavimoStringAlloc(ex.source.data(), static_cast<uint32_t>(ex.source.size()));
    excep->description =
        TavimoStringAlloc(ex.description.data(), static_cast<uint32_t>(ex.description.size()));
}

class ObjectFace;

// IObjectSafety of a scripting-safe control: answers for itself, the rest by the control.
class SafetyFace final : public Counted<com::IObjectSafety> {
public:
    SafetyFace(com::IUnknown* owner, ComPtr<ax::IObjectSafety> inner)
        : m_owner(owner), m_inner(std::move(inner)) {
        m_owner->AddRef();
    }
    ~SafetyFace() override { m_owner->Release(); }
    // Every identifier except IObjectSafety is answered by the owning ObjectFace, so IUnknown
    // gives the same object from every face.
    com::HRESULT QueryInterface(const com::GUID* iid, void** out) override {
        if (!iid || !out)
            return com::E_POINTER;
        if (*iid == com::IID_IObjectSafety) {
            setOut(out, this);
            return com::S_OK;
        }
        return m_owner->QueryInterface(iid, out);
    }
    // The public GUID is converted to the framework's form, and a null iid is passed on as null
    // rather than rejected. An exception from the control becomes E_FAIL.
    com::HRESULT GetInterfaceSafetyOptions(const com::GUID* iid, uint32_t* supported,
                                           uint32_t* enabled) override {
        Guid g;
        if (iid)
            g = fromPublic(*iid);
        try {
            return m_inner->GetInterfaceSafetyOptions(iid ? &g : nullptr, supported, enabled);
        } catch (...) {
            return com::E_FAIL;
        }
    }
    com::HRESULT SetInterfaceSafetyOptions(const com::GUID* iid, uint32_t mask,
                                           uint32_t enabled) override {
        Guid g;
        if (iid)
            g = fromPublic(*iid);
        try {
            return m_inner->SetInterfaceSafetyOptions(iid ? &g : nullptr, mask, enabled);
        } catch (...) {
            return com::E_FAIL;
        }
    }

private:
    com::IUnknown* m_owner;
    ComPtr<ax::IObjectSafety> m_inner;
};

// The framework facet of a control object, or null when the object is no control. The
// pointer stays valid while inner lives.
UserControl* controlOf(Unknown* inner) {
    void* p = nullptr;
    if (!inner || Failed(inner->QueryInterface(IID_AxUserControl, &p)) || !p)
        return nullptr;
    inner->Release(); // the facet shares the object's count; inner keeps it alive
    return static_cast<UserControl*>(p);
}

// Whether each argument of each event is passed by reference.
using ByRefTable = std::vector<std::pair<DispId, std::vector<bool>>>;

// Built from the Dispatch type information. An object without IDispatch gives an empty table, and
// then every event argument is passed by value.
ByRefTable byRefTable(Unknown* inner) {
    ByRefTable table;
    auto disp = queryInterface<Dispatch>(inner, IID_IDispatch);
    if (!disp)
        return table;
    for (const EventInfo& e : disp->typeInfo().events) {
        std::vector<bool> flags;
        for (const ParamInfo& p : e.params)
            flags.push_back(p.byRef);
        table.emplace_back(e.id, std::move(flags));
    }
    return table;
}

// A host's sink seen by the framework's connection point: each event becomes an Invoke
// of the sink, and what the sink stores in a by-reference argument goes back into the
// control's argument, as the type the control passed.
class SinkAdapter final : public EventSink {
public:
    // Takes over the reference to sink that Advise obtained; the destructor releases it.
    SinkAdapter(com::IDispatch* sink, std::shared_ptr<const ByRefTable> byRef)
        : m_sink(sink), m_byRef(std::move(byRef)) {}
    ~SinkAdapter() override { m_sink->Release(); }

    // If an event id is listed twice, the last entry's flags win. An id that is not listed passes
    // every argument by value.
    void invoke(DispId id, std::span<Variant> args) override {
        const std::vector<bool>* flags = nullptr;
        for (const auto& [event, f] : *m_byRef)
            if (event == id)
                flags = &f;
        const size_t n = args.size();
        // values own what the arguments hold; passed either as themselves or, by
        // reference, as the storage the sink writes to.
        std::vector<TavimoVariant> values(n), passed(n);
        struct Clear {
            std::vector<TavimoVariant>& v;
            ~Clear() {
                for (auto& x : v)
                    TavimoVariantClear(&x);
            }
        } clear{values};
        // An argument with no public form is sent as Empty instead of cancelling the event.
        for (size_t i = 0; i < n; ++i) {
            if (Failed(toPublic(args[i], values[i])))
                TavimoVariantInit(&values[i]);
            // Empty, Null and Error values go as a reference to the whole variant, so the sink may
            // store any type in them. Typed values go as a reference to their union member.
            bool byRef = flags && i < flags->size() && (*flags)[i];
            if (!byRef) {
                passed[i] = values[i];
            } else if (values[i].vt == VT_EMPTY || values[i].vt == VT_NULL ||
                       values[i].vt == VT_ERROR) {
                TavimoVariantInit(&passed[i]);
                passed[i].vt = VT_BYREF | VT_VARIANT;
                passed[i].byref = &values[i];
            } else {
                TavimoVariantInit(&passed[i]);
                passed[i].vt = static_cast<uint16_t>(values[i].vt | VT_BYREF);
                passed[i].byref = &values[i].lVal; // every member of the union starts here
            }
        }
        // The sink's return value is not examined. Only what it writes into by-reference arguments
        // comes back.
        m_sink->Invoke(id, TAVIMO_DISPATCH_METHOD, n ? passed.data() : nullptr,
                       static_cast<uint32_t>(n), nullptr, nullptr, nullptr);
        // Only by-reference slots are copied back, from values, which the sink may have changed
        // through the pointer. Clear frees values when invoke leaves, including when an exception
        // is thrown.
        for (size_t i = 0; i < n; ++i) {
            if (!(passed[i].vt & VT_BYREF))
                continue;
            Variant back;
            if (Failed(toInternal(values[i], back)))
                continue;
            Variant& target = args[i].deref();
            VarType type = target.type();
            Variant converted;
            // An Empty or Variant argument takes the sink's value as it is; a typed argument takes
            // it converted by changeType to its own type.
            if (type == VarType::Empty || type == VarType::Variant)
                target = back;
            else if (Succeeded(back.changeType(type, converted)))
                target = converted;
            // A value the argument's type cannot hold leaves the argument as it was.
        }
    }

private:
    com::IDispatch* m_sink;
    std::shared_ptr<const ByRefTable> m_byRef;
};

// The connection point of a control's event interface. The connections live in the
// control; any point face of the control ends any of them.
class PointFace final : public Counted<com::IConnectionPoint> {
public:
    // Holds a reference to the owning ObjectFace, which keeps the control alive. The control and
    // the table are borrowed from that face.
    PointFace(com::IUnknown* owner, UserControl* control, std::shared_ptr<const ByRefTable> byRef)
        : m_owner(owner), m_control(control), m_byRef(std::move(byRef)) {
        m_owner->AddRef();
    }
    ~PointFace() override { m_owner->Release(); }
    com::HRESULT QueryInterface(const com::GUID* iid, void** out) override {
        if (!iid || !out)
            return com::E_POINTER;
        if (*iid == com::IID_IConnectionPoint) {
            setOut(out, this);
            return com::S_OK;
        }
        return m_owner->QueryInterface(iid, out);
    }
    // Copies the control's event interface identifier field by field into the public layout.
    com::HRESULT GetConnectionInterface(com::GUID* iid) override {
        if (!iid)
            return com::E_POINTER;
        const Guid& g = m_control->eventInterface();
        iid->data1 = g.data1;
        iid->data2 = g.data2;
        iid->data3 = g.data3;
        std::memcpy(iid->data4, g.data4.data(), 8);
        return com::S_OK;
    }
    com::HRESULT GetConnectionPointContainer(com::IConnectionPointContainer** out) override {
        if (!out)
            return com::E_POINTER;
        return m_owner->QueryInterface(&com::IID_IConnectionPointContainer,
                                       reinterpret_cast<void**>(out));
    }
    // The sink must answer the event interface or, failing that, IDispatch, and either way it is
    // used as IDispatch. The returned cookie names the connection for Unadvise.
    com::HRESULT Advise(com::IUnknown* sink, uint32_t* cookie) override {
        if (!sink || !cookie)
            return com::E_POINTER;
        *cookie = 0;
        try {
            com::GUID events{};
            // The result is not checked because, with a non-null pointer, GetConnectionInterface
            // always succeeds.
            GetConnectionInterface(&events);
            void* p = nullptr;
            if (Failed(sink->QueryInterface(&events, &p)) || !p) {
                p = nullptr;
                if (Failed(sink->QueryInterface(&com::IID_IDispatch, &p)) || !p)
                    return com::CONNECT_E_CANNOTCONNECT;
            }
            auto* disp = static_cast<com::IDispatch*>(p);
            std::shared_ptr<SinkAdapter> adapter;
            // Until the adapter exists nothing owns disp, so the reference is released here before
            // the exception goes on.
            try {
                adapter = std::make_shared<SinkAdapter>(disp, m_byRef);
            } catch (...) {
                disp->Release();
                throw;
            }
            *cookie = m_control->connectionPoint().advise(std::move(adapter));
            return com::S_OK;
        } catch (const std::bad_alloc&) {
            return com::E_OUTOFMEMORY;
        } catch (...) {
            return com::E_FAIL;
        }
    }
    // The cookie is looked up in the control's connection point, so a cookie from any PointFace of
    // the same control ends its connection.
    com::HRESULT Unadvise(uint32_t cookie) override {
        try {
            return m_control->connectionPoint().unadvise(cookie) ? com::S_OK
                                                                 : com::CONNECT_E_NOCONNECTION;
        } catch (...) {
            return com::E_FAIL;
        }
    }

private:
    com::IUnknown* m_owner;
    UserControl* m_control;
    std::shared_ptr<const ByRefTable> m_byRef;
};

class ContainerFace final : public Counted<com::IConnectionPointContainer> {
public:
    ContainerFace(com::IUnknown* owner, UserControl* control,
                  std::shared_ptr<const ByRefTable> byRef)
        : m_owner(owner), m_control(control), m_byRef(std::move(byRef)) {
        m_owner->AddRef();
    }
    ~ContainerFace() override { m_owner->Release(); }
    com::HRESULT QueryInterface(const com::GUID* iid, void** out) override {
        if (!iid || !out)
            return com::E_POINTER;
        if (*iid == com::IID_IConnectionPointContainer) {
            setOut(out, this);
            return com::S_OK;
        }
        return m_owner->QueryInterface(iid, out);
    }
    // Only the control's own event interface is found. Each call makes a new PointFace, handed
    // over with its first reference, and all of them share the control's connections.
    com::HRESULT FindConnectionPoint(const com::GUID* iid, com::IConnectionPoint** out) override {
        if (!iid || !out)
            return com::E_POINTER;
        *out = nullptr;
        if (fromPublic(*iid) != m_control->eventInterface())
            return com::CONNECT_E_NOCONNECTION;
        try {
            *out = new PointFace(m_owner, m_control, m_byRef);
            return com::S_OK;
        } catch (const std::bad_alloc&) {
            return com::E_OUTOFMEMORY;
        } catch (...) {
            return com::E_FAIL;
        }
    }

private:
    com::IUnknown* m_owner;
    UserControl* m_control;
    std::shared_ptr<const ByRefTable> m_byRef;
};

// The host's property bag seen by the framework. Reads of absent names give the default;
// with saveAll unset, values equal to their default are not written.
class BagAdapter final : public PropertyBag {
public:
    BagAdapter(com::IPropertyBag* bag, bool saveAll) : m_bag(bag), m_saveAll(saveAll) {}

    // The bag's E_INVALIDARG is taken to mean an absent name and yields def. Other read failures,
    // and values with no framework form, throw Error.
    Variant readProperty(std::string_view key, const Variant& def) override {
        std::string name(key);
        TavimoVariant value;
        TavimoVariantInit(&value);
        HResult r = m_bag->Read(name.c_str(), &value);
        if (r == com::E_INVALIDARG) {
            TavimoVariantClear(&value);
            return def;
        }
        if (Failed(r)) {
            TavimoVariantClear(&value);
            throw Error(r, 0, "The property bag could not read " + name);
        }
        Variant out;
        r = toInternal(value, out);
        TavimoVariantClear(&value);
        if (Failed(r))
            throw Error(r, 13, "Type mismatch");
        return out;
    }

    // Unless saveAll is set, a value equal to its default is skipped. The public copy is cleared
    // right after Write, so the bag must copy whatever it keeps.
    void writeProperty(std::string_view key, const Variant& value, const Variant& def) override {
        if (!m_saveAll && value.sameValue(def))
            return;
        std::string name(key);
        TavimoVariant v;
        HResult r = toPublic(value, v);
        if (Failed(r))
            throw Error(r, 0, "The property " + name + " has no value a bag can keep");
        r = m_bag->Write(name.c_str(), &v);
        TavimoVariantClear(&v);
        if (Failed(r))
            throw Error(r, 0, "The property bag could not write " + name);
    }

private:
    com::IPropertyBag* m_bag;
    bool m_saveAll;
};

class PersistFace final : public Counted<com::IPersistPropertyBag> {
public:
    PersistFace(com::IUnknown* owner, UserControl* control) : m_owner(owner), m_control(control) {
        m_owner->AddRef();
    }
    ~PersistFace() override { m_owner->Release(); }
    com::HRESULT QueryInterface(const com::GUID* iid, void** out) override {
        if (!iid || !out)
            return com::E_POINTER;
        if (*iid == com::IID_IPersistPropertyBag) {
            setOut(out, this);
            return com::S_OK;
        }
        return m_owner->QueryInterface(iid, out);
    }
    com::HRESULT InitNew() override { return m_control->initNew(); }
    // Load never uses saveAll. Save passes the host's flag on, and any nonzero value means every
    // property is written.
    com::HRESULT Load(com::IPropertyBag* bag) override {
        if (!bag)
            return com::E_POINTER;
        BagAdapter adapter(bag, false);
        return m_control->load(adapter);
    }
    com::HRESULT Save(com::IPropertyBag* bag, int32_t saveAllProperties) override {
        if (!bag)
            return com::E_POINTER;
        BagAdapter adapter(bag, saveAllProperties != 0);
        return m_control->save(adapter);
    }

private:
    com::IUnknown* m_owner;
    UserControl* m_control;
};

// The virtual clock the thread's sited controls share: installed by the first control
// sited with it, removed with the last. A virtual clock installed by someone else (a host
// inside the library) is shared without being owned.
struct SharedClock {
    std::unique_ptr<win::VirtualClock> clock;
    int users = 0;
};
thread_local SharedClock t_sharedClock;

// Returns whether the caller now counts as a user, which it must later match with one
// releaseVirtualClock. If users are already counted, it only adds one. If another virtual clock is
// already installed, it returns false and the caller does not count.
bool takeVirtualClock() {
    SharedClock& c = t_sharedClock;
    if (c.users > 0) {
        ++c.users;
        return true;
    }
    if (win::ThreadVirtualClock())
        return false;
    // Starts at the real time, so that timers armed before stay due when they were.
    c.clock = std::make_unique<win::VirtualClock>(win::ThreadClock().nowMs());
    win::SetThreadClock(c.clock.get());
    c.users = 1;
    return true;
}

// A call with no users left does nothing. The thread clock is cleared only if it is still this
// clock, so a clock installed by someone else in the meantime stays.
void releaseVirtualClock() {
    SharedClock& c = t_sharedClock;
    if (c.users == 0 || --c.users > 0)
        return;
    if (win::ThreadVirtualClock() == c.clock.get())
        win::SetThreadClock(nullptr);
    c.clock.reset();
}

// What a sited control tells its host, and where the host's input goes.
struct SitingState final : ControlSite {
    // Draw records this count in drawn and present in presented. Pump compares them to tell
    // whether the picture has changed since it was last shown.
    void invalidate() override { ++invalidations; }

    bool sited = false;
    bool ownsClockUse = false;
    std::unique_ptr<x11::Window> window; // the child of the host's window, when given one
    // Invalidation count at the last present to the window.
    uint64_t presented = 0;
    uint64_t invalidations = 0, drawn = 0;
    // Window that receives mouse input while a button is held, and the offset taken off
    // coordinates sent to it.
    win::HWND captured = 0;
    int captureDx = 0, captureDy = 0;
};

constexpr int32_t kMaxSide = 16384;

// Each side must be from 1 to 16384 inclusive, so 0 or 16385 is rejected.
bool validSize(int32_t w, int32_t h) {
    return w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide;
}

// Sets the framework's key state for Shift, Ctrl and Alt from the public flags, so the control
// sees them while it handles the posted input.
void setModifiers(uint32_t m) {
    win::SetKeyState(win::VK_SHIFT, m & TAVIMO_MOD_SHIFT);
    win::SetKeyState(win::VK_CONTROL, m & TAVIMO_MOD_CTRL);
    win::SetKeyState(win::VK_MENU, m & TAVIMO_MOD_ALT);
}

class SitingFace final : public Counted<com::IControlSiting> {
public:
    SitingFace(com::IUnknown* owner, UserControl* control, SitingState* state)
        : m_owner(owner), m_control(control), m_state(state) {
        m_owner->AddRef();
    }
    ~SitingFace() override { m_owner->Release(); }
    com::HRESULT QueryInterface(const com::GUID* iid, void** out) override {
        if (!iid || !out)
            return com::E_POINTER;
        if (*iid == com::IID_IControlSiting) {
            setOut(out, this);
            return com::S_OK;
        }
        return m_owner->QueryInterface(iid, out);
    }

    // Flags other than the virtual clock are rejected. A siting state is sited only once, and
    // never with a closed control. The order is: child window, clock, setSite, the sited flag,
    // initNew if the control has not started, then move to the full size, show, and a first
    // present.
    com::HRESULT Site(uint64_t parentWindow, int32_t width, int32_t height,
                      uint32_t flags) override {
        if (!validSize(width, height) || (flags & ~TAVIMO_SITE_VIRTUAL_CLOCK))
            return com::E_INVALIDARG;
        if (m_state->sited || m_control->closed())
            return com::E_UNEXPECTED;
        try {
            // Parent 0 means no window, and the host then gets pixels only through Draw.
            if (parentWindow != 0) {
                m_state->window =
                    x11::Window::openChild(static_cast<unsigned long>(parentWindow), width, height);
                if (!m_state->window)
                    return com::E_INVALIDARG;
            }
            // ownsClockUse is set only when this site counted as a clock user, so the ObjectFace
            // destructor releases exactly the use that was taken.
            if ((flags & TAVIMO_SITE_VIRTUAL_CLOCK) && takeVirtualClock())
                m_state->ownsClockUse = true;
            m_control->setSite(m_state);
            m_state->sited = true;
            if (!m_control->started()) {
                HResult r = m_control->initNew();
                if (Failed(r))
                    return r;
            }
            HResult r = m_control->move({0, 0, width, height});
            if (Succeeded(r))
                r = m_control->show();
            present();
            return r;
        } catch (const std::bad_alloc&) {
            return com::E_OUTOFMEMORY;
        } catch (...) {
            return com::E_FAIL;
        }
    }

    // An existing window is resized before the control moves, and the new picture is then
    // presented.
    com::HRESULT SetSize(int32_t width, int32_t height) override {
        if (!validSize(width, height))
            return com::E_INVALIDARG;
        if (!m_state->sited)
            return com::E_UNEXPECTED;
        try {
            if (m_state->window)
                m_state->window->resize(width, height);
            HResult r = m_control->move({0, 0, width, height});
            present();
            return r;
        } catch (...) {
            return com::E_FAIL;
        }
    }

    // Accepts only the mouse range from WM_MOUSEMOVE to WM_MBUTTONDBLCLK and key, char and wheel
    // messages. The input is posted and the message loop run once with the modifiers applied, so
    // the control has handled it before the call returns.
    com::HRESULT Input(uint32_t message, uint64_t wParam, int64_t lParam,
                       uint32_t modifiers) override {
        const bool mouse = message >= win::WM_MOUSEMOVE && message <= win::WM_MBUTTONDBLCLK;
        const bool keys = message == win::WM_KEYDOWN || message == win::WM_KEYUP ||
                          message == win::WM_CHAR || message == win::WM_MOUSEWHEEL;
        if (!mouse && !keys)
            return com::E_INVALIDARG;
        if (!m_state->sited || m_control->closed())
            return com::E_UNEXPECTED;
        try {
            auto w = static_cast<win::WPARAM>(wParam);
            auto l = static_cast<win::LPARAM>(lParam);
            win::HWND target = 0;
            if (mouse) {
                // Coordinates are the signed low and high 16 bits of lParam, so 0xFFFF0005 gives x
                // 5 and y -1.
                int x = static_cast<int16_t>(l & 0xFFFF),
                    y = static_cast<int16_t>((l >> 16) & 0xFFFF);
                target = targetAt(x, y);
                l = win::MakePointLParam(x, y);
                const bool down = message == win::WM_LBUTTONDOWN ||
                                  message == win::WM_RBUTTONDOWN || message == win::WM_MBUTTONDOWN;
                const bool up = message == win::WM_LBUTTONUP || message == win::WM_RBUTTONUP ||
                                message == win::WM_MBUTTONUP;
                // A press captures the target it hit, so moves and the release go to the same
                // scroll bar even outside it; the release ends the capture.
                if (down)
                    m_state->captured = target;
                else if (up)
                    m_state->captured = 0;
            } else {
                // Keys and the wheel go where the focus is, the control when nothing of it
                // has the focus.
                target = win::GetFocus();
                if (!target)
                    target = m_control->hWnd();
            }
            // The modifiers are reset to none afterwards, on the error paths as well.
            setModifiers(modifiers);
            win::PostInput(target, message, w, l);
            win::DoEvents();
            setModifiers(0);
            return com::S_OK;
        } catch (const std::bad_alloc&) {
            setModifiers(0);
            return com::E_OUTOFMEMORY;
        } catch (...) {
            setModifiers(0);
            return com::E_FAIL;
        }
    }

    // Every path pointer is checked before anything happens. The paths are copied into a DropData
    // and dropped at x, y.
    com::HRESULT DropFiles(const char* const* paths, uint32_t count, int32_t x,
                           int32_t y) override {
        if (!paths)
            return com::E_POINTER;
        if (count == 0)
            return com::E_INVALIDARG;
        for (uint32_t i = 0; i < count; ++i)
            if (!paths[i])
                return com::E_POINTER;
        if (!m_state->sited || m_control->closed())
            return com::E_UNEXPECTED;
        try {
            DropData data;
            data.files.emplace(paths, paths + count);
            m_control->drop(data, 1, 1, 0, static_cast<float>(x), static_cast<float>(y));
            win::DoEvents();
            return com::S_OK;
        } catch (const std::bad_alloc&) {
            return com::E_OUTOFMEMORY;
        } catch (...) {
            return com::E_FAIL;
        }
    }

    // Copies the control's snapshot row by row into the host's 4-byte-per-pixel buffer, clipped to
    // the smaller of the two sizes. stride is in bytes and must hold width pixels, so width 100
    // needs a stride of at least 400, and 399 is rejected. S_FALSE means there is no picture.
    com::HRESULT Draw(uint8_t* bits, int32_t width, int32_t height, int32_t stride) override {
        if (!bits)
            return com::E_POINTER;
        if (width < 1 || height < 1 || stride / 4 < width)
            return com::E_INVALIDARG;
        try {
            SurfacePtr s = m_control->closed() ? nullptr : m_control->snapshot();
            if (!s)
                return com::S_FALSE;
            // Marks the current invalidation count as drawn, so Pump reports S_FALSE until the
            // control invalidates again.
            m_state->drawn = m_state->invalidations;
            const int w = std::min(width, s->width()), h = std::min(height, s->height());
            for (int y = 0; y < h; ++y)
                std::memcpy(bits + static_cast<size_t>(y) * static_cast<size_t>(stride),
                            pixelRow(*s, y), static_cast<size_t>(w) * 4);
            return com::S_OK;
        } catch (const std::bad_alloc&) {
            return com::E_OUTOFMEMORY;
        } catch (...) {
            return com::E_FAIL;
        }
    }

    // Window input is taken before and after running the loop, so events that arrive during the
    // wait are delivered in the same call. Returns S_OK when the control invalidated since the
    // last Draw and S_FALSE otherwise. A window that is behind is presented again.
    com::HRESULT Pump(uint32_t milliseconds) override {
        try {
            windowInput();
            win::DoEvents();
            if (milliseconds)
                win::RunFor(milliseconds);
            windowInput();
            const bool changed = m_state->invalidations != m_state->drawn;
            if (m_state->window && m_state->invalidations != m_state->presented)
                present();
            return changed ? com::S_OK : com::S_FALSE;
        } catch (const std::bad_alloc&) {
            return com::E_OUTOFMEMORY;
        } catch (...) {
            return com::E_FAIL;
        }
    }

private:
    // Shows the control in its window, when it has one.
    void present() {
        // The count is recorded before the snapshot is taken, so an invalidation raised while
        // taking it is shown by the next Pump.
        if (!m_state->window || m_control->closed())
            return;
        m_state->presented = m_state->invalidations;
        if (SurfacePtr s = m_control->snapshot())
            m_state->window->present(reinterpret_cast<const uint8_t*>(pixelRow(*s, 0)), s->width(),
                                     s->height(), s->stride());
    }

    // What the window received, as the control's input.
    void windowInput() {
        if (!m_state->window)
            return;
        using T = x11::Event::Type;
        x11::Event e;
        // Drains every pending window event without waiting and feeds each through Input, the same
        // path a host's own calls take.
        while (m_state->window->nextEvent(e, 0)) {
            const uint32_t shift = static_cast<uint32_t>(e.shift);
            const int64_t at = win::MakePointLParam(e.x, e.y);
            // Button bits 1, 2 and 4 are left, right and middle; shift bits 1 and 2 are Shift and
            // Ctrl.
            auto keys = [&](int buttons) {
                return static_cast<uint64_t>(
                    ((buttons & 1) ? win::MK_LBUTTON : 0) | ((buttons & 2) ? win::MK_RBUTTON : 0) |
                    ((buttons & 4) ? win::MK_MBUTTON : 0) | ((shift & 1) ? win::MK_SHIFT : 0) |
                    ((shift & 2) ? win::MK_CONTROL : 0));
            };
            // Button 2 selects right, 4 selects middle, and anything else selects left.
            auto pick = [&](uint32_t left, uint32_t right, uint32_t middle) {
                return e.button == 2 ? right : e.button == 4 ? middle : left;
            };
            switch (e.type) {
            case T::Paint:
                present();
                break;
            case T::MouseDown:
                Input(pick(win::WM_LBUTTONDOWN, win::WM_RBUTTONDOWN, win::WM_MBUTTONDOWN),
                      keys(e.button), at, shift);
                break;
            case T::MouseUp:
                // A release reports no buttons as held.
                Input(pick(win::WM_LBUTTONUP, win::WM_RBUTTONUP, win::WM_MBUTTONUP), keys(0), at,
                      shift);
                break;
            case T::MouseMove:
                Input(win::WM_MOUSEMOVE, keys(e.button), at, shift);
                break;
            case T::Wheel:
                Input(win::WM_MOUSEWHEEL,
                      win::MakeWheelWParam(static_cast<int16_t>(e.delta),
                                           static_cast<uint16_t>(keys(0))),
                      at, shift);
                break;
            case T::KeyDown:
                Input(win::WM_KEYDOWN, static_cast<uint64_t>(e.key), 1, shift);
                break;
            case T::KeyUp:
                Input(win::WM_KEYUP, static_cast<uint64_t>(e.key), 1, shift);
                break;
            case T::Char:
                Input(win::WM_CHAR, static_cast<uint64_t>(e.key), 1, shift);
                break;
            default:
                break;
            }
        }
    }

    // The scroll bar under a point of the control (or the one pressed while a button is
    // down), x and y made its own; else the control.
    win::HWND targetAt(int& x, int& y) {
        // While captured, coordinates are made relative to the captured bar with the offset stored
        // at press time, even when the pointer has left it. Otherwise the first visible scroll bar
        // containing the point wins, offset by the border: with border 2 and a bar at Left 10, the
        // bar starts at x 12, so x 15 becomes 3.
        if (m_state->captured) {
            x -= m_state->captureDx, y -= m_state->captureDy;
            return m_state->captured;
        }
        int b = m_control->borderThickness();
        for (const auto& bar : m_control->scrollBars()) {
            int bx = b + bar->Left(), by = b + bar->Top();
            if (bar->Visible() && x >= bx && y >= by && x < bx + bar->Width() &&
                y < by + bar->Height()) {
                m_state->captureDx = bx, m_state->captureDy = by;
                x -= bx, y -= by;
                return bar->hWnd();
            }
        }
        // Zero offsets mean a press on the control itself captures it without any shift.
        m_state->captureDx = m_state->captureDy = 0;
        return m_control->hWnd();
    }

    com::IUnknown* m_owner;
    UserControl* m_control;
    SitingState* m_state;
};

// A framework object seen from outside: IUnknown, and IDispatch when the object has it.
class ObjectFace final : public Counted<com::IDispatch> {
public:
    // disp is null for an object without IDispatch; the face then refuses IDispatch and its
    // dispatch methods return E_UNEXPECTED.
    ObjectFace(ComPtr<Unknown> inner, ComPtr<Dispatch> disp, DualMaker dual = nullptr)
        : m_inner(std::move(inner)), m_disp(std::move(disp)), m_dual(dual) {}
    // The control is first detached from the site that goes with this face, then the face's
    // references are dropped. Only after that is the clock released, so a control destroyed by
    // those resets still has its clock while it goes.
    ~ObjectFace() override {
        if (m_siting) {
            // The control may outlive its face (a reference held inside the library): it
            // must not call a site that goes now.
            if (UserControl* control = controlOf(m_inner.get()); control && m_siting->sited)
                control->setSite(nullptr);
            m_disp.reset();
            m_inner.reset();
            if (m_siting->ownsClockUse)
                releaseVirtualClock();
        }
        // Default values in the parameter descriptions own public strings, arrays or objects,
        // which are freed here.
        for (auto& params : m_params)
            for (auto& p : params)
                TavimoVariantClear(&p.defaultValue);
    }

    // IUnknown, and IDispatch when present, return this face, so one ObjectFace is the object's
    // identity for the host. IID_FaceInner gives the framework object, with a reference, for
    // toInternal to unwrap.
    com::HRESULT QueryInterface(const com::GUID* iid, void** out) override {
        if (!iid || !out)
            return com::E_POINTER;
        *out = nullptr;
        try {
            if (*iid == com::IID_IUnknown || (m_disp && *iid == com::IID_IDispatch)) {
                setOut(out, this);
                return com::S_OK;
            }
            if (*iid == IID_FaceInner) {
                m_inner->AddRef();
                *out = m_inner.get();
                return com::S_OK;
            }
            // Each request makes a new ContainerFace. The by-reference table is built once and
            // shared by all of them and by their sinks.
            if (*iid == com::IID_IConnectionPointContainer) {
                UserControl* control = controlOf(m_inner.get());
                if (!control || control->eventInterface().isZero())
                    return com::E_NOINTERFACE;
                if (!m_byRef)
                    m_byRef = std::make_shared<const ByRefTable>(byRefTable(m_inner.get()));
                *out = static_cast<com::IConnectionPointContainer*>(
                    new ContainerFace(this, control, m_byRef));
                return com::S_OK;
            }
            if (*iid == com::IID_IControlSiting) {
                UserControl* control = controlOf(m_inner.get());
                if (!control)
                    return com::E_NOINTERFACE;
                // One SitingState is made per object and shared by all its SitingFaces, so a
                // second Site through another face finds it sited and fails.
                if (!m_siting)
                    m_siting = std::make_unique<SitingState>();
                *out = static_cast<com::IControlSiting*>(
                    new SitingFace(this, control, m_siting.get()));
                return com::S_OK;
            }
            if (*iid == com::IID_IPersistPropertyBag) {
                UserControl* control = controlOf(m_inner.get());
                if (!control)
                    return com::E_NOINTERFACE;
                *out = static_cast<com::IPersistPropertyBag*>(new PersistFace(this, control));
                return com::S_OK;
            }
            // The framework's own facets are no business of a host's.
            if (fromPublic(*iid) == IID_AxUserControl)
                return com::E_NOINTERFACE;
            if (*iid == com::IID_IObjectSafety) {
                auto safety =
                    queryInterface<ax::IObjectSafety>(m_inner.get(), ax::IID_IObjectSafety);
                if (!safety)
                    return com::E_NOINTERFACE;
                *out = static_cast<com::IObjectSafety*>(new SafetyFace(this, std::move(safety)));
                return com::S_OK;
            }
            // The object's own identifiers (class interface, its earlier revisions) are
            // answered by the object itself, not by a facet of the framework.
            void* p = nullptr;
            // The object must answer the identifier with its inner pointer or its Dispatch, and a
            // separate facet is refused. The facet reference is adopted so it is released on
            // return. The host then gets what m_dual makes, when it makes something, otherwise
            // this face.
            if (Failed(m_inner->QueryInterface(fromPublic(*iid), &p)) || !p)
                return com::E_NOINTERFACE;
            auto facet = ComPtr<Unknown>::adopt(static_cast<Unknown*>(p));
            void* self = m_disp ? static_cast<void*>(m_disp.get()) : m_inner.get();
            if (p != self && p != static_cast<void*>(m_inner.get()))
                return com::E_NOINTERFACE;
            if (m_dual) {
                if (com::IUnknown* typed = m_dual(this, m_inner.get())) {
                    *out = typed;
                    return com::S_OK;
                }
            }
            setOut(out, this);
            return com::S_OK;
        } catch (const std::bad_alloc&) {
            return com::E_OUTOFMEMORY;
        } catch (...) {
            return com::E_FAIL;
        }
    }

    // dispid is set to -1 when the lookup fails.
    com::HRESULT GetIDsOfNames(const char* name, int32_t* dispid) override {
        if (!name || !dispid)
            return com::E_POINTER;
        if (!m_disp)
            return com::E_UNEXPECTED;
        try {
            DispId id = 0;
            HResult r = m_disp->GetIDsOfNames(name, id);
            *dispid = Succeeded(r) ? id : -1;
            return r;
        } catch (...) {
            return com::E_FAIL;
        }
    }

    // PROPERTYPUT must stand alone. METHOD, with or without PROPERTYGET, makes a method call, and
    // PROPERTYGET alone makes a get. Example: METHOD|PROPERTYGET runs as Method, while
    // PROPERTYPUT|METHOD is rejected.
    com::HRESULT Invoke(int32_t dispid, uint16_t flags, TavimoVariant* args, uint32_t argCount,
                        TavimoVariant* result, TavimoExcepInfo* excep,
                        uint32_t* argError) override {
        if (!m_disp)
            return com::E_UNEXPECTED;
        if (argCount && !args)
            return com::E_POINTER;
        constexpr uint16_t all =
            TAVIMO_DISPATCH_METHOD | TAVIMO_DISPATCH_PROPERTYGET | TAVIMO_DISPATCH_PROPERTYPUT;
        if (flags == 0 || (flags & ~all) ||
            ((flags & TAVIMO_DISPATCH_PROPERTYPUT) && flags != TAVIMO_DISPATCH_PROPERTYPUT))
            return com::E_INVALIDARG;
        // result is cleared once the flags pass, so any later failure leaves it Empty.
        if (result)
            TavimoVariantClear(result);
        InvokeKind kind = flags == TAVIMO_DISPATCH_PROPERTYPUT ? InvokeKind::PropPut
                          : (flags & TAVIMO_DISPATCH_METHOD)   ? InvokeKind::Method
                                                               : InvokeKind::PropGet;
        try {
            // Hold the object for the call: a member may make the host release it.
            com::IDispatch* self = this;
            self->AddRef();
            struct Hold {
                com::IDispatch* p;
                ~Hold() { p->Release(); }
            } hold{self};

            // The values, then the arguments: by-reference ones stand for their value,
            // which is written back to the host's storage afterwards.
            std::vector<Variant> values(argCount), internal(argCount);
            // Arguments are converted in array order, and argError reports the index of the first
            // one with no framework form.
            for (uint32_t i = 0; i < argCount; ++i) {
                HResult r = toInternal(args[i], values[i]);
                if (Failed(r)) {
                    if (argError)
                        *argError = i;
                    return r;
                }
                // A by-reference argument becomes a framework reference to values[i], so the
                // member's writes land in values and are copied back below. By-value arguments are
                // passed as copies.
                internal[i] = (args[i].vt & VT_BYREF) ? Variant::byRef(values[i]) : values[i];
            }
            ExcepInfo ex;
            uint32_t failing = 0;
            Variant out;
            HResult r =
                m_disp->Invoke(dispid, kind, internal, result ? &out : nullptr, &ex, &failing);
            if (r == DISP_E_EXCEPTION)
                fillExcep(excep, ex);
            if (Failed(r)) {
                // argError is set, from the index the member reported, only for failures that
                // concern a single argument.
                if (argError && (r == DISP_E_TYPEMISMATCH || r == DISP_E_OVERFLOW ||
                                 r == DISP_E_PARAMNOTOPTIONAL))
                    *argError = failing;
                return r;
            }
            // Write-back happens only after success, and the first failing write-back is returned,
            // leaving later references unwritten.
            for (uint32_t i = 0; i < argCount; ++i)
                if (args[i].vt & VT_BYREF) {
                    HResult w = writeBack(args[i], values[i]);
                    if (Failed(w))
                        return w;
                }
            if (result)
                return toPublic(out, *result);
            return r;
        } catch (const std::bad_alloc&) {
            return com::E_OUTOFMEMORY;
        } catch (...) {
            return com::E_FAIL;
        }
    }

    // The name pointers point into the Dispatch's type information and stay valid while the face
    // holds it.
    com::HRESULT GetTypeAttr(TavimoTypeAttr* attr) override {
        if (!attr)
            return com::E_POINTER;
        if (!m_disp)
            return com::E_UNEXPECTED;
        const TypeInfo& t = m_disp->typeInfo();
        attr->interfaceName = t.interfaceName.c_str();
        attr->eventInterfaceName = t.eventInterfaceName.c_str();
        attr->memberCount = static_cast<uint32_t>(t.members.size());
        attr->eventCount = static_cast<uint32_t>(t.events.size());
        return com::S_OK;
    }

    com::HRESULT GetMemberDesc(uint32_t index, TavimoMemberDesc* desc) override {
        return describe(false, index, desc);
    }
    com::HRESULT GetEventDesc(uint32_t index, TavimoMemberDesc* desc) override {
        return describe(true, index, desc);
    }

private:
    // The type information in the public form, made on first use and kept with the face.
    com::HRESULT describe(bool events, uint32_t index, TavimoMemberDesc* desc) {
        // An index past the list gives E_INVALIDARG. The description is copied out, but its name
        // and params pointers stay owned by the face.
        if (!desc)
            return com::E_POINTER;
        if (!m_disp)
            return com::E_UNEXPECTED;
        try {
            if (!m_described)
                buildDescriptions();
            const auto& list = events ? m_events : m_members;
            if (index >= list.size())
                return com::E_INVALIDARG;
            *desc = list[index];
            return com::S_OK;
        } catch (const std::bad_alloc&) {
            return com::E_OUTOFMEMORY;
        } catch (...) {
            return com::E_FAIL;
        }
    }

    // Adds one parameter vector to m_params per member and per event, and each description's
    // params points into its own vector. An optional parameter's default is converted, and it
    // stays Empty if that conversion fails.
    void buildDescriptions() {
        const TypeInfo& t = m_disp->typeInfo();
        m_params.reserve(t.members.size() + t.events.size());
        auto params = [this](const std::vector<ParamInfo>& in) {
            std::vector<TavimoParamDesc> out(in.size());
            for (size_t i = 0; i < in.size(); ++i) {
                out[i].name = in[i].name.c_str();
                out[i].vt = publicType(in[i].type);
                out[i].flags = static_cast<uint16_t>((in[i].byRef ? TAVIMO_PARAM_BYREF : 0) |
                                                     (in[i].optional ? TAVIMO_PARAM_OPTIONAL : 0));
                TavimoVariantInit(&out[i].defaultValue);
                if (in[i].optional)
                    toPublic(in[i].defaultValue, out[i].defaultValue);
            }
            m_params.push_back(std::move(out));
            return m_params.back().data();
        };
        for (const MemberInfo& m : t.members) {
            TavimoMemberDesc d{};
            d.name = m.name.c_str();
            d.dispid = m.id;
            d.kind = m.kind == MemberKind::Method ? TAVIMO_MEMBER_METHOD : TAVIMO_MEMBER_PROPERTY;
            d.flags = m.readOnly ? TAVIMO_MEMBER_READONLY : 0;
            d.resultVt = publicType(m.resultType);
            d.paramCount = static_cast<uint32_t>(m.params.size());
            d.params = params(m.params);
            m_members.push_back(d);
        }
        for (const EventInfo& e : t.events) {
            TavimoMemberDesc d{};
            d.name = e.name.c_str();
            d.dispid = e.id;
            d.kind = TAVIMO_MEMBER_EVENT;
            d.paramCount = static_cast<uint32_t>(e.params.size());
            d.params = params(e.params);
            m_events.push_back(d);
        }
        m_described = true;
    }

    // Stores value into the host's storage of a by-reference argument, as its type.
    static HResult writeBack(TavimoVariant& arg, const Variant& value) {
        uint16_t target = static_cast<uint16_t>(arg.vt & ~VT_BYREF);
        if (!arg.byref)
            return com::E_POINTER;
        // A VARIANT slot receives the full public value, after what it held was cleared.
        if (target == VT_VARIANT) {
            TavimoVariant v;
            TavimoVariantInit(&v);
            HResult r = toPublic(value, v);
            if (Failed(r))
                return r;
            auto* dest = static_cast<TavimoVariant*>(arg.byref);
            TavimoVariantClear(dest);
            *dest = v;
            return com::S_OK;
        }
        // Otherwise the value is first converted to the slot's type, so a Long going into a VT_I2
        // slot is narrowed, or fails with the conversion's error, before the old content is
        // touched.
        TavimoVariant v;
        TavimoVariantInit(&v);
        TavimoVariant plain;
        TavimoVariantInit(&plain);
        HResult r = toPublic(value, plain);
        if (Failed(r))
            return r;
        r = TavimoVariantChangeType(&v, &plain, target);
        TavimoVariantClear(&plain);
        if (Failed(r))
            return r;
        void* p = arg.byref;
        // Arrays of any element type share one case, because the slot holds a TavimoArray pointer.
        switch ((target & VT_ARRAY) ? uint16_t{VT_ARRAY} : target) {
        case VT_I2:
        case VT_BOOL:
            *static_cast<int16_t*>(p) = v.iVal;
            break;
        case VT_I4:
        case VT_ERROR:
            *static_cast<int32_t*>(p) = v.lVal;
            break;
        case VT_R4:
            *static_cast<float*>(p) = v.fltVal;
            break;
        case VT_R8:
        case VT_DATE:
            *static_cast<double*>(p) = v.dblVal;
            break;
        case VT_CY:
            *static_cast<int64_t*>(p) = v.cyVal;
            break;
        case VT_UI1:
            *static_cast<uint8_t*>(p) = v.bVal;
            break;
        case VT_BSTR:
            // The old string, object or array in the slot is freed or released, and the new one
            // becomes the slot's property.
            TavimoStringFree(*static_cast<TavimoString*>(p));
            *static_cast<TavimoString*>(p) = v.strVal;
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            auto** slot = static_cast<com::IUnknown**>(p);
            if (*slot)
                (*slot)->Release();
            *slot = v.punkVal;
            break;
        }
        case VT_ARRAY: {
            auto** slot = static_cast<TavimoArray**>(p);
            TavimoArrayDestroy(*slot);
            *slot = v.parray;
            break;
        }
        default:
            TavimoVariantClear(&v);
            return com::DISP_E_TYPEMISMATCH;
        }
        return com::S_OK;
    }

    ComPtr<Unknown> m_inner;
    ComPtr<Dispatch> m_disp;
    DualMaker m_dual = nullptr;
    std::shared_ptr<const ByRefTable> m_byRef;
    std::unique_ptr<SitingState> m_siting;
    bool m_described = false;
    std::vector<TavimoMemberDesc> m_members, m_events;
    std::vector<std::vector<TavimoParamDesc>> m_params;
};

class FactoryFace final : public Counted<com::IClassFactory> {
public:
    FactoryFace(ComPtr<ClassFactory> inner, DualMaker dual)
        : m_inner(std::move(inner)), m_dual(dual) {}

    // Only IUnknown and IClassFactory are answered, and nothing is forwarded.
    com::HRESULT QueryInterface(const com::GUID* iid, void** out) override {
        if (!iid || !out)
            return com::E_POINTER;
        *out = nullptr;
        if (*iid == com::IID_IUnknown || *iid == com::IID_IClassFactory) {
            setOut(out, this);
            return com::S_OK;
        }
        return com::E_NOINTERFACE;
    }
    // The framework object is always created as IUnknown and wrapped together with its Dispatch if
    // it has one; the wrapper is then asked for iid. The face's own reference is dropped
    // afterwards, so a failed query destroys the wrapper and the object.
    com::HRESULT CreateInstance(com::IUnknown* outer, const com::GUID* iid, void** out) override {
        if (!out)
            return com::E_POINTER;
        *out = nullptr;
        if (outer)
            return com::CLASS_E_NOAGGREGATION;
        if (!iid)
            return com::E_POINTER;
        try {
            void* p = nullptr;
            HResult r = m_inner->CreateInstance(nullptr, IID_IUnknown, &p);
            if (Failed(r))
                return r;
            auto object = ComPtr<Unknown>::adopt(static_cast<Unknown*>(p));
            auto disp = queryInterface<Dispatch>(object.get(), IID_IDispatch);
            auto* face = new ObjectFace(std::move(object), std::move(disp), m_dual);
            r = face->QueryInterface(iid, out);
            face->Release();
            return r;
        } catch (const std::bad_alloc&) {
            return com::E_OUTOFMEMORY;
        } catch (...) {
            return com::E_FAIL;
        }
    }
    // Any nonzero value locks.
    com::HRESULT LockServer(int32_t lock) override { return m_inner->LockServer(lock != 0); }

private:
    ComPtr<ClassFactory> m_inner;
    DualMaker m_dual;
};

// Bytes before a string's text: its length, padded so the text stays 8-byte aligned.
constexpr size_t kStringHeader = 8;

bool isObjectType(uint16_t vt) {
    return vt == VT_DISPATCH || vt == VT_UNKNOWN;
}

// Tags from 0 through VT_UNKNOWN, plus VT_UI1.
bool isScalarType(uint16_t vt) {
    return vt <= VT_UNKNOWN || vt == VT_UI1;
}

// A tag the library knows: a scalar, an array of one, or a reference to either.
bool isKnownType(uint16_t vt) {
    // Example: VT_BYREF|VT_ARRAY|VT_I4 has both flags removed and is checked as VT_I4.
    if (vt & VT_BYREF)
        vt = static_cast<uint16_t>(vt & ~VT_BYREF);
    if (vt & VT_ARRAY)
        vt = static_cast<uint16_t>(vt & ~VT_ARRAY);
    return isScalarType(vt);
}

// The framework's type for a public element or target type.
bool internalType(uint16_t vt, VarType& t) {
    // Currency and date become Double and both object tags become Object. The other listed tags
    // map to the framework type with the same number, and any other tag fails.
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_BSTR:
    case VT_ERROR:
    case VT_BOOL:
    case VT_VARIANT:
    case VT_UI1:
        t = static_cast<VarType>(vt);
        return true;
    case VT_CY:
    case VT_DATE:
        t = VarType::Double;
        return true;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        t = VarType::Object;
        return true;
    default:
        return false;
    }
}

// The value a by-reference Variant points at, as a Variant that owns nothing.
HResult loadByRef(const TavimoVariant& in, TavimoVariant& value) {
    // The copied union member still belongs to the host's storage, so value must never be cleared.
    // toInternal copies strings and adds references for anything it keeps.
    uint16_t t = static_cast<uint16_t>(in.vt & ~VT_BYREF);
    const void* p = in.byref;
    if (!p)
        return com::E_POINTER;
    TavimoVariantInit(&value);
    value.vt = t;
    // For arrays, the slot holds the TavimoArray pointer whatever the element type.
    if (t & VT_ARRAY) {
        value.parray = *static_cast<TavimoArray* const*>(p);
        return com::S_OK;
    }
    switch (t) {
    case VT_I2:
    case VT_BOOL:
        value.iVal = *static_cast<const int16_t*>(p);
        break;
    case VT_I4:
    case VT_ERROR:
        value.lVal = *static_cast<const int32_t*>(p);
        break;
    case VT_R4:
        value.fltVal = *static_cast<const float*>(p);
        break;
    case VT_R8:
    case VT_DATE:
        value.dblVal = *static_cast<const double*>(p);
        break;
    case VT_CY:
        value.cyVal = *static_cast<const int64_t*>(p);
        break;
    case VT_UI1:
        value.bVal = *static_cast<const uint8_t*>(p);
        break;
    case VT_BSTR:
        value.strVal = *static_cast<TavimoString const*>(p);
        break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        value.punkVal = *static_cast<com::IUnknown* const*>(p);
        break;
    // A Variant slot is copied shallowly, pointers included.
    case VT_VARIANT: {
        const auto* target = static_cast<const TavimoVariant*>(p);
        if (target->vt & VT_BYREF)
            return com::DISP_E_TYPEMISMATCH; // no chains of references
        value = *target;
        break;
    }
    default:
        return com::DISP_E_TYPEMISMATCH;
    }
    return com::S_OK;
}

// A null object goes out as a null IDispatch. A ForeignHolder gives back the host's original
// object, as IDispatch when it has one and otherwise as IUnknown with an added reference. Any
// other object gets a new ObjectFace holding its own reference, tagged DISPATCH or UNKNOWN
// depending on whether the object has Dispatch. The face's first reference goes to out.
com::HRESULT objectToPublic(const ComPtr<Unknown>& object, TavimoVariant& out) {
    out.vt = VT_DISPATCH;
    out.pdispVal = nullptr;
    if (!object)
        return com::S_OK;
    void* p = nullptr;
    if (Succeeded(object->QueryInterface(IID_ForeignHolder, &p))) {
        auto holder = ComPtr<ForeignHolder>::adopt(static_cast<ForeignHolder*>(p));
        com::IUnknown* foreign = holder->object();
        void* asDispatch = nullptr;
        if (Succeeded(foreign->QueryInterface(&com::IID_IDispatch, &asDispatch)) && asDispatch) {
            out.pdispVal = static_cast<com::IDispatch*>(asDispatch);
        } else {
            foreign->AddRef();
            out.vt = VT_UNKNOWN;
            out.punkVal = foreign;
        }
        return com::S_OK;
    }
    auto disp = queryInterface<Dispatch>(object.get(), IID_IDispatch);
    bool hasDispatch = static_cast<bool>(disp);
    auto* face = new ObjectFace(object, std::move(disp));
    if (hasDispatch) {
        out.pdispVal = face;
    } else {
        out.vt = VT_UNKNOWN;
        out.punkVal = face;
    }
    return com::S_OK;
}

} // namespace

Guid fromPublic(const TavimoGuid& g) {
    Guid r;
    r.data1 = g.data1;
    r.data2 = g.data2;
    r.data3 = g.data3;
    std::memcpy(r.data4.data(), g.data4, 8);
    return r;
}

// The returned face carries one reference for the caller.
com::IClassFactory* wrapFactory(ComPtr<ClassFactory> factory, DualMaker dual) {
    return new FactoryFace(std::move(factory), dual);
}

// A by-reference value is read through the host's pointer first and then converted like a plain
// value, so the result never refers to the host's storage.
HResult toInternal(const TavimoVariant& in, Variant& out) {
    if (in.vt & VT_BYREF) {
        TavimoVariant value;
        HResult r = loadByRef(in, value);
        return Failed(r) ? r : toInternal(value, out);
    }
    if (in.vt & VT_ARRAY) {
        VarType element;
        uint16_t vt = static_cast<uint16_t>(in.vt & ~VT_ARRAY);
        // A null array, or an element tag with no framework type, is a type mismatch.
        if (!in.parray || !internalType(vt, element))
            return com::DISP_E_TYPEMISMATCH;
        const TavimoArray& a = *in.parray;
        if (a.count && !a.data)
            return com::E_POINTER;
        auto array = std::make_shared<SafeArray>();
        array->lowerBound = a.lowerBound;
        // The array's own vt decides the layout, not the tag. VT_UI1 arrays are raw bytes and
        // others hold TavimoVariant elements, and an element tag with no framework type makes a
        // Variant array.
        if (a.vt == VT_UI1) {
            array->elementType = VarType::Byte;
            const auto* bytes = static_cast<const uint8_t*>(a.data);
            array->bytes.assign(bytes, bytes + a.count);
        } else {
            VarType stored;
            array->elementType = internalType(a.vt, stored) ? stored : VarType::Variant;
            const auto* items = static_cast<const TavimoVariant*>(a.data);
            array->items.resize(a.count);
            for (uint32_t i = 0; i < a.count; ++i) {
                // Elements must be values rather than references, and the first failing element
                // fails the whole conversion.
                if (items[i].vt & VT_BYREF)
                    return com::DISP_E_TYPEMISMATCH;
                HResult r = toInternal(items[i], array->items[i]);
                if (Failed(r))
                    return r;
            }
        }
        out = Variant(std::move(array));
        return com::S_OK;
    }
    switch (in.vt) {
    case VT_EMPTY:
        out = Variant();
        break;
    case VT_NULL:
        out = Variant::null();
        break;
    case VT_I2:
        out = Variant(in.iVal);
        break;
    case VT_I4:
        out = Variant(in.lVal);
        break;
    case VT_R4:
        out = Variant(in.fltVal);
        break;
    case VT_R8:
        out = Variant(in.dblVal);
        break;
    case VT_CY:
        // Currency counts ten-thousandths, so cyVal 12345 becomes 1.2345.
        out = Variant(static_cast<double>(in.cyVal) / 10000.0);
        break;
    case VT_DATE:
        out = Variant(in.date);
        break;
    case VT_BSTR:
        // The length comes from the string header, so embedded NULs survive; a null string becomes
        // empty.
        out = Variant(std::string(in.strVal ? in.strVal : "", TavimoStringLength(in.strVal)));
        break;
    case VT_ERROR:
        out = Variant::error(in.scode);
        break;
    case VT_BOOL:
        // Any nonzero boolean is true.
        out = Variant(in.boolVal != 0);
        break;
    case VT_UI1:
        out = Variant(in.bVal);
        break;
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        com::IUnknown* object = in.punkVal;
        if (!object) {
            out = Variant(ComPtr<Unknown>());
            break;
        }
        void* inner = nullptr;
        // One of this library's faces is unwrapped to the framework object inside it, keeping the
        // reference QueryInterface added. A host object is put in a ForeignHolder, which takes its
        // own reference.
        if (Succeeded(object->QueryInterface(&IID_FaceInner, &inner)) && inner)
            out = Variant(ComPtr<Unknown>::adopt(static_cast<Unknown*>(inner)));
        else
            out = Variant(ComPtr<Unknown>::adopt(new ForeignHolder(object)));
        break;
    }
    default:
        return com::DISP_E_TYPEMISMATCH;
    }
    return com::S_OK;
}

// out is always initialised first and cleared on an exception, so it ends Empty or holds a
// complete value it owns. A reference is followed to its value first, and Empty and Variant-typed
// values go out as VT_EMPTY.
HResult toPublic(const Variant& in, TavimoVariant& out) {
    TavimoVariantInit(&out);
    const Variant& v = in.deref();
    try {
        switch (v.type()) {
        case VarType::Empty:
        case VarType::Variant:
            return com::S_OK;
        case VarType::Null:
            out.vt = VT_NULL;
            return com::S_OK;
        case VarType::Integer:
            out.vt = VT_I2;
            out.iVal = v.toInteger();
            return com::S_OK;
        case VarType::Long:
            out.vt = VT_I4;
            out.lVal = v.toLong();
            return com::S_OK;
        case VarType::Single:
            out.vt = VT_R4;
            out.fltVal = v.toSingle();
            return com::S_OK;
        case VarType::Double:
            out.vt = VT_R8;
            out.dblVal = v.toDouble();
            return com::S_OK;
        case VarType::String: {
            std::string s = v.toString();
            TavimoString text = TavimoStringAlloc(s.data(), static_cast<uint32_t>(s.size()));
            // TavimoStringAlloc returns null only when malloc fails.
            if (!text)
                return com::E_OUTOFMEMORY;
            out.vt = VT_BSTR;
            out.strVal = text;
            return com::S_OK;
        }
        case VarType::Object:
            return objectToPublic(v.toObject(), out);
        case VarType::Error:
            out.vt = VT_ERROR;
            out.scode = v.errorCode();
            return com::S_OK;
        case VarType::Boolean:
            out.vt = VT_BOOL;
            // True goes out as -1 and false as 0.
            out.boolVal = v.toBool() ? -1 : 0;
            return com::S_OK;
        case VarType::Byte:
            out.vt = VT_UI1;
            out.bVal = v.toByte();
            return com::S_OK;
        case VarType::Array: {
            auto a = v.toArray();
            bool bytes = a->elementType == VarType::Byte;
            // An element whose public type is itself an array would need a nested tag, so such
            // elements are declared as VARIANT.
            uint16_t element = bytes ? uint16_t{VT_UI1} : publicType(a->elementType);
            if (element & VT_ARRAY)
                element = VT_VARIANT;
            // TavimoArrayCreate zeroes the elements, leaving them Empty, so when an element fails
            // TavimoArrayDestroy frees only the ones converted so far.
            TavimoArray* array = TavimoArrayCreate(bytes ? uint16_t{VT_UI1} : element,
                                                   a->lowerBound, static_cast<uint32_t>(a->size()));
            if (!array)
                return com::E_OUTOFMEMORY;
            if (bytes) {
                if (!a->bytes.empty())
                    std::memcpy(array->data, a->bytes.data(), a->bytes.size());
            } else {
                auto* items = static_cast<TavimoVariant*>(array->data);
                for (size_t i = 0; i < a->items.size(); ++i) {
                    HResult r = toPublic(a->items[i], items[i]);
                    if (Failed(r)) {
                        TavimoArrayDestroy(array);
                        return r;
                    }
                }
            }
            out.vt = static_cast<uint16_t>(VT_ARRAY | array->vt);
            out.parray = array;
            return com::S_OK;
        }
        }
        return com::DISP_E_TYPEMISMATCH;
    } catch (const Error& e) {
        TavimoVariantClear(&out);
        return e.code();
    } catch (const std::bad_alloc&) {
        TavimoVariantClear(&out);
        return com::E_OUTOFMEMORY;
    } catch (...) {
        TavimoVariantClear(&out);
        return com::E_FAIL;
    }
}

namespace {

// src (a value, not a reference) converted to vt into dest (owning nothing).
HResult changeType(const TavimoVariant& src, uint16_t vt, TavimoVariant& dest) {
    Variant value;
    HResult r = toInternal(src, value);
    if (Failed(r))
        return r;
    try {
        if (vt & VT_ARRAY) {
            if (value.type() != VarType::Array)
                return com::DISP_E_TYPEMISMATCH;
            return toPublic(value, dest);
        }
        switch (vt) {
        case VT_CY: {
            // Rounds half to even at four decimals, so a product of 2.5 becomes 2 and 3.5 becomes
            // 4. The magnitude must stay below 9.2e18, and a NaN fails that comparison too.
            double d = roundHalfEven(value.toDouble() * 10000.0);
            if (!(std::fabs(d) < 9.2e18))
                return com::DISP_E_OVERFLOW;
            dest.vt = VT_CY;
            dest.cyVal = static_cast<int64_t>(d);
            return com::S_OK;
        }
        case VT_DATE:
            dest.vt = VT_DATE;
            dest.date = value.toDouble();
            return com::S_OK;
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            r = objectToPublic(value.toObject(), dest);
            if (Failed(r))
                return r;
            // An object without IDispatch cannot go out as VT_DISPATCH.
            if (vt == VT_DISPATCH && dest.vt != VT_DISPATCH) {
                TavimoVariantClear(&dest);
                return com::DISP_E_TYPEMISMATCH;
            }
            if (vt == VT_UNKNOWN)
                dest.vt = VT_UNKNOWN; // the dispatch pointer is an IUnknown as well
            return com::S_OK;
        }
        // Only an Error value becomes VT_ERROR; no other type converts to it.
        case VT_ERROR:
            if (value.type() != VarType::Error)
                return com::DISP_E_TYPEMISMATCH;
            return toPublic(value, dest);
        case VT_VARIANT:
            return toPublic(value, dest);
        // Every other target goes through the framework's changeType and back out through
        // toPublic.
        default: {
            VarType t;
            if (!internalType(vt, t))
                return com::DISP_E_TYPEMISMATCH;
            Variant converted;
            r = value.changeType(t, converted);
            if (Failed(r))
                return r;
            return toPublic(converted, dest);
        }
        }
    } catch (const Error& e) {
        TavimoVariantClear(&dest);
        return e.code();
    } catch (const std::bad_alloc&) {
        TavimoVariantClear(&dest);
        return com::E_OUTOFMEMORY;
    } catch (...) {
        TavimoVariantClear(&dest);
        return com::E_FAIL;
    }
}

} // namespace

} // namespace ax::face

// --- the exported C helpers ---

extern "C" {

// Allocates the header, len bytes and a closing NUL in one block, stores len in the header and
// returns a pointer to the text. The string therefore reads as a C string while TavimoStringLength
// finds its length 8 bytes earlier. A null source gives an empty string, and len 5 allocates 14
// bytes.
TAVIMO_API TavimoString TavimoStringAlloc(const char* utf8, uint32_t len) {
    if (!utf8)
        len = 0;
    auto* block = static_cast<char*>(std::malloc(ax::face::kStringHeader + size_t{len} + 1));
    if (!block)
        return nullptr;
    std::memcpy(block, &len, sizeof len);
    char* text = block + ax::face::kStringHeader;
    if (len)
        std::memcpy(text, utf8, len);
    text[len] = '\0';
    return text;
}

// The length stops at the first NUL.
TAVIMO_API TavimoString TavimoStringFromText(const char* utf8) {
    return TavimoStringAlloc(utf8, utf8 ? static_cast<uint32_t>(std::strlen(utf8)) : 0);
}

// s must come from TavimoStringAlloc; null has length 0.
TAVIMO_API uint32_t TavimoStringLength(const char* s) {
    if (!s)
        return 0;
    uint32_t len = 0;
    std::memcpy(&len, s - ax::face::kStringHeader, sizeof len);
    return len;
}

// Frees from the start of the block, 8 bytes before the text.
TAVIMO_API void TavimoStringFree(TavimoString s) {
    if (s)
        std::free(s - ax::face::kStringHeader);
}

// VT_UI1 arrays hold raw bytes and every other vt holds TavimoVariant elements. With count 0, data
// stays null.
TAVIMO_API TavimoArray* TavimoArrayCreate(uint16_t vt, int32_t lowerBound, uint32_t count) {
    auto* array = static_cast<TavimoArray*>(std::calloc(1, sizeof(TavimoArray)));
    if (!array)
        return nullptr;
    array->vt = vt;
    array->lowerBound = lowerBound;
    array->count = count;
    size_t size = vt == VT_UI1 ? 1 : sizeof(TavimoVariant);
    if (count) {
        array->data = std::calloc(count, size); // all zero: Empty Variants
        if (!array->data) {
            std::free(array);
            return nullptr;
        }
    }
    return array;
}

// Each element is cleared first, releasing the strings, arrays and objects it owns.
TAVIMO_API void TavimoArrayDestroy(TavimoArray* array) {
    if (!array)
        return;
    if (array->vt != VT_UI1 && array->data) {
        auto* items = static_cast<TavimoVariant*>(array->data);
        for (uint32_t i = 0; i < array->count; ++i)
            TavimoVariantClear(&items[i]);
    }
    std::free(array->data);
    std::free(array);
}

TAVIMO_API void TavimoVariantInit(TavimoVariant* v) {
    if (v)
        std::memset(v, 0, sizeof *v);
}

// Unknown tags are refused and the variant is left as it is. A reference leaves the storage it
// points to alone, while strings, arrays and objects are freed or released before the variant is
// zeroed to Empty.
TAVIMO_API TavimoResult TavimoVariantClear(TavimoVariant* v) {
    if (!v)
        return TAVIMO_E_POINTER;
    uint16_t vt = v->vt;
    if (!ax::face::isKnownType(vt))
        return TAVIMO_DISP_E_TYPEMISMATCH;
    if (vt & VT_BYREF) {
        // The host's storage stays the host's.
    } else if (vt & VT_ARRAY) {
        TavimoArrayDestroy(v->parray);
    } else if (vt == VT_BSTR) {
        TavimoStringFree(v->strVal);
    } else if (ax::face::isObjectType(vt)) {
        if (v->punkVal)
            v->punkVal->Release();
    } else if (vt == VT_VARIANT) {
        return TAVIMO_DISP_E_TYPEMISMATCH; // only by reference or as array elements
    }
    std::memset(v, 0, sizeof *v);
    return TAVIMO_S_OK;
}

// The copy is built completely before dest is cleared, so dest keeps its old value if the copy
// fails, and copying a variant onto itself does nothing. References keep the same pointer and
// scalars are copied bit for bit.
TAVIMO_API TavimoResult TavimoVariantCopy(TavimoVariant* dest, const TavimoVariant* src) {
    if (!dest || !src)
        return TAVIMO_E_POINTER;
    if (dest == src)
        return TAVIMO_S_OK;
    TavimoVariant copy = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt & VT_ARRAY) {
            // Through the framework's form: one deep copy, elements included.
            ax::Variant value;
            TavimoResult r = ax::face::toInternal(*src, value);
            if (ax::Failed(r))
                return r;
            r = ax::face::toPublic(value, copy);
            if (ax::Failed(r))
                return r;
            copy.vt = src->vt;
        } else if (src->vt == VT_BSTR) {
            copy.strVal = src->strVal
                              ? TavimoStringAlloc(src->strVal, TavimoStringLength(src->strVal))
                              : nullptr;
            if (src->strVal && !copy.strVal)
                return TAVIMO_E_OUTOFMEMORY;
        } else if (ax::face::isObjectType(src->vt) && src->punkVal) {
            src->punkVal->AddRef();
        }
    }
    TavimoResult r = TavimoVariantClear(dest);
    if (ax::Failed(r)) {
        TavimoVariantClear(&copy);
        return r;
    }
    *dest = copy;
    return TAVIMO_S_OK;
}

// Converts into a temporary first, so src and dest may be the same variant. On failure dest is
// cleared to Empty, and on success it is replaced. A reference tag cannot be a target.
TAVIMO_API TavimoResult TavimoVariantChangeType(TavimoVariant* dest, const TavimoVariant* src,
                                                uint16_t vt) {
    if (!dest || !src)
        return TAVIMO_E_POINTER;
    if (vt & VT_BYREF)
        return TAVIMO_DISP_E_TYPEMISMATCH;
    TavimoVariant result;
    TavimoVariantInit(&result);
    TavimoResult r = ax::face::changeType(*src, vt, result);
    if (ax::Failed(r)) {
        TavimoVariantClear(&result);
        TavimoVariantClear(dest);
        return r;
    }
    TavimoVariantClear(dest); // after the conversion: dest may be src
    *dest = result;
    return TAVIMO_S_OK;
}

// Frees both strings fillExcep allocated and zeroes the structure, so clearing it twice is
// harmless.
TAVIMO_API void TavimoExcepInfoClear(TavimoExcepInfo* info) {
    if (!info)
        return;
    TavimoStringFree(info->source);
    TavimoStringFree(info->description);
    std::memset(info, 0, sizeof *info);
}
}
