/*
 * Runs a line-based script against one hosted control. runScript reads each line, drops its
 * comment and outer blanks, and hands it to Runner::statement. A statement either calls a control
 * member by name through IDispatch Invoke, or runs a host command after '!' that drives the
 * ScriptHost or feeds input messages to the control. Every failure is thrown, mostly as
 * ScriptError. runScript catches it, reports the line number and stops. After each good statement
 * the host settles, output is flushed and a quit request ends the run.
 */
#include "hosts/tavimo-view/script.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/shared/files.h"
#include "platform/shared/x11_window.h"

namespace tavimo_view {

namespace x11 = tavimo_shared::x11;

namespace {

// Having its own type lets forMember add the member name only to parse errors. Any other
// std::exception still reaches runScript unchanged.
struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns an empty string when the text is only blanks; otherwise the span from the first to the
// last non-blank, e.g. "  ab \n" gives "ab".
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Compares case-insensitively after an exact length check, so "true" and "TRUE" match "True" but
// "Truex" does not.
bool wordIs(const std::string& word, const char* name) {
    if (word.size() != std::strlen(name))
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(word[i])) !=
            std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Removes a comment that starts outside a string.
std::string stripComment(const std::string& line) {
    // Tracks quotes so that a '#' inside a string is kept. A backslash inside a string skips the
    // next character, so \" does not close it. Example: Caption = "a#b" # note becomes Caption =
    // "a#b" followed by a blank, which trim removes later.
    bool inString = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char ch = line[i];
        if (inString && ch == '\\') {
            ++i;
        } else if (ch == '"') {
            inString = !inString;
        } else if (ch == '#' && !inString) {
            return line.substr(0, i);
        }
    }
    return line;
}

// A literal as written: a string, or a word (number, True, False).
struct Literal {
    bool isString = false;
    std::string text;
};

// One literal from the start of `text` (leading blanks skipped); `pos` moves past it.
Literal readLiteral(const std::string& text, size_t& pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    if (pos >= text.size())
        throw ScriptError("value expected");
    if (text[pos] == '"') {
        std::string s;
        for (++pos; pos < text.size(); ++pos) {
            char ch = text[pos];
            if (ch == '\\' && pos + 1 < text.size()) {
                char next = text[++pos];
                s += next == 'n' ? '\n' : next == 't' ? '\t' : next;
            } else if (ch == '"') {
                ++pos;
                return Literal{true, s};
            } else {
                s += ch;
            }
        }
        throw ScriptError("unterminated string");
    }
    size_t end = pos;
    while (end < text.size() && text[end] != ',' &&
           !std::isspace(static_cast<unsigned char>(text[end])))
        ++end;
    Literal word{false, text.substr(pos, end - pos)};
    pos = end;
    return word;
}

// Tries the forms in order: string, True/False in any case, a whole number that fits 32 bits, then
// a real. "2.5" fails the whole-number test because parsing stops at '.', so it becomes a Double.
// "3000000000" is out of 32-bit range and also becomes a Double.
Value toValue(const tavimo::host::Library& lib, const Literal& literal) {
    if (literal.isString)
        return Value(lib, literal.text);
    const std::string& word = literal.text;
    if (wordIs(word, "True"))
        return Value(true);
    if (wordIs(word, "False"))
        return Value(false);
    int64_t whole = 0;
    auto r = std::from_chars(word.data(), word.data() + word.size(), whole);
    if (r.ec == std::errc() && r.ptr == word.data() + word.size() && whole >= INT32_MIN &&
        whole <= INT32_MAX)
        return Value(static_cast<int32_t>(whole));
    double real = 0;
    auto d = std::from_chars(word.data(), word.data() + word.size(), real);
    if (d.ec == std::errc() && d.ptr == word.data() + word.size())
        return Value(real);
    throw ScriptError("not a value: " + word);
}

// Reads comma-separated literals; blank text gives no arguments. "1, 2" gives two values, "1 2"
// throws "',' expected", and "1," throws "value expected" from readLiteral.
std::vector<Value> parseArguments(const tavimo::host::Library& lib, const std::string& text) {
    std::vector<Value> args;
    size_t pos = 0;
    if (trim(text).empty())
        return args;
    for (;;) {
        args.push_back(toValue(lib, readLiteral(text, pos)));
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
            ++pos;
        if (pos >= text.size())
            return args;
        if (text[pos] != ',')
            throw ScriptError("',' expected between arguments");
        ++pos;
    }
}

// Words of a host command; double-quoted words may hold blanks.
std::vector<std::string> splitWords(const std::string& text) {
    // A quoted word goes through readLiteral, so escapes apply and an unterminated quote throws.
    // It ends at its closing quote, so "a"b gives the two words a and b. A quote inside an
    // unquoted word, as in a"b, is an ordinary character.
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[pos]))) {
            ++pos;
            continue;
        }
        if (text[pos] == '"') {
            words.push_back(readLiteral(text, pos).text);
            continue;
        }
        size_t end = pos;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// The whole word must be an int; trailing characters or a value out of int range throw.
int toInt(const std::string& word) {
    int v = 0;
    auto r = std::from_chars(word.data(), word.data() + word.size(), v);
    if (r.ec != std::errc() || r.ptr != word.data() + word.size())
        throw ScriptError("not a whole number: " + word);
    return v;
}

// A zero of the parameter's type, so a by-reference output not given in the script still has a
// typed target. Other tags give an empty Value.
Value holderFor(const tavimo::host::Library& lib, uint16_t vt) {
    switch (vt) {
    case VT_I2:
        return Value(int16_t{0});
    case VT_I4:
        return Value(int32_t{0});
    case VT_R4:
        return Value(0.0f);
    case VT_R8:
        return Value(0.0);
    case VT_BSTR:
        return Value(lib, "");
    case VT_BOOL:
        return Value(false);
    default:
        return Value();
    }
}

// The description is read with the library's length, so embedded NULs are kept, and a null
// description gives just "exception: ". It must be called before excepClear frees the description.
// Codes not listed print in hex, e.g. E_FAIL gives "call failed (0x80004005)".
std::string describeFailure(const tavimo::host::Library& lib, com::HRESULT hr,
                            const com::ExcepInfo& excep) {
    if (hr == com::DISP_E_EXCEPTION)
        return "exception: " + (excep.description ? std::string(excep.description,
                                                                lib.stringLength(excep.description))
                                                  : std::string());
    if (hr == com::DISP_E_TYPEMISMATCH)
        return "type mismatch";
    if (hr == com::DISP_E_BADPARAMCOUNT)
        return "wrong number of arguments";
    if (hr == com::DISP_E_PARAMNOTOPTIONAL)
        return "missing argument";
    if (hr == com::DISP_E_OVERFLOW)
        return "value out of range";
    if (hr == com::DISP_E_MEMBERNOTFOUND)
        return "member cannot be used this way";
    char code[16];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
    return std::string("call failed (0x") + code + ")";
}

// Script button bits are 1 left, 2 right and 4 middle; shift bit 1 is Shift and bit 2 is Control.
// Example: buttons 1, shift 2 gives MK_LBUTTON | MK_CONTROL = 0x0009. Shift bit 4 has no MK_ flag
// and reaches the control only as a modifier.
uint32_t mouseKeys(int buttons, int shift) {
    return ((buttons & 1) ? TAVIMO_MK_LBUTTON : 0u) | ((buttons & 2) ? TAVIMO_MK_RBUTTON : 0u) |
           ((buttons & 4) ? TAVIMO_MK_MBUTTON : 0u) | ((shift & 1) ? TAVIMO_MK_SHIFT : 0u) |
           ((shift & 2) ? TAVIMO_MK_CONTROL : 0u);
}

// 2 selects right, 4 selects middle and any other number selects left.
uint32_t buttonMessage(int button, uint32_t left, uint32_t right, uint32_t middle) {
    return button == 2 ? right : button == 4 ? middle : left;
}

// Holds only references to the output stream and the host, so no state carries over from one
// statement to the next.
class Runner {
public:
    Runner(std::ostream& out, ScriptHost& host) : m_out(out), m_host(host) {}

    void statement(const std::string& line) {
        // The text after "!char " is taken as it stands, blanks and quotes included.
        if (line.rfind("!char", 0) == 0 &&
            (line.size() == 5 || line[5] == ' ' || line[5] == '\t')) {
            // runScript has trimmed the line, so "!char" alone yields empty text and "!char x"
            // yields "x". The "!char" test must come before the generic '!' branch so the text is
            // not split into words.
            const std::string text = line.size() > 6 ? line.substr(6) : std::string();
            if (text.empty())
                throw ScriptError("usage: !char TEXT");
            // Each byte returned for the text is sent as one character message with a repeat count
            // of 1 in lParam.
            for (unsigned char c : x11::characterBytes(text))
                input(TAVIMO_WM_CHAR, c, 1, 0);
            return;
        }
        // line is never empty here, because runScript skips blank lines, so line[0] is safe to
        // read.
        if (line[0] == '!')
            return command(splitWords(line.substr(1)));
        // The member name is the leading run of letters, digits and '_'. For "ZoomMode = 2" this
        // gives the name ZoomMode and the rest "= 2".
        size_t end = 0;
        while (end < line.size() &&
               (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
            ++end;
        if (end == 0)
            throw ScriptError("member name expected");
        std::string name = line.substr(0, end);
        std::string rest = trim(line.substr(end));
        ViewControl& c = m_host.control();
        const tavimo::host::Library& lib = c.library();
        const Member* member = c.member(name);
        if (!member)
            throw ScriptError("unknown member: " + name);
        // A value that does not parse is reported with the member it was meant for.
        auto forMember = [&](auto parse) {
            try {
                return parse();
            } catch (const ScriptError& e) {
                throw ScriptError(member->name + ": " + e.what());
            }
        };
        // Exactly one literal may follow '=', so "Zoom = 2 3" is rejected.
        if (!rest.empty() && rest[0] == '=') {
            size_t pos = 1;
            Value value = forMember([&] { return toValue(lib, readLiteral(rest, pos)); });
            if (!trim(rest.substr(pos)).empty())
                throw ScriptError(member->name + ": one value expected after '='");
            // Copying the C struct leaves ownership with value, which lives until invoke returns.
            std::vector<com::Variant> args{value.variant()};
            invoke(*member, TAVIMO_DISPATCH_PROPERTYPUT, args, nullptr);
            return;
        }
        std::vector<Value> given = forMember([&] { return parseArguments(lib, rest); });
        if (member->property) {
            if (!given.empty())
                throw ScriptError(member->name +
                                  ": a property takes no arguments; use '=' to set it");
            Value result;
            std::vector<com::Variant> none;
            invoke(*member, TAVIMO_DISPATCH_PROPERTYGET, none, &result);
            m_out << formatValue(lib, result.variant()) << '\n';
            return;
        }
        // By-reference parameters get holders, whether given or not, and print after.
        std::vector<Value> holders(member->params.size());
        std::vector<com::Variant> args;
        // Arguments are built left to right. The loop stops at the first missing parameter that is
        // not by reference. A by-reference parameter gets a holder even when not given. Example:
        // params (a, byref b) with "5" gives [5, ref to holder]. holders is never resized after
        // this, so the byref pointers stay valid through invoke.
        for (size_t i = 0; i < member->params.size(); ++i) {
            const Param& p = member->params[i];
            if (p.byRef) {
                holders[i] = i < given.size() ? given[i] : holderFor(lib, p.vt);
                com::Variant ref;
                std::memset(&ref, 0, sizeof ref);
                ref.vt = VT_BYREF | VT_VARIANT;
                ref.byref = &holders[i].variant();
                args.push_back(ref);
            } else if (i < given.size()) {
                args.push_back(given[i].variant()); // shallow: given keeps ownership
            } else {
                break;
            }
        }
        // The args loop never passes more than params.size() arguments, so extra given values
        // would be dropped silently without this check.
        if (given.size() > member->params.size())
            throw ScriptError(member->name + ": too many arguments");
        Value result;
        invoke(*member, TAVIMO_DISPATCH_METHOD, args, &result);
        // A method with no result prints nothing. Each by-reference parameter then prints as
        // name=value, in declaration order.
        if (!result.empty())
            m_out << formatValue(lib, result.variant()) << '\n';
        for (size_t i = 0; i < member->params.size(); ++i)
            if (member->params[i].byRef)
                m_out << member->params[i].name << '=' << formatValue(lib, holders[i].variant())
                      << '\n';
    }

private:
    void invoke(const Member& member, uint16_t flags, std::vector<com::Variant>& args,
                Value* result) {
        const tavimo::host::Library& lib = m_host.control().library();
        // excep starts zeroed and out starts as VT_EMPTY, because Invoke requires an initialised
        // result.
        com::ExcepInfo excep{};
        com::Variant out;
        std::memset(&out, 0, sizeof out);
        com::HRESULT hr = m_host.control().box().dispatch()->Invoke(
            member.dispid, flags, args.empty() ? nullptr : args.data(),
            static_cast<uint32_t>(args.size()), result ? &out : nullptr, &excep, nullptr);
        // out is adopted even when the call failed, so whatever Invoke left there is owned and
        // released by result.
        if (result)
            *result = Value::adopt(lib, out);
        // The failure text is built before excepClear frees the strings it reads; excep is cleared
        // on both paths.
        if (com::Failed(hr)) {
            std::string why = describeFailure(lib, hr, excep);
            lib.excepClear(&excep);
            throw ScriptError(member.name + ": " + why);
        }
        lib.excepClear(&excep);
    }

    void input(uint32_t message, uint64_t wParam, int64_t lParam, int shift) {
        // The script's shift bits 1, 2 and 4 are used directly as the modifiers, matching
        // TAVIMO_MOD_SHIFT, _CTRL and _ALT.
        m_host.control().box().input(message, wParam, lParam, static_cast<uint32_t>(shift));
    }

    void mouse(uint32_t message, int buttons, int shift, int x, int y) {
        // x and y are packed as signed 16-bit halves of lParam, e.g. x 10, y 20 gives 0x0014000A.
        input(message, mouseKeys(buttons, shift), TAVIMO_POINT_LPARAM(x, y), shift);
    }

    void need(const std::vector<std::string>& w, size_t count, const char* usage) {
        // The count includes the command word itself.
        if (w.size() != count)
            throw ScriptError(std::string("usage: !") + usage);
    }

    void command(const std::vector<std::string>& w) {
        if (w.empty())
            throw ScriptError("host command expected after '!'");
        const std::string& cmd = w[0];
        ViewControl& control = m_host.control();
        if (cmd == "snapshot") {
            need(w, 2, "snapshot PATH");
            std::string error;
            if (!m_host.snapshot(w[1], error))
                throw ScriptError("snapshot: " + error);
        } else if (cmd == "resize") {
            need(w, 3, "resize W H");
            int width = toInt(w[1]), height = toInt(w[2]);
            // Only a lower bound is checked here; any upper limit is left to the host.
            if (width < 1 || height < 1)
                throw ScriptError("resize: the size must be positive");
            m_host.resize(width, height);
        } else if (cmd == "advance") {
            need(w, 2, "advance MS");
            int ms = toInt(w[1]);
            if (ms < 0)
                throw ScriptError("advance: negative time");
            m_host.advance(static_cast<uint64_t>(ms));
        } else if (cmd == "events") {
            need(w, 1, "events");
            auto& records = control.events();
            // Events are printed and then cleared, so each !events shows only those raised since
            // the previous one.
            for (const auto& r : records) {
                m_out << r.name;
                if (!r.args.empty()) {
                    m_out << '(';
                    for (size_t i = 0; i < r.args.size(); ++i)
                        m_out << (i ? ", " : "") << r.args[i];
                    m_out << ')';
                }
                m_out << '\n';
            }
            records.clear();
        } else if (cmd == "mouse") {
            need(w, 6, "mouse down|move|up BUTTON SHIFT X Y");
            // BUTTON picks the message and also becomes the MK_ key bits.
            int button = toInt(w[2]), shift = toInt(w[3]), x = toInt(w[4]), y = toInt(w[5]);
            if (w[1] == "down")
                mouse(buttonMessage(button, TAVIMO_WM_LBUTTONDOWN, TAVIMO_WM_RBUTTONDOWN,
                                    TAVIMO_WM_MBUTTONDOWN),
                      button, shift, x, y);
            else if (w[1] == "move")
                mouse(TAVIMO_WM_MOUSEMOVE, button, shift, x, y);
            else if (w[1] == "up")
                mouse(buttonMessage(button, TAVIMO_WM_LBUTTONUP, TAVIMO_WM_RBUTTONUP,
                                    TAVIMO_WM_MBUTTONUP),
                      0, shift, x, y);
            else
                throw ScriptError("mouse: down, move or up expected");
        } else if (cmd == "dblclick") {
            need(w, 5, "dblclick BUTTON SHIFT X Y");
            int button = toInt(w[1]), shift = toInt(w[2]), x = toInt(w[3]), y = toInt(w[4]);
            // Only a single button is allowed, because the same number picks the down, up and
            // double-click messages.
            if (button != 1 && button != 2 && button != 4)
                throw ScriptError("dblclick: button 1, 2 or 4 expected");
            const uint32_t down = buttonMessage(button, TAVIMO_WM_LBUTTONDOWN,
                                                TAVIMO_WM_RBUTTONDOWN, TAVIMO_WM_MBUTTONDOWN);
            const uint32_t up = buttonMessage(button, TAVIMO_WM_LBUTTONUP, TAVIMO_WM_RBUTTONUP,
                                              TAVIMO_WM_MBUTTONUP);
            const uint32_t dbl = buttonMessage(button, TAVIMO_WM_LBUTTONDBLCLK,
                                               TAVIMO_WM_RBUTTONDBLCLK, TAVIMO_WM_MBUTTONDBLCLK);
            // As the desktop sends it: the second press becomes the double click.
            mouse(down, button, shift, x, y);
            mouse(up, 0, shift, x, y);
            mouse(dbl, button, shift, x, y);
            mouse(up, 0, shift, x, y);
        } else if (cmd == "key") {
            need(w, 4, "key down|up KEYCODE SHIFT");
            // lParam 1 is the repeat count; the key code goes in wParam unchanged.
            int key = toInt(w[2]), shift = toInt(w[3]);
            if (w[1] == "down")
                input(TAVIMO_WM_KEYDOWN, static_cast<uint64_t>(key), 1, shift);
            else if (w[1] == "up")
                input(TAVIMO_WM_KEYUP, static_cast<uint64_t>(key), 1, shift);
            else
                throw ScriptError("key: down or up expected");
        } else if (cmd == "wheel") {
            need(w, 2, "wheel DELTA");
            // The delta goes in the high 16 bits of wParam with no keys, e.g. 120 gives
            // 0x00780000. lParam is 0, so the point is 0, 0.
            input(TAVIMO_WM_MOUSEWHEEL, TAVIMO_WHEEL_WPARAM(toInt(w[1]), 0), 0, 0);
        } else if (cmd == "drop") {
            if (w.size() < 2)
                throw ScriptError("usage: !drop PATH ...");
            // Every word after the command is one path, so quoted paths may contain blanks.
            control.box().dropFiles(std::vector<std::string>(w.begin() + 1, w.end()));
        } else if (cmd == "save") {
            need(w, 2, "save BAG");
            // The control's properties go into a fresh bag, and the bag's text form is written as
            // the whole file.
            auto bag = makeBag(control.library());
            if (com::Failed(control.save(bag.get())))
                throw ScriptError("save: the control could not save its properties");
            if (const std::string text = bag->toText();
                !tavimo_shared::writeWholeFile(w[1], text.data(), text.size()))
                throw ScriptError("save: cannot write " + w[1]);
        } else if (cmd == "load") {
            need(w, 2, "load BAG");
            // The file is read byte for byte, with no newline translation, before the bag parses
            // it; parse and reload failures both carry their reason.
            std::ifstream f(w[1], std::ios::binary);
            if (!f)
                throw ScriptError("load: cannot read " + w[1]);
            std::stringstream text;
            text << f.rdbuf();
            auto bag = makeBag(control.library());
            std::string why;
            if (!bag->fromText(text.str(), why))
                throw ScriptError("load: " + why);
            std::string error;
            if (!m_host.reload(*bag.get(), error))
                throw ScriptError("load: " + error);
        } else {
            throw ScriptError("unknown host command: !" + cmd);
        }
    }

    std::ostream& m_out;
    ScriptHost& m_host;
};

} // namespace

int runScript(std::istream& in, std::ostream& out, std::ostream& err, ScriptHost& host) {
    Runner runner(out, host);
    std::string raw;
    int number = 0;
    // number counts every line read, including blanks and comments, so reported line numbers match
    // the file.
    while (std::getline(in, raw)) {
        ++number;
        std::string line = trim(stripComment(raw));
        if (line.empty())
            continue;
        try {
            runner.statement(line);
            // The host settles only after a statement succeeds. A quit request ends the script
            // with 0, like reaching the end of the input.
            host.settle();
            out.flush();
            if (host.quitRequested())
                break;
        } catch (const std::exception& e) {
            out.flush();
            err << "line " << number << ": " << e.what() << '\n';
            return 2;
        }
    }
    return 0;
}

} // namespace tavimo_view
