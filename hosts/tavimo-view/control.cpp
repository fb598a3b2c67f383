/*
 * Loads the control library at run time, turns statuses and Variants into the text the script
 * prints, and implements the host's property bag and the hosted control. The bag keeps its entries
 * in insertion order in m_entries, and m_index maps each lower-cased key to that entry's position,
 * so Read, Write, put and fromText all share one case-folded lookup. ViewControl::create builds a
 * control, records its members from the type information, hooks the event sink, loads the control
 * from a bag when one is given and sites it. Only then does it replace the held control, which
 * call, resize, draw and save then use.
 */
#include "hosts/tavimo-view/control.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <tavimo/enums.h>

#include "platform/shared/bag_text.h"

// The library folder of the installed layout, relative to the install prefix.
#ifndef TAVIMO_VIEW_LIBDIR
#define TAVIMO_VIEW_LIBDIR "lib"
#endif
// The build tree's library folder, relative to the program's there.
#ifndef TAVIMO_VIEW_BUILD_LIBDIR
#define TAVIMO_VIEW_BUILD_LIBDIR "../.."
#endif

namespace tavimo_view {

using tavimo::host::Library;
using tavimo::host::Ref;

namespace {

// Folds only ASCII A to Z, so other bytes must match exactly; the length test first rejects
// "ImageBox" against "ImageBoxCnt" without a loop.
bool namesEqual(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// readlink does not null-terminate, so one byte is held back and the string is built from n.
// "/usr/bin/tavimo-view" gives "/usr/bin/", with the slash kept. An empty result makes loadLibrary
// skip every folder candidate.
std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    std::string s(path, size_t(n));
    const size_t slash = s.rfind('/');
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

template <class T> std::string shortest(T v) {
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "Infinity" : "-Infinity";
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

// Only the quote and the backslash are escaped: a"b becomes "a\"b".
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        out += ch;
    }
    return out + "\"";
}

// Takes the length from the library, so embedded null characters survive; a null string gives
// empty text.
std::string text(const Library& lib, const com::Variant& v) {
    return v.strVal ? std::string(v.strVal, lib.stringLength(v.strVal)) : std::string();
}

// The value of a by-reference Variant, owned by the caller (Empty when it does not read).
Value dereferenced(const Library& lib, const com::Variant& v) {
    // Zeroed so that copy or conversion writes into a cleared Variant; if either fails, out stays
    // as it is.
    com::Variant out;
    std::memset(&out, 0, sizeof out);
    // A by-reference Variant is copied from the Variant it points to; any other by-reference type
    // is converted to its base type, with VT_BYREF cleared.
    if ((v.vt & 0x0FFF) == VT_VARIANT && v.byref)
        lib.variantCopy(&out, static_cast<const com::Variant*>(v.byref));
    else
        lib.changeType(&out, &v, static_cast<uint16_t>(v.vt & ~VT_BYREF));
    return Value::adopt(lib, out);
}

} // namespace

// The first candidate that exists and loads wins. The error kept is the first failing candidate's,
// in preference to the loader's last word.
std::unique_ptr<Library> loadLibrary(bool safe, std::string& error) {
    const std::string name = safe ? "libtavimos.so" : "libtavimo.so";
    const std::string here = programFolder();
    std::vector<std::string> candidates;
    if (!here.empty()) {
        candidates.push_back(here + name);
        const std::string libdir = TAVIMO_VIEW_LIBDIR;
        // An absolute library folder is used as it is; a relative one is taken from the program
        // folder's parent, e.g. "/opt/t/bin/../lib/".
        if (!libdir.empty() && libdir[0] == '/')
            candidates.push_back(libdir + "/" + name);
        else
            candidates.push_back(here + "../" + libdir + "/" + name);
        // The conventional folder is tried whatever the configured one is.
        candidates.push_back(here + "../lib/" + name);
        // Run from the build tree. (Its run path would not serve: under the sanitizers the
        // loader takes dlopen as called from their runtime, whose run path is not ours.)
        const std::string build = here + TAVIMO_VIEW_BUILD_LIBDIR + "/";
        // A CMakeCache.txt beside it marks the build tree; without it, that folder is not tried.
        if (::access((build + "CMakeCache.txt").c_str(), F_OK) == 0)
            candidates.push_back(build + name);
    }
    std::string reason;
    for (const std::string& path : candidates) {
        // Missing files are skipped, so they neither cost a load attempt nor replace the kept
        // reason.
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        auto lib = std::make_unique<Library>(path.c_str());
        if (lib->loaded())
            return lib;
        if (reason.empty())
            reason = lib->error();
    }
    // The loader's own search (LD_LIBRARY_PATH, the program's run path, the system).
    auto lib = std::make_unique<Library>(name.c_str());
    if (lib->loaded())
        return lib;
    error = "cannot load " + name + ": " + (reason.empty() ? lib->error() : reason);
    return nullptr;
}

// dladdr on a function of the loaded library finds that library's file. RTLD_NOLOAD only returns a
// handle when the file is already loaded, so no second copy comes in, and dlclose gives that
// handle back. Without the symbol the words are "unknown status (status 10)".
std::string statusInWords(const Library& lib, int32_t status) {
    // tavimo::DescribeStatus is C++: it is found by its symbol name, tavimo::v0::
    // DescribeStatus(int) as the platform's C++ ABI spells it.
    using Describe = tavimo::StatusDescription (*)(int32_t);
    static_assert(std::is_same_v<decltype(&tavimo::DescribeStatus), Describe>,
                  "the symbol name below must follow the declaration");
    const char* words = "unknown status";
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(lib.getClassObject), &info) && info.dli_fname) {
        if (void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD)) {
            if (auto describe =
                    reinterpret_cast<Describe>(dlsym(handle, "_ZN6tavimo2v014DescribeStatusEi")))
                words = describe(status).Text;
            dlclose(handle);
        }
    }
    return std::string(words) + " (status " + std::to_string(status) + ")";
}

// By-reference values are read through first; a non-Empty reference that reads as Empty prints
// "Error".
std::string formatValue(const Library& lib, const com::Variant& value) {
    if (value.vt & VT_BYREF) {
        Value v = dereferenced(lib, value);
        if (v.empty() && (value.vt & ~VT_BYREF) != VT_EMPTY)
            return "Error";
        return formatValue(lib, v.variant());
    }
    const com::Variant& v = value;
    if (v.vt & VT_ARRAY)
        return "Array(" + std::to_string(v.parray ? v.parray->count : 0) + ")";
    switch (v.vt) {
    case VT_EMPTY:
        return "Empty";
    case VT_NULL:
        return "Null";
    case VT_BOOL:
        return v.boolVal ? "True" : "False";
    case VT_UI1:
        return std::to_string(v.bVal);
    case VT_I2:
        return std::to_string(v.iVal);
    case VT_I4:
        return std::to_string(v.lVal);
    case VT_R4:
        return shortest(v.fltVal);
    case VT_R8:
        return shortest(v.dblVal);
    case VT_BSTR:
        return quote(text(lib, v));
    case VT_DISPATCH:
        return v.pdispVal ? "Object" : "Nothing";
    case VT_UNKNOWN:
        return v.punkVal ? "Object" : "Nothing";
    case VT_ERROR:
        return "Error";
    default: {
        com::Variant s;
        std::memset(&s, 0, sizeof s);
        // Other types go through the library's conversion to a string, or print "?" when it fails;
        // the temporary string is cleared after its text is taken.
        if (com::Failed(lib.changeType(&s, &v, VT_BSTR)))
            return "?";
        std::string out = text(lib, s);
        lib.variantClear(&s);
        return out;
    }
    }
}

// --- the bag ---

com::HRESULT Bag::QueryInterface(const com::GUID* iid, void** out) {
    // *out is nulled before the interface test, so a caller sees null on E_NOINTERFACE; the
    // reference is taken before the pointer is handed out.
    if (!iid || !out)
        return com::E_POINTER;
    *out = nullptr;
    if (*iid != com::IID_IUnknown && *iid != com::IID_IPropertyBag)
        return com::E_NOINTERFACE;
    AddRef();
    *out = static_cast<com::IPropertyBag*>(this);
    return com::S_OK;
}

// The destructor is private, so reaching zero here is the only way a bag is destroyed.
uint32_t Bag::Release() {
    const uint32_t left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

namespace {

// Same ASCII-only folding as namesEqual, so keys and member names compare alike.
std::string lowerKey(const char* name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

// The pointer goes into m_entries and must not be held across put, whose append can move the
// entries.
Value* Bag::find(const char* name) {
    auto at = m_index.find(lowerKey(name));
    return at == m_index.end() ? nullptr : &m_entries[at->second].second;
}

// A key already present keeps its first spelling and position, and only its value is replaced. A
// new key is indexed at the position its entry is about to take.
void Bag::put(const std::string& key, Value value) {
    if (Value* old = find(key.c_str())) {
        *old = std::move(value);
        return;
    }
    m_index.emplace(lowerKey(key.c_str()), m_entries.size());
    m_entries.emplace_back(key, std::move(value));
}

// The caller receives its own copy; an unknown name answers E_INVALIDARG.
com::HRESULT Bag::Read(const char* name, com::Variant* value) {
    if (!name || !value)
        return com::E_POINTER;
    if (Value* v = find(name))
        return m_lib.variantCopy(value, &v->variant());
    return com::E_INVALIDARG;
}

// The value is copied first, so the caller keeps ownership of its own. Allocation failures in put
// come back as E_OUTOFMEMORY rather than escaping across the interface.
com::HRESULT Bag::Write(const char* name, const com::Variant* value) {
    if (!name || !value)
        return com::E_POINTER;
    try {
        com::Variant copy;
        std::memset(&copy, 0, sizeof copy);
        const com::HRESULT r = m_lib.variantCopy(&copy, value);
        if (com::Failed(r))
            return r;
        put(name, Value::adopt(m_lib, copy));
        return com::S_OK;
    } catch (...) {
        return com::E_OUTOFMEMORY;
    }
}

namespace {

using tavimo_shared::BagTextType;

// The variant types that have a text form, and theirs.
constexpr std::pair<uint16_t, BagTextType> kTextTypes[] = {
    {VT_EMPTY, BagTextType::Empty},  {VT_NULL, BagTextType::Null}, {VT_BSTR, BagTextType::String},
    {VT_BOOL, BagTextType::Boolean}, {VT_UI1, BagTextType::Byte},  {VT_I2, BagTextType::Integer},
    {VT_I4, BagTextType::Long},      {VT_R4, BagTextType::Single}, {VT_R8, BagTextType::Double},
};

// The name of a type without a text form, for the comment that stands for its value.
const char* otherTypeName(uint16_t vt) {
    switch (vt) {
    case VT_CY:
        return "Currency";
    case VT_DATE:
        return "Date";
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return "Object";
    case VT_ERROR:
        return "Error";
    default:
        return (vt & VT_ARRAY) ? "Array" : "Variant";
    }
}

} // namespace

// Types without a text form are written by appendBagTextSkipped under their type name. Empty and
// Null carry no value, strings pass their raw text, and the rest pass Value::toString.
std::string Bag::toText() const {
    std::string out;
    for (const auto& [key, value] : m_entries) {
        const com::Variant& v = value.variant();
        BagTextType type;
        if (!tavimo_shared::bagTextTypeOf(kTextTypes, v.vt, type))
            tavimo_shared::appendBagTextSkipped(out, key, otherTypeName(v.vt));
        else if (v.vt == VT_EMPTY || v.vt == VT_NULL)
            tavimo_shared::appendBagTextLine(out, key, type, {});
        else if (v.vt == VT_BSTR)
            tavimo_shared::appendBagTextLine(out, key, type, text(m_lib, v));
        else
            tavimo_shared::appendBagTextLine(out, key, type, value.toString());
    }
    return out;
}

// The bag is emptied first and again on any failure, so a malformed text never leaves a partial
// bag. take returns an empty string on success, or the reason for the line.
bool Bag::fromText(const std::string& all, std::string& error) {
    m_entries.clear();
    m_index.clear();
    auto take = [this](const tavimo_shared::BagTextEntry& e) -> std::string {
        com::Variant v;
        std::memset(&v, 0, sizeof v);
        switch (e.type) {
        case BagTextType::Empty:
            break;
        case BagTextType::Null:
            v.vt = VT_NULL;
            break;
        case BagTextType::String:
            v.vt = VT_BSTR;
            v.strVal = m_lib.stringAlloc(e.string.data(), static_cast<uint32_t>(e.string.size()));
            break;
        case BagTextType::Boolean:
            v.vt = VT_BOOL;
            // True is stored as -1, all bits set, as VARIANT_BOOL expects.
            v.boolVal = e.boolean ? -1 : 0;
            break;
        default: {
            const uint16_t target = tavimo_shared::ownTypeOf(kTextTypes, e.type);
            const std::string_view value = e.number;
            double d = 0;
            auto r = std::from_chars(value.data(), value.data() + value.size(), d);
            // The whole text must parse: "12x" leaves r.ptr short and is "not a number".
            if (value.empty() || r.ec != std::errc() || r.ptr != value.data() + value.size())
                return "not a number";
            // Integers must be written whole; a fraction would silently round.
            if (target != VT_R4 && target != VT_R8 && d != std::nearbyint(d))
                return "not a whole number";
            // Every number goes through a double and the library's conversion to its type. "2.5"
            // for Long stops at the whole-number test; a whole number the conversion refuses
            // reports out of range for that type.
            com::Variant number;
            std::memset(&number, 0, sizeof number);
            number.vt = VT_R8;
            number.dblVal = d;
            if (com::Failed(m_lib.changeType(&v, &number, target)))
                return "value out of range for " +
                       std::string(tavimo_shared::bagTextTypeName(e.type));
        }
        }
        put(std::string(e.key), Value::adopt(m_lib, v));
        return {};
    };
    if (tavimo_shared::readBagText(all, take, error))
        return true;
    m_entries.clear();
    m_index.clear();
    return false;
}

// Adopts the reference the constructor starts with, so the bag is not counted twice.
Ref<Bag> makeBag(const Library& lib) {
    return Ref<Bag>::adopt(new Bag(lib));
}

// --- the control ---

bool ViewControl::create(const std::string& className, int width, int height, bool virtualClock,
                         com::IPropertyBag* bag, std::string& error) {
    // Class names are checked ignoring case before anything is created.
    if (!namesEqual(className, "ImageBox") && !namesEqual(className, "ImageBoxCnt")) {
        error = "unknown class " + className + " (ImageBox or ImageBoxCnt)";
        return false;
    }
    com::HRESULT r = com::S_OK;
    tavimo::host::Control box = tavimo::host::Control::create(m_lib, className, &r);
    if (!box) {
        error = "the control class is not available";
        return false;
    }
    std::vector<Member> members;
    com::TypeAttr attr{};
    // The member list is best effort: without type information it stays empty, and call then
    // treats every name as a method. Members without a name are left out.
    if (com::Succeeded(box.dispatch()->GetTypeAttr(&attr))) {
        for (uint32_t i = 0; i < attr.memberCount; ++i) {
            com::MemberDesc d{};
            if (com::Failed(box.dispatch()->GetMemberDesc(i, &d)) || !d.name)
                continue;
            Member m;
            m.name = d.name;
            m.dispid = d.dispid;
            m.property = d.kind == TAVIMO_MEMBER_PROPERTY;
            for (uint32_t p = 0; p < d.paramCount; ++p)
                m.params.push_back(Param{d.params[p].name ? d.params[p].name : "", d.params[p].vt,
                                         (d.params[p].flags & TAVIMO_PARAM_BYREF) != 0});
            members.push_back(std::move(m));
        }
    }
    // The sink captures this, so events land in m_events for as long as the control lives in this
    // object.
    box.on([this](const tavimo::host::Event& e) {
        EventRecord record;
        record.name = e.name && *e.name ? e.name : std::to_string(e.dispid);
        for (uint32_t i = 0; i < e.argCount; ++i)
            record.args.push_back(formatValue(m_lib, e.args[i]));
        m_events.push_back(std::move(record));
    });
    com::HRESULT loaded = com::S_OK;
    // A failed QueryInterface or Load does not stop creation; its result is kept for loadResult.
    if (bag) {
        com::IPersistPropertyBag* p = nullptr;
        loaded = box.dispatch()->QueryInterface(&com::IID_IPersistPropertyBag,
                                                reinterpret_cast<void**>(&p));
        if (com::Succeeded(loaded)) {
            loaded = p->Load(bag);
            p->Release();
        }
    }
    r = box.site(width, height, virtualClock ? TAVIMO_SITE_VIRTUAL_CLOCK : 0u);
    // On failure m_box is untouched, so the previous control keeps running.
    if (com::Failed(r)) {
        error = "the control could not be created";
        return false;
    }
    // The old control goes after the new one stands, so that the thread's clock stays.
    m_box = std::move(box);
    m_members = std::move(members);
    m_loadResult = loaded;
    m_className = className;
    m_width = width, m_height = height;
    // The host sees the events of what it does, not those of the creation.
    m_events.clear();
    return true;
}

const Member* ViewControl::member(const std::string& name) const {
    for (const Member& m : m_members)
        if (namesEqual(m.name, name.c_str()))
            return &m;
    return nullptr;
}

// A property with one argument is set and answers Empty. A property with any other count is read
// and its arguments ignored. Methods and unknown names go to the control's call.
Value ViewControl::call(const std::string& name, std::initializer_list<Value> args) {
    const Member* m = member(name);
    if (m && m->property && args.size() == 1) {
        m_box.set(name, *args.begin());
        return Value();
    }
    if (m && m->property)
        return m_box.get(name);
    return m_box.call(name, args);
}

// The stored size changes only on success, so draw keeps matching the control's real size.
com::HRESULT ViewControl::resize(int width, int height) {
    const com::HRESULT r = m_box.resize(width, height);
    if (com::Succeeded(r))
        m_width = width, m_height = height;
    return r;
}

bool ViewControl::draw(std::vector<uint8_t>& pixels) {
    // Multiplied in size_t and zero-filled: 3 x 2 gives 24 bytes, with rows 12 bytes apart. Only
    // exactly S_OK counts as drawn.
    pixels.assign(size_t(m_width) * size_t(m_height) * 4, 0);
    return m_box.draw(pixels.data(), m_width, m_height, m_width * 4) == com::S_OK;
}

com::HRESULT ViewControl::save(com::IPropertyBag* bag) {
    com::IPersistPropertyBag* p = nullptr;
    com::HRESULT r = m_box.dispatch()->QueryInterface(&com::IID_IPersistPropertyBag,
                                                      reinterpret_cast<void**>(&p));
    if (com::Failed(r))
        return r;
    // Saves into the caller's bag; the interface is released whatever Save answers.
    r = p->Save(bag, 0);
    p->Release();
    return r;
}

} // namespace tavimo_view
