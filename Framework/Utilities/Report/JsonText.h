// Timer names, which are arbitrary bytes, as the inside of JSON strings.
// Header-only, so that kel-report writes its JSON as the trace does.
#ifndef KELTIMING_JSONTEXT_H
#define KELTIMING_JSONTEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace kel {

// The length of the valid UTF-8 sequence that the non-empty `text` begins
// with, 1 for an ASCII byte, or 0 when its first byte begins none: cut
// sequences, overlong forms, surrogates and code points beyond U+10FFFF are
// not valid.
constexpr std::size_t utf8Length(std::string_view text) noexcept
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

// Appends the character U+0000..U+00FF of the value `c` to `out` as UTF-8.
inline void appendLatin1(std::string& out, unsigned char c)
{
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

// What a byte that begins no valid UTF-8 sequence becomes.
enum class InvalidUtf8 {
    replaced, // U+FFFD, the replacement character
    latin1,   // the character of its value, as a Latin-1 text would mean it
};

// Appends `text` to `out` as the inside of a JSON string: quote, backslash
// and control bytes escaped (\n, \r and \t by their letters, the others as
// \u00xx), valid UTF-8 as it is, and each other byte as `invalid` says.
inline void appendJsonText(std::string& out, std::string_view text, InvalidUtf8 invalid)
{
    constexpr std::string_view hexDigits = "0123456789abcdef";
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text[0]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            // A run of plain bytes at once.
            std::size_t run = 1;
            while (run < text.size()) {
                const auto next = static_cast<unsigned char>(text[run]);
                if (next < 0x20 || next >= 0x80 || next == '"' || next == '\\')
                    break;
                ++run;
            }
            out.append(text.data(), run);
            text.remove_prefix(run);
            continue;
        }
        std::size_t taken = 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hexDigits[c >> 4];
                out += hexDigits[c & 15];
            } else if (const std::size_t length = utf8Length(text); length != 0) {
                out.append(text.data(), length);
                taken = length;
            } else if (invalid == InvalidUtf8::latin1) {
                appendLatin1(out, c);
            } else {
                out += "\xEF\xBF\xBD";
            }
        }
        text.remove_prefix(taken);
    }
}

} // namespace kel

#endif
