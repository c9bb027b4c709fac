#include "FlameChart.h"

#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HandWrittenReports.h"
#include "SummaryTexts.h"

namespace kel {
namespace {

// One <g> box of the chart, as drawn.
struct Box {
    // Holds the whole class attribute, so a plain timer compares equal to "box" alone. The box for
    // unlisted short timers arrives here as "box unlisted".
    std::string kind;    // "box", "box remainder", "box running"
    // Kept as it stands in the SVG, entities included: a name with < is compared as &lt;.
    std::string tooltip;
    double x, y, width;
    std::string label;   // empty when none is drawn
};

// Collects the boxes in the order they are written. Lines outside a box are skipped, but a box
// whose markup differs from the pattern fails the test, so a change to the drawn attributes can't
// silently empty the result.
std::vector<Box> boxesOf(const std::string& svg)
{
    // Static, so the pattern is compiled once for all calls. The number groups take digits and
    // dots only, so a negative or exponent coordinate counts as an unexpected box. The text
    // element is optional, and its group reads as an empty string when it is absent.
    static const std::regex box(
        "<g class=\"(box[^\"]*)\"><title>([^<]*)</title><rect x=\"([0-9.]+)\" y=\"([0-9.]+)\" "
        "width=\"([0-9.]+)\" height=\"20\"[^>]*/>(?:<text[^>]*>([^<]*)</text>)?</g>");
    std::vector<Box> boxes;
    std::istringstream lines(svg);
    std::string line, pending;
    // A tooltip spans lines; boxes are joined back before matching.
    while (std::getline(lines, line)) {
        // getline drops the line break, so it is put back here; the tooltips are compared with
        // their \n in place.
        pending += pending.empty() ? line : "\n" + line;
        // rfind with position 0 looks only at the start, which makes it a prefix test. Text that
        // does not open a box is dropped at once, so nothing from it is glued to the next box.
        if (pending.rfind("<g class=\"box", 0) != 0) {
            pending.clear();
            continue;
        }
        // An opened box keeps taking lines until the text ends in its closing tag.
        if (pending.size() < 4 || pending.compare(pending.size() - 4, 4, "</g>") != 0)
            continue;
        std::smatch m;
        if (std::regex_match(pending, m, box))
            boxes.push_back({m[1], m[2], std::stod(m[3]), std::stod(m[4]), std::stod(m[5]), m[6]});
        else
            ADD_FAILURE() << "unexpected box: " << pending;
        pending.clear();
    }
    return boxes;
}

std::string chartOf(const std::string& body, const std::string& title = "Run <1> & co")
{
    std::ostringstream out;
    writeFlameChart(out, test::reportOf(body, title));
    return out.str();
}

TEST(FlameChart, DrawsOneBoxPerTimerUnderItsParent)
{
    // "Running" is indented two steps with no timer above it, so its parent has no line and must
    // be drawn as a running box of the same 2 s. The top level is then 2 + 12.5 + 0.5 = 15 s, or
    // 78.4 px per second.
    const std::string svg = chartOf("    Running: 2\n"
                                    "  Solve: 12.5\n"
                                    "    Assemble: 3.25\n"
                                    "    Iterate: 6\n"
                                    "      R<e>sidual & \"co\": 0.01\n"
                                    "      Unaccounted: 5.99\n"
                                    "    Unaccounted: 3.25\n"
                                    "  Output: 0.5\n");
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_NE(svg.find(">Run &lt;1&gt; &amp; co</text>"), std::string::npos);
    EXPECT_NE(svg.find("Tue Dec 01 09:05:03 2026"), std::string::npos);
    EXPECT_NE(svg.find("font-family: system-ui"), std::string::npos);
    EXPECT_EQ(svg.find("R<e>"), std::string::npos);

    const std::vector<Box> boxes = boxesOf(svg);
    // An ASSERT, because the references below index up to 8 and must not be bound past the end.
    // Eight body lines give eight boxes, and the parent of "Running" is the ninth.
    ASSERT_EQ(boxes.size(), 9u);
    // Pre-order, each remainder right after its parent.
    const Box& runningParent = boxes[0];
    const Box& running = boxes[1];
    const Box& solve = boxes[2];
    const Box& solveRest = boxes[3];
    const Box& assemble = boxes[4];
    const Box& iterate = boxes[5];
    const Box& iterateRest = boxes[6];
    const Box& residual = boxes[7];
    const Box& output = boxes[8];
    EXPECT_EQ(solve.kind, "box");
    EXPECT_EQ(solveRest.kind, "box remainder");
    EXPECT_EQ(iterateRest.kind, "box remainder");
    EXPECT_EQ(runningParent.kind, "box running");
    EXPECT_EQ(residual.kind, "box");

    // Widths are proportional to seconds and fill the chart.
    const double full = runningParent.width + solve.width + output.width;
    // 1188 - 12 = 1176 px. Three printed widths are added here, so the tolerance leaves room for
    // their rounding.
    EXPECT_NEAR(full, 1176, 0.02);
    EXPECT_NEAR(solve.width / full, 12.5 / 15, 1e-4);
    EXPECT_NEAR(runningParent.width / full, 2 / 15.0, 1e-4);
    EXPECT_NEAR(assemble.width / solve.width, 3.25 / 12.5, 1e-4);
    EXPECT_NEAR(solveRest.width / solve.width, 3.25 / 12.5, 1e-4);

    // Children sit one row lower, left to right inside their parent.
    EXPECT_EQ(solve.y, output.y);
    EXPECT_EQ(solve.y, runningParent.y);
    // A box is 20 px high and rows are 22 px apart, so 2 px stay free between a parent and its
    // children.
    for (const Box* child : {&solveRest, &assemble, &iterate, &running})
        EXPECT_EQ(child->y, solve.y + 22);
    for (const Box* grandchild : {&iterateRest, &residual})
        EXPECT_EQ(grandchild->y, solve.y + 44);
    // Comparisons that add an x and a width get 0.02, those of two single coordinates 0.01.
    // Children start at their parent's left edge and the remainder ends at its right edge.
    EXPECT_NEAR(solve.x, runningParent.x + runningParent.width, 0.02);
    EXPECT_NEAR(assemble.x, solve.x, 0.01);
    EXPECT_NEAR(iterate.x, assemble.x + assemble.width, 0.02);
    EXPECT_NEAR(residual.x, iterate.x, 0.01);
    EXPECT_NEAR(iterateRest.x + iterateRest.width, iterate.x + iterate.width, 0.02);
    EXPECT_NEAR(solveRest.x + solveRest.width, solve.x + solve.width, 0.02);
    EXPECT_NEAR(output.x, solve.x + solve.width, 0.02);
    EXPECT_NEAR(running.x, runningParent.x, 0.01);
    EXPECT_NEAR(running.width, runningParent.width, 0.01);

    // Tooltips: full name, seconds, share of the parent.
    EXPECT_EQ(solve.tooltip, "Solve\n12.5 s, 83.3% of the report");
    EXPECT_EQ(assemble.tooltip, "Assemble\n3.25 s, 26.0% of Solve");
    EXPECT_EQ(solveRest.tooltip, "Unaccounted in Solve\n3.25 s, 26.0% of Solve");
    EXPECT_EQ(residual.tooltip.rfind("R&lt;e&gt;sidual &amp; &quot;co&quot;\n0.01 s, 0.2% of Iterate", 0), 0u);
    EXPECT_NE(runningParent.tooltip.find("(running)\n2 s"), std::string::npos);

    // Labels where they fit, shortened or left out where they do not.
    EXPECT_EQ(solve.label, "Solve (12.5 s)");
    EXPECT_EQ(solveRest.label, "Unaccounted (3.25 s)");
    EXPECT_EQ(residual.label, ""); // 0.8 px wide
    // 0.01 s at 78.4 px per second is 0.784 px.
    EXPECT_LT(residual.width, 1.0);
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.tooltip);
        std::size_t characters = 0;
        // Counts characters, not bytes: UTF-8 continuation bytes have 10 as their top bits and are
        // passed over. The three bytes of the ellipsis that ends a shortened label thus count as
        // one.
        for (unsigned char c : b.label)
            characters += (c & 0xC0) != 0x80 ? 1 : 0;
        if (characters > 0) {
            // Each character is allowed 7 px and the box keeps 8 px free. The 1e-9 absorbs
            // floating-point error when a label fits exactly.
            EXPECT_LE(characters * 7.0, b.width - 8 + 1e-9);
        }
    }
}

// A report taken while Solve was running: its steps stand in a hatched box
// beside Setup, not under it, and no box leaves its parent or the chart.
TEST(FlameChart, DrawsRunningTimersWithinTheirRow)
{
    // The steps add up to 0.05 s, ten times Setup's 0.005 s, so they can't be its children
    // although they are indented below it.
    const std::vector<Box> boxes =
        boxesOf(chartOf("  Setup: 0.005\n    Step 1: 0.02\n    Step 2: 0.03\n"));
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].kind, "box");
    EXPECT_EQ(boxes[1].kind, "box running");
    EXPECT_EQ(boxes[0].y, boxes[1].y);
    EXPECT_NE(boxes[1].tooltip.find("Still running"), std::string::npos);
    for (const Box* step : {&boxes[2], &boxes[3]}) {
        EXPECT_EQ(step->y, boxes[1].y + 22);
        EXPECT_GE(step->x, boxes[1].x - 0.01);
        EXPECT_LE(step->x + step->width, boxes[1].x + boxes[1].width + 0.02);
    }
    for (const Box& b : boxes)
        EXPECT_LE(b.x + b.width, 1188.02);
}

// A main thread's loop of 2.1 s beside worker threads: their top-level
// paths start rows of their own at the left instead of following the loop,
// so the axis is the longest row, not the sum.
TEST(FlameChart, DrawsWorkerThreadsBesideTheMainThread)
{
    using test::pathLine;
    const std::string paths =
        pathLine("1", "1", "2.1", "2.1", "2.1", "2.1", "0.6", "95.5%", 1, "Loop") +
        pathLine("100", "1", "1.5", "0.015", "0.01", "0.02", "1.5", "68.2%", 2, "Step") +
        pathLine("0", "1", "0", "-", "-", "-", "0", "0.0%", 2, "Still running") +
        pathLine("1", "1", "0.1", "0.1", "0.1", "0.1", "0.1", "4.5%", 1, "Setup") +
        pathLine("800", "8", "1.35", "0.0016875", "0.001", "0.003", "1.35", "61.4%", 1,
                 "Worker task") +
        pathLine("4", "4", "0.5", "0.125", "0.1", "0.2", "0.5", "22.7%", 1, "Other task");
    std::ostringstream out;
    writeFlameChart(out, readReports(test::summaryText("Threads", paths)).reports.at(0));
    const std::vector<Box> boxes = boxesOf(out.str());
    const double perSecond = 1176 / 2.2;
    std::vector<std::string> drawn;
    for (const Box& b : boxes) {
        drawn.push_back(b.kind + " " + b.tooltip.substr(0, b.tooltip.find('\n')));
        SCOPED_TRACE(drawn.back());
        EXPECT_LE(b.x + b.width, 1188.02);
    }
    EXPECT_EQ(drawn, (std::vector<std::string>{"box Loop", "box remainder Self time of Loop",
                                               "box Step", "box Still running", "box Setup",
                                               "box Worker task", "box Other task"}));
    ASSERT_EQ(boxes.size(), 7u);
    // The grey box is named as the legend names it.
    EXPECT_EQ(boxes[1].label, "Self (0.6 s)");
    EXPECT_NE(out.str().find("Grey: its self time"), std::string::npos);
    EXPECT_EQ(boxes[0].y, 70);
    EXPECT_NEAR(boxes[0].width, 2.1 * perSecond, 0.01);
    EXPECT_NEAR(boxes[1].width, 0.6 * perSecond, 0.01);
    EXPECT_EQ(boxes[2].y, 92);
    // Every path is drawn, the one without a completed call too.
    EXPECT_NEAR(boxes[3].x, 12 + 1.5 * perSecond, 0.01);
    EXPECT_NEAR(boxes[3].width, 0.33, 0.001);
    EXPECT_NEAR(boxes[4].x, 12 + 2.1 * perSecond, 0.01);
    EXPECT_EQ(boxes[5].x, 12);
    EXPECT_EQ(boxes[5].y, 70 + 2 * 22 + 8);
    EXPECT_NEAR(boxes[5].width, 1.35 * perSecond, 0.01);
    EXPECT_EQ(boxes[6].x, 12);
    EXPECT_EQ(boxes[6].y, 70 + 3 * 22 + 2 * 8);
    EXPECT_EQ(boxes[5].tooltip, "Worker task\n1.35 s, 61.4% of the run\n800 calls on 8 threads; "
                                "mean 0.0016875 s, min 0.001 s, max 0.003 s; self 1.35 s");
    EXPECT_EQ(boxes[3].tooltip, "Still running\n0 s, 0.0% of Loop\n0 calls on 1 thread; self 0 s");
    EXPECT_NE(out.str().find("summary of 6 paths, 906 calls  \xC2\xB7  the longest row 2.2 s"),
              std::string::npos);
}

TEST(FlameChart, ShortensLabelsThatDoNotFit)
{
    const std::vector<Box> boxes =
        boxesOf(chartOf("  A rather long timer name: 1\n  B: 9\n"));
    ASSERT_EQ(boxes.size(), 2u);
    // One of 10 s takes 117.6 px. Less 8 px this holds 15 characters of 7 px: 14 of the name and
    // the ellipsis. The 14th is a space, and the expected label ends without it.
    EXPECT_NEAR(boxes[0].width, 117.6, 0.01);
    EXPECT_EQ(boxes[0].label, "A rather long\xE2\x80\xA6");
    EXPECT_EQ(boxes[1].label, "B (9 s)");
}

TEST(FlameChart, SaysSoForAReportWithoutTimers)
{
    // With both arguments empty the header is just the date after its four spaces, which must
    // still be read as a report.
    const std::string svg = chartOf("", "");
    EXPECT_TRUE(boxesOf(svg).empty());
    EXPECT_NE(svg.find("(no title)"), std::string::npos);
    EXPECT_NE(svg.find("This report lists no timers."), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

// Returns the text between the legend's opening tag and its closing one. If there is no legend,
// npos + 1 wraps to 0 and the start of the SVG comes back, which equals none of the expected
// texts.
std::string legendOf(const std::string& svg)
{
    const std::string start = "<text class=\"legend\"";
    const std::size_t at = svg.find('>', svg.find(start)) + 1;
    return svg.substr(at, svg.find("</text>", at) - at);
}

TEST(FlameChart, LegendExplainsOnlyWhatTheChartHolds)
{
    struct LegendCase {
        const char* what;
        std::string body;
        std::string legend;
    };
    // At 1176 px for about 10000 s, a timer of 0.001 s would be some 0.0001 px wide.
    std::string manyTiny = "  Long: 10000\n";
    for (int i = 0; i < 5; ++i)
        manyTiny += "  Tiny: 0.001\n";
    // The cases differ in small details of the body. In the first, 6 s of Solve have no line, but
    // without an "Unaccounted" line nothing is drawn for them. In the running case, Deep is two
    // steps further in than Setup, so the timer between them has no line.
    const LegendCase cases[] = {
        {"plain boxes", "  Solve: 10\n    Step: 4\n", "Width is time."},
        {"a remainder", "  Solve: 10\n    Step: 4\n    Unaccounted: 6\n",
         "Width is time. Grey: time a timer's children do not account for."},
        {"a running timer", "  Setup: 5\n      Deep: 5\n",
         "Width is time. Hatched: a timer still running when the report was taken, without a "
         "line of its own, spanning its children."},
        {"short timers left unlisted", "  Solve: 10\n    Step: 4\n    Unaccounted: 5\n",
         "Width is time. Outlined: timers too short for the report to list."},
        {"boxes too narrow to draw", manyTiny,
         "Width is time. 5 timers are too narrow to draw: --merge draws the repeated timers of "
         "a path as one box."},
    };
    for (const LegendCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(legendOf(chartOf(c.body)), c.legend);
    }
}

TEST(FlameChart, DrawsTheTimeOfUnlistedShortTimersAtTheEndOfTheirRow)
{
    // 10 s less the listed 4 s and the writer's remainder of 5 s: 1 s of
    // timers each too short for a line of their own.
    const std::vector<Box> boxes =
        boxesOf(chartOf("  Solve: 10\n    Step: 4\n    Unaccounted: 5\n"));
    ASSERT_EQ(boxes.size(), 4u);
    const Box& unlisted = boxes[1];
    EXPECT_EQ(unlisted.kind, "box unlisted");
    // The box is 1 s of 10 wide, 117.6 px, and ends at the right edge: 1188 - 117.6 = 1070.4. It
    // is written directly after its parent, hence index 1, although it stands last in the row.
    EXPECT_NEAR(unlisted.x, 1070.4, 0.01);
    EXPECT_NEAR(unlisted.y, boxes[2].y, 0.01);
    EXPECT_NEAR(unlisted.width, 117.6, 0.01);
    EXPECT_EQ(unlisted.tooltip, "Timers in Solve too short for the report to list\n1 s, 10.0% of Solve");
    EXPECT_EQ(unlisted.label, "Short timers");
    // A remainder that accounts for the rest, and a timer without one, leave
    // nothing unlisted.
    EXPECT_EQ(boxesOf(chartOf("  Solve: 10.001\n    Step: 4\n    Unaccounted: 6\n")).size(), 3u);
    EXPECT_EQ(boxesOf(chartOf("  Solve: 10\n    Step: 4\n")).size(), 2u);
}

// A job summary by mean total, with the mean self time in grey, or by max
// total, without it; every path is drawn, the rank statistics in the tooltip.
TEST(FlameChart, DrawsAJobSummaryByMeanOrByMaxTotal)
{
    const ReadReport report = readReports(test::jobSummaryText("Heat", test::heatPaths)).reports.at(0);
    struct WidthCase {
        JobBoxWidth width;
        double topLevelSeconds;
        std::vector<std::string> drawn; // kind, first tooltip line, width in seconds
        std::string legend;
    };
    const WidthCase cases[] = {
        {JobBoxWidth::meanTotal, 2.9,
         {"box Solve 2.5", "box remainder Mean self time of Solve 1", "box Halo exchange 1.5",
          "box  idle wait 0", "box Write output 0.4"},
         "Width is a path's mean total over the ranks that ran it. Grey: its mean self time, "
         "beside its children."},
        {JobBoxWidth::maxTotal, 3.6,
         {"box Solve 3", "box Halo exchange 2", "box  idle wait 0", "box Write output 0.6"},
         "Width is a path's max total: its longest on any rank."},
    };
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.legend);
        std::ostringstream out;
        EXPECT_EQ(writeFlameChart(out, report, c.width), 0u);
        const double perSecond = 1176 / c.topLevelSeconds;
        std::vector<std::string> drawn;
        for (const Box& b : boxesOf(out.str())) {
            const double seconds = b.width < 1 ? 0 : b.width / perSecond;
            char text[32];
            std::snprintf(text, sizeof text, " %.3g", seconds);
            drawn.push_back(b.kind + " " + b.tooltip.substr(0, b.tooltip.find('\n')) + text);
        }
        EXPECT_EQ(drawn, c.drawn);
        EXPECT_NE(out.str().find("class=\"legend\" x=\"12\" y=\"138\">" + c.legend + "</text>"),
                  std::string::npos)
            << out.str();
        EXPECT_NE(out.str().find("<title>Halo exchange\n"), std::string::npos);
        EXPECT_NE(out.str().find("40 calls on 4 ranks; total min 1 s (rank 1), mean 1.5 s, max 2 s "
                                 "(rank 2), imbalance 1.33; self mean 1.5 s</title>"),
                  std::string::npos);
        EXPECT_NE(out.str().find("imbalance -; self mean 0 s</title>"), std::string::npos);
        EXPECT_NE(out.str().find("job summary of 4 ranks (4 with timing on), 4 paths, 49 calls"),
                  std::string::npos);
    }
    // The width matters only for a job summary.
    const ReadReport summary = readReports(test::summaryText("Loop", test::loopPaths)).reports.at(0);
    std::ostringstream byMean, byMax;
    writeFlameChart(byMean, summary, JobBoxWidth::meanTotal);
    writeFlameChart(byMax, summary, JobBoxWidth::maxTotal);
    EXPECT_EQ(byMean.str(), byMax.str());
}

// The boxes of a chart as "kind, first tooltip line, seconds of its width"
// at `perSecond` pixels a second.
std::vector<std::string> drawnSeconds(const std::vector<Box>& boxes, double perSecond)
{
    std::vector<std::string> drawn;
    for (const Box& b : boxes) {
        char text[32];
        std::snprintf(text, sizeof text, " %.3g", b.width / perSecond);
        drawn.push_back(b.kind + " " + b.tooltip.substr(0, b.tooltip.find('\n')) + text);
    }
    return drawn;
}

// Compute ran on four threads side by side within Step: its total is nearly
// twice Step's, its busiest thread's time fits, and so does its box, with
// Halo exchange and Step's self time after it.
TEST(FlameChart, DrawsAdoptedPathsAsWideAsTheirBusiestThread)
{
    std::ostringstream out;
    writeFlameChart(out, readReports(test::busiestSummaryText("Team", test::teamPaths)).reports.at(0));
    const std::vector<Box> boxes = boxesOf(out.str());
    const double perSecond = 1176 / (0.020103 + 0.064128 + 0.010082);
    EXPECT_EQ(drawnSeconds(boxes, perSecond),
              (std::vector<std::string>{"box Setup 0.0201", "box Solve 0.0641", "box Step 0.0641",
                                        "box remainder Self time of Step 0.000425",
                                        "box Compute 0.0485",
                                        "box remainder Self time of Compute 0.0242",
                                        "box Kernel 0.0242", "box Halo exchange 0.0152",
                                        "box Output 0.0101"}));
    ASSERT_EQ(boxes.size(), 9u);
    const Box& step = boxes[2];
    const Box& stepSelf = boxes[3];
    const Box& compute = boxes[4];
    const Box& halo = boxes[7];
    // Side by side within Step, none over another.
    EXPECT_EQ(compute.x, step.x);
    EXPECT_NEAR(halo.x, compute.x + compute.width, 0.01);
    EXPECT_NEAR(stepSelf.x, halo.x + halo.width, 0.02);
    EXPECT_NEAR(stepSelf.x + stepSelf.width, step.x + step.width, 0.02);
    EXPECT_EQ(compute.tooltip, "Compute\n0.048454 s, 75.6% of Step\n12 calls on 4 threads; total 0.12209 s, "
                               "busiest thread 0.048454 s; mean 0.010174 s, min 0.0041401 s, "
                               "max 0.016158 s; self 0.061042 s");
    EXPECT_EQ(step.tooltip.substr(step.tooltip.find('\n', step.tooltip.find('\n') + 1) + 1),
              "3 calls on 1 thread; mean 0.021373 s, min 0.021317 s, max 0.021482 s; self 0.036449 s");
    EXPECT_NE(out.str().find(">Width is the time of a path's busiest thread: threads that adopted a timer "
                             "ran side by side within it. Grey: its self time, as far as its children "
                             "leave room.</text>"),
              std::string::npos);
}

// A job summary with the busiest columns: by mean, each path as wide as its
// mean busiest thread, the mean self time in what the children leave; by
// max, its greatest busiest thread.
TEST(FlameChart, DrawsAJobSummaryByItsBusiestThreads)
{
    const ReadReport report =
        readReports(test::busiestJobSummaryText("Job", test::teamJobPaths)).reports.at(0);
    struct WidthCase {
        JobBoxWidth width;
        double topLevelSeconds;
        std::vector<std::string> drawn;
        std::string legend;
    };
    const WidthCase cases[] = {
        {JobBoxWidth::meanTotal, 0.030315,
         {"box Solve 0.0303", "box remainder Mean self time of Solve 0.000437", "box Compute 0.0248",
          "box Halo exchange 0.00507"},
         "Width is a path's mean busiest thread: the longest one thread of a rank spent in it, over "
         "the ranks that ran it. Grey: its mean self time, as far as its children leave room."},
        // Halo exchange's greatest falls on another rank than Compute's, and
        // ends at Solve's right edge.
        {JobBoxWidth::maxTotal, 0.030337,
         {"box Solve 0.0303", "box Compute 0.0302", "box Halo exchange 0.000158"},
         "Width is a path's max busiest thread: the longest one thread of any rank spent in it."},
    };
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.legend);
        std::ostringstream out;
        EXPECT_EQ(writeFlameChart(out, report, c.width), 0u);
        EXPECT_EQ(drawnSeconds(boxesOf(out.str()), 1176 / c.topLevelSeconds), c.drawn);
        EXPECT_NE(out.str().find(">" + c.legend + "</text>"), std::string::npos) << out.str();
        EXPECT_NE(out.str().find("8 calls on 3 ranks, 7 threads; total min 0.030179 s (rank 1), mean "
                                 "0.044233 s, max 0.057244 s (rank 2), imbalance 1.29; busiest thread "
                                 "mean 0.024803 s, max 0.030179 s; self mean 0.044233 s</title>"),
                  std::string::npos);
    }
}

} // namespace
} // namespace kel
