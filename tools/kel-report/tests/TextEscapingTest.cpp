/*
 * Pins the exact output of the text helpers: names escaped for XML, JSON and a terminal, and
 * numbers and percentages formatted for reports. One table drives the escaping checks, so each
 * input is held against its three expected forms together; the number tests call their helpers
 * directly.
 */
#include "TextEscaping.h"

#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kel {
namespace {

struct EscapeCase {
    const char* what;
    std::string text;
    std::string xml;
    std::string json;
    std::string terminal;
};

TEST(TextEscaping, EscapesNamesForXmlJsonAndTheTerminal)
{
    // Literals are split after a hex escape because it swallows following hex digits: "\x01b"
    // would be the single byte 0x1b. The explicit length 3 keeps the NUL, where a plain C string
    // would end. Bytes that aren't valid UTF-8 become the code point of equal value in XML and
    // JSON, so E9 gives C3 A9, while the terminal form shows \xe9.
    const EscapeCase cases[] = {
        {"plain", "Solve", "Solve", "Solve", "Solve"},
        {"markup", "a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;", "a<b>&\\\"c'", "a<b>&\"c'"},
        {"backslash", "C:\\tmp", "C:\\tmp", "C:\\\\tmp", "C:\\tmp"},
        {"control characters", std::string("a\x01" "b\tc\n", 6), "a\xEF\xBF\xBD" "b\tc\n",
         "a\\u0001b\\tc\\n", "a\\x01b\\x09c\\x0a"},
        {"a NUL byte", std::string("a\0b", 3), "a\xEF\xBF\xBD" "b", "a\\u0000b", "a\\x00b"},
        {"UTF-8 kept", "\xC3\x9C" "ber \xE2\x82\xAC \xF0\x9F\x94\xA5", "\xC3\x9C" "ber \xE2\x82\xAC \xF0\x9F\x94\xA5",
         "\xC3\x9C" "ber \xE2\x82\xAC \xF0\x9F\x94\xA5", "\xC3\x9C" "ber \xE2\x82\xAC \xF0\x9F\x94\xA5"},
        {"Latin-1 bytes read as such", "caf\xE9", "caf\xC3\xA9", "caf\xC3\xA9", "caf\\xe9"},
        {"a cut UTF-8 sequence", "x\xE2\x82", "x\xC3\xA2\xC2\x82", "x\xC3\xA2\xC2\x82", "x\\xe2\\x82"},
        {"an overlong form", "\xC0\xAF", "\xC3\x80\xC2\xAF", "\xC3\x80\xC2\xAF", "\\xc0\\xaf"},
        {"a surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80", "\xC3\xAD\xC2\xA0\xC2\x80",
         "\\xed\\xa0\\x80"},
        {"a C1 control character and DEL", "\xC2\x9B" "2J\x7F", "\xC2\x9B" "2J\x7F", "\xC2\x9B" "2J\x7F",
         "\\xc2\\x9b" "2J\\x7f"},
        {"a no-break space kept", "a\xC2\xA0" "b", "a\xC2\xA0" "b", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(xmlEscaped(c.text), c.xml);
        EXPECT_EQ(jsonEscaped(c.text), c.json);
        EXPECT_EQ(terminalEscaped(c.text), c.terminal);
    }
}

TEST(TextEscaping, WritesSecondsAsTheReportDoes)
{
    EXPECT_EQ(secondsText(12.5), "12.5");
    EXPECT_EQ(secondsText(0.25), "0.25");
    // Five significant digits are kept, so a sixth integer digit forces the exponent form.
    EXPECT_EQ(secondsText(123456.789), "1.2346e+05");
    EXPECT_EQ(secondsText(3.0), "3");
    EXPECT_EQ(secondsText(1.0 / 3), "0.33333");
}

TEST(TextEscaping, WritesJsonNumbersToTheReportsPrecision)
{
    EXPECT_EQ(jsonNumber(0.37312339999999994), "0.37312");
    EXPECT_EQ(jsonNumber(6.1e-05), "6.1e-05");
    EXPECT_EQ(jsonNumber(2), "2");
    EXPECT_EQ(jsonNumber(1e308), "1e+308");
}

TEST(TextEscaping, GivesSharesOnlyWhereTheyAreFinite)
{
    EXPECT_EQ(percentOf(1, 4), 25.0);
    // Multiplying by 100 before dividing would overflow to infinity here.
    EXPECT_EQ(percentOf(1e308, 1e308), 100.0);
    EXPECT_EQ(percentOf(1e308, 1e-10), std::nullopt);
    EXPECT_EQ(percentOf(1, 0), std::nullopt);
    // The quotient would be a finite 0, so checking only the result isn't enough.
    EXPECT_EQ(percentOf(1, std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(percentOf(std::numeric_limits<double>::quiet_NaN(), 1), std::nullopt);
}

} // namespace
} // namespace kel
