// A small strict JSON reader (RFC 8259) for the tests of the files made for
// viewers, the trace and kel-report's: what it accepts, every reader does,
// and a text that is not JSON fails (its strings UTF-8 as RFC 3629 has it,
// each key of an object once).
#ifndef KEL_TEST_JSONVALUE_H
#define KEL_TEST_JSONVALUE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kel::test {

struct JsonValue {
    enum class Type { null, boolean, number, string, array, object };
    Type type = Type::null;
    bool boolean = false;
    double number = 0;
    std::string text;   // a string's content; a number's digits as written
    std::vector<JsonValue> items;                            // array
    std::vector<std::pair<std::string, JsonValue>> members;  // object, in order

    bool isNumber() const { return type == Type::number; }
    bool isString() const { return type == Type::string; }
    bool isArray() const { return type == Type::array; }
    bool isObject() const { return type == Type::object; }
    bool isInteger() const
    {
        return isNumber() && text.find_first_of(".eE") == std::string::npos;
    }

    // The member `key`, or null when there is none (or this is no object).
    const JsonValue* find(std::string_view key) const
    {
        for (const auto& [name, value] : members)
            if (name == key)
                return &value;
        return nullptr;
    }
    const JsonValue& at(std::string_view key) const
    {
        if (const JsonValue* value = find(key))
            return *value;
        throw std::runtime_error("no member '" + std::string(key) + "'");
    }
};

// Throws std::runtime_error naming the offset where `text` stops being JSON.
class JsonParser {
public:
    static JsonValue parse(std::string_view text)
    {
        JsonParser parser(text);
        JsonValue value = parser.value(0);
        parser.skipSpace();
        if (parser.at_ != text.size())
            parser.fail("text after the value");
        return value;
    }

private:
    explicit JsonParser(std::string_view text) : text_(text) {}

    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error("not JSON at offset " + std::to_string(at_) + ": " + what);
    }

    void skipSpace()
    {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }

    bool take(char c)
    {
        skipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    void expect(char c)
    {
        if (!take(c))
            fail(std::string("expected '") + c + "'");
    }

    bool takeWord(std::string_view word)
    {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    JsonValue value(int depth)
    {
        // The files under test are flat; deep nesting would be a fault.
        if (depth > 64)
            fail("nested too deeply");
        skipSpace();
        JsonValue value;
        if (at_ >= text_.size())
            fail("a value is missing");
        const char c = text_[at_];
        if (c == '{') {
            ++at_;
            value.type = JsonValue::Type::object;
            if (take('}'))
                return value;
            do {
                skipSpace();
                std::string key = string();
                if (value.find(key) != nullptr)
                    fail("the key " + key + " twice");
                expect(':');
                value.members.emplace_back(std::move(key), this->value(depth + 1));
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            ++at_;
            value.type = JsonValue::Type::array;
            if (take(']'))
                return value;
            do
                value.items.push_back(this->value(depth + 1));
            while (take(','));
            expect(']');
        } else if (c == '"') {
            value.type = JsonValue::Type::string;
            value.text = string();
        } else if (takeWord("true") || takeWord("false")) {
            value.type = JsonValue::Type::boolean;
            value.boolean = c == 't';
        } else if (takeWord("null")) {
            value.type = JsonValue::Type::null;
        } else {
            value.type = JsonValue::Type::number;
            value.text = numberText();
            value.number = std::strtod(value.text.c_str(), nullptr);
        }
        return value;
    }

    std::string numberText()
    {
        const std::size_t from = at_;
        const auto digits = [&] {
            const std::size_t first = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            if (at_ == first)
                fail("expected a digit");
        };
        if (text_[at_] == '-')
            ++at_;
        if (at_ < text_.size() && text_[at_] == '0')
            ++at_;
        else
            digits();
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            digits();
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
                ++at_;
            digits();
        }
        return std::string(text_.substr(from, at_ - from));
    }

    static void appendUtf8(std::string& out, std::uint32_t code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Four hex digits of a \u escape.
    std::uint32_t hex4()
    {
        if (at_ + 4 > text_.size())
            fail("a \\u escape is cut short");
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                fail("a \\u escape without four hex digits");
            code = code << 4 | static_cast<std::uint32_t>(digit);
        }
        return code;
    }

    // The code point of a \u escape, a surrogate pair taken whole.
    std::uint32_t escapedCode()
    {
        const std::uint32_t code = hex4();
        if (code >= 0xDC00 && code <= 0xDFFF)
            fail("a lone low surrogate");
        if (code < 0xD800 || code > 0xDBFF)
            return code;
        if (text_.substr(at_, 2) != "\\u")
            fail("a lone high surrogate");
        at_ += 2;
        const std::uint32_t low = hex4();
        if (low < 0xDC00 || low > 0xDFFF)
            fail("a lone high surrogate");
        return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }

    // A code point of UTF-8 from the byte before at_: the shortest form, no
    // surrogates, at most U+10FFFF.
    void appendUtf8Sequence(std::string& out)
    {
        const std::size_t from = at_ - 1;
        const auto lead = static_cast<unsigned char>(text_[from]);
        const std::size_t length = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || from + length > text_.size())
            fail("not UTF-8");
        std::uint32_t code = lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text_[from + i]);
            if ((next & 0xC0) != 0x80)
                fail("not UTF-8");
            code = code << 6 | (next & 0x3F);
        }
        constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            fail("not UTF-8");
        out.append(text_.substr(from, length));
        at_ = from + length;
    }

    std::string string()
    {
        if (at_ >= text_.size() || text_[at_] != '"')
            fail("expected a string");
        ++at_;
        std::string out;
        while (true) {
            if (at_ >= text_.size())
                fail("a string is not closed");
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"')
                return out;
            if (c < 0x20)
                fail("a control character inside a string");
            if (c >= 0x80) {
                appendUtf8Sequence(out);
                continue;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ >= text_.size())
                fail("an escape is cut short");
            const char escape = text_[at_++];
            switch (escape) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': appendUtf8(out, escapedCode()); break;
            default: fail("an unknown escape");
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace kel::test

#endif
