#include "TextEscaping.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Report/JsonText.h"

namespace kel {

namespace {

const char hexDigits[] = "0123456789abcdef";

} // namespace

std::string xmlEscaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8Length(text.substr(i));
        const auto c = static_cast<unsigned char>(text[i]);
        if (length == 0) {
            appendLatin1(out, c);
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += "\xEF\xBF\xBD";
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
    return out;
}

std::string jsonEscaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    appendJsonText(out, text, InvalidUtf8::latin1);
    return out;
}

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
        const std::size_t length = utf8Length(text.substr(i));
        const auto c = static_cast<unsigned char>(text[i]);
        // U+0080..U+009F is 0xC2 0x80..0x9F in UTF-8.
        const bool c1Control = length == 2 && c == 0xC2 &&
                               static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (length == 0 || (length == 1 && (c < 0x20 || c == 0x7F)) || c1Control) {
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
