#include "ReportFile.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "KelTiming.h"
#include "SummaryTexts.h"
#include "TextEscaping.h"
#include "TimingAnalysis.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::DrivenClock;
using test::timed;

// What a reader should find for one timer of the library's tree.
struct ExpectedTimer {
    std::string name;
    // Holds the time as measured, before the report rounds it to five digits, or the sum of the
    // listed children for a running entry.
    double seconds;
    // True for a timer that has no line of its own and shows up only through deeper lines.
    bool running;
    std::uint32_t depth;
    // Empty where no remainder is expected, which is not the same as a remainder of 0.
    std::optional<double> unaccounted;
};

// The timers of the live tree that a report shows, in report order: those
// with a line, and those without one whose descendants have lines.
std::vector<ExpectedTimer> expectedFrom(const std::vector<test::RegistryProbe::Node>& tree)
{
    // A timer that was not stopped, or whose stop is not later than its start, counts as 0
    // seconds. The comparison comes before the subtraction, so the tick difference is positive
    // whenever it is taken.
    auto seconds = [](const test::RegistryProbe::Node& node) {
        return node.stopTicks != Timer::running && node.stopTicks > node.startTicks
                   ? tickSeconds(node.stopTicks - node.startTicks)
                   : 0.0;
    };
    std::vector<ExpectedTimer> expected;
    // Starts at 1, since entry 0 is not a timer that a report lists.
    for (std::size_t i = 1; i < tree.size(); ++i) {
        const test::RegistryProbe::Node& timer = tree[i];
        const double own = seconds(timer);
        // The limit is exclusive: a timer of exactly 1 ms, such as "tiny" in the first test below,
        // gets no line.
        bool shown = own > 0.001;
        double childSum = 0;
        bool hasChildren = false;
        // The nodes are in depth-first order, so the descendants of a timer are the entries after
        // it, up to the first one that is not deeper. Any descendant can make the timer shown, but
        // only direct children enter childSum, because their time already includes that of the
        // levels below.
        for (std::size_t k = i + 1; k < tree.size() && tree[k].depth > timer.depth; ++k) {
            shown = shown || seconds(tree[k]) > 0.001;
            if (tree[k].depth == timer.depth + 1) {
                childSum += seconds(tree[k]);
                hasChildren = true;
            }
        }
        if (!shown)
            continue;
        // A timer that is shown without a line of its own can only be there for its descendants,
        // which is the case the reader reports as running.
        ExpectedTimer entry{timer.name, own, !(own > 0.001), timer.depth, std::nullopt};
        if (entry.running) {
            // No line carries the real name of such a timer, so the reader can give back nothing
            // but this placeholder.
            entry.name = std::string(runningTimerName);
            entry.seconds = 0; // filled in below from the listed children
        }
        // Both the children's sum and what is left must exceed 1 ms, and children too short for a
        // line still count in the sum. In the first report below, Solve takes 10.935 s and its
        // children 5.935 s, which leaves 5 s.
        if (hasChildren && childSum > 0.001 && own - childSum > 0.001)
            entry.unaccounted = own - childSum;
        expected.push_back(entry);
    }
    // A running timer spans its shown children.
    for (std::size_t i = expected.size(); i-- > 0;) {
        // Going backwards completes the deeper running timers first. In the second report below,
        // Middle gets 2 + 0.3 = 2.3 s from its children, and only then does Outer add up Middle;
        // going forwards, Outer would add a 0.
        if (!expected[i].running)
            continue;
        // Ends at the first entry that is not deeper. Only direct children are added, so that
        // nested time is not counted twice.
        for (std::size_t k = i + 1; k < expected.size() && expected[k].depth > expected[i].depth;
             ++k)
            if (expected[k].depth == expected[i].depth + 1)
                expected[i].seconds += expected[k].seconds;
    }
    return expected;
}

// Five significant digits, as the report writes them.
void expectWithinFiveDigits(double read, double exact)
{
    // Allows half a unit of the fifth digit. For 123456.789 the exponent is 5, so the tolerance is
    // 0.5 * 10^(5 - 4) = 5, and the 123460 that is read differs by only 3.211. An exact 0 must not
    // reach log10, which has no finite result there.
    const double tolerance = exact > 0 ? 0.5 * std::pow(10.0, std::floor(std::log10(exact)) - 4)
                                       : 0.0;
    // The factor and the addend leave room for binary rounding where a value lies right at half a
    // unit.
    EXPECT_NEAR(read, exact, tolerance * 1.000001 + 1e-12);
}

// Compares two flat lists entry by entry. A failed ASSERT leaves only this function, so a test
// goes on to its next report. The sizes are checked first because the loop uses one index for both
// lists.
void expectSameTree(const ReadReport& read, const std::vector<ExpectedTimer>& expected)
{
    ASSERT_EQ(read.timers.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("timer " + std::to_string(i) + " '" + expected[i].name + "'");
        const ReadTimer& timer = read.timers[i];
        EXPECT_EQ(timer.name, expected[i].name);
        EXPECT_EQ(timer.depth, expected[i].depth);
        EXPECT_EQ(timer.running, expected[i].running);
        expectWithinFiveDigits(timer.seconds, expected[i].seconds);
        // Both sides must agree on whether there is a remainder before either optional is
        // dereferenced.
        ASSERT_EQ(timer.unaccounted.has_value(), expected[i].unaccounted.has_value());
        if (timer.unaccounted)
            expectWithinFiveDigits(*timer.unaccounted, *expected[i].unaccounted);
        if (timer.depth > 1) {
            // noParent has to be ruled out before the value is used as an index. A parent must lie
            // exactly one level up and come earlier in the list than its child.
            ASSERT_NE(timer.parent, noParent);
            EXPECT_EQ(read.timers[timer.parent].depth + 1, timer.depth);
            EXPECT_LT(timer.parent, i);
        } else {
            EXPECT_EQ(timer.parent, noParent);
        }
    }
}

// Gives each test a report file named after the test, so that tests running side by side do not
// write to the same one. The base class is set up before the file is touched and torn down after
// it is removed.
class ReportFileTest : public test::TimingTest {
protected:
    void SetUp() override
    {
        test::TimingTest::SetUp();
        file_ = (fs::temp_directory_path() /
                 ("kel-report-reader-" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                  ".txt"))
                    .string();
        // Reports are appended to the file, so one left behind by an interrupted run would put
        // extra reports ahead of the test's own.
        fs::remove(file_);
    }

    void TearDown() override
    {
        fs::remove(file_);
        test::TimingTest::TearDown();
    }

    // Takes the expectation from the live registry and then appends a report of that same registry
    // to the file. It has to be called before KelClearTiming, which would leave both halves
    // without the timers.
    std::vector<ExpectedTimer> reportNow(const char* title)
    {
        std::vector<ExpectedTimer> expected = expectedFrom(test::RegistryProbe::nodes());
        KelReportElapsedTime(file_.c_str(), title, 0);
        return expected;
    }

    // Kept as a string rather than a path because the library's functions take the file name as a
    // C string.
    std::string file_;
};

// Everything the writer does to names and values, in two reports of one file.
TEST_F(ReportFileTest, ReadsBackTheTreeThatWasTimed)
{
    KelStartTiming();
    KelStartTimer("Solve");
    timed("Assemble", 3250);
    for (int i = 0; i < 3; ++i) {
        // Three calls give three separate timers, each with a Residual below it and 0.5 s of its
        // own, which becomes its remainder.
        KelStartTimer("Iterate");
        timed("Residual", 125 + i);
        DrivenClock::advance(500);
        KelStopTimer("Iterate");
    }
    // The name contains the separator that stands between name and seconds, so only a split at the
    // last ': ' gives it back whole.
    timed("a: b: c", 42);
    timed(" Phase", 77);          // leading space: an empty line before it
    timed("  Two spaces", 88);    // one space stays after the indentation
    timed("Unaccounted", 600);    // a timer so named, followed by the remainder
    DrivenClock::advance(5000);
    KelStopTimer("Solve");
    timed("tiny", 1);             // too short for a line
    timed("Huge", 123456789);     // 1.2346e+05 s
    // The literal is split because a hex escape takes in every hex digit that follows it: without
    // the gap, the "de" would become part of the escape.
    timed("\xC3\x9Cnic\xC3\xB6" "de <&>", 15);
    const std::vector<ExpectedTimer> first = reportNow("Run 1");

    // Timers still running: their children are listed one level deeper.
    KelClearTiming();
    KelStartTiming();
    // Neither Outer nor Middle is stopped before the report, so neither has a line. The reader has
    // to supply both from the indentation of Inner, which is at depth 3.
    KelStartTimer("Outer");
    KelStartTimer("Middle");
    timed("Inner", 2000);
    timed("Unaccounted", 300);    // under a timer without a line: a timer
    const std::vector<ExpectedTimer> second = reportNow("");
    KelClearTiming();
    KelStartTiming();
    const std::vector<ExpectedTimer> third = reportNow("Empty tree");

    // The file is read only after all three reports are in it, so this also checks where one
    // report ends and the next begins.
    const std::vector<ReadReport> reports = readReports(readWholeFile(file_)).reports;
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].title, "Run 1");
    EXPECT_EQ(reports[0].date, "Tue Dec 01 09:05:03 2026");
    EXPECT_EQ(reports[0].headerLine, 1u);
    EXPECT_EQ(reports[1].title, "");
    EXPECT_EQ(reports[2].title, "Empty tree");
    {
        SCOPED_TRACE("Run 1");
        expectSameTree(reports[0], first);
    }
    {
        SCOPED_TRACE("running timers");
        expectSameTree(reports[1], second);
    }
    {
        SCOPED_TRACE("empty tree");
        expectSameTree(reports[2], third);
    }
    // The checks above compare against the live tree; pin a few readings too.
    ASSERT_EQ(first.size(), 14u);
    // The first tree has 14 entries because "tiny" has no line: Solve, Assemble, three pairs of
    // Iterate and Residual, four more children of Solve, and two timers at the top level. The
    // second has Outer, Middle and the two timers inside Middle.
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(reports[0].timers[0].name, "Solve");
    EXPECT_EQ(reports[0].timers[0].unaccounted, 5.0);
    EXPECT_EQ(reports[0].timers[11].name, "Unaccounted");
    // The 123456.789 s that were timed are written as 1.2346e+05, and the digits lost in writing
    // cannot come back.
    EXPECT_EQ(reports[0].timers[12].seconds, 123460.0);
    EXPECT_EQ(reports[1].timers[0].name, runningTimerName);
    EXPECT_DOUBLE_EQ(reports[1].timers[0].seconds, 2.3);
    EXPECT_TRUE(reports[2].timers.empty());
}

// Reads reports whose lines end in a carriage return and a line feed, placed behind a line of
// other text. Both reports describe one tree, so a single expectation serves for the two of them.
TEST_F(ReportFileTest, ReadsWindowsLineEndsLikeUnixOnes)
{
    KelStartTiming();
    KelStartTimer("Solve");
    timed("Assemble", 1500);
    timed(" Spaced", 700);
    DrivenClock::advance(250);
    KelStopTimer("Solve");
    const std::vector<ExpectedTimer> expected = reportNow("CRLF");
    KelReportElapsedTime(file_.c_str(), "CRLF again", 1);

    // Written in text mode, the file has CRLF line ends on Windows already.
    std::string crlf;
    for (char c : readWholeFile(file_)) {
        // Adds a carriage return only where none stands already, so that a converted line end is
        // not doubled. The test for an empty string comes first because back() must not be called
        // on one.
        if (c == '\n' && (crlf.empty() || crlf.back() != '\r'))
            crlf += '\r';
        crlf += c;
    }
    const std::vector<ReadReport> reports = readReports("preamble\r\n" + crlf).reports;
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].headerLine, 2u);
    EXPECT_EQ(reports[1].title, "CRLF again");
    expectSameTree(reports[0], expected);
    expectSameTree(reports[1], expected);
}

// A summary the library wrote of a tree with per-call and aggregated timers
// on one path, awkward names and timers still running: the reader finds each
// path once, in tree order, with its depth, parent, calls and total.
TEST_F(ReportFileTest, ReadsBackTheSummaryThatWasTimed)
{
    KelStartTiming();
    // While aggregation is off, each call of Step is a timer of its own. What runs inside a timer
    // adds to its time, so these three calls take 3 * (2 + 1 + 0.5) = 10.5 ms.
    KelAggregateTiming(0);
    timed("Setup phase", 5);
    KelStartTimer("Solve");
    for (int i = 0; i < 3; ++i)
        timed("Step", 2, [] {
            timed(" Halo exchange", 1);
            timed("  Two leading", 0.5);
        });
    KelAggregateTiming(1); // the same path again, now one timer for all calls
    // Four more calls of 1 + 0.25 ms add 5 ms, which brings the path to 7 calls and 15.5 ms, read
    // back as 0.0155.
    for (int i = 0; i < 4; ++i)
        timed("Step", 1, [] { timed("a: b/c", 0.25); });
    KelStopTimer("Solve");
    // This timer and "Open too" are not stopped. Unlike in an elapsed report, they get lines of
    // their own in a summary, with 0 calls and a total of 0, so their names are read back.
    KelStartTimer("Still running");
    // Level 3 takes 1 + 0.5 = 1.5 ms, and Inner done takes 3 + 1.5 = 4.5 ms.
    timed("Inner done", 3, [] { timed("Level 3", 1, [] { timed("Level 4", 0.5); }); });
    KelStartTimer("Open too");
    timed("Done inside", 2);
    KelReportTimingSummary(file_.c_str(), "Round trip", 0);

    const ReportFileContents contents = readReports(readWholeFile(file_));
    // What follows << is evaluated only when the assertion fails, so skipped[0] is not touched
    // while the list is empty.
    ASSERT_TRUE(contents.skipped.empty()) << contents.skipped[0].what();
    ASSERT_EQ(contents.reports.size(), 1u);
    const ReadReport& report = contents.reports[0];
    EXPECT_EQ(report.kind, ReportKind::summary);
    EXPECT_EQ(report.title, "Round trip");
    // statistics[i] belongs to timers[i], and the loop below indexes both with one i, so their
    // sizes are checked first.
    ASSERT_EQ(report.statistics.size(), report.timers.size());
    std::vector<std::string> read;
    for (std::size_t i = 0; i < report.timers.size(); ++i) {
        const ReadTimer& timer = report.timers[i];
        // Each path becomes one line of text, so a failure prints the whole tree beside the
        // expected one.
        read.push_back(std::to_string(timer.depth) + " '" + timer.name + "' calls " +
                       std::to_string(report.statistics[i].calls) + " total " +
                       secondsText(timer.seconds) +
                       (timer.parent != noParent ? " in '" + report.timers[timer.parent].name + "'"
                                                 : std::string()));
    }
    EXPECT_EQ(read, (std::vector<std::string>{
                        "1 'Setup phase' calls 1 total 0.005",
                        "1 'Solve' calls 1 total 0.0155",
                        "2 'Step' calls 7 total 0.0155 in 'Solve'",
                        "3 ' Halo exchange' calls 3 total 0.003 in 'Step'",
                        "3 '  Two leading' calls 3 total 0.0015 in 'Step'",
                        "3 'a: b/c' calls 4 total 0.001 in 'Step'",
                        "1 'Still running' calls 0 total 0",
                        "2 'Inner done' calls 1 total 0.0045 in 'Still running'",
                        "3 'Level 3' calls 1 total 0.0015 in 'Inner done'",
                        "4 'Level 4' calls 1 total 0.0005 in 'Level 3'",
                        "2 'Open too' calls 0 total 0 in 'Still running'",
                        "3 'Done inside' calls 1 total 0.002 in 'Open too'",
                    }));
    // The calls listed above add up: 1 + 1 + 7 + 3 + 3 + 4 + 0 + 1 + 1 + 1 + 0 + 1 = 23.
    EXPECT_EQ(report.callCount(), 23u);
}

// A solve of three parts, on its own thread and then on three threads that
// adopt its context, one at a time so that the driven clock's readings are
// exact: the second summary has the busiest column, and each path reads
// with its busiest thread.
TEST_F(ReportFileTest, ReadsBackTheBusiestThreadsThatWereTimed)
{
    const auto solve = [](bool team) {
        KelStartTiming();
        KelAggregateTiming(1);
        KelStartTimer("Solve");
        const KelTimingContext context = KelGetTimingContext();
        for (int part = 1; part <= 3; ++part) {
            const auto compute = [part] {
                timed("Compute", part, [part] { timed("Kernel", 0.5 * part); });
            };
            if (team)
                std::thread([&] {
                    EXPECT_EQ(KelAdoptTimingContext(context), KEL_ADOPT_OK);
                    compute();
                }).join();
            else
                compute();
        }
        KelStopTimer("Solve");
    };
    solve(false);
    KelReportTimingSummary(file_.c_str(), "One thread", 1);
    solve(true);
    KelReportTimingSummary(file_.c_str(), "Team", 0);

    const ReportFileContents contents = readReports(readWholeFile(file_));
    ASSERT_TRUE(contents.skipped.empty()) << contents.skipped[0].what();
    std::vector<std::string> read;
    for (const ReadReport& report : contents.reports) {
        read.push_back(report.title + (report.busiest ? " with busiest" : ""));
        for (std::size_t i = 0; i < report.timers.size(); ++i) {
            const SummaryPathStatistics& path = report.statistics[i];
            const ReadTimer& timer = report.timers[i];
            read.push_back(std::to_string(timer.depth) + " " + timer.name + " total " +
                           secondsText(timer.seconds) + " busiest " + secondsText(path.busiest) +
                           " threads " + std::to_string(path.threads) + " self " +
                           secondsText(path.self));
        }
    }
    EXPECT_EQ(read, (std::vector<std::string>{
                        "One thread",
                        "1 Solve total 0.009 busiest 0.009 threads 1 self 0",
                        "2 Compute total 0.009 busiest 0.009 threads 1 self 0.006",
                        "3 Kernel total 0.003 busiest 0.003 threads 1 self 0.003",
                        // Solve's own thread ran none of its Compute.
                        "Team with busiest",
                        "1 Solve total 0.009 busiest 0.009 threads 1 self 0.009",
                        "2 Compute total 0.009 busiest 0.0045 threads 3 self 0.006",
                        "3 Kernel total 0.003 busiest 0.0015 threads 3 self 0.003",
                    }));
}

// Hand-written report bodies, each with the tree it must read as.
struct BodyCase {
    const char* what;
    const char* body;
    // "depth name seconds [u=remainder]" per timer, "-" for a running one
    std::vector<std::string> timers;
};

// Gives the first two lines of a report: title, four spaces and a date of 24 characters, then a
// rule one character longer than that line. With an empty title the first line starts with the
// four spaces.
std::string header(const std::string& title)
{
    const std::string line = title + "    Tue Dec 01 09:05:03 2026";
    return line + "\n" + std::string(line.size() + 1, '-') + "\n";
}

std::string closing(const std::string& title)
{
    // The 29 stands for the four spaces, the 24 characters of the date and the one extra
    // character, so this rule is as long as the one under the header. With its two empty lines the
    // closing takes three lines, which the line numbers expected further down depend on.
    return std::string(title.size() + 29, '=') + "\n\n\n";
}

// Writes a timer that was read in the same form as timerText writes an expected one; the two are
// compared as strings, so they must change together. std::to_string gives six decimals, and
// smaller differences do not show.
std::string describe(const ReadReport& report, const ReadTimer& timer)
{
    std::string text = std::to_string(timer.depth) + " " +
                       (timer.running ? "-" : timer.name) + " " + std::to_string(timer.seconds);
    if (timer.unaccounted)
        text += " u=" + std::to_string(*timer.unaccounted);
    (void)report;
    return text;
}

// Builds the expected text of a timer. A running timer is passed with the name "-", which is what
// describe puts in place of the placeholder name.
std::string timerText(std::uint32_t depth, const std::string& name, double seconds,
                      std::optional<double> unaccounted = std::nullopt)
{
    std::string text = std::to_string(depth) + " " + name + " " + std::to_string(seconds);
    if (unaccounted)
        text += " u=" + std::to_string(*unaccounted);
    return text;
}

TEST(ReportFileReading, ReadsEveryFormTheWriterCanTake)
{
    const BodyCase cases[] = {
        {"empty tree", "", {}},
        {"remainder after children", "  Solve: 12.5\n    Assemble: 3.25\n    Unaccounted: 9.25\n",
         {timerText(1, "Solve", 12.5, 9.25), timerText(2, "Assemble", 3.25)}},
        {"remainder that does not match is a timer",
         "  Solve: 12.5\n    Assemble: 3.25\n    Unaccounted: 4\n",
         {timerText(1, "Solve", 12.5), timerText(2, "Assemble", 3.25),
          timerText(2, "Unaccounted", 4)}},
        {"a timer named Unaccounted, then the remainder",
         "  Solve: 10\n    A: 2\n    Unaccounted: 3\n    Unaccounted: 5\n",
         {timerText(1, "Solve", 10, 5), timerText(2, "A", 2), timerText(2, "Unaccounted", 3)}},
        {"Unaccounted as the only child is a timer", "  Solve: 10\n    Unaccounted: 10\n",
         {timerText(1, "Solve", 10), timerText(2, "Unaccounted", 10)}},
        {"Unaccounted at the top level is a timer", "  A: 1\n  Unaccounted: 0.5\n",
         {timerText(1, "A", 1), timerText(1, "Unaccounted", 0.5)}},
        {"Unaccounted after an empty line is a timer with a leading space",
         "  Solve: 10\n    A: 2\n\n    Unaccounted: 8\n",
         {timerText(1, "Solve", 10), timerText(2, "A", 2), timerText(2, " Unaccounted", 8)}},
        {"remainder within the rounding of five digits",
         "  S: 1.2346e+05\n    A: 0.33333\n    B: 1.6667\n    Unaccounted: 1.2346e+05\n",
         {timerText(1, "S", 123460, 123460), timerText(2, "A", 0.33333),
          timerText(2, "B", 1.6667)}},
        {"names holding ': '", "  key: value: 1.5\n  x:: 2\n",
         {timerText(1, "key: value", 1.5), timerText(1, "x:", 2)}},
        {"leading spaces given back", "\n  Phase: 1\n\n   Two: 2\n   Odd: 3\n",
         {timerText(1, " Phase", 1), timerText(1, "  Two", 2), timerText(1, " Odd", 3)}},
        {"an empty name", "  : 0.5\n", {timerText(1, "", 0.5)}},
        {"exponent form", "  Long: 1.2346e+05\n  Short: 0.0015\n",
         {timerText(1, "Long", 123460), timerText(1, "Short", 0.0015)}},
        {"running parents at the top", "      Deep: 2\n      Deeper: 1\n  Next: 4\n",
         {timerText(1, "-", 3), timerText(2, "-", 3), timerText(3, "Deep", 2),
          timerText(3, "Deeper", 1), timerText(1, "Next", 4)}},
        {"a level skipped under a listed timer: running timers beside it",
         "  Solve: 5\n      Inner: 2\n    Unaccounted: 3\n",
         {timerText(1, "Solve", 5), timerText(1, "-", 5), timerText(2, "-", 2),
          timerText(3, "Inner", 2), timerText(2, "Unaccounted", 3)}},
        {"children longer than the timer above them: a running parent beside it",
         "  Setup: 0.005\n    Step 1: 0.02\n    Step 2: 0.03\n",
         {timerText(1, "Setup", 0.005), timerText(1, "-", 0.05), timerText(2, "Step 1", 0.02),
          timerText(2, "Step 2", 0.03)}},
        {"the first child that does not fit, and those after it, move",
         "  Setup: 1\n    Read: 0.75\n    Step 1: 0.5\n    Step 2: 0.125\n",
         {timerText(1, "Setup", 1), timerText(2, "Read", 0.75), timerText(1, "-", 0.625),
          timerText(2, "Step 1", 0.5), timerText(2, "Step 2", 0.125)}},
        {"five-digit children within the rounding fit",
         "  Solve: 1.2346\n    A: 0.61728\n    B: 0.61734\n",
         {timerText(1, "Solve", 1.2346), timerText(2, "A", 0.61728), timerText(2, "B", 0.61734)}},
        {"five-digit children beyond the rounding do not",
         "  Solve: 1.2346\n    A: 0.61728\n    B: 0.61745\n",
         {timerText(1, "Solve", 1.2346), timerText(2, "A", 0.61728), timerText(1, "-", 0.61745),
          timerText(2, "B", 0.61745)}},
        {"lines after a parent's remainder belong to a running timer",
         "  Outer: 10\n    A: 4\n    Unaccounted: 6\n    B: 1\n",
         {timerText(1, "Outer", 10, 6), timerText(2, "A", 4), timerText(1, "-", 1),
          timerText(2, "B", 1)}},
        {"running parents at several depths, none under a finished timer",
         "  Setup: 0.5\n"
         "    Init: 2\n      Read: 1\n      Unaccounted: 1\n"
         "      Step: 0.25\n        Halo: 0.1\n        Unaccounted: 0.15\n"
         "        Compute: 3\n",
         {timerText(1, "Setup", 0.5), timerText(1, "-", 5.25), timerText(2, "Init", 2, 1),
          timerText(3, "Read", 1), timerText(2, "-", 3.25), timerText(3, "Step", 0.25, 0.15),
          timerText(4, "Halo", 0.1), timerText(3, "-", 3), timerText(4, "Compute", 3)}},
        {"other threads' timers under an adopted parent need not fit, nor count in its remainder",
         "  Solve: 1.55\n    Setup: 0.1\n    Compute: 0.5 (thread 2)\n      Kernel: 0.2\n"
         "      Unaccounted: 0.3\n    Compute: 0.4\n    Compute: 0.5 (thread 3)\n    Unaccounted: 1.05\n",
         {timerText(1, "Solve", 1.55, 1.05), timerText(2, "Setup", 0.1), timerText(2, "Compute", 0.5, 0.3),
          timerText(3, "Kernel", 0.2), timerText(2, "Compute", 0.4), timerText(2, "Compute", 0.5)}},
        {"a sibling after a deeper subtree", "  A: 5\n    B: 3\n      C: 1\n      Unaccounted: 2\n"
                                             "    D: 1\n    Unaccounted: 1\n  E: 1\n",
         {timerText(1, "A", 5, 1), timerText(2, "B", 3, 2), timerText(3, "C", 1),
          timerText(2, "D", 1), timerText(1, "E", 1)}},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = header("T") + c.body + closing("T");
        std::vector<ReadReport> reports;
        ASSERT_NO_THROW(reports = readReports(text).reports);
        ASSERT_EQ(reports.size(), 1u);
        std::vector<std::string> read;
        for (const ReadTimer& timer : reports[0].timers)
            read.push_back(describe(reports[0], timer));
        EXPECT_EQ(read, c.timers);
    }
}

// A report begins where a line ends in a date and the next line is a rule of matching length.
// "Notes" has a rule but no date, and "Look" has a date but no rule, so neither counts as a
// report, not even as a damaged one.
TEST(ReportFileReading, FindsReportsAmongOtherText)
{
    const std::string text = "Notes\n------\nnot a report: the line above has no date\n" +
                             header("A") + "  x: 1\n" + closing("A") + "between\n" + header("") +
                             closing("") + "Look    Tue Dec 01 09:05:03 2026\n" +
                             "--- too short a rule\n" + "after\n";
    const std::vector<ReadReport> reports = readReports(text).reports;
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].title, "A");
    EXPECT_EQ(reports[0].headerLine, 4u);
    ASSERT_EQ(reports[0].timers.size(), 1u);
    EXPECT_EQ(reports[1].title, "");
    EXPECT_EQ(reports[1].headerLine, 11u);
    EXPECT_TRUE(reports[1].timers.empty());
    // A last line without its line feed, and a title that holds the
    // four-space separator and a date itself.
    const std::string odd = "Run    Mon Jan 05 01:02:03 2026    Tue Dec 01 09:05:03 2026";
    const std::vector<ReadReport> tricky =
        readReports(odd + "\n" + std::string(odd.size() + 1, '-') + "\n  x: 1\n" +
                    std::string(odd.size() + 1, '='))
            .reports;
    // The last separator and date on the line are the report's own, and everything before them is
    // the title, even if it looks like a header itself.
    ASSERT_EQ(tricky.size(), 1u);
    EXPECT_EQ(tricky[0].title, "Run    Mon Jan 05 01:02:03 2026");
    EXPECT_EQ(tricky[0].date, "Tue Dec 01 09:05:03 2026");
}

struct DamagedCase {
    const char* what;
    // Has to end with a line feed, because a good report is put directly behind it.
    std::string text;
    std::size_t line;      // the line the warning names, counted within `text`
    const char* mentions;  // part of its message
};

// The six lines are two of header, one timer and three of closing. The test below adds this 6 to
// each expected line number, so both have to change together.
std::string goodReport(const std::string& title)
{
    return header(title) + "  Solve: 1\n" + closing(title); // 6 lines
}

// A summary's path line of one completed call per thread.
std::string summaryPath(const char* calls, const char* total, int depth, const std::string& name)
{
    // With one call, the total, mean, min, max and self time are the same number, so a single
    // argument fills five columns.
    return test::pathLine(calls, "1", total, total, total, total, total, "50.0%", depth, name);
}

std::string overhead()
{
    return "Timing overhead: 2 starts, 2 stops, about 1e-06 s\n";
}

// A damaged report between good ones is skipped, and only it.
TEST(ReportFileReading, SkipsDamagedReportsNamingTheLine)
{
    const DamagedCase cases[] = {
        {"cut short before the next report", header("T") + "  a: 1\n", 1,
         "next report begins at line 10"},
        {"garbage value", header("T") + "  Solve: 1\n  Bad: 12abc\n" + closing("T"), 4,
         "'12abc' is not a number"},
        {"missing value", header("T") + "  Solve: \n" + closing("T"), 3, "is not a number"},
        {"not a number at all", header("T") + "  Solve: nan\n" + closing("T"), 3,
         "is not a number"},
        {"negative seconds", header("T") + "  Solve: -1\n" + closing("T"), 3, "is not a number"},
        {"no colon", header("T") + "  just text\n" + closing("T"), 3, "'name: seconds'"},
        {"not indented", header("T") + "Solve: 1\n" + closing("T"), 3, "indented"},
        {"closing rule of the wrong length", header("T") + "  a: 1\n=====\n", 4, "closing rule"},
        {"a timer name with a line break", header("T") + "  Sol\nve: 1\n" + closing("T"), 3,
         "'name: seconds'"},
        {"a summary without its overhead line",
         header("T") + test::summaryHeadingLine + summaryPath("1", "0.5", 1, "A") + closing("T"),
         5, "without its 'Timing overhead' line"},
        {"a summary's mean missing where a call completed",
         header("T") + test::summaryHeadingLine +
             test::pathLine("1", "1", "1", "-", "1", "1", "1", "50.0%", 1, "A") + overhead() +
             closing("T"),
         4, "'-' is not a valid mean value"},
        {"a summary's min given where no call completed",
         header("T") + test::summaryHeadingLine +
             test::pathLine("0", "1", "0", "-", "0.5", "-", "0", "0.0%", 1, "A") + overhead() +
             closing("T"),
         4, "'0.5' is not a valid min value"},
        {"a summary's calls not a count",
         header("T") + test::summaryHeadingLine + summaryPath("1.5", "1", 1, "A") + overhead() +
             closing("T"),
         4, "'1.5' is not a valid calls value"},
        {"a summary's share without its percent sign",
         header("T") + test::summaryHeadingLine +
             test::pathLine("1", "1", "1", "1", "1", "1", "1", "50.0", 1, "A") + overhead() +
             closing("T"),
         4, "'50.0' is not a valid share value"},
        {"a summary path at depth 0",
         header("T") + test::summaryHeadingLine +
             "         1        1           1           1           1           1           1"
             "   50.0%      0  A\n" +
             overhead() + closing("T"),
         4, "'0' is not a valid depth value"},
        {"a summary path that skips a level",
         header("T") + test::summaryHeadingLine + summaryPath("1", "1", 1, "A") +
             summaryPath("1", "0.5", 3, "B") + overhead() + closing("T"),
         5, "a path at depth 3 follows one at depth 1"},
        {"a summary path whose name is not indented as deep as its depth",
         header("T") + test::summaryHeadingLine + summaryPath("1", "1", 1, "A") +
             "         1        1         0.5         0.5         0.5         0.5         0.5"
             "   50.0%      2  B\n" +
             overhead() + closing("T"),
         5, "a path at depth 2 has its name after 4 spaces, found '  B'"},
        {"a summary line of too few fields",
         header("T") + test::summaryHeadingLine + "         1        1      0.5\n" + overhead() +
             closing("T"),
         4, "nine fields"},
        {"an empty line in a summary",
         header("T") + test::summaryHeadingLine + "\n" + summaryPath("1", "1", 1, "A") +
             overhead() + closing("T"),
         4, "nine fields"},
        {"a damaged overhead line",
         header("T") + test::summaryHeadingLine + summaryPath("1", "1", 1, "A") +
             "Timing overhead: many starts, 2 stops, about 1e-06 s\n" + closing("T"),
         5, "expected 'Timing overhead: N starts, M stops, about S s'"},
        {"memory in a unit the library has none of",
         header("T") + test::summaryUnitsHeadingLine + summaryPath("1", "1", 1, "A") +
             "Timing overhead: 2 starts, 2 stops, about 0.000001 s; timers hold about 2 MB\n" + closing("T"),
         5, "perhaps with '; timers hold about X MiB'"},
        {"memory that is not a number",
         header("T") + test::summaryUnitsHeadingLine + summaryPath("1", "1", 1, "A") +
             "Timing overhead: 2 starts, 2 stops, about 0.000001 s; timers hold about some KiB\n" +
             closing("T"),
         5, "perhaps with '; timers hold about X MiB'"},
        {"a heading with a unit to one column and not another",
         header("T") +
             "     calls  threads   total (s)        mean     min (s)     max (s)    self (s)   share  depth  name\n" +
             summaryPath("1", "1", 1, "A") + overhead() + closing("T"),
         3, "'name: seconds'"},
        {"a summary's closing rule of the wrong length",
         header("T") + test::summaryHeadingLine + overhead() + "=====\n", 5, "closing rule"},
        {"a summary line of nine fields under the busiest heading",
         header("T") + test::summaryBusiestHeadingLine + summaryPath("1", "1", 1, "A") + overhead() +
             closing("T"),
         4, "'50.0%' is not a valid self value"},
        {"a summary line cut short under the busiest heading",
         header("T") + test::summaryBusiestHeadingLine + "         1        1      0.5\n" + overhead() +
             closing("T"),
         4, "a summary line of ten fields"},
        {"a busiest thread missing",
         header("T") + test::summaryBusiestHeadingLine +
             test::busiestPathLine("1", "1", "1", "-", "1", "1", "1", "1", "50.0%", 1, "A") +
             overhead() + closing("T"),
         4, "'-' is not a valid busiest value"},
        {"a busiest thread longer than the total of all",
         header("T") + test::summaryBusiestHeadingLine +
             test::busiestPathLine("2", "2", "1", "1.5", "0.5", "0.5", "0.5", "1", "50.0%", 1, "A") +
             overhead() + closing("T"),
         4, "'1.5' is not a valid busiest value"},
        {"a job summary's ranks line missing",
         header("T") + "4 ranks\n" + test::jobHeadingLine +
             closing("T"),
         3, "expected '<N> ranks, <M> with timing on', found '4 ranks'"},
        {"a job summary with more ranks timed than it has",
         header("T") + "2 ranks, 3 with timing on\n" + test::jobHeadingLine + closing("T"), 3,
         "'2 ranks, 3 with timing on'"},
        {"a job path of more ranks than have timing on",
         header("T") + "4 ranks, 2 with timing on\n" + test::jobHeadingLine +
             test::jobLine("3", "3", "1", "0", "1", "1", "0", "1.00", "1", 1, "A") + closing("T"),
         5, "a path of 3 ranks in a job with 2 with timing on"},
        {"a job path's imbalance missing where the mean is not 0",
         header("T") + "4 ranks, 4 with timing on\n" + test::jobHeadingLine +
             test::jobLine("4", "4", "1", "0", "1", "1", "0", "-", "1", 1, "A") + closing("T"),
         5, "'-' is not a valid imbalance value"},
        {"a job path's imbalance given where the mean is 0",
         header("T") + "4 ranks, 4 with timing on\n" + test::jobHeadingLine +
             test::jobLine("4", "4", "0", "0", "0", "0", "0", "1.00", "0", 1, "A") + closing("T"),
         5, "'1.00' is not a valid imbalance value"},
        {"a job path's max-rank not a rank",
         header("T") + "4 ranks, 4 with timing on\n" + test::jobHeadingLine +
             test::jobLine("4", "4", "1", "0", "1", "1", "-1", "1.00", "1", 1, "A") + closing("T"),
         5, "'-1' is not a valid max-rank value"},
        {"a job path of no ranks",
         header("T") + "4 ranks, 4 with timing on\n" + test::jobHeadingLine +
             test::jobLine("0", "0", "0", "0", "0", "0", "0", "-", "0", 1, "A") + closing("T"),
         5, "'0' is not a valid ranks value"},
        {"a job path that skips a level",
         header("T") + "4 ranks, 4 with timing on\n" + test::jobHeadingLine +
             test::jobLine("4", "4", "1", "0", "1", "1", "0", "1.00", "1", 1, "A") +
             test::jobLine("4", "4", "1", "0", "1", "1", "0", "1.00", "1", 3, "B") + closing("T"),
         6, "a path at depth 3 follows one at depth 1"},
        {"a job path whose name is not indented as deep as its depth",
         header("T") + "4 ranks, 4 with timing on\n" + test::jobHeadingLine +
             test::jobLine("4", "4", "1", "0", "1", "1", "0", "1.00", "1", 1, "A") +
             "         4            4           1        0           1           1        0"
             "      1.00           1      2  B\n" +
             closing("T"),
         6, "a path at depth 2 has its name after 4 spaces, found '  B'"},
        {"a job line of nine fields, the depth missing",
         header("T") + "4 ranks, 4 with timing on\n" + test::jobHeadingLine +
             "         4            4           1        0           1           1        0"
             "      1.00           1  A\n" +
             closing("T"),
         5, "'A' is not a valid depth value"},
        {"a job line cut short",
         header("T") + "4 ranks, 4 with timing on\n" + test::jobHeadingLine +
             "         4            4           1\n" + closing("T"),
         5, "ten fields"},
        {"a job line of ten fields under the busiest heading",
         header("T") + "4 ranks, 4 with timing on\n" + test::jobBusiestHeadingLine +
             test::jobLine("4", "4", "1", "0", "1", "1", "0", "1.00", "1", 1, "A") + closing("T"),
         5, "13 fields"},
        {"a job path's threads not a count",
         header("T") + "4 ranks, 4 with timing on\n" + test::jobBusiestHeadingLine +
             test::busiestJobLine("4", "4", "-", "1", "0", "1", "1", "0", "1.00", "1", "1", "1", 1,
                                  "A") +
             closing("T"),
         5, "'-' is not a valid threads value"},
        {"a job path's busiest mean above its mean total",
         header("T") + "4 ranks, 4 with timing on\n" + test::jobBusiestHeadingLine +
             test::busiestJobLine("4", "4", "8", "1", "0", "1", "1", "0", "1.00", "1.1", "1", "1", 1,
                                  "A") +
             closing("T"),
         5, "'1.1' is not a valid busiest-mean value"},
        {"a job path's busiest max above its max total",
         header("T") + "4 ranks, 4 with timing on\n" + test::jobBusiestHeadingLine +
             test::busiestJobLine("4", "4", "8", "1", "0", "1", "1", "0", "1.00", "1", "2", "1", 1,
                                  "A") +
             closing("T"),
         5, "'2' is not a valid busiest-max value"},
        {"a job summary's closing rule of the wrong length",
         header("T") + "4 ranks, 4 with timing on\n" + test::jobHeadingLine + "=====\n", 5,
         "closing rule"},
        {"a title with a line break", "Run\n" + header("1").substr(0, 30) +
                                          std::string(35, '-') + "\n  x: 1\n" +
                                          std::string(35, '=') + "\n\n\n",
         2, "a title holding a line break"},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ReportFileContents read = readReports(goodReport("Before") + c.text + goodReport("After"));
        std::vector<std::string> titles;
        for (const ReadReport& report : read.reports)
            titles.push_back(report.title);
        EXPECT_EQ(titles, (std::vector<std::string>{"Before", "After"}));
        ASSERT_EQ(read.skipped.size(), 1u);
        const ReportFormatError& error = read.skipped[0];
        EXPECT_EQ(error.line(), c.line + 6) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
        EXPECT_EQ(std::string(error.what()).rfind("line " + std::to_string(c.line + 6) + ": ", 0),
                  0u)
            << error.what();
    }
    // At the end of the file, a report cut short is skipped all the same.
    const ReportFileContents cut = readReports(goodReport("Before") + header("T") + "  a: 1\n");
    ASSERT_EQ(cut.reports.size(), 1u);
    ASSERT_EQ(cut.skipped.size(), 1u);
    EXPECT_EQ(cut.skipped[0].line(), 7u);
    EXPECT_NE(std::string(cut.skipped[0].what()).find("the file is cut short"), std::string::npos);
}

// A path of a summary as the reader gives it back: its place in the tree,
// its total as its seconds, its self time as the remainder of a parent, and
// the columns of its line.
std::string pathText(const ReadReport& report, std::size_t index)
{
    const ReadTimer& timer = report.timers[index];
    const SummaryPathStatistics& path = report.statistics[index];
    const auto optional = [](const std::optional<double>& value) {
        return value ? secondsText(*value) : std::string("-");
    };
    std::string text = std::to_string(timer.depth) + " '" + timer.name + "' " +
                       secondsText(timer.seconds) + " calls " + std::to_string(path.calls) +
                       " threads " + std::to_string(path.threads) + " mean " +
                       optional(path.mean) + " min " + optional(path.min) + " max " +
                       optional(path.max) + " self " + secondsText(path.self) + " share " +
                       optional(path.sharePercent);
    if (timer.unaccounted)
        text += " u=" + secondsText(*timer.unaccounted);
    if (timer.parent != noParent)
        text += " in '" + report.timers[timer.parent].name + "'";
    return text;
}

// One summary by its path lines alone; the header, column heading, overhead line and closing are
// added around them by test::summaryText.
struct SummaryCase {
    const char* what;
    std::string paths;
    std::vector<std::string> expected; // pathText of each path
};

TEST(ReportFileReading, ReadsTimingSummaries)
{
    using test::pathLine;
    const SummaryCase cases[] = {
        {"paths of the main thread and of worker threads", test::loopPaths,
         {"1 'Loop' 4.2401 calls 1 threads 1 mean 4.2401 min 4.2401 max 4.2401 self 0.12345 "
          "share 99.8 u=0.12345",
          "2 'Step' 1.2345 calls 200 threads 1 mean 0.0061725 min 0.0051234 max 0.012345 "
          "self 1.2345 share 29.1 in 'Loop'",
          "2 'Still running' 0 calls 0 threads 1 mean - min - max - self 0 share 0 in 'Loop'",
          "1 'Worker task' 0.40117 calls 2200 threads 8 mean 0.00018235 min 0.0001021 "
          "max 0.0012345 self 0.40117 share 9.5"}},
        {"names with spaces, leading spaces, ': ' and '/', and an empty name",
         pathLine("3", "1", "2", "0.66667", "0.5", "1", "1", "50.0%", 1, "Read: in/a b") +
             pathLine("1", "1", "1", "1", "1", "1", "0.5", "25.0%", 2, "  Two leading") +
             pathLine("1", "1", "0.5", "0.5", "0.5", "0.5", "0.5", "12.5%", 3, " Stop: 1") +
             pathLine("2", "2", "1", "0.5", "0.5", "0.5", "1", "25.0%", 1, ""),
         {"1 'Read: in/a b' 2 calls 3 threads 1 mean 0.66667 min 0.5 max 1 self 1 share 50 u=1",
          "2 '  Two leading' 1 calls 1 threads 1 mean 1 min 1 max 1 self 0.5 share 25 u=0.5 "
          "in 'Read: in/a b'",
          "3 ' Stop: 1' 0.5 calls 1 threads 1 mean 0.5 min 0.5 max 0.5 self 0.5 share 12.5 "
          "in '  Two leading'",
          "1 '' 1 calls 2 threads 2 mean 0.5 min 0.5 max 0.5 self 1 share 25"}},
        {"no share when the registry's time was 0, numbers wider than their fields",
         pathLine("123456789012", "1", "1.2346e+05", "1e-06", "3e-07", "2.5e-06", "1.2346e+05",
                  "-", 1, "Many"),
         {"1 'Many' 1.2346e+05 calls 123456789012 threads 1 mean 1e-06 min 3e-07 max 2.5e-06 "
          "self 1.2346e+05 share -"}},
        {"no paths", "", {}},
    };
    // Summaries of today, whose heading names the unit of seconds and whose
    // overhead line tells the timers' memory, and of earlier versions.
    const struct {
        const char* what;
        std::string heading;
        std::string overhead;
        std::optional<double> timerBytes;
    } forms[] = {
        {"seconds named by their unit", test::summaryUnitsHeadingLine, test::memoryOverheadLine, 1536},
        {"the form of earlier versions", test::summaryHeadingLine,
         "Timing overhead: 8 starts, 8 stops, about 1.2e-06 s\n", std::nullopt},
    };
    for (const auto& form : forms)
        for (const SummaryCase& c : cases) {
            SCOPED_TRACE(std::string(form.what) + ": " + c.what);
            const ReportFileContents contents =
                readReports(test::summaryText("Summary", c.paths, form.overhead, form.heading));
            ASSERT_TRUE(contents.skipped.empty()) << contents.skipped[0].what();
            ASSERT_EQ(contents.reports.size(), 1u);
            const ReadReport& report = contents.reports[0];
            EXPECT_EQ(report.kind, ReportKind::summary);
            EXPECT_EQ(report.title, "Summary");
            EXPECT_EQ(report.date, test::summaryDate);
            ASSERT_EQ(report.statistics.size(), report.timers.size());
            std::vector<std::string> read;
            for (std::size_t i = 0; i < report.timers.size(); ++i)
                read.push_back(pathText(report, i));
            EXPECT_EQ(read, c.expected);
            EXPECT_EQ(report.overhead.starts, 8u);
            EXPECT_EQ(report.overhead.stops, 8u);
            EXPECT_DOUBLE_EQ(report.overhead.seconds, 1.2e-06);
            EXPECT_EQ(report.overhead.timerBytes, form.timerBytes);
            EXPECT_FALSE(report.overhead.perCallLoops);
        }
}

// Seconds to the picosecond and the overhead line's memory in each of its
// units, with the note of a loop timed per call or without.
TEST(ReportFileReading, ReadsFixedDecimalsAndTheTimersMemory)
{
    const std::string line =
        "    3        1  0.000000031  0.000000010333  0.000000010000  0.000000011000  0.000000031   0.0%      1  Tiny\n";
    const struct {
        const char* overhead;
        double bytes;
        bool perCallLoops;
    } cases[] = {
        {"about 0.0000012 s; timers hold about 880 bytes", 880, false},
        {"about 0.72 s; timers hold about 46 MiB (aggregating loops would bound it)", 46.0 * 1024 * 1024, true},
        {"about 12 s; timers hold about 2.5 GiB (aggregating loops would bound it)", 2.5 * 1024 * 1024 * 1024, true},
        {"about 0.0056 s; timers hold about 1.4 KiB", 1.4 * 1024, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.overhead);
        const ReportFileContents contents = readReports(test::summaryText(
            "Fine", line, std::string("Timing overhead: 3 starts, 3 stops, ") + c.overhead + "\n",
            "calls  threads    total (s)        mean (s)         min (s)         max (s)     self (s)  share  depth  name\n"));
        ASSERT_TRUE(contents.skipped.empty()) << contents.skipped[0].what();
        const ReadReport& report = contents.reports.at(0);
        EXPECT_EQ(pathText(report, 0),
                  "1 'Tiny' 3.1e-08 calls 3 threads 1 mean 1.0333e-08 min 1e-08 max 1.1e-08 self 3.1e-08 share 0");
        EXPECT_DOUBLE_EQ(report.statistics[0].mean.value_or(0), 10.333e-9);
        EXPECT_DOUBLE_EQ(report.overhead.timerBytes.value_or(0), c.bytes);
        EXPECT_EQ(report.overhead.perCallLoops, c.perCallLoops);
    }
}

// Each sample file of the earlier form beside the same reports in the form
// of today: every figure reads the same, and only today's tell the memory.
TEST(ReportFileReading, ReadsBothFormsOfASampleAlike)
{
    for (const auto& [earlier, today] : {std::pair{"threads.kelreport.txt", "threads-seconds.kelreport.txt"},
                                         std::pair{"adopted.kelreport.txt", "adopted-seconds.kelreport.txt"}}) {
        SCOPED_TRACE(today);
        const ReportFileContents a = readReports(readWholeFile(std::string(KELREPORT_TEST_DATA "/") + earlier));
        const ReportFileContents b = readReports(readWholeFile(std::string(KELREPORT_TEST_DATA "/") + today));
        ASSERT_TRUE(a.skipped.empty() && b.skipped.empty());
        ASSERT_EQ(a.reports.size(), b.reports.size());
        for (std::size_t r = 0; r < a.reports.size(); ++r) {
            const ReadReport& x = a.reports[r];
            const ReadReport& y = b.reports[r];
            EXPECT_EQ(x.kind, y.kind);
            EXPECT_EQ(x.busiest, y.busiest);
            ASSERT_EQ(x.timers.size(), y.timers.size());
            for (std::size_t i = 0; i < x.timers.size(); ++i) {
                EXPECT_EQ(x.kind == ReportKind::summary ? pathText(x, i) : x.timers[i].name,
                          y.kind == ReportKind::summary ? pathText(y, i) : y.timers[i].name);
                if (x.kind == ReportKind::summary) {
                    EXPECT_EQ(x.statistics[i].busiest, y.statistics[i].busiest);
                }
            }
            if (x.kind != ReportKind::summary)
                continue;
            EXPECT_EQ(x.overhead.starts, y.overhead.starts);
            EXPECT_EQ(x.overhead.stops, y.overhead.stops);
            EXPECT_EQ(x.overhead.seconds, y.overhead.seconds);
            EXPECT_FALSE(x.overhead.timerBytes);
            EXPECT_TRUE(y.overhead.timerBytes);
        }
    }
}

// A path of a job summary as the reader gives it back: its place in the
// tree, its mean total as its seconds, its mean self time as the remainder
// of a parent, and the columns of its line.
std::string jobPathText(const ReadReport& report, std::size_t index)
{
    // Job columns are kept in jobStatistics, apart from the statistics of a summary, but under the
    // same index as the timers.
    const ReadTimer& timer = report.timers[index];
    const JobPathStatistics& path = report.jobStatistics[index];
    // Writes the min and max as value@rank, so "2@0" is a total of 2 s on rank 0. This catches a
    // rank that is read into the wrong one of the two places.
    std::string text = std::to_string(timer.depth) + " '" + timer.name + "' " +
                       secondsText(timer.seconds) + " ranks " + std::to_string(path.ranks) +
                       " calls " + std::to_string(path.calls) + " min " +
                       secondsText(path.totalMin) + "@" + std::to_string(path.minRank) +
                       " mean " + secondsText(path.totalMean) + " max " +
                       secondsText(path.totalMax) + "@" + std::to_string(path.maxRank) +
                       " imbalance " + (path.imbalance ? secondsText(*path.imbalance) : "-") +
                       " self " + secondsText(path.selfMean);
    if (timer.unaccounted)
        text += " u=" + secondsText(*timer.unaccounted);
    if (timer.parent != noParent)
        text += " in '" + report.timers[timer.parent].name + "'";
    return text;
}

// One job summary by its ranks line and path lines, with the counts that the report as a whole
// should have.
struct JobCase {
    const char* what;
    std::string ranksLine;
    std::string paths;
    // Ranks in the job, the first number of the ranks line; timingRanks is the second and may be
    // smaller.
    std::uint64_t ranks;
    std::uint64_t timingRanks;
    // Sum of the calls column over the paths, such as 4 + 40 + 2 + 3 = 49 for the first case.
    std::uint64_t calls;
    std::vector<std::string> expected; // jobPathText of each path
};

TEST(ReportFileReading, ReadsJobSummaries)
{
    using test::jobLine;
    // The imbalance is the max over the mean, 3 / 2.5 = 1.2 for Solve, and "-" where the mean is
    // 0. It is read as written, with two decimals: 2 / 1.5 stays 1.33. The calls of the second
    // case add up to 123456789012 + 2 + 1 + 0 = 123456789015, which needs 64 bits.
    const JobCase cases[] = {
        {"a solve, a wait of no time with a leading space, output on three ranks",
         "4 ranks, 4 with timing on\n", test::heatPaths, 4, 4, 49,
         {"1 'Solve' 2.5 ranks 4 calls 4 min 2@0 mean 2.5 max 3@3 imbalance 1.2 self 1 u=1",
          "2 'Halo exchange' 1.5 ranks 4 calls 40 min 1@1 mean 1.5 max 2@2 imbalance 1.33 "
          "self 1.5 in 'Solve'",
          "2 ' idle wait' 0 ranks 2 calls 2 min 0@3 mean 0 max 0@1 imbalance - self 0 "
          "in 'Solve'",
          "1 'Write output' 0.4 ranks 3 calls 3 min 0.2@2 mean 0.4 max 0.6@0 imbalance 1.5 "
          "self 0.4"}},
        {"names with spaces, ': ' and '/', deeper levels, an empty name, wide numbers",
         "1000 ranks, 999 with timing on\n",
         jobLine("999", "123456789012", "1.2346e+05", "998", "1.2346e+05", "1.2346e+05", "0",
                 "1.00", "3e-07", 1, "Read: in/a b") +
             jobLine("2", "2", "1e-06", "5", "2e-06", "3e-06", "7", "1.50", "2e-06", 2,
                     "  Two leading") +
             jobLine("1", "1", "0", "9", "0", "0", "9", "-", "0", 3, " Stop: 1") +
             jobLine("1", "0", "0", "4", "0", "0", "4", "-", "0", 1, ""),
         1000, 999, 123456789015,
         {"1 'Read: in/a b' 1.2346e+05 ranks 999 calls 123456789012 min 1.2346e+05@998 "
          "mean 1.2346e+05 max 1.2346e+05@0 imbalance 1 self 3e-07 u=3e-07",
          "2 '  Two leading' 2e-06 ranks 2 calls 2 min 1e-06@5 mean 2e-06 max 3e-06@7 "
          "imbalance 1.5 self 2e-06 u=2e-06 in 'Read: in/a b'",
          "3 ' Stop: 1' 0 ranks 1 calls 1 min 0@9 mean 0 max 0@9 imbalance - self 0 "
          "in '  Two leading'",
          "1 '' 0 ranks 1 calls 0 min 0@4 mean 0 max 0@4 imbalance - self 0"}},
        {"no paths", "2 ranks, 1 with timing on\n", "", 2, 1, 0, {}},
    };
    for (const JobCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ReportFileContents contents =
            readReports(test::jobSummaryText("Job", c.paths, c.ranksLine));
        ASSERT_TRUE(contents.skipped.empty()) << contents.skipped[0].what();
        ASSERT_EQ(contents.reports.size(), 1u);
        const ReadReport& report = contents.reports[0];
        EXPECT_EQ(report.kind, ReportKind::job);
        // A job summary lists paths, as a summary does, but the checks below expect its columns in
        // jobStatistics and leave statistics empty.
        EXPECT_TRUE(report.hasPathLines());
        EXPECT_EQ(report.title, "Job");
        EXPECT_EQ(report.date, test::summaryDate);
        EXPECT_EQ(report.ranks, c.ranks);
        EXPECT_EQ(report.timingRanks, c.timingRanks);
        EXPECT_EQ(report.callCount(), c.calls);
        EXPECT_TRUE(report.statistics.empty());
        // Checked before the loop, because jobPathText indexes both lists with the same i.
        ASSERT_EQ(report.jobStatistics.size(), report.timers.size());
        std::vector<std::string> read;
        for (std::size_t i = 0; i < report.timers.size(); ++i)
            read.push_back(jobPathText(report, i));
        EXPECT_EQ(read, c.expected);
    }
}

// Under the busiest headings each path has its busiest thread (and in a job
// summary its threads); under the plain ones a path's busiest is its total.
TEST(ReportFileReading, ReadsTheBusiestThreadsOfSummariesAndJobSummaries)
{
    struct BusiestCase {
        const char* what;
        std::string text;
        bool busiest;
        std::vector<std::string> expected; // pathText or jobPathText, then the busiest figures
    };
    const BusiestCase cases[] = {
        {"a team of four threads computing under a step",
         test::busiestSummaryText("Team", test::teamPaths), true,
         {"1 'Setup' 0.020103 calls 1 threads 1 mean 0.020103 min 0.020103 max 0.020103 "
          "self 0.020103 share 21.1 busiest 0.020103",
          "1 'Solve' 0.064128 calls 1 threads 1 mean 0.064128 min 0.064128 max 0.064128 "
          "self 9.277e-06 share 67.2 u=9.277e-06 busiest 0.064128",
          "2 'Step' 0.064119 calls 3 threads 1 mean 0.021373 min 0.021317 max 0.021482 "
          "self 0.036449 share 67.2 u=0.036449 in 'Solve' busiest 0.064119",
          "3 'Compute' 0.12209 calls 12 threads 4 mean 0.010174 min 0.0041401 max 0.016158 "
          "self 0.061042 share 50.8 u=0.061042 in 'Step' busiest 0.048454",
          "4 'Kernel' 0.061048 calls 12 threads 4 mean 0.0050874 min 0.0020679 max 0.0080789 "
          "self 0.061048 share 25.4 in 'Compute' busiest 0.024231",
          "3 'Halo exchange' 0.01524 calls 3 threads 1 mean 0.0050801 min 0.0050702 "
          "max 0.0050946 self 0.01524 share 16 in 'Step' busiest 0.01524",
          "1 'Output' 0.010082 calls 1 threads 1 mean 0.010082 min 0.010082 max 0.010082 "
          "self 0.010082 share 10.6 busiest 0.010082"}},
        {"a path without a completed call, a name of spaces and ': '",
         test::busiestSummaryText("Odd", test::busiestPathLine("0", "2", "0", "0", "-", "-", "-", "0",
                                                               "-", 1, "  Still: running")),
         true,
         {"1 '  Still: running' 0 calls 0 threads 2 mean - min - max - self 0 share - busiest 0"}},
        {"the plain heading",
         test::summaryText("Plain", test::loopPaths.substr(0, test::loopPaths.find('\n') + 1)), false,
         {"1 'Loop' 4.2401 calls 1 threads 1 mean 4.2401 min 4.2401 max 4.2401 self 0.12345 "
          "share 99.8 busiest 4.2401"}},
        {"the busiest heading that names the unit of seconds",
         test::busiestSummaryText("Units", test::teamPaths.substr(0, test::teamPaths.find('\n') + 1),
                                  test::summaryUnitsBusiestHeadingLine),
         true,
         {"1 'Setup' 0.020103 calls 1 threads 1 mean 0.020103 min 0.020103 max 0.020103 "
          "self 0.020103 share 21.1 busiest 0.020103"}},
        {"a job of three ranks, two with teams",
         test::busiestJobSummaryText("Job", test::teamJobPaths), true,
         {"1 'Solve' 0.030315 ranks 3 calls 3 min 0.030288@1 mean 0.030315 max 0.030337@0 "
          "imbalance 1 self 0.0071284 u=0.0071284 threads 3 busiest 0.030315 0.030337",
          "2 'Compute' 0.044233 ranks 3 calls 8 min 0.030179@1 mean 0.044233 max 0.057244@2 "
          "imbalance 1.29 self 0.044233 in 'Solve' threads 7 busiest 0.024803 0.030179",
          "2 'Halo exchange' 0.0050748 ranks 3 calls 3 min 5.9011e-05@1 mean 0.0050748 "
          "max 0.0094877@0 imbalance 1.87 self 0.0050748 in 'Solve' threads 3 "
          "busiest 0.0050748 0.0094877"}},
        {"the plain job heading",
         test::jobSummaryText("Job", test::heatPaths.substr(0, test::heatPaths.find('\n') + 1)), false,
         {"1 'Solve' 2.5 ranks 4 calls 4 min 2@0 mean 2.5 max 3@3 imbalance 1.2 self 1 "
          "threads 0 busiest 2.5 3"}},
    };
    for (const BusiestCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ReportFileContents contents = readReports(c.text);
        ASSERT_TRUE(contents.skipped.empty()) << contents.skipped[0].what();
        ASSERT_EQ(contents.reports.size(), 1u);
        const ReadReport& report = contents.reports[0];
        EXPECT_EQ(report.busiest, c.busiest);
        std::vector<std::string> read;
        for (std::size_t i = 0; i < report.timers.size(); ++i) {
            if (report.kind == ReportKind::summary) {
                read.push_back(pathText(report, i) + " busiest " +
                               secondsText(report.statistics[i].busiest));
                EXPECT_EQ(report.busiestOf(i), report.statistics[i].busiest);
                EXPECT_EQ(report.threadsOf(i), report.statistics[i].threads);
            } else {
                const JobPathStatistics& path = report.jobStatistics[i];
                read.push_back(jobPathText(report, i) + " threads " + std::to_string(path.threads) +
                               " busiest " + secondsText(path.busiestMean) + " " +
                               secondsText(path.busiestMax));
                EXPECT_EQ(report.busiestOf(i), path.busiestMean);
                // A job summary without threads counts a thread a rank.
                EXPECT_EQ(report.threadsOf(i), c.busiest ? path.threads : path.ranks);
            }
        }
        EXPECT_EQ(read, c.expected);
    }
}

// Both kinds in one file, in any order, with Windows line ends; counts of a
// summary are its calls.
TEST(ReportFileReading, ReadsBothKindsInOneFile)
{
    // The second summary has no paths and replaces the default overhead line with one of zeros, to
    // show that a report without content is still kept as one.
    std::string text = goodReport("Elapsed 1") + test::summaryText("Summary 1", test::loopPaths) +
                       goodReport("Elapsed 2") +
                       test::summaryText("Summary 2", "",
                                         "Timing overhead: 0 starts, 0 stops, about 0 s\n");
    std::string crlf;
    // This text is built in memory with plain line feeds, so each can be replaced without looking
    // at the character before it.
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Both forms must give the same result, header lines included, so a carriage return must not
    // count as a line of its own.
    for (const std::string& file : {text, crlf}) {
        const ReportFileContents contents = readReports(file);
        ASSERT_TRUE(contents.skipped.empty()) << contents.skipped[0].what();
        std::vector<std::string> read;
        // The numbers are, in order, the timers, the calls, the starts of the overhead line and
        // the header line.
        for (const ReadReport& report : contents.reports)
            read.push_back(report.title + (report.kind == ReportKind::summary ? " summary " : " elapsed ") +
                           std::to_string(report.timers.size()) + " " +
                           std::to_string(report.callCount()) + " " +
                           std::to_string(report.overhead.starts) + " " +
                           std::to_string(report.headerLine));
        EXPECT_EQ(read, (std::vector<std::string>{"Elapsed 1 elapsed 1 1 0 1",
                                                  "Summary 1 summary 4 2401 8 7",
                                                  "Elapsed 2 elapsed 1 1 0 18",
                                                  "Summary 2 summary 0 0 0 24"}));
        EXPECT_TRUE(contents.reports[0].statistics.empty());
    }
}

TEST(ReportFileReading, ReadsAMillionLevelsWithoutRecursion)
{
    // Two spaces make one level, so two million of them put the only line at depth 1,000,000. A
    // reader, or a sum over the tree, that called itself once for each level could run out of
    // stack here.
    const std::string deepLine(2'000'000, ' ');
    const std::vector<ReadReport> reports =
        readReports(header("Deep") + deepLine + "leaf: 1\n" + closing("Deep")).reports;
    ASSERT_EQ(reports.size(), 1u);
    // The leaf is the only timer with a line; the 999,999 above it are supplied as running timers.
    ASSERT_EQ(reports[0].timers.size(), 1'000'000u);
    EXPECT_EQ(reports[0].timers.back().name, "leaf");
    // The leaf's second has to be passed up through all levels to reach the topmost timer.
    EXPECT_EQ(reports[0].timers.front().seconds, 1.0);
    // subtreeEnd gives the index just past the last descendant, which for the topmost timer is the
    // size of the list.
    EXPECT_EQ(reports[0].subtreeEnd(0), 1'000'000u);
}

} // namespace
} // namespace kel
