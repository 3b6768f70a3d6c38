// A strict reader of JSON texts, for checking what tavikctl writes: the
// whole text must be one JSON value and nothing else. Strings are decoded
// to UTF-16, with \u escapes (and their surrogate pairs) taken as they are.
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace json {
// The kind tells which of the other fields holds the value; the rest keep their defaults. A Value
// nobody has filled is therefore a JSON null.
struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::wstring text;
    std::vector<Value> items;
    std::vector<std::pair<std::wstring, Value>> members; // in their order

    // The member of that name, or nullptr.
    const Value* Get(const std::wstring& name) const
    {
        // Members are searched from the front, so of two with the same name the first wins: in
        // {"a":1,"a":2}, Get("a") gives 1. A value that is no object has no members and gives
        // nullptr.
        for (const auto& m : members)
            if (m.first == name) return &m.second;
        return nullptr;
    }
};

// A recursive descent over one cursor, m_at. Each reading method starts at the first character of
// its part and leaves the cursor just behind it, so the callers skip the space between parts.
// After a failure the output may be half filled. The cursor is not reset, so a Reader serves for
// one Read.
class Reader {
public:
    explicit Reader(const std::string& text) : m_s(text) {}

    // Reads the one value the text holds; false, with Error(), when it is not JSON.
    bool Read(Value& out)
    {
        Space();
        if (!ReadValue(out, 0)) return false;
        Space();
        // Without this check a valid beginning would pass for the whole text, as in "1 2".
        if (m_at != m_s.size()) return Fail("text after the value");
        return true;
    }
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const char* why)
    {
        // The first failure keeps its message while the callers pass false upwards. The position
        // is that of the cursor, which may already be past the culprit: "[1 2]" fails at byte 4,
        // though the 2 is byte 3.
        if (m_error.empty()) m_error = std::string(why) + " at byte " + std::to_string(m_at);
        return false;
    }
    void Space()
    {
        while (m_at < m_s.size() && (m_s[m_at] == ' ' || m_s[m_at] == '\t' || m_s[m_at] == '\n' || m_s[m_at] == '\r'))
            ++m_at;
    }
    bool Literal(const char* word)
    {
        size_t n = std::char_traits<char>::length(word);
        // compare stops at the end of the text, so a cut-off "tru" is merely unequal. Letters
        // after the word are left to the caller: "truex" matches here and then fails in Read.
        if (m_s.compare(m_at, n, word) != 0) return Fail("unknown word");
        m_at += n;
        return true;
    }
    bool ReadValue(Value& v, int depth)
    {
        // The outermost value has depth 0, so 65 arrays may be nested, but the innermost must be
        // empty. The limit bounds the recursion, and with it the stack.
        if (depth > 64) return Fail("nested too deeply");
        if (m_at >= m_s.size()) return Fail("no value");
        char c = m_s[m_at];
        if (c == '{') return ReadObject(v, depth);
        if (c == '[') return ReadArray(v, depth);
        if (c == '"') {
            v.kind = Value::String;
            return ReadString(v.text);
        }
        if (c == 't') { v.kind = Value::Bool; v.boolean = true; return Literal("true"); }
        // The flag is not set here: it counts on v being fresh, with boolean still false.
        if (c == 'f') { v.kind = Value::Bool; return Literal("false"); }
        if (c == 'n') { v.kind = Value::Null; return Literal("null"); }
        // Any other character ends up here, so a stray word such as "x" is reported as "not a
        // number".
        return ReadNumber(v);
    }
    bool ReadNumber(Value& v)
    {
        size_t start = m_at;
        if (m_at < m_s.size() && m_s[m_at] == '-') ++m_at;
        if (m_at >= m_s.size() || !isdigit(static_cast<unsigned char>(m_s[m_at]))) return Fail("not a number");
        // A leading zero stands alone. "012" is read as 0, and the 1 left over makes the caller
        // fail.
        if (m_s[m_at] == '0') ++m_at;
        else while (m_at < m_s.size() && isdigit(static_cast<unsigned char>(m_s[m_at]))) ++m_at;
        if (m_at < m_s.size() && m_s[m_at] == '.') {
            ++m_at;
            if (m_at >= m_s.size() || !isdigit(static_cast<unsigned char>(m_s[m_at]))) return Fail("bad fraction");
            while (m_at < m_s.size() && isdigit(static_cast<unsigned char>(m_s[m_at]))) ++m_at;
        }
        if (m_at < m_s.size() && (m_s[m_at] == 'e' || m_s[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_s.size() && (m_s[m_at] == '+' || m_s[m_at] == '-')) ++m_at;
            if (m_at >= m_s.size() || !isdigit(static_cast<unsigned char>(m_s[m_at]))) return Fail("bad exponent");
            while (m_at < m_s.size() && isdigit(static_cast<unsigned char>(m_s[m_at]))) ++m_at;
        }
        v.kind = Value::Number;
        // The scan above has already kept out what strtod would also take, such as hexadecimal or
        // "inf". A number too large for a double, such as 1e999, becomes infinity and is no
        // failure.
        v.number = std::strtod(m_s.substr(start, m_at - start).c_str(), nullptr);
        return true;
    }
    static int Hex(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // Appends to out, so callers pass an empty string. The closing quote is consumed as well.
    bool ReadString(std::wstring& out)
    {
        ++m_at; // the opening quote
        for (;;) {
            if (m_at >= m_s.size()) return Fail("unterminated string");
            // As a signed char, a byte from 0x80 up would be negative and be taken for a control
            // character below.
            unsigned char c = static_cast<unsigned char>(m_s[m_at++]);
            if (c == '"') return true;
            if (c < 0x20) return Fail("control character in a string");
            if (c >= 0x80) return Fail("byte outside ASCII in a string");
            if (c != '\\') {
                out += static_cast<wchar_t>(c);
                continue;
            }
            if (m_at >= m_s.size()) return Fail("escape at the end");
            char e = m_s[m_at++];
            switch (e) {
            case '"': out += L'"'; break;
            case '\\': out += L'\\'; break;
            case '/': out += L'/'; break;
            case 'b': out += L'\b'; break;
            case 'f': out += L'\f'; break;
            case 'n': out += L'\n'; break;
            case 'r': out += L'\r'; break;
            case 't': out += L'\t'; break;
            case 'u': {
                if (m_at + 4 > m_s.size()) return Fail("short \\u escape");
                int code = 0;
                for (int i = 0; i < 4; ++i) {
                    int h = Hex(m_s[m_at++]);
                    if (h < 0) return Fail("bad \\u escape");
                    code = code * 16 + h;
                }
                out += static_cast<wchar_t>(code);
                break;
            }
            default: return Fail("unknown escape");
            }
        }
    }
    bool ReadArray(Value& v, int depth)
    {
        v.kind = Value::Array;
        ++m_at;
        Space();
        // The empty array is settled before the loop, because the loop demands a value each time
        // round. That is also why "[1,]" fails.
        if (m_at < m_s.size() && m_s[m_at] == ']') {
            ++m_at;
            return true;
        }
        for (;;) {
            Value item;
            Space();
            if (!ReadValue(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            Space();
            if (m_at >= m_s.size()) return Fail("unterminated array");
            char c = m_s[m_at++];
            if (c == ']') return true;
            if (c != ',') return Fail("expected , or ]");
        }
    }
    bool ReadObject(Value& v, int depth)
    {
        v.kind = Value::Object;
        ++m_at;
        Space();
        if (m_at < m_s.size() && m_s[m_at] == '}') {
            ++m_at;
            return true;
        }
        for (;;) {
            Space();
            if (m_at >= m_s.size() || m_s[m_at] != '"') return Fail("expected a member name");
            std::wstring name;
            if (!ReadString(name)) return false;
            Space();
            // The bounds are tested first, so the cursor moves only when there is a character to
            // read.
            if (m_at >= m_s.size() || m_s[m_at++] != ':') return Fail("expected :");
            Space();
            Value item;
            if (!ReadValue(item, depth + 1)) return false;
            v.members.emplace_back(std::move(name), std::move(item));
            Space();
            if (m_at >= m_s.size()) return Fail("unterminated object");
            char c = m_s[m_at++];
            if (c == '}') return true;
            if (c != ',') return Fail("expected , or }");
        }
    }

    // A copy, so the caller's text may be a temporary.
    const std::string m_s;
    // Never goes beyond m_s.size(), which compare in Literal relies on.
    size_t m_at = 0;
    std::string m_error;
};
} // namespace json
