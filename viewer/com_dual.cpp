// The typed interface of the controls as hosts see it (<tavimo/imagebox.h>): a tear-off
// whose function table is built from the member table. Each slot is placed where the
// public declaration of the same member sits, and its public signature is checked at
// compile time against the member's, so the two cannot drift apart.

#include <tavimo/imagebox.h>

#include <atomic>
#include <cstring>
#include <new>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/activex/com_face.h"
#include "viewer/IImageBox.h"
#include "viewer/entry_points.h"

namespace tavimo {

namespace {

using Slot = void (*)();
using ax::HResult;

// The tear-off: its function table first, as the binary interface wants.
struct DualFace {
    // Function table the host calls through, with each entry's first parameter taking this
    // DualFace; makeImageBoxDual points it two words past the start of the built table so that it
    // lands on the first function.
    const void* const* vtable;
    // References held by hosts on this face alone; it starts at 1 for the pointer makeImageBoxDual
    // returns, and faceRelease deletes the face when it reaches 0.
    std::atomic<uint32_t> refs;
    // Reference taken in makeImageBoxDual and dropped in faceRelease; identity, AddRef-independent
    // QueryInterface and all dispatch calls go to it.
    com::IDispatch* owner;
    ax::ComPtr<IImageBox> inner;
};

// Member parameters: the public type, and how a value crosses in (load) and back (store).
template <class A> struct Holder;

// Value passed in by value: load copies it, and store does nothing because the host sees no
// change.
template <class T> struct PlainHolder {
    using Pub = T;
    T value{};
    HResult load(Pub p) {
        value = p;
        return ax::S_OK;
    }
    T get() { return value; }
    HResult store(Pub) { return ax::S_OK; }
};
template <> struct Holder<int32_t> : PlainHolder<int32_t> {};
template <> struct Holder<int16_t> : PlainHolder<int16_t> {};
template <> struct Holder<float> : PlainHolder<float> {};
template <> struct Holder<double> : PlainHolder<double> {};

// Any nonzero public value loads as true, so 1 and -1 both give true.
template <> struct Holder<bool> {
    using Pub = int16_t;
    bool value = false;
    HResult load(Pub p) {
        value = p != 0;
        return ax::S_OK;
    }
    bool get() { return value; }
    HResult store(Pub) { return ax::S_OK; }
};

// A null public string loads as the empty string rather than failing.
template <> struct Holder<const std::string&> {
    using Pub = const char*;
    std::string value;
    HResult load(Pub p) {
        value = p ? p : "";
        return ax::S_OK;
    }
    const std::string& get() { return value; }
    HResult store(Pub) { return ax::S_OK; }
};

// In/out parameter: load reads the host's current value and store writes the member's result back.
// Store needs no null check because invoke returns as soon as a load fails, so store only runs
// after load has accepted the pointer.
template <class T> struct OutHolder {
    using Pub = T*;
    T value{};
    HResult load(Pub p) {
        if (!p)
            return ax::E_POINTER;
        value = *p;
        return ax::S_OK;
    }
    T& get() { return value; }
    HResult store(Pub p) {
        *p = value;
        return ax::S_OK;
    }
};
template <> struct Holder<int32_t&> : OutHolder<int32_t> {};
template <> struct Holder<float&> : OutHolder<float> {};

// Wraps the raw public pointer in a public variant of type VT_UNKNOWN and converts it with the
// same routine as dispatch arguments. On failure, r carries the code and the result is null.
ax::ComPtr<ax::Unknown> objectIn(com::IUnknown* p, HResult& r) {
    TavimoVariant v;
    TavimoVariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = p;
    ax::Variant value;
    r = ax::face::toInternal(v, value);
    return ax::Succeeded(r) ? value.toObject() : nullptr;
}

template <> struct Holder<ax::ComPtr<ax::Unknown>> {
    using Pub = com::IUnknown*;
    ax::ComPtr<ax::Unknown> value;
    HResult load(Pub p) {
        HResult r = ax::S_OK;
        value = objectIn(p, r);
        return r;
    }
    ax::ComPtr<ax::Unknown> get() { return value; }
    HResult store(Pub) { return ax::S_OK; }
};

template <> struct Holder<ax::ComPtr<ax::Unknown>&> {
    using Pub = com::IUnknown**;
    ax::ComPtr<ax::Unknown> value;
    HResult load(Pub p) {
        if (!p)
            return ax::E_POINTER;
        HResult r = ax::S_OK;
        value = objectIn(*p, r);
        return r;
    }
    ax::ComPtr<ax::Unknown>& get() { return value; }
    // Converts the held object to a public variant first, so that on failure the host's pointer is
    // left untouched. Only after that succeeds does it release the old pointer and install the new
    // one.
    HResult store(Pub p) {
        TavimoVariant v;
        HResult r = ax::face::toPublic(ax::Variant(value), v);
        if (ax::Failed(r))
            return r;
        if (*p)
            (*p)->Release();
        *p = v.punkVal;
        return ax::S_OK;
    }
};

// Byte-array in/out parameter: a null array loads as an empty vector. An array of any other
// element type is rejected with DISP_E_TYPEMISMATCH, and a nonzero count with no data is rejected
// with E_POINTER.
template <> struct Holder<std::vector<uint8_t>&> {
    using Pub = TavimoArray**;
    std::vector<uint8_t> value;
    HResult load(Pub p) {
        if (!p)
            return ax::E_POINTER;
        if (const TavimoArray* a = *p) {
            if (a->vt != VT_UI1)
                return ax::DISP_E_TYPEMISMATCH;
            if (a->count && !a->data)
                return ax::E_POINTER;
            const auto* bytes = static_cast<const uint8_t*>(a->data);
            value.assign(bytes, bytes + a->count);
        }
        return ax::S_OK;
    }
    std::vector<uint8_t>& get() { return value; }
    // Builds a new array sized to the vector before destroying the host's old one, so an
    // allocation failure leaves *p as it was. The copy is skipped for an empty vector, whose data
    // pointer may be null.
    HResult store(Pub p) {
        TavimoArray* a = TavimoArrayCreate(VT_UI1, 0, static_cast<uint32_t>(value.size()));
        if (!a)
            return ax::E_OUTOFMEMORY;
        if (!value.empty())
            std::memcpy(a->data, value.data(), value.size());
        TavimoArrayDestroy(*p);
        *p = a;
        return ax::S_OK;
    }
};

// Member results: the public type behind the out-pointer.
template <class R> struct Out {
    using Pub = R;
    static HResult set(Pub* out, R v) {
        *out = v;
        return ax::S_OK;
    }
};
template <> struct Out<QuennetStatus> {
    using Pub = int32_t;
    static HResult set(Pub* out, QuennetStatus v) {
        *out = static_cast<int32_t>(v);
        return ax::S_OK;
    }
};
template <> struct Out<bool> {
    using Pub = int16_t;
    // Public booleans use -1 for true and 0 for false, not 1.
    static HResult set(Pub* out, bool v) {
        *out = v ? -1 : 0;
        return ax::S_OK;
    }
};
template <> struct Out<std::string> {
    using Pub = TavimoString;
    static HResult set(Pub* out, const std::string& v) {
        *out = TavimoStringAlloc(v.data(), static_cast<uint32_t>(v.size()));
        return *out ? ax::S_OK : ax::E_OUTOFMEMORY;
    }
};
template <> struct Out<void> { using Pub = void; };

// Runs a member; failures become result codes as Invoke reports them.
template <class F> HResult guarded(F&& f) {
    try {
        return f();
    } catch (const ax::Error& e) {
        // Only type-mismatch and overflow errors keep their own code. Every other framework error,
        // and any unknown exception, becomes DISP_E_EXCEPTION.
        return e.code() == ax::DISP_E_TYPEMISMATCH || e.code() == ax::DISP_E_OVERFLOW
                   ? e.code()
                   : ax::DISP_E_EXCEPTION;
    } catch (const std::bad_alloc&) {
        return ax::E_OUTOFMEMORY;
    } catch (...) {
        return ax::DISP_E_EXCEPTION;
    }
}

template <auto Fn> struct Member;

// Matches only non-const member functions of IImageBox. R is the member's return type and A its
// parameter types, each mapped to public types through Holder and Out.
template <class R, class... A, R (IImageBox::*Fn)(A...)> struct Member<Fn> {
    using Result = typename Out<std::remove_cvref_t<R>>::Pub;
    // The public function of the member, as <tavimo/imagebox.h> must declare it.
    template <class C>
    using Public =
        std::conditional_t<std::is_void_v<R>, com::HRESULT (C::*)(typename Holder<A>::Pub...),
                           com::HRESULT (C::*)(typename Holder<A>::Pub..., Result*)>;

    template <class Call> static HResult run(DualFace* self, Call&& call) {
        // The control stays alive for the call even if the host lets go of it meanwhile.
        ax::ComPtr<IImageBox> keep = self->inner;
        return guarded([&] { return call(*keep); });
    }

    // Public function for a member with a result: the out-pointer is the last parameter, and a
    // null one is refused before the control is touched.
    static HResult callValue(DualFace* self, typename Holder<A>::Pub... args, Result* result) {
        if (!result)
            return ax::E_POINTER;
        return run(self, [&](IImageBox& box) {
            return invoke(box, std::index_sequence_for<A...>{}, result, args...);
        });
    }
    static HResult callVoid(DualFace* self, typename Holder<A>::Pub... args) {
        return run(self, [&](IImageBox& box) {
            return invoke(box, std::index_sequence_for<A...>{}, static_cast<Result*>(nullptr),
                          args...);
        });
    }

    // Loads every argument left to right and stops at the first failure, because r then stays
    // failed. It then calls the member and stores any result. Finally it writes the in/out
    // parameters back with the same short-circuit. For example, if the second of three loads
    // fails, the third is skipped and the member is never called.
    template <size_t... I>
    static HResult invoke(IImageBox& box, std::index_sequence<I...>, Result* result,
                          typename Holder<A>::Pub... args) {
        std::tuple<Holder<A>...> h;
        HResult r = ax::S_OK;
        ((r = ax::Failed(r) ? r : std::get<I>(h).load(args)), ...);
        if (ax::Failed(r))
            return r;
        if constexpr (std::is_void_v<R>) {
            (box.*Fn)(std::get<I>(h).get()...);
        } else {
            // Out::set is reached only for non-void members, where callValue has already checked
            // that result is non-null.
            R value = (box.*Fn)(std::get<I>(h).get()...);
            r = Out<std::remove_cvref_t<R>>::set(result, value);
        }
        ((r = ax::Failed(r) ? r : std::get<I>(h).store(args)), ...);
        return r;
    }

    // Both functions take the DualFace as their first parameter, where a C++ caller passes the
    // object pointer, so casting them into the table works as a virtual call.
    static Slot entry() {
        if constexpr (std::is_void_v<R>)
            return reinterpret_cast<Slot>(&callVoid);
        else
            return reinterpret_cast<Slot>(&callValue);
    }
};

// The slot a virtual function occupies in its table (the member pointer of a virtual
// function holds one more than its byte offset in the table).
template <class M> size_t slotOf(M m) {
    struct Rep {
        uintptr_t ptr;
        ptrdiff_t adj;
    } rep;
    // Assumes a member pointer is a function word plus a this-adjustment. For a virtual function
    // the word is odd: with 8-byte pointers, a value of 17 gives slot (17 - 1) / 8 = 2. A
    // non-virtual function gives an even word, which yields SIZE_MAX, and place rejects that.
    static_assert(sizeof(M) == sizeof(Rep));
    std::memcpy(&rep, &m, sizeof rep);
    return (rep.ptr & 1) ? (rep.ptr - 1) / sizeof(void*) : SIZE_MAX;
}

// The IUnknown and IDispatch slots: identity and dispatch are the owner's.
com::HRESULT faceQuery(DualFace* self, const TavimoGuid* iid, void** out) {
    return self->owner->QueryInterface(iid, out);
}
uint32_t faceAddRef(DualFace* self) {
    return ++self->refs;
}
// The owner pointer is read before the face is deleted. This releases the reference
// makeImageBoxDual took on the owner, after the face is gone.
uint32_t faceRelease(DualFace* self) {
    uint32_t left = --self->refs;
    if (left == 0) {
        com::IDispatch* owner = self->owner;
        delete self;
        owner->Release();
    }
    return left;
}
com::HRESULT faceIds(DualFace* self, const char* name, int32_t* id) {
    return self->owner->GetIDsOfNames(name, id);
}
com::HRESULT faceInvoke(DualFace* self, int32_t id, uint16_t flags, TavimoVariant* args,
                        uint32_t count, TavimoVariant* result, TavimoExcepInfo* excep,
                        uint32_t* argError) {
    return self->owner->Invoke(id, flags, args, count, result, excep, argError);
}
com::HRESULT faceTypeAttr(DualFace* self, TavimoTypeAttr* attr) {
    return self->owner->GetTypeAttr(attr);
}
com::HRESULT faceMember(DualFace* self, uint32_t index, TavimoMemberDesc* desc) {
    return self->owner->GetMemberDesc(index, desc);
}
com::HRESULT faceEvent(DualFace* self, uint32_t index, TavimoMemberDesc* desc) {
    return self->owner->GetEventDesc(index, desc);
}

// The function table with the two words a C++ table has before its first function (the
// offset to the object's top, 0, and its type), so that C++ hosts, checked ones included,
// see a com::IImageBox.
std::vector<const void*> buildTable() {
    std::vector<Slot> table;
    bool ok = true;
    // Records a function at its slot and marks the table bad for a non-virtual function, a slot
    // beyond 4096, or a slot already filled. Gaps stay null and are caught after all entries are
    // placed.
    auto place = [&](size_t slot, Slot fn) {
        if (slot == SIZE_MAX || slot > 4096) {
            ok = false;
            return;
        }
        if (table.size() <= slot)
            table.resize(slot + 1);
        if (table[slot])
            ok = false; // two functions for one slot: the tables disagree
        table[slot] = fn;
    };
    using I = com::IImageBox;
    place(slotOf(&I::QueryInterface), reinterpret_cast<Slot>(&faceQuery));
    place(slotOf(&I::AddRef), reinterpret_cast<Slot>(&faceAddRef));
    place(slotOf(&I::Release), reinterpret_cast<Slot>(&faceRelease));
    place(slotOf(&I::GetIDsOfNames), reinterpret_cast<Slot>(&faceIds));
    place(slotOf(&I::Invoke), reinterpret_cast<Slot>(&faceInvoke));
    place(slotOf(&I::GetTypeAttr), reinterpret_cast<Slot>(&faceTypeAttr));
    place(slotOf(&I::GetMemberDesc), reinterpret_cast<Slot>(&faceMember));
    place(slotOf(&I::GetEventDesc), reinterpret_cast<Slot>(&faceEvent));
// Checks each member's public signature at compile time, then places its entry. A writable
// property adds both get_ and put_ entries, a read-only one only get_.
#define TAVIMO_DUAL_ENTRY(fn)                                                                      \
    static_assert(std::is_same_v<decltype(&I::fn), Member<&IImageBox::fn>::Public<I>>,             \
                  "the public declaration of " #fn " differs from the member");                    \
    place(slotOf(&I::fn), Member<&IImageBox::fn>::entry());
#define TAVIMO_PROPERTY(name, type) TAVIMO_DUAL_ENTRY(get_##name) TAVIMO_DUAL_ENTRY(put_##name)
#define TAVIMO_PROPERTY_RO(name, type) TAVIMO_DUAL_ENTRY(get_##name)
#define TAVIMO_METHOD(name, result, params, spec) TAVIMO_DUAL_ENTRY(name)
#include "viewer/member_table.def"
#undef TAVIMO_PROPERTY
#undef TAVIMO_PROPERTY_RO
#undef TAVIMO_METHOD
#undef TAVIMO_DUAL_ENTRY
    for (Slot s : table)
        ok = ok && s != nullptr; // a public function no member fills
    // An empty result makes makeImageBoxDual refuse every control, so a broken table is never
    // handed out.
    if (!ok)
        return {};
    // Offset-to-top is 0 because the face is its own top object; the type word is what a
    // dynamic_cast or typeid on a com::IImageBox pointer reads.
    std::vector<const void*> full = {nullptr, &typeid(com::IImageBox)};
    for (Slot s : table)
        full.push_back(reinterpret_cast<const void*>(s));
    return full;
}

} // namespace

com::IUnknown* makeImageBoxDual(com::IDispatch* owner, ax::Unknown* inner) {
    // Built once on first call and shared by every face, which is why faces keep only a pointer
    // into it.
    static const std::vector<const void*> table = buildTable();
    auto* box = dynamic_cast<IImageBox*>(inner);
    // The owner is referenced only after both checks pass, so a refused object leaves its count
    // unchanged.
    if (!box || table.empty())
        return nullptr;
    owner->AddRef();
    auto* face = new DualFace{table.data() + 2, {1}, owner, ax::ComPtr<IImageBox>::share(box)};
    return reinterpret_cast<com::IUnknown*>(face);
}

} // namespace tavimo
