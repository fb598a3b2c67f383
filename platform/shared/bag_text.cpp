/*
 * Writes and reads the line-based text form of property bags. appendBagTextLine builds a line from
 * the key, bagTextTypeName and, for strings, quoted. readBagText walks the text line by line and
 * splits each line at its first '=' and the first space after it. parseValue then checks the type
 * and value into a BagTextEntry, which is handed to the caller's take. The entry's key and number
 * are views into the text being read, so take must copy them to keep them.
 */
#include "platform/shared/bag_text.h"

namespace tavimo_shared {
namespace {

// Escapes only quote, backslash, newline and tab, the four escapes unquote reads back; for example
// a"b becomes "a\"b".
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

// Strips the outer quotes and undoes the escapes; an unescaped quote inside, a trailing lone
// backslash as in "abc\", or any other escape answers false.
bool unquote(std::string_view s, std::string& out) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"')
        return false;
    s = s.substr(1, s.size() - 2);
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"')
            return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size())
            return false;
        switch (s[i]) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        default:
            return false;
        }
    }
    return true;
}

// Drops spaces, tabs and carriage returns at both ends, so lines ending in CR LF read like lines
// ending in LF.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The types whose value is kept as written, unchecked, for the bag to convert.
constexpr BagTextType kNumberTypes[] = {BagTextType::Byte, BagTextType::Integer, BagTextType::Long,
                                        BagTextType::Single, BagTextType::Double};

// Why the line's type and value make no entry, or empty.
std::string parseValue(std::string_view type, std::string_view value, BagTextEntry& entry) {
    // Empty and Null take no value; given one, they fall through to the last branch and are
    // reported as an unknown type.
    if (type == "Empty" && value.empty()) {
        entry.type = BagTextType::Empty;
    } else if (type == "Null" && value.empty()) {
        entry.type = BagTextType::Null;
    } else if (type == "String") {
        if (!unquote(value, entry.string))
            return "malformed string";
        entry.type = BagTextType::String;
    } else if (type == "Boolean") {
        if (value != "True" && value != "False")
            return "Boolean must be True or False";
        entry.type = BagTextType::Boolean;
        entry.boolean = value == "True";
    } else {
        for (BagTextType t : kNumberTypes) {
            if (type == bagTextTypeName(t)) {
                entry.type = t;
                entry.number = value;
                return {};
            }
        }
        return "unknown type \"" + std::string(type) + "\"";
    }
    return {};
}

} // namespace

// Indexed by the enum's value, so this list must stay in the declaration order of BagTextType.
const char* bagTextTypeName(BagTextType type) {
    static constexpr const char* kNames[] = {"Empty",   "Null", "String", "Boolean", "Byte",
                                             "Integer", "Long", "Single", "Double"};
    return kNames[static_cast<size_t>(type)];
}

void appendBagTextLine(std::string& out, std::string_view key, BagTextType type,
                       std::string_view value) {
    // For example key Zoom, Double and "2.5" give "Zoom = Double 2.5"; Empty and Null end after
    // the type name.
    out.append(key).append(" = ").append(bagTextTypeName(type));
    if (type == BagTextType::String)
        out.append(" ").append(quoted(value));
    else if (type != BagTextType::Empty && type != BagTextType::Null)
        out.append(" ").append(value);
    out += '\n';
}

void appendBagTextSkipped(std::string& out, std::string_view key, std::string_view typeName) {
    out.append("# ").append(key).append(" (").append(typeName).append(") has no text form\n");
}

bool readBagText(std::string_view text, const std::function<std::string(const BagTextEntry&)>& take,
                 std::string& error) {
    size_t lineNo = 0;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    while (!text.empty()) {
        // Counts every line, blank and comment lines too, so an error names the line's place in
        // the text; a last line without a newline is read as well.
        ++lineNo;
        const size_t nl = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty() || line.front() == '#')
            continue;
        // The key ends at the first '=', so a key cannot hold one, while a string value after it
        // may.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return fail("expected \"key = Type value\"");
        BagTextEntry entry;
        entry.key = trimmed(line.substr(0, eq));
        const std::string_view rest = trimmed(line.substr(eq + 1));
        if (entry.key.empty())
            return fail("empty key");
        // The type ends at the first space of the rest, so a tab between type and value leaves
        // both as one unknown type.
        const size_t sp = rest.find(' ');
        const std::string_view type = rest.substr(0, sp);
        const std::string_view value =
            sp == std::string_view::npos ? std::string_view() : trimmed(rest.substr(sp + 1));
        std::string why = parseValue(type, value, entry);
        // take is asked only for a well-formed entry; values it took before a failing line stay
        // taken.
        if (why.empty())
            why = take(entry);
        if (!why.empty())
            return fail(why);
    }
    return true;
}

} // namespace tavimo_shared
