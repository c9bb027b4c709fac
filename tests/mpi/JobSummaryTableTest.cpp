// The job summary's table without MPI: the data of ranks read, merged
// through the messages the ranks send one another, and the summary's text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JobSummary.h"

namespace kel::mpi {
namespace {

const std::string timeText = "Tue Dec 01 09:05:03 2026\n";

// The table of the ranks' data, each rank's merged in through a message as
// a rank's parent merges it.
std::string summaryOf(const std::vector<std::string>& data)
{
    JobSummary job;
    for (std::size_t rank = 0; rank < data.size(); ++rank) {
        JobSummary part;
        EXPECT_TRUE(part.addRank(data[rank], static_cast<std::int32_t>(rank))) << data[rank];
        std::string message;
        part.message(message);
        EXPECT_TRUE(job.addMessage(message.data(), message.size()));
    }
    return job.text("Job", timeText, static_cast<int>(data.size()));
}

// The path lines of a summary's text.
std::vector<std::string> pathLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (int skipped = 0; skipped < 4; ++skipped)
        at = text.find('\n', at) + 1;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos && text.compare(at, 6, "Timing") != 0;
         at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

TEST(JobSummaryTable, WritesTheWholeSummary)
{
    const std::string text = summaryOf({"KelTiming summary data 1\n"
                                        "1 2 1 0 3000000000 1000000000 2000000000 1000000000 Solve\n"
                                        "2 4 1 1 2000000000 500000000 500000000 2000000000 Step\n",
                                        "KelTiming summary data 1\n"
                                        "1 1 1 0 5000000000 5000000000 5000000000 5000000000 Solve\n"});
    const std::string expected =
        "Job    Tue Dec 01 09:05:03 2026\n"
        "--------------------------------\n"
        "2 ranks, 2 with timing on\n"
        "     ranks        calls   total-min min-rank  total-mean   total-max max-rank imbalance   self-mean  depth"
        "    total-sd  name\n"
        "         2            3           3        0           4           5        1      1.25           3      1"
        "           1  Solve\n"
        "         1            4           2        0           2           2        0      1.00           2      2"
        "           0    Step\n"
        "Timing overhead: 8 starts, 7 stops\n"
        "================================\n\n\n";
    EXPECT_EQ(text, expected);
}

// The spread of the totals over the ranks, whichever parts of the job were
// merged first.
TEST(JobSummaryTable, GivesTheTotalsStandardDeviationWhateverTheOrderOfMerging)
{
    const auto rank = [](const char* total) {
        return std::string("KelTiming summary data 1\n1 1 1 0 ") + total + " 1 1 1 Solve\n";
    };
    // Totals 1, 2, 4 and 9 s: the mean is 4, the squares of the distances
    // sum to 9 + 4 + 0 + 25 = 38, and 38 / 4 is 9.5.
    const std::vector<std::string> data = {rank("1000000000"), rank("2000000000"), rank("4000000000"),
                                           rank("9000000000")};
    const std::string deviation = "3.0822";
    EXPECT_NE(pathLines(summaryOf(data)).at(0).find(" " + deviation + "  Solve"), std::string::npos);
    // Ranks 0 and 1 merged, then 2 and 3, then the two parts.
    JobSummary parts[2];
    for (int part = 0; part < 2; ++part) {
        for (int i = 0; i < 2; ++i) {
            JobSummary one;
            ASSERT_TRUE(one.addRank(data[2 * part + i], 2 * part + i));
            std::string message;
            one.message(message);
            ASSERT_TRUE(parts[part].addMessage(message.data(), message.size()));
        }
    }
    std::string message;
    parts[1].message(message);
    ASSERT_TRUE(parts[0].addMessage(message.data(), message.size()));
    EXPECT_NE(pathLines(parts[0].text("Job", timeText, 4)).at(0).find(" " + deviation + "  Solve"),
              std::string::npos);
}

// Names come back as the host gave them, with their line breaks written
// as spaces in the text; lines that name one path of a rank (the data of
// an older library, which wrote line breaks as spaces) are one path of it,
// counted once.
TEST(JobSummaryTable, ReadsEachNameWholeAndEachRankOnce)
{
    struct Case {
        const char* what;
        std::vector<std::string> data;
        std::vector<std::string> lines;
    };
    const std::string second = "KelTiming summary data 1\n1 1 1 0 1000000 1000000 1000000 1000000 a b\n";
    const Case cases[] = {
        {"escaped line breaks",
         {"KelTiming summary data 1\n"
          "1 1 1 0 1000000 1000000 1000000 1000000 a\\nb\n"
          "1 1 1 0 1000000 1000000 1000000 1000000 a b\n",
          second},
         {"         1            1       0.001        0       0.001       0.001        0      1.00       0.001      1"
          "           0  a b",
          "         2            2       0.001        0       0.001       0.001        0      1.00       0.001      1"
          "           0  a b"}},
        {"a name the data repeats",
         {"KelTiming summary data 1\n"
          "1 1 1 0 1000000 1000000 1000000 1000000 a b\n"
          "2 1 1 0 1000000 1000000 1000000 1000000 inner\n"
          "1 2 1 0 3000000 1000000 2000000 3000000 a b\n"
          "2 1 1 0 2000000 2000000 2000000 2000000 inner\n",
          second},
         {"         2            4       0.001        1      0.0025       0.004        0      1.60      0.0025      1"
          "      0.0015  a b",
          "         1            2       0.003        0       0.003       0.003        0      1.00       0.003      2"
          "           0    inner"}},
        {"backslashes",
         {"KelTiming summary data 1\n"
          "1 1 1 0 1000000 1000000 1000000 1000000 C:\\\\dir \\x\\\n",
          "KelTiming summary data 1\n1 1 1 0 1000000 1000000 1000000 1000000 C:\\dir \\x\\\n"},
         {"         2            2       0.001        0       0.001       0.001        0      1.00       0.001      1"
          "           0  C:\\dir \\x\\"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pathLines(summaryOf(c.data)), c.lines);
    }
}

TEST(JobSummaryTable, RefusesDataOfAnotherForm)
{
    const char* const cases[] = {
        "KelTiming summary data 3\n",
        "KelTiming summary data 1\n1 1 1 0 1000 1000 1000 1000 no line feed",
        "KelTiming summary data 1\n2 1 1 0 1000 1000 1000 1000 below nothing\n",
        "KelTiming summary data 1\n1 1 1 0 1000 1000 1000 too few\n",
        "KelTiming summary data 2\n1 1 1 0 1000 1000 1000 1000 no busiest\n",
    };
    for (const char* data : cases) {
        SCOPED_TRACE(data);
        JobSummary job;
        EXPECT_FALSE(job.addRank(data, 0));
    }
}

} // namespace
} // namespace kel::mpi
