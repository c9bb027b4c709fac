#include "TextEscaping.h"

#include <string>

#include <gtest/gtest.h>

namespace kel {
namespace {

struct EscapeCase {
    const char* what;
    std::string text;
    std::string xml;
    std::string json;
};

TEST(TextEscaping, EscapesNamesForXmlAndJson)
{
    const EscapeCase cases[] = {
        {"plain", "Solve", "Solve", "Solve"},
        {"markup", "a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;", "a<b>&\\\"c'"},
        {"backslash", "C:\\tmp", "C:\\tmp", "C:\\\\tmp"},
        {"control characters", std::string("a\x01" "b\tc\n", 6), "a\xEF\xBF\xBD" "b\tc\n",
         "a\\u0001b\\tc\\n"},
        {"a NUL byte", std::string("a\0b", 3), "a\xEF\xBF\xBD" "b", "a\\u0000b"},
        {"UTF-8 kept", "\xC3\x9C" "ber \xE2\x82\xAC \xF0\x9F\x94\xA5", "\xC3\x9C" "ber \xE2\x82\xAC \xF0\x9F\x94\xA5",
         "\xC3\x9C" "ber \xE2\x82\xAC \xF0\x9F\x94\xA5"},
        {"Latin-1 bytes read as such", "caf\xE9", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"a cut UTF-8 sequence", "x\xE2\x82", "x\xC3\xA2\xC2\x82", "x\xC3\xA2\xC2\x82"},
        {"an overlong form", "\xC0\xAF", "\xC3\x80\xC2\xAF", "\xC3\x80\xC2\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(xmlEscaped(c.text), c.xml);
        EXPECT_EQ(jsonEscaped(c.text), c.json);
    }
}

TEST(TextEscaping, WritesSecondsAsTheReportDoes)
{
    EXPECT_EQ(secondsText(12.5), "12.5");
    EXPECT_EQ(secondsText(0.25), "0.25");
    EXPECT_EQ(secondsText(123456.789), "1.2346e+05");
    EXPECT_EQ(secondsText(3.0), "3");
    EXPECT_EQ(secondsText(1.0 / 3), "0.33333");
}

} // namespace
} // namespace kel
