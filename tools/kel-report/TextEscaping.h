// Escaping of timer names, which are arbitrary bytes, for XML and JSON text.
#ifndef KELREPORT_TEXTESCAPING_H
#define KELREPORT_TEXTESCAPING_H

#include <string>
#include <string_view>

namespace kel {

// `text` as XML character data or attribute value: the five special
// characters as entities, bytes that are not UTF-8 read as Latin-1, and
// control characters that XML cannot hold as U+FFFD.
std::string xmlEscaped(std::string_view text);

// `text` as the inside of a JSON string: quote, backslash and control
// characters escaped, bytes that are not UTF-8 read as Latin-1.
std::string jsonEscaped(std::string_view text);

// `value` as a JSON number: the shortest text that reads back as the same
// double, whatever the locale.
std::string jsonNumber(double value);

// Seconds with at most five significant digits, as in the report itself
// ("12.5", "1.2346e+05"), whatever the locale.
std::string secondsText(double seconds);

} // namespace kel

#endif
