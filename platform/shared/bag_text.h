#pragma once

// Part of the code the library shares with tavimo-view, which only loads the library and
// so compiles its own copy of these files: nothing here depends on the rest of the project.
//
// The text form of a property bag: one "Key = Type value" a line, in stored order, for
// example
//   Zoom = Double 2.5
//   ScrollBars = Boolean False
//   Name = String "a \"quoted\" word"
// Types are Empty, Null, Boolean, Byte, Integer, Long, Single, Double and String (Empty
// and Null without a value); strings escape \" \\ \n \t. Blank lines and lines starting
// with # are skipped. Each bag turns the values into its own kind of value.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tavimo_shared {

enum class BagTextType { Empty, Null, String, Boolean, Byte, Integer, Long, Single, Double };

// The type's name in the text form.
const char* bagTextTypeName(BagTextType type);

// A bag's table of its own value types and their types in the text form, read either way:
// the text type of an own type (false when it has none), and the own type of a text type.
template <class Own, size_t N>
bool bagTextTypeOf(const std::pair<Own, BagTextType> (&table)[N], Own own, BagTextType& type) {
    for (const auto& [o, text] : table)
        if (o == own) {
            type = text;
            return true;
        }
    return false;
}
template <class Own, size_t N>
Own ownTypeOf(const std::pair<Own, BagTextType> (&table)[N], BagTextType type) {
    for (const auto& [o, text] : table)
        if (text == type)
            return o;
    return table[0].first;
}

// Appends the line of one value. `value` is the text of a Boolean or number, the (still
// unquoted) text of a String, and ignored for Empty and Null.
void appendBagTextLine(std::string& out, std::string_view key, BagTextType type,
                       std::string_view value);
// Appends the comment that stands for a value of a type without a text form.
void appendBagTextSkipped(std::string& out, std::string_view key, std::string_view typeName);

// One value read from the text form.
struct BagTextEntry {
    std::string_view key;
    BagTextType type = BagTextType::Empty;
    std::string string;      // a String's text, unquoted
    bool boolean = false;    // a Boolean's value
    std::string_view number; // a Byte, Integer, Long, Single or Double as written
};

// Reads the text form, handing each value to `take`, which returns an empty string when it
// took the value or else why not. False, with error "line N: why", at the first line that
// is malformed or that `take` refused.
bool readBagText(std::string_view text, const std::function<std::string(const BagTextEntry&)>& take,
                 std::string& error);

} // namespace tavimo_shared
