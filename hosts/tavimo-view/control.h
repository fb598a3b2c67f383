#pragma once

// The control tavimo-view hosts, reached only through the library's binary interface
// (<tavimo/com.h>): the library loaded at run time, members by name through the type
// information, events from a sink, properties through a bag of the host's.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <tavimo/com_host.h>

namespace tavimo_view {

namespace com = tavimo::com;
using tavimo::host::Value;

// Finds and loads the library (libtavimo.so, or libtavimos.so with safe): beside the
// program, then in the installed layout's library folders from bin/, then through the
// loader's path. Null with a reason when none loads.
std::unique_ptr<tavimo::host::Library> loadLibrary(bool safe, std::string& error);

// "file not found (status 10)": a status as people read it, in the library's words.
std::string statusInWords(const tavimo::host::Library& lib, int32_t status);

struct Param {
    std::string name;
    uint16_t vt = VT_VARIANT;
    bool byRef = false;
};
struct Member {
    std::string name;
    int32_t dispid = 0;
    bool property = false;
    std::vector<Param> params;
};

// One event as the script prints it: Name or Name(arg, arg).
struct EventRecord {
    std::string name;
    std::vector<std::string> args;
};

// A property bag of the host's, in stored order, keys without regard to case. Its text
// form is one "Key = Type value" a line (Type: Empty, Null, Boolean, Byte, Integer, Long,
// Single, Double or String; strings escape \" \\ \n \t; blank lines and # lines skipped).
class Bag final : public com::IPropertyBag {
public:
    explicit Bag(const tavimo::host::Library& lib) : m_lib(lib) {}
    com::HRESULT QueryInterface(const com::GUID* iid, void** out) override;
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override;
    com::HRESULT Read(const char* name, com::Variant* value) override;
    com::HRESULT Write(const char* name, const com::Variant* value) override;

    std::string toText() const;
    // False with "line N: reason" on a malformed line.
    bool fromText(const std::string& text, std::string& error);

private:
    ~Bag() = default;
    const tavimo::host::Library& m_lib;
    uint32_t m_refs = 1;
    // The entry of a key, by its lower-case spelling, so that a bag of many keys is read in
    // linear time.
    Value* find(const char* name);
    void put(const std::string& key, Value value);

    std::vector<std::pair<std::string, Value>> m_entries;
    std::unordered_map<std::string, size_t> m_index;
};

// A new bag, with its one reference.
tavimo::host::Ref<Bag> makeBag(const tavimo::host::Library& lib);

// Formats a value as the script prints it (see script.h).
std::string formatValue(const tavimo::host::Library& lib, const com::Variant& value);

// One control of the library, sited headless at a size; the host draws it and passes it
// input through IControlSiting.
class ViewControl {
public:
    explicit ViewControl(const tavimo::host::Library& lib) : m_lib(lib) {}

    // A new control of the class ("ImageBox" or "ImageBoxCnt"), started from bag when one
    // is given, then sited; the virtual clock stands still except in pump(). Replaces the
    // control held before (after the new one stands). False with a reason.
    bool create(const std::string& className, int width, int height, bool virtualClock,
                com::IPropertyBag* bag, std::string& error);

    tavimo::host::Control& box() { return m_box; }
    const tavimo::host::Library& library() const { return m_lib; }
    // The result of IPersistPropertyBag::Load at creation (S_OK without a bag).
    com::HRESULT loadResult() const { return m_loadResult; }
    const std::string& className() const { return m_className; }
    int width() const { return m_width; }
    int height() const { return m_height; }

    // The member of that name, ignoring case; null when there is none.
    const Member* member(const std::string& name) const;
    // Calls a member by name; the result (Empty on failure).
    Value call(const std::string& name, std::initializer_list<Value> args = {});
    Value text(const std::string& s) const { return Value(m_lib, s); }

    std::vector<EventRecord>& events() { return m_events; }

    com::HRESULT resize(int width, int height);
    // Draws the control; pixels are B, G, R, A with the control's size and 4-byte rows.
    bool draw(std::vector<uint8_t>& pixels);
    com::HRESULT save(com::IPropertyBag* bag);

private:
    const tavimo::host::Library& m_lib;
    tavimo::host::Control m_box;
    std::vector<Member> m_members;
    std::vector<EventRecord> m_events;
    com::HRESULT m_loadResult = com::S_OK;
    std::string m_className;
    int m_width = 0, m_height = 0;
};

} // namespace tavimo_view
