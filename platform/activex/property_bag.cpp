/*
 * Keeps a control's persisted properties in memory as a list in stored order plus a hash map from
 * lower-cased key to list node, so lookups ignore case while keys keep the case they were first
 * stored with. readProperty and writeProperty form the bag interface a control uses, and both
 * first check the configured fail key. writeProperty drops a value equal to its default unless
 * defaults are kept. toText and fromText convert to and from a line-based text form through shared
 * helpers, using a table that pairs variant types with text types.
 */
#include "platform/activex/property_bag.h"

#include "platform/shared/bag_text.h"

namespace ax {

// Folds only ASCII A to Z to lower case, so any other byte, including each byte of a multi-byte
// character, must match exactly; for example "Zoom" equals "ZOOM", and names of different length
// fail at once.
bool namesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

namespace {

// Uses the same folding as namesEqual, so any two keys equal under namesEqual map to the same
// index entry.
std::string lowerKey(std::string_view key) {
    std::string out(key);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

MemoryPropertyBag::Entries::iterator MemoryPropertyBag::find(std::string_view key) {
    // Index entries point into the std::list, whose iterators stay valid when other entries are
    // added or erased.
    auto at = m_index.find(lowerKey(key));
    return at == m_index.end() ? m_entries.end() : at->second;
}

MemoryPropertyBag::Entries::const_iterator MemoryPropertyBag::find(std::string_view key) const {
    auto at = m_index.find(lowerKey(key));
    return at == m_index.end() ? m_entries.cend() : Entries::const_iterator(at->second);
}

void MemoryPropertyBag::checkFail(std::string_view key) const {
    // An empty fail key disables the check.
    if (!m_failKey.empty() && namesEqual(m_failKey, key))
        throw Error(E_FAIL, 5, "Property bag failure at \"" + std::string(key) + "\"");
}

Variant MemoryPropertyBag::readProperty(std::string_view key, const Variant& def) {
    checkFail(key);
    auto it = find(key);
    // A missing key yields the caller's default, passed through deref just as set passes stored
    // values.
    return it == m_entries.end() ? def.deref() : it->second;
}

void MemoryPropertyBag::writeProperty(std::string_view key, const Variant& value,
                                      const Variant& def) {
    checkFail(key);
    // With keepDefaults off, writing the default value removes any stored entry, so a later read
    // returns the caller's default again.
    if (!m_keepDefaults && value.sameValue(def)) {
        remove(key);
        return;
    }
    set(key, value);
}

bool MemoryPropertyBag::has(std::string_view key) const {
    return find(key) != m_entries.end();
}

std::optional<Variant> MemoryPropertyBag::get(std::string_view key) const {
    auto it = find(key);
    if (it == m_entries.end())
        return std::nullopt;
    return it->second;
}

void MemoryPropertyBag::set(std::string_view key, const Variant& value) {
    // A key already present keeps its list position and the case it was first stored with; only
    // its value changes.
    auto it = find(key);
    if (it != m_entries.end()) {
        it->second = value.deref();
        return;
    }
    m_entries.emplace_back(std::string(key), value.deref());
    m_index.emplace(lowerKey(key), std::prev(m_entries.end()));
}

bool MemoryPropertyBag::remove(std::string_view key) {
    auto it = find(key);
    if (it == m_entries.end())
        return false;
    // The index and the list must change together, or find would return an iterator to an erased
    // node.
    m_index.erase(lowerKey(key));
    m_entries.erase(it);
    return true;
}

std::vector<std::string> MemoryPropertyBag::keys() const {
    std::vector<std::string> out;
    // Keys come back in stored order with their stored case.
    for (const auto& e : m_entries)
        out.push_back(e.first);
    return out;
}

namespace {

using tavimo_shared::BagTextType;

// The variant types that have a text form, and theirs.
constexpr std::pair<VarType, BagTextType> kTextTypes[] = {
    {VarType::Empty, BagTextType::Empty},   {VarType::Null, BagTextType::Null},
    {VarType::String, BagTextType::String}, {VarType::Boolean, BagTextType::Boolean},
    {VarType::Byte, BagTextType::Byte},     {VarType::Integer, BagTextType::Integer},
    {VarType::Long, BagTextType::Long},     {VarType::Single, BagTextType::Single},
    {VarType::Double, BagTextType::Double},
};

} // namespace

std::string MemoryPropertyBag::toText() const {
    std::string out;
    for (const auto& [key, value] : m_entries) {
        VarType t = value.type();
        BagTextType type;
        // Types missing from kTextTypes, such as arrays and objects, are written as a skipped line
        // that names the type; Empty and Null carry no value text.
        if (!tavimo_shared::bagTextTypeOf(kTextTypes, t, type))
            tavimo_shared::appendBagTextSkipped(out, key, typeName(t));
        else if (t == VarType::Empty || t == VarType::Null)
            tavimo_shared::appendBagTextLine(out, key, type, {});
        else
            tavimo_shared::appendBagTextLine(out, key, type, value.toString());
    }
    return out;
}

std::optional<MemoryPropertyBag> MemoryPropertyBag::fromText(std::string_view text,
                                                             std::string* error) {
    MemoryPropertyBag bag;
    // An empty result accepts the entry; any other string is the reason for rejecting that line.
    auto take = [&bag](const tavimo_shared::BagTextEntry& e) -> std::string {
        Variant v;
        try {
            switch (e.type) {
            case BagTextType::Empty:
                break;
            case BagTextType::Null:
                v = Variant::null();
                break;
            case BagTextType::String:
                v = Variant(e.string);
                break;
            case BagTextType::Boolean:
                v = Variant(e.boolean);
                break;
            default: {
                // Numeric types parse as a double and then convert to the target type. Integer
                // types must be whole: "2.5" for Integer gives roundHalfEven 2, which differs from
                // 2.5, so the line is rejected, while Single 2.5 passes.
                const VarType target = tavimo_shared::ownTypeOf(kTextTypes, e.type);
                double d = 0;
                if (!parseNumber(e.number, d) || e.number == "True" || e.number == "False")
                    return "not a number";
                // Integers must be written whole; a fraction would silently round.
                if (target != VarType::Single && target != VarType::Double && d != roundHalfEven(d))
                    return "not a whole number";
                v = Variant(d).convertedTo(target);
            }
            }
        } catch (const Error& err) {
            // A failing conversion, for example a value out of the target's range, throws Error,
            // and its description becomes the reason for the line.
            return err.description();
        }
        // Through set, a key repeated later in the text replaces the earlier value but keeps the
        // first position.
        bag.set(e.key, v);
        return {};
    };
    std::string why;
    // On any rejected line the partly filled bag is discarded.
    if (!tavimo_shared::readBagText(text, take, why)) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    return bag;
}

} // namespace ax
