#include "ReportJson.h"

#include <sstream>

#include <gtest/gtest.h>

namespace kel {
namespace {

const std::string twoReports = "Run \"1\"    Tue Dec 01 09:05:03 2026\n"
                               "------------------------------------\n"
                               "    Running child: 0.5\n"
                               "  Solve: 12.5\n"
                               "    Assemble: 3.25\n"
                               "    Unaccounted: 9.25\n"
                               "  back\\slash\x01: 1.2346e+05\n"
                               "====================================\n\n\n"
                               "Empty    Wed Dec 02 10:00:00 2026\n"
                               "----------------------------------\n"
                               "==================================\n\n\n";

TEST(ReportJson, WritesTheTreeWithRemaindersAndEscapedNames)
{
    std::ostringstream out;
    writeReportJson(out, readReports(twoReports).at(0));
    EXPECT_EQ(out.str(),
              "{\n"
              "  \"title\": \"Run \\\"1\\\"\",\n"
              "  \"date\": \"Tue Dec 01 09:05:03 2026\",\n"
              "  \"timers\": [\n"
              "    {\"name\": \"(not listed)\", \"seconds\": 0.5, \"listed\": false, \"children\": [\n"
              "      {\"name\": \"Running child\", \"seconds\": 0.5, \"children\": []}\n"
              "    ]},\n"
              "    {\"name\": \"Solve\", \"seconds\": 12.5, \"unaccounted\": 9.25, \"children\": [\n"
              "      {\"name\": \"Assemble\", \"seconds\": 3.25, \"children\": []}\n"
              "    ]},\n"
              "    {\"name\": \"back\\\\slash\\u0001\", \"seconds\": 123460, \"children\": []}\n"
              "  ]\n"
              "}\n");
}

TEST(ReportJson, WritesAllReportsAsAnArray)
{
    std::ostringstream out;
    const std::vector<ReadReport> reports = readReports(twoReports);
    writeReportsJson(out, {reports[1], reports[1]});
    EXPECT_EQ(out.str(), "[\n"
                         "  {\n"
                         "    \"title\": \"Empty\",\n"
                         "    \"date\": \"Wed Dec 02 10:00:00 2026\",\n"
                         "    \"timers\": []\n"
                         "  },\n"
                         "  {\n"
                         "    \"title\": \"Empty\",\n"
                         "    \"date\": \"Wed Dec 02 10:00:00 2026\",\n"
                         "    \"timers\": []\n"
                         "  }\n"
                         "]\n");
    std::ostringstream none;
    writeReportsJson(none, {});
    EXPECT_EQ(none.str(), "[]\n");
}

} // namespace
} // namespace kel
