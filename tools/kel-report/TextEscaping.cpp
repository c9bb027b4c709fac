/*
 * Makes arbitrary bytes fit for XML, JSON or a terminal, and formats the numbers printed beside
 * them. utf8Length decides at each position whether a well-formed character starts there. The XML
 * and JSON functions share one loop, escaped, and differ in how they treat one-byte characters;
 * terminalEscaped has its own loop because it shows malformed bytes as hex instead of converting
 * them. The functions keep no state, and the number formatting does not depend on the locale.
 */
#include "TextEscaping.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace kel {

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t utf8Length(std::string_view text, std::size_t i)
{
    // The cast matters where char is signed: a byte such as 0xC3 would otherwise compare as
    // negative. i must lie inside the text, as the lead byte is read before any length check.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only start overlong forms and 0xF5 upwards would exceed U+10FFFF, so
    // they are refused along with stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    // Each continuation byte adds six bits: 0xC3 0xA9 starts with 3 and becomes 3 * 64 + 0x29 =
    // 0xE9. The lead byte alone cannot rule out every bad form; 0xE0 0x80 0xAF decodes to 0x2F and
    // is caught by the check below.
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (byte(i + k) & 0x3F);
    }
    // overlong forms, surrogates and points beyond U+10FFFF
    if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) ||
        (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
        return 0;
    return length;
}

// U+0000..U+00FF encoded as UTF-8.
void appendLatin1(std::string& out, unsigned char c)
{
    // Reached for bytes from 0x80 up, since lower ones count as characters of length 1. 0xE9
    // becomes 0xC3 0xA9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

const char hexDigits[] = "0123456789abcdef";

} // namespace

namespace {

// Copies `text` keeping its well-formed UTF-8 sequences, reading any other
// byte as Latin-1, and passing each one-byte character to `escapeByte`.
template <class EscapeByte>
std::string escaped(std::string_view text, EscapeByte escapeByte)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8Length(text, i);
        const auto c = static_cast<unsigned char>(text[i]);
        // Just one byte is consumed on a malformed sequence, so a cut-off lead byte does not
        // swallow the valid character after it.
        if (length == 0) {
            appendLatin1(out, c);
            ++i;
        } else if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            escapeByte(out, c);
            ++i;
        }
    }
    return out;
}

} // namespace

std::string xmlEscaped(std::string_view text)
{
    return escaped(text, [](std::string& out, unsigned char c) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // XML 1.0 allows tab, line feed and carriage return but no other character below 0x20,
            // not even as a numeric reference, hence the replacement character.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += "\xEF\xBF\xBD";
            else
                out += static_cast<char>(c);
        }
    });
}

std::string jsonEscaped(std::string_view text)
{
    return escaped(text, [](std::string& out, unsigned char c) {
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
                out += hexDigits[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    });
}

// Malformed bytes are not read as Latin-1 here, since a lone 0x9B would then turn into a C1
// control character.
std::string terminalEscaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto escapeByte = [&](unsigned char c) {
        out += "\\x";
        out += hexDigits[c >> 4];
        out += hexDigits[c & 0xF];
    };
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8Length(text, i);
        const auto c = static_cast<unsigned char>(text[i]);
        // U+0080..U+009F is 0xC2 0x80..0x9F in UTF-8.
        const bool c1Control = length == 2 && c == 0xC2 &&
                               static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (length == 0 || (length == 1 && (c < 0x20 || c == 0x7F)) || c1Control) {
            // A C1 control has both its bytes escaped, 0xC2 0x9B giving \xc2\x9b. A length of 0
            // stands for one bad byte, so the maximum with 1 also keeps the loop moving.
            for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k)
                escapeByte(static_cast<unsigned char>(text[i + k]));
            i += std::max<std::size_t>(length, 1);
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string secondsText(double seconds)
{
    // Ample for five significant digits with sign, point and exponent, so the conversion cannot
    // run out of room.
    char number[32];
    const auto result = std::to_chars(number, number + sizeof number, seconds,
                                      std::chars_format::general, 5);
    return std::string(number, result.ptr);
}

std::string jsonNumber(double value)
{
    // The report's seconds carry five significant digits; more would only
    // show the binary rounding of sums and means (0.37312339999999994).
    return secondsText(value);
}

std::optional<double> percentOf(double part, double whole)
{
    // Written as a negated comparison so that NaN is refused too.
    if (!(whole > 0) || !std::isfinite(whole) || !std::isfinite(part))
        return std::nullopt;
    // A part of 1e307 times 100 would be infinite, while divided first by 2e307 it gives 50. A
    // tiny whole can still overflow the quotient, which the next check catches.
    const double percent = part / whole * 100;
    if (!std::isfinite(percent))
        return std::nullopt;
    return percent;
}

} // namespace kel
