// Escaping of timer names, which are arbitrary bytes, for XML, JSON and
// terminal text, and the numbers shown beside them.
#ifndef KELREPORT_TEXTESCAPING_H
#define KELREPORT_TEXTESCAPING_H

#include <optional>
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

// `text` safe to print on a terminal: control characters (C0, DEL and the
// C1 range, which terminals take as commands) and bytes that are not UTF-8
// as "\xNN", one escape per byte; everything else as it is.
std::string terminalEscaped(std::string_view text);

// `value` as a JSON number with at most five significant digits, the
// precision of the report itself ("0.37312", "6.1e-05"), whatever the locale.
std::string jsonNumber(double value);

// Seconds with at most five significant digits, as in the report itself
// ("12.5", "1.2346e+05"), whatever the locale.
std::string secondsText(double seconds);

// `part` in percent of `whole`, divided first so that large values cannot
// overflow; absent when `whole` is not positive or either is not finite, so
// that no share reads "inf%" or "nan%".
std::optional<double> percentOf(double part, double whole);

} // namespace kel

#endif
