#include "Report/ElapsedTimeReport.h"

#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "KelTiming.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::DrivenClock;
using test::timed;

// A whole report as the library writes it, around the timer lines `body`.
std::string report(const std::string& title, const std::string& body)
{
    return test::framedReport(title, test::fixedTimeText, body);
}

class ElapsedTimeReportTest : public test::TimingTest {
protected:
    void SetUp() override
    {
        test::TimingTest::SetUp();
        dir_ = test::scratchDirectory();
        file_ = (dir_ / "report.txt").string();
    }

    std::string contents() const { return test::readText(file_); }

    fs::path dir_;
    std::string file_;
};

// One row of the table: `timers` is run on a fresh registry, and `body` is the text expected
// between the two rules.
struct ReportCase {
    const char* what;
    std::function<void()> timers;
    std::string body;
};

TEST_F(ElapsedTimeReportTest, WritesTheWholeTreeInItsFixedForm)
{
    // The number given to timed is the time in milliseconds a timer spends outside its nested
    // timers. Solve, with 9250 of its own around Assemble's 3250, therefore lasts 12.5 s, and the
    // 9.25 s no child covers become its Unaccounted line. Lines and remainders appear only above 1
    // ms.
    const ReportCase cases[] = {
        {"a parent with one child",
         [] { timed("Solve", 9250, [] { timed("Assemble", 3250); }); },
         "  Solve: 12.5\n    Assemble: 3.25\n    Unaccounted: 9.25\n"},
        {"children that account for all of the parent",
         [] { timed("Parent", 0, [] { timed("A", 1500); timed("B", 500); }); },
         "  Parent: 2\n    A: 1.5\n    B: 0.5\n"},
        {"children that leave a remainder",
         [] { timed("Parent", 500, [] { timed("A", 1000); timed("B", 500); }); },
         "  Parent: 2\n    A: 1\n    B: 0.5\n    Unaccounted: 0.5\n"},
        {"a short timer has no line but counts in its parent's sum",
         [] { timed("Parent", 499, [] { timed("Short", 1); timed("Long", 500); }); },
         "  Parent: 1\n    Long: 0.5\n    Unaccounted: 0.499\n"},
        // The rules are decided on whole ticks: no floating-point noise.
        {"a remainder of exactly 1 ms is not written",
         [] { timed("Parent", 1, [] { timed("A", 1157); }); },
         "  Parent: 1.158\n    A: 1.157\n"},
        {"a remainder of 1 ms and a tick is",
         [] { timed("Parent", 1.000001, [] { timed("A", 700); }); },
         "  Parent: 0.701\n    A: 0.7\n    Unaccounted: 0.001\n"},
        {"a timer of exactly 1 ms has no line, one of 1 ms and a tick has",
         [] { timed("Exact", 1); timed("Longer", 1.000001); },
         "  Longer: 0.001\n"},
        {"below a millisecond the time still counts",
         [] { timed("Parent", 0.45, [] { for (int i = 0; i < 4; ++i) timed("Short", 0.45); }); },
         "  Parent: 0.00225\n"},
        {"five digits below ten seconds",
         [] { timed("Run", 1234.56789); timed("Edge", 9999.95); },
         "  Run: 1.2346\n  Edge: 10\n"},
        {"a run of more than 2^32 ms",
         [] { timed("Months", 4294967296.0 + 5); },
         "  Months: 4.295e+06\n"},
        {"line breaks in a name are written as spaces",
         [] { timed("Line\nBreak", 2000); timed("CR\r\nLF\r", 250); timed("\n", 3); },
         "  Line Break: 2\n  CR  LF : 0.25\n   : 0.003\n"},
        {"a leading space becomes an empty line",
         [] { timed(" Phase", 1000); timed("  Two", 250); },
         "\n  Phase: 1\n\n   Two: 0.25\n"},
        {"the empty line comes even when the timer's line does not",
         [] { timed(" Short", 1); },
         "\n"},
        {"depth 3 is indented by six spaces",
         [] { timed("A", 0, [] { timed("B", 0, [] { timed("C", 2000); }); }); },
         "  A: 2\n    B: 2\n      C: 2\n"},
        {"large values take the exponent form",
         [] { timed("Long", 123'456'789); timed("Longer", 1'000'000'000); },
         "  Long: 1.2346e+05\n  Longer: 1e+06\n"},
        {"five significant digits",
         [] { timed("Odd", 12'345); timed("Tiny", 2); },
         "  Odd: 12.345\n  Tiny: 0.002\n"},
        {"an open timer has no line, its stopped children do",
         [] {
             // Open and Deeper are never stopped. They get no line but still count as levels, so
             // Inner is indented by four spaces and Deepest by six.
             KelStartTimer("Open");
             timed("Inner", 2000);
             KelStartTimer("Deeper");
             timed("Deepest", 1500);
         },
         "    Inner: 2\n      Deepest: 1.5\n"},
        // The writer keeps the start of each line (indentation, name, ": ")
        // by name and depth, up to 48 bytes.
        {"one name at three depths, and line starts of 48 and 49 bytes",
         [] {
             timed("Same", 0, [] { timed("Same", 0, [] { timed("Same", 2000); }); });
             // Two spaces of indentation, 44 letters and ": " make 48 bytes, the longest start
             // that is kept; the 45 letters of the next name make 49. The last Same returns to
             // depth 1 and must not get the indentation of the deeper ones.
             timed(std::string(44, 'a').c_str(), 2);
             timed(std::string(45, 'b').c_str(), 3);
             timed("Same", 4);
         },
         "  Same: 2\n    Same: 2\n      Same: 2\n  " + std::string(44, 'a') + ": 0.002\n  " +
             std::string(45, 'b') + ": 0.003\n  Same: 0.004\n"},
        {"an empty tree", [] {}, ""},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Timers and file text would otherwise pile up from case to case, so each case gets a new
        // registry and no file.
        TimingAnalysis::release();
        fs::remove(file_);
        KelStartTiming();
        c.timers();
        KelReportElapsedTime(file_.c_str(), "Run 1", 0);
        EXPECT_EQ(contents(), report("Run 1", c.body));
    }
}

TEST_F(ElapsedTimeReportTest, AnEmptyTitleLeavesTheHeaderWithFourSpaces)
{
    KelStartTiming();
    KelReportElapsedTime(file_.c_str(), "", 0);
    // Spelled out, so that the rules' length is checked apart from report().
    EXPECT_EQ(contents(), "    " + test::fixedTimeText + std::string(29, '-') + "\n" + std::string(29, '=') + "\n\n\n");
}

TEST_F(ElapsedTimeReportTest, ReportsAccumulateInTheFile)
{
    // The unnamed stream is closed at the end of this statement, so its text is in the file before
    // the first report is appended.
    std::ofstream(file_) << "kept as it was\n";
    KelStartTiming();
    timed("First", 1000);
    KelReportElapsedTime(file_.c_str(), "One", 0);
    timed("Second", 500);
    // The first report did not clear, so this one lists First again beside Second.
    KelReportElapsedTime(file_.c_str(), "Two", 0);
    EXPECT_EQ(contents(), "kept as it was\n" + report("One", "  First: 1\n") +
                              report("Two", "  First: 1\n  Second: 0.5\n"));
}

TEST_F(ElapsedTimeReportTest, TheFileGetsTheWholeTextWhateverTheLengthOfItsPieces)
{
    // The file is written a buffer at a time: names, titles and indentation
    // longer than a buffer, and many lines, cross its edges.
    const std::string longName(3'000'000, 'n');
    const std::string longTitle(2'500'000, 't');
    std::string body;
    KelStartTiming();
    for (int i = 0; i < 100'000; ++i) {
        // Values from 2 to 31 ms stay above the 1 ms limit, so no line is left out, and below a
        // second, so the whole part is 0.
        const int milliseconds = 2 + i % 30;
        timed(i % 2 == 0 ? "even" : " odd", milliseconds);
        body += i % 2 == 0 ? "  even: " : "\n  odd: ";
        // Adding 1000 and dropping the first digit pads to three decimals: 2 becomes 1002, then
        // "002", giving 0.002.
        body += std::to_string(milliseconds / 1000) + "." + std::to_string(1000 + milliseconds).substr(1);
        // The report writes no trailing zeros: 0.010 must become 0.01. The loop stops at a nonzero
        // digit, as the value is at least 2 ms.
        while (body.back() == '0')
            body.pop_back();
        body += "\n";
    }
    timed(longName.c_str(), 5);
    body += "  " + longName + ": 0.005\n";
    for (int i = 0; i < 600'000; ++i) // a deep path of running timers
        KelStartTimer("deep");
    timed("deepest", 7);
    timed(longName.c_str(), 9);
    // The 600,000 running timers have no lines, but put the next ones at depth 600,001, and two
    // spaces a level make 1,200,002.
    body += std::string(1'200'002, ' ') + "deepest: 0.007\n";
    body += std::string(1'200'002, ' ') + longName + ": 0.009\n";

    KelReportElapsedTime(file_.c_str(), longTitle.c_str(), 0);
    const std::string written = contents();
    const std::string expected = report(longTitle, body);
    ASSERT_EQ(written.size(), expected.size());
    // A plain comparison keeps a failure from printing two texts of several megabytes.
    EXPECT_TRUE(written == expected);
}

TEST_F(ElapsedTimeReportTest, LineBreaksInTheTitleAreWrittenAsSpaces)
{
    KelStartTiming();
    KelReportElapsedTime(file_.c_str(), "Run\r\n1\n", 0);
    // Each break becomes one space, so "\r\n" leaves two and the rules keep the length of the
    // original title.
    EXPECT_EQ(contents(), report("Run  1 ", ""));
}

TEST_F(ElapsedTimeReportTest, TheClearOptionDiscardsOpenTimersToo)
{
    KelStartTiming();
    KelStartTimer("Open");
    timed("Done", 300);
    KelReportElapsedTime(file_.c_str(), "Last", 1);
    EXPECT_FALSE(test::RegistryProbe::exists());
    EXPECT_EQ(contents(), report("Last", "    Done: 0.3\n"));

    KelStartTiming();
    // The new registry knows neither name, and a query for an unknown name gives 0 instead of
    // raising.
    EXPECT_EQ(KelGetElapsedTime("Done"), 0.0);
    EXPECT_EQ(KelGetElapsedTime("Open"), 0.0);
    EXPECT_THROW(KelStopTimer("Open"), std::invalid_argument) << "a discarded timer cannot be stopped";
    EXPECT_NO_THROW(KelStopTimer("__Root__")) << "only the new root is open";
}

TEST_F(ElapsedTimeReportTest, WithoutTheClearOptionTimingGoesOn)
{
    KelStartTiming();
    KelStartTimer("Open");
    KelReportElapsedTime(file_.c_str(), "Midway", 0);
    // The time passes after the report, so the 0.1 s shows that the same timer kept running
    // through it.
    DrivenClock::advance(100);
    EXPECT_NO_THROW(KelStopTimer("Open"));
    EXPECT_EQ(KelGetElapsedTime("Open"), 0.1);
}

TEST_F(ElapsedTimeReportTest, NothingIsWrittenOrReleasedWhileOff)
{
    // Timing was never started in this test, so the timer is ignored, and the report neither
    // creates the file nor obeys its clear option.
    timed("Ignored", 100);
    KelReportElapsedTime(file_.c_str(), "Off", 1);
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_TRUE(test::RegistryProbe::exists()) << "a disabled registry is not released";
    // Null arguments are not rejected while timing is off; the next test shows that they raise
    // once it is on.
    EXPECT_NO_THROW(KelReportElapsedTime(nullptr, nullptr, 1));
}

TEST_F(ElapsedTimeReportTest, NullArgumentsRaiseWhileOn)
{
    KelStartTiming();
    const std::string path = file_;
    struct Case {
        const char* fileName;
        const char* title;
        const char* message;
    };
    // With both arguments null the file name is the one reported, so it is checked first.
    const Case cases[] = {
        {nullptr, "title", "null file name"},
        {nullptr, nullptr, "null file name"},
        {path.c_str(), nullptr, "null title"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            KelReportElapsedTime(c.fileName, c.title, 1);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        // The call asked for a clear, yet the registry must survive: the arguments are checked
        // before anything is released or, as the last check shows, any file is created.
        EXPECT_TRUE(test::RegistryProbe::exists());
    }
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(ElapsedTimeReportTest, AFileThatCannotBeOpenedIsSkippedSilently)
{
    KelStartTiming();
    timed("A", 100);
    const std::string intoMissingDirectory = (dir_ / "missing" / "report.txt").string();
    // A directory cannot be opened as a file. This call does not clear, so the registry is still
    // there for the next one, which does.
    EXPECT_NO_THROW(KelReportElapsedTime(dir_.string().c_str(), "Directory", 0));
    EXPECT_NO_THROW(KelReportElapsedTime(intoMissingDirectory.c_str(), "Missing", 1));
    EXPECT_FALSE(test::RegistryProbe::exists()) << "the clear option still releases";
    EXPECT_FALSE(fs::exists(intoMissingDirectory));
}

// A numeric facet that would print 0,25.
struct DecimalComma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST_F(ElapsedTimeReportTest, TheHostLocaleDoesNotChangeNumbers)
{
    // The locale owns the facet and deletes it. The C++ global locale and the C locale are set
    // separately because number formatting may follow either one.
    const std::locale savedGlobal = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
    // Copied into a string, since a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string savedC = std::setlocale(LC_ALL, nullptr);
    // The name of a German locale differs between systems, so the first one installed is used.
    // Without any, only the C++ facet puts the comma to the test.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252"})
        if (std::setlocale(LC_ALL, name) != nullptr)
            break;

    KelStartTiming();
    timed("Quarter", 250);
    KelReportElapsedTime(file_.c_str(), "Locale", 0);

    // Both locales are restored before the comparison, so a failed check does not leave them
    // changed for later tests.
    std::setlocale(LC_ALL, savedC.c_str());
    std::locale::global(savedGlobal);
    EXPECT_EQ(contents(), report("Locale", "  Quarter: 0.25\n"));
}

TEST(TimeTextTest, HasTheFixedEnglishForm)
{
    std::tm local{};
    test::fixedCalendar(local);
    EXPECT_EQ(timeText(local), "Tue Dec 01 09:05:03 2026\n");
    // The fields are written as they stand, without checking that weekday and date agree. Second
    // 60, a leap second, is kept, and a year of five digits lengthens the text.
    local.tm_wday = 0;
    local.tm_mon = 0;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 60;
    local.tm_year = 10000 - 1900;
    EXPECT_EQ(timeText(local), "Sun Jan 31 23:59:60 10000\n");
    local.tm_wday = 9;
    local.tm_mon = -1;
    EXPECT_EQ(timeText(local).substr(0, 8), "??? ??? ");
}

TEST(TimeTextTest, TheSystemTimeHasTheSameShape)
{
    const std::string text = currentTimeText();
    // 24 characters and the newline. This is an ASSERT because the checks below index into the
    // text.
    ASSERT_EQ(text.size(), 25u) << text;
    EXPECT_EQ(text[3], ' ');
    EXPECT_EQ(text[7], ' ');
    EXPECT_EQ(text[13], ':');
    EXPECT_EQ(text.back(), '\n');
}

} // namespace
} // namespace kel
