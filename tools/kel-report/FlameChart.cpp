#include "FlameChart.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TextEscaping.h"

namespace kel {

namespace {

constexpr double chartWidth = 1200;
constexpr double margin = 12;
constexpr double chartTop = 70;
constexpr double rowHeight = 22;
constexpr double boxHeight = 20;
constexpr std::uint32_t deepestRowDrawn = 64;
constexpr double narrowestBox = 1.0 / 3;
constexpr double laneGap = 8;
// An outline in the background colour keeps neighbouring boxes apart
// without changing their geometry.
constexpr const char* separated = " stroke=\"#fdfbf7\" stroke-width=\"1\"";
// A generous estimate for 12px sans-serif text, so that labels stay inside.
constexpr double characterWidth = 7;

std::string pixels(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    std::string out(text, result.ptr);
    while (out.back() == '0')
        out.pop_back();
    if (out.back() == '.')
        out.pop_back();
    return out;
}

std::string fixedPercent(double percent)
{
    char text[32];
    const auto result =
        std::to_chars(text, text + sizeof text, percent, std::chars_format::fixed, 1);
    return std::string(text, result.ptr) + "%";
}

std::string twoDecimals(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    return std::string(text, result.ptr);
}

std::string percentText(double part, double whole)
{
    const std::optional<double> percent = percentOf(part, whole);
    return percent ? fixedPercent(*percent) : "-";
}

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t characterCount(const std::string& text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !isContinuationByte(c); }));
}

// The label that fits `width` pixels: the name with its seconds, the name
// alone, the name cut short with an ellipsis, or nothing.
std::string labelFor(const std::string& name, double seconds, double width)
{
    const double room = width - 8;
    if (room <= 0)
        return {};
    const auto fits = [&](std::size_t characters) { return characters * characterWidth <= room; };
    const std::string full = name + " (" + secondsText(seconds) + " s)";
    if (fits(characterCount(full)))
        return full;
    if (fits(characterCount(name)))
        return name;
    const auto characters = static_cast<std::size_t>(room / characterWidth);
    if (characters < 4)
        return {};
    std::string cut;
    std::size_t kept = 0;
    for (char c : name) {
        if (!isContinuationByte(c) && ++kept > characters - 1)
            break;
        cut += c;
    }
    while (!cut.empty() && cut.back() == ' ')
        cut.pop_back();
    return cut + "\xE2\x80\xA6"; // an ellipsis
}

std::uint32_t nameHash(const std::string& name)
{
    std::uint32_t hash = 2166136261u;
    for (char c : name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

// Warm colours, stable for a name across reports so that runs compare by
// eye; the depth shifts them a little so that a child stands out from its
// parent of the same name.
std::string warmColour(const std::string& name, std::uint32_t depth)
{
    const std::uint32_t hash = nameHash(name);
    const std::uint32_t hue = 6 + (hash + depth * 7) % 44;
    const std::uint32_t saturation = 72 + (hash >> 8) % 18;
    const std::uint32_t lightness = 58 + (hash >> 16) % 14;
    return "hsl(" + std::to_string(hue) + "," + std::to_string(saturation) + "%," +
           std::to_string(lightness) + "%)";
}

// The top-level timers drawn end to end in one band of rows.
struct Lane {
    std::vector<std::size_t> roots; // indices of top-level timers
    std::uint32_t rows = 1;
    double seconds = 0;             // the roots' seconds summed
};

// One lane for an elapsed report and for the main thread of a summary. A
// summary's top-level path that more than one thread ran was timed by
// worker threads beside the main thread, not after it, so it gets a lane of
// its own starting at the left.
std::vector<Lane> lanesOf(const ReadReport& report)
{
    std::vector<Lane> lanes(1);
    for (std::size_t i = 0; i < report.timers.size(); ++i) {
        const ReadTimer& timer = report.timers[i];
        if (timer.parent == noParent) {
            const bool ownLane =
                report.kind == ReportKind::summary && report.statistics[i].threads > 1;
            if (ownLane)
                lanes.emplace_back();
            Lane& lane = ownLane ? lanes.back() : lanes.front();
            lane.roots.push_back(i);
            lane.seconds += timer.seconds;
        }
    }
    // Rows are counted per lane once every lane has its roots.
    for (Lane& lane : lanes)
        for (std::size_t root : lane.roots)
            for (std::size_t i = root, end = report.subtreeEnd(root); i < end; ++i)
                lane.rows = std::max(lane.rows, std::min(report.timers[i].depth, deepestRowDrawn));
    if (lanes.size() > 1 && lanes.front().roots.empty())
        lanes.erase(lanes.begin());
    return lanes;
}

class ChartWriter {
public:
    // `byMax`: a job summary's seconds are its max totals, not its means.
    // `read`: the report as read, when `report` has other seconds than its
    // totals.
    ChartWriter(std::ostream& out, const ReadReport& report, bool byMax,
                const ReadReport* read = nullptr)
        : out_(out), report_(report), read_(read != nullptr ? *read : report), byMax_(byMax),
          total_(report.topLevelSeconds()),
          lanes_(lanesOf(report)),
          listedChildSeconds_(report.timers.size(), 0.0), lastChild_(report.timers.size(), noParent),
          children_(report.timers.size(), 0)
    {
        for (std::size_t i = 0; i < report.timers.size(); ++i) {
            const std::size_t parent = report.timers[i].parent;
            if (parent != noParent) {
                listedChildSeconds_[parent] += report.timers[i].seconds;
                lastChild_[parent] = i;
                ++children_[parent];
            }
        }
    }

    // Returns how many boxes were left out for being too narrow to draw.
    std::size_t write()
    {
        double axisSeconds = 0;
        double rowsHeight = 0;
        for (const Lane& lane : lanes_) {
            axisSeconds = std::max(axisSeconds, lane.seconds);
            rowsHeight += lane.rows * rowHeight;
        }
        rowsHeight += laneGap * static_cast<double>(lanes_.size() - 1);
        const double legendTop = chartTop + rowsHeight + 10;
        const double height = legendTop + 28;

        out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << pixels(chartWidth)
             << "\" height=\"" << pixels(height) << "\" viewBox=\"0 0 " << pixels(chartWidth) << ' '
             << pixels(height) << "\">\n"
             << "<style>\n"
             << "text { font-family: system-ui, -apple-system, \"Segoe UI\", Roboto, "
                "\"Helvetica Neue\", Arial, sans-serif; font-size: 12px; fill: #222; }\n"
             << "text.heading { font-size: 18px; font-weight: 600; }\n"
             << "text.subheading, text.legend { font-size: 12px; fill: #555; }\n"
             << "text.unaccounted { fill: #555; }\n"
             << "g.box text { pointer-events: none; }\n"
             << "g.box:hover rect { stroke: #222; stroke-width: 1.5; }\n"
             << "</style>\n"
             << "<defs><pattern id=\"running\" width=\"6\" height=\"6\" "
                "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\">"
                "<rect width=\"6\" height=\"6\" fill=\"#f6ead8\"/>"
                "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#d9b98f\" "
                "stroke-width=\"2\"/></pattern></defs>\n"
             << "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#fdfbf7\"/>\n";

        const std::string title = report_.title.empty() ? "(no title)" : report_.title;
        out_ << "<text class=\"heading\" x=\"" << pixels(margin) << "\" y=\"30\">"
             << xmlEscaped(title) << "</text>\n"
             << "<text class=\"subheading\" x=\"" << pixels(margin) << "\" y=\"52\">"
             << xmlEscaped(report_.date) << "  \xC2\xB7  ";
        if (report_.kind == ReportKind::summary)
            out_ << "summary of " << report_.timers.size() << " paths, " << report_.callCount()
                 << " calls  \xC2\xB7  the longest row " << secondsText(axisSeconds) << " s";
        else if (report_.kind == ReportKind::job)
            out_ << "job summary of " << report_.ranks << " ranks (" << report_.timingRanks
                 << " with timing on), " << report_.timers.size() << " paths, "
                 << report_.callCount() << " calls  \xC2\xB7  " << secondsText(axisSeconds)
                 << " s in top-level paths by " << (byMax_ ? "max" : "mean")
                 << (report_.busiest ? " busiest thread's total" : " total");
        else
            out_ << secondsText(total_) << " s in top-level timers  \xC2\xB7  "
                 << report_.timerLineCount() << " timer lines";
        out_ << "</text>\n";

        if (!(axisSeconds > 0)) {
            out_ << "<text x=\"" << pixels(margin) << "\" y=\"" << pixels(chartTop + 15)
                 << "\">This report lists no timers.</text>\n";
        } else {
            const double pixelsPerSecond = (chartWidth - 2 * margin) / axisSeconds;
            double top = chartTop;
            for (const Lane& lane : lanes_) {
                boxes(lane, top, pixelsPerSecond);
                top += lane.rows * rowHeight + laneGap;
            }
        }

        // The legend explains only what the chart holds.
        out_ << "<text class=\"legend\" x=\"" << pixels(margin) << "\" y=\"" << pixels(legendTop + 14)
             << "\">";
        if (report_.kind == ReportKind::job && report_.busiest) {
            out_ << (byMax_ ? "Width is a path's max busiest thread: the longest one thread of any "
                              "rank spent in it."
                            : "Width is a path's mean busiest thread: the longest one thread of a "
                              "rank spent in it, over the ranks that ran it.");
            if (drewRemainder_)
                out_ << " Grey: its mean self time, as far as its children leave room.";
        } else if (report_.kind == ReportKind::job) {
            out_ << (byMax_ ? "Width is a path's max total: its longest on any rank."
                            : "Width is a path's mean total over the ranks that ran it.");
            if (drewRemainder_)
                out_ << " Grey: its mean self time, beside its children.";
        } else if (report_.kind == ReportKind::summary && report_.busiest) {
            out_ << "Width is the time of a path's busiest thread: threads that adopted a timer ran "
                    "side by side within it.";
            if (drewRemainder_)
                out_ << " Grey: its self time, as far as its children leave room.";
            if (lanes_.size() > 1)
                out_ << " Paths that worker threads ran are drawn in rows of their own from the "
                        "left.";
        } else if (report_.kind == ReportKind::summary) {
            out_ << "Width is a path's total time.";
            if (drewRemainder_)
                out_ << " Grey: its self time, beside its children.";
            if (lanes_.size() > 1)
                out_ << " Paths that worker threads ran are drawn in rows of their own from the "
                        "left.";
        } else {
            out_ << "Width is time.";
            if (drewRemainder_)
                out_ << " Grey: time a timer's children do not account for.";
            if (drewUnlisted_)
                out_ << " Outlined: timers too short for the report to list.";
            if (drewRunning_)
                out_ << " Hatched: a timer still running when the report was taken, without a "
                        "line of its own, spanning its children.";
            if (narrowBoxes_ > 0)
                out_ << ' ' << narrowBoxes_
                     << (narrowBoxes_ == 1 ? " timer is" : " timers are")
                     << " too narrow to draw: --merge draws the repeated timers of a path as "
                        "one box.";
        }
        out_ << "</text>\n</svg>\n";
        return narrowBoxes_;
    }

private:
    void boxes(const Lane& lane, double top, double pixelsPerSecond)
    {
        const std::vector<ReadTimer>& timers = report_.timers;
        // A summary lists every path: a box too narrow to see is still
        // drawn, with its tooltip, as thin as the parent leaves room for.
        const bool everyBox = report_.hasPathLines();
        top_ = top;
        // nextX[d]: where the next box at depth d begins; set to the parent's
        // left edge when the parent is drawn, advanced by each sibling.
        // endX[d]: the right edge of the parent of the boxes at depth d, which
        // none of them may cross even where a report's seconds do not add up.
        std::vector<double> nextX(2, margin);
        std::vector<double> endX(2, chartWidth - margin);
        for (std::size_t root : lane.roots) {
            for (std::size_t i = root, end = report_.subtreeEnd(root); i < end;) {
                const ReadTimer& timer = timers[i];
                if (nextX.size() < timer.depth + 2) {
                    nextX.resize(timer.depth + 2, margin);
                    endX.resize(timer.depth + 2, margin);
                }
                const double x = nextX[timer.depth];
                const double room = std::max(endX[timer.depth] - x, 0.0);
                double width = std::min(timer.seconds * pixelsPerSecond, room);
                if (everyBox)
                    width = std::min(std::max(width, narrowestBox), room);
                nextX[timer.depth] += width;
                nextX[timer.depth + 1] = x;
                endX[timer.depth + 1] = x + width;
                if ((!everyBox && width < narrowestBox) || timer.depth > deepestRowDrawn) {
                    if (timer.depth <= deepestRowDrawn)
                        ++narrowBoxes_;
                    i = report_.subtreeEnd(i); // its descendants are no wider
                    continue;
                }
                timerBox(i, x, width);
                if (timer.unaccounted && timer.depth < deepestRowDrawn) {
                    const double remainderWidth =
                        std::min(*timer.unaccounted * pixelsPerSecond, width);
                    if (remainderWidth >= narrowestBox)
                        remainderBox(timer, x + width - remainderWidth, remainderWidth);
                }
                if (!everyBox && timer.depth < deepestRowDrawn) {
                    const double unlisted = unlistedSeconds(i);
                    const double unlistedWidth = std::min(unlisted * pixelsPerSecond, width);
                    if (unlistedWidth >= narrowestBox)
                        unlistedBox(timer, unlisted, x + width - unlistedWidth, unlistedWidth);
                }
                ++i;
            }
        }
    }

    double parentSeconds(const ReadTimer& timer) const
    {
        return timer.parent == noParent ? total_
                                        : report_.timers[timer.parent].seconds;
    }

    std::string parentName(const ReadTimer& timer) const
    {
        return timer.parent == noParent ? "the report" : report_.timers[timer.parent].name;
    }

    void timerBox(std::size_t index, double x, double width)
    {
        const ReadTimer& timer = report_.timers[index];
        const bool summary = report_.kind == ReportKind::summary;
        // A summary's top-level paths may overlap in time; its own share
        // column says how much of the run each took.
        const std::optional<double> runShare = summary ? report_.statistics[index].sharePercent
                                                        : std::nullopt;
        std::string tooltip = timer.name + "\n" + secondsText(timer.seconds) + " s, " +
                              (summary && timer.parent == noParent
                                   ? (runShare ? fixedPercent(*runShare) : "-") + " of the run"
                                   : percentText(timer.seconds, parentSeconds(timer)) + " of " +
                                         parentName(timer));
        if (timer.running)
            tooltip += "\nStill running when the report was taken, so without a line of its "
                       "own: the seconds are its children's";
        if (summary) {
            // Appended piece by piece: GCC 12 at -O3 warns of an overlapping
            // copy (-Wrestrict) in "\n" + std::string.
            tooltip += '\n';
            tooltip += pathDetails(report_.statistics[index], read_.timers[index].seconds,
                                   report_.busiest);
        } else if (report_.kind == ReportKind::job) {
            tooltip += '\n';
            tooltip += jobPathDetails(report_.jobStatistics[index], report_.busiest);
        }
        drewRunning_ = drewRunning_ || timer.running;
        const char* extra = timer.running
                                ? " stroke=\"#9a6a3a\" stroke-width=\"1\" stroke-dasharray=\"4 3\""
                                : separated;
        box(timer.running ? "box running" : "box", tooltip,
            timer.running ? "url(#running)" : warmColour(timer.name, timer.depth), extra, x,
            width, timer.depth, labelFor(timer.name, timer.seconds, width), "");
    }

    // `busiest`: the box is as wide as the busiest thread, so the total of
    // several threads is told apart.
    static std::string pathDetails(const SummaryPathStatistics& path, double total, bool busiest)
    {
        std::string text = std::to_string(path.calls) + (path.calls == 1 ? " call" : " calls") +
                           " on " + std::to_string(path.threads) +
                           (path.threads == 1 ? " thread" : " threads");
        if (busiest && path.threads > 1)
            text += "; total " + secondsText(total) + " s, busiest thread " +
                    secondsText(path.busiest) + " s";
        if (path.mean)
            text += "; mean " + secondsText(*path.mean) + " s, min " + secondsText(*path.min) +
                    " s, max " + secondsText(*path.max) + " s";
        return text + "; self " + secondsText(path.self) + " s";
    }

    static std::string jobPathDetails(const JobPathStatistics& path, bool busiest)
    {
        std::string text = std::to_string(path.calls) + (path.calls == 1 ? " call" : " calls") +
                           " on " + std::to_string(path.ranks) +
                           (path.ranks == 1 ? " rank" : " ranks");
        if (busiest)
            text += ", " + std::to_string(path.threads) +
                    (path.threads == 1 ? " thread" : " threads");
        text += "; total min " + secondsText(path.totalMin) + " s (rank " +
                std::to_string(path.minRank) + "), mean " + secondsText(path.totalMean) +
                " s, max " + secondsText(path.totalMax) + " s (rank " +
                std::to_string(path.maxRank) + "), imbalance " +
                (path.imbalance ? twoDecimals(*path.imbalance) : std::string("-"));
        if (busiest)
            text += "; busiest thread mean " + secondsText(path.busiestMean) + " s, max " +
                    secondsText(path.busiestMax) + " s";
        return text + "; self mean " + secondsText(path.selfMean) + " s";
    }

    // The writer's "Unaccounted" line is a timer's own time less all its
    // children's, listed or not. Beside children too short to be listed it
    // is too small to be the remainder of the listed ones, so it is read as
    // a last child named so, and the time its parent has left over is the
    // unlisted children's. Nothing within the rounding of five significant
    // digits counts.
    double unlistedSeconds(std::size_t index) const
    {
        const ReadTimer& timer = report_.timers[index];
        const std::size_t last = lastChild_[index];
        if (timer.running || timer.unaccounted || last == noParent || children_[index] < 2)
            return 0;
        const ReadTimer& remainder = report_.timers[last];
        if (remainder.name != "Unaccounted" || remainder.running || report_.subtreeEnd(last) != last + 1)
            return 0;
        const double listed = listedChildSeconds_[index];
        const double left = timer.seconds - listed;
        return left > 5e-5 * (timer.seconds + listed) ? left : 0;
    }

    void unlistedBox(const ReadTimer& parent, double seconds, double x, double width)
    {
        drewUnlisted_ = true;
        const std::string tooltip = "Timers in " + parent.name +
                                    " too short for the report to list\n" +
                                    secondsText(seconds) + " s, " +
                                    percentText(seconds, parent.seconds) + " of " + parent.name;
        box("box unlisted", tooltip, "#fdfbf7",
            " stroke=\"#a8a29a\" stroke-width=\"1\" stroke-dasharray=\"2 2\"", x, width,
            parent.depth + 1, labelFor("Short timers", seconds, width), " class=\"unaccounted\"");
    }

    void remainderBox(const ReadTimer& parent, double x, double width)
    {
        drewRemainder_ = true;
        const double seconds = *parent.unaccounted;
        // Named as the legend names the grey boxes: a summary's are its
        // paths' self time, an elapsed report's the time its lines leave over.
        const char* const label = report_.kind == ReportKind::job       ? "Mean self"
                                  : report_.kind == ReportKind::summary ? "Self"
                                                                        : "Unaccounted";
        const char* const what = report_.kind == ReportKind::job       ? "Mean self time of "
                                 : report_.kind == ReportKind::summary ? "Self time of "
                                                                       : "Unaccounted in ";
        const std::string tooltip = what + parent.name + "\n" + secondsText(seconds) + " s, " +
                                    percentText(seconds, parent.seconds) + " of " + parent.name;
        box("box remainder", tooltip, "#d9d6d1", separated, x, width, parent.depth + 1,
            labelFor(label, seconds, width), " class=\"unaccounted\"");
    }

    void box(const char* kind, const std::string& tooltip, const std::string& fill,
             const char* extra, double x, double width, std::uint32_t depth,
             const std::string& label, const char* labelClass)
    {
        const double y = top_ + (depth - 1) * rowHeight;
        out_ << "<g class=\"" << kind << "\"><title>" << xmlEscaped(tooltip) << "</title><rect x=\""
             << pixels(x) << "\" y=\"" << pixels(y) << "\" width=\"" << pixels(width)
             << "\" height=\"" << pixels(boxHeight) << "\" rx=\"2\" fill=\"" << fill << "\"" << extra
             << "/>";
        if (!label.empty())
            out_ << "<text" << labelClass << " x=\"" << pixels(x + 4) << "\" y=\""
                 << pixels(y + 14.5) << "\">" << xmlEscaped(label) << "</text>";
        out_ << "</g>\n";
    }

    std::ostream& out_;
    const ReadReport& report_;
    const ReadReport& read_;
    bool byMax_;
    double total_; // seconds of all top-level timers: the parent of a top-level box
    std::vector<Lane> lanes_;
    // Per timer: its listed children's seconds summed, its last child and
    // how many it has.
    std::vector<double> listedChildSeconds_;
    std::vector<std::size_t> lastChild_;
    std::vector<std::size_t> children_;
    double top_ = chartTop; // of the lane being drawn
    // What the chart holds, for the legend.
    bool drewRemainder_ = false;
    bool drewUnlisted_ = false;
    bool drewRunning_ = false;
    std::size_t narrowBoxes_ = 0; // timers left out as too narrow, their descendants not counted
};

} // namespace

std::size_t writeFlameChart(std::ostream& out, const ReadReport& report, JobBoxWidth jobWidth)
{
    const bool byMax = report.kind == ReportKind::job && jobWidth == JobBoxWidth::maxTotal;
    if (!byMax && !report.busiest)
        return ChartWriter(out, report, false).write();
    // Boxes as wide as another figure than the total. Where threads adopted
    // a timer, a path's total sums threads that ran side by side, while its
    // busiest thread's time fits within its parent's.
    ReadReport drawn = report;
    for (std::size_t i = 0; i < drawn.timers.size(); ++i) {
        ReadTimer& timer = drawn.timers[i];
        if (report.kind == ReportKind::summary)
            timer.seconds = report.statistics[i].busiest;
        else if (byMax)
            timer.seconds = report.jobStatistics[i].busiestMax;
        else
            timer.seconds = report.jobStatistics[i].busiestMean;
        if (byMax)
            timer.unaccounted.reset(); // the summary has no greatest self time
    }
    // Self time that threads of the children's spent beside the parent's own
    // does not fit beside the children: the grey box takes what they leave.
    std::vector<double> childSeconds(drawn.timers.size(), 0.0);
    for (const ReadTimer& timer : drawn.timers)
        if (timer.parent != noParent)
            childSeconds[timer.parent] += timer.seconds;
    for (std::size_t i = 0; i < drawn.timers.size(); ++i) {
        ReadTimer& timer = drawn.timers[i];
        if (timer.unaccounted)
            timer.unaccounted = std::clamp(timer.seconds - childSeconds[i], 0.0, *timer.unaccounted);
    }
    return ChartWriter(out, drawn, byMax, &report).write();
}

} // namespace kel
