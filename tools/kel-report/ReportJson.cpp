#include "ReportJson.h"

#include <charconv>
#include <optional>
#include <string>

#include "TextEscaping.h"

namespace kel {

namespace {

// Deep trees would otherwise spend most of their output on indentation.
constexpr std::size_t deepestIndentation = 64;

class JsonWriter {
public:
    JsonWriter(std::ostream& out, bool pretty)
        : out_(out), pretty_(pretty), colon_(pretty ? ": " : ":"), comma_(pretty ? ", " : ",")
    {
    }

    void report(const ReadReport& report, std::size_t level)
    {
        out_ << '{';
        member(level + 1, "title");
        out_ << '"' << jsonEscaped(report.title) << "\",";
        member(level + 1, "date");
        out_ << '"' << jsonEscaped(report.date) << "\",";
        if (report.kind == ReportKind::summary) {
            member(level + 1, "kind");
            out_ << "\"summary\",";
            member(level + 1, "paths");
            paths(report, level + 1);
            out_ << ',';
            member(level + 1, "overhead");
            const TimingOverhead& overhead = report.overhead;
            out_ << "{\"starts\"" << colon_ << overhead.starts << comma_ << "\"stops\"" << colon_
                 << overhead.stops << comma_ << "\"seconds\"" << colon_ << jsonNumber(overhead.seconds)
                 << comma_ << "\"timerBytes\"" << colon_
                 << (overhead.timerBytes ? exactNumber(*overhead.timerBytes) : std::string("null")) << comma_
                 << "\"perCallLoops\"" << colon_ << (overhead.perCallLoops ? "true" : "false") << '}';
        } else if (report.kind == ReportKind::job) {
            member(level + 1, "kind");
            out_ << "\"job\",";
            member(level + 1, "ranks");
            out_ << report.ranks << ',';
            member(level + 1, "timingRanks");
            out_ << report.timingRanks << ',';
            member(level + 1, "paths");
            jobPaths(report, level + 1);
        } else {
            member(level + 1, "timers");
            timers(report, level + 1);
        }
        newLine(level);
        out_ << '}';
    }

private:
    // Starts a member on its own line. The caller writes the value and the comma, so that the last
    // member can go without one. The name is not escaped and has to be one that needs no escaping.
    void member(std::size_t level, const char* name)
    {
        newLine(level);
        out_ << '"' << name << '"' << colon_;
    }

    // The timers in pre-order with a stack of the open ones instead of
    // recursion, since a report may nest a million levels deep.
    void timers(const ReadReport& report, std::size_t level)
    {
        const std::vector<ReadTimer>& all = report.timers;
        if (all.empty()) {
            out_ << "[]";
            return;
        }
        out_ << '[';
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const ReadTimer& timer = all[i];
            // An open timer at this depth or deeper cannot be an ancestor of the new one, so it
            // ends here. With depths 1, 2, 1 the third timer closes the second and then the first.
            while (!open.empty() && all[open.back()].depth >= timer.depth)
                close(all[open.back()], level, open);
            // In pre-order a first child comes right after its parent. With depths 1, 2, 1, index
            // 1 follows open index 0 and gets no comma, while index 2 finds the stack empty and
            // gets one.
            const bool first = open.empty() ? i == 0 : open.back() + 1 == i;
            if (!first)
                out_ << ',';
            newLine(level + timer.depth);
            out_ << "{\"name\"" << colon_ << '"' << jsonEscaped(timer.name) << '"' << comma_
                 << "\"seconds\"" << colon_ << jsonNumber(timer.seconds);
            if (timer.running)
                out_ << comma_ << "\"running\"" << colon_ << "true";
            if (timer.unaccounted)
                out_ << comma_ << "\"unaccounted\"" << colon_ << jsonNumber(*timer.unaccounted);
            // The array stays open for the timers that follow; close() writes its end.
            out_ << comma_ << "\"children\"" << colon_ << '[';
            open.push_back(i);
        }
        // The last timer and its ancestors are still open, and end innermost first.
        while (!open.empty())
            close(all[open.back()], level, open);
        newLine(level);
        out_ << ']';
    }

    // A summary's or a job summary's lines as a flat array in their order
    // (pre-order), each path with its name and depth and then the columns
    // row(i) writes: the columns of the report, nothing nested.
    template <class Row>
    void flatPaths(const ReadReport& report, std::size_t level, Row&& row)
    {
        if (report.timers.empty()) {
            out_ << "[]";
            return;
        }
        out_ << '[';
        for (std::size_t i = 0; i < report.timers.size(); ++i) {
            const ReadTimer& timer = report.timers[i];
            if (i > 0)
                out_ << ',';
            newLine(level + 1);
            out_ << "{\"name\"" << colon_ << '"' << jsonEscaped(timer.name) << '"' << comma_
                 << "\"depth\"" << colon_ << timer.depth << comma_;
            // A row writes at least one member and no comma at either end, since one has just been
            // written and the brace follows.
            row(i, timer);
            out_ << '}';
        }
        newLine(level);
        out_ << ']';
    }

    void paths(const ReadReport& report, std::size_t level)
    {
        // A summary's seconds have fixed decimals down to a fraction of a
        // nanosecond: each is given with the digits its line has, which
        // five significant digits would cut.
        const auto exact = [](double value) { return exactNumber(value); };
        const auto optionalExact = [](const std::optional<double>& value) {
            return value ? exactNumber(*value) : std::string("null");
        };
        flatPaths(report, level, [&](std::size_t i, const ReadTimer& timer) {
            const SummaryPathStatistics& path = report.statistics[i];
            // Every path has its busiest thread: the total where the summary
            // has no busiest column.
            out_ << "\"calls\"" << colon_ << path.calls << comma_ << "\"threads\"" << colon_ << path.threads
                 << comma_ << "\"total\"" << colon_ << exact(timer.seconds) << comma_
                 << "\"busiest\"" << colon_ << exact(path.busiest) << comma_ << "\"mean\""
                 << colon_ << optionalExact(path.mean) << comma_ << "\"min\"" << colon_
                 << optionalExact(path.min) << comma_ << "\"max\"" << colon_
                 << optionalExact(path.max) << comma_ << "\"self\"" << colon_
                 << exact(path.self) << comma_ << "\"share\"" << colon_
                 << optionalNumber(path.sharePercent);
        });
    }

    // The shortest text that reads back as `value`: for a number read from
    // a report, the digits the report gave.
    static std::string exactNumber(double value)
    {
        char text[32];
        return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
    }

    void jobPaths(const ReadReport& report, std::size_t level)
    {
        flatPaths(report, level, [&](std::size_t i, const ReadTimer&) {
            const JobPathStatistics& path = report.jobStatistics[i];
            out_ << "\"ranks\"" << colon_ << path.ranks << comma_ << "\"calls\"" << colon_ << path.calls
                 << comma_;
            // Only a job summary with these columns can tell its threads.
            if (report.busiest)
                out_ << "\"threads\"" << colon_ << path.threads << comma_;
            out_ << "\"totalMin\"" << colon_ << jsonNumber(path.totalMin) << comma_
                 << "\"minRank\"" << colon_ << path.minRank << comma_ << "\"totalMean\""
                 << colon_ << jsonNumber(path.totalMean) << comma_ << "\"totalMax\"" << colon_
                 << jsonNumber(path.totalMax) << comma_ << "\"maxRank\"" << colon_
                 << path.maxRank << comma_ << "\"imbalance\"" << colon_
                 << optionalNumber(path.imbalance) << comma_;
            if (report.busiest)
                out_ << "\"busiestMean\"" << colon_ << jsonNumber(path.busiestMean) << comma_
                     << "\"busiestMax\"" << colon_ << jsonNumber(path.busiestMax) << comma_;
            out_ << "\"selfMean\"" << colon_ << jsonNumber(path.selfMean);
        });
    }

    // An absent value becomes null instead of 0, so that it cannot be taken for a measured zero
    // and every row keeps the same members.
    static std::string optionalNumber(const std::optional<double>& value)
    {
        return value ? jsonNumber(*value) : "null";
    }

    // Ends the innermost open timer, which must be the one passed in. The reference is into the
    // report's timers, not the stack, so it outlives the pop.
    void close(const ReadTimer& timer, std::size_t level, std::vector<std::size_t>& open)
    {
        const std::size_t index = open.back();
        open.pop_back();
        // Children close before their parent, so this timer had some exactly when the timer closed
        // last names it as parent. Its bracket then goes on a new line, while a leaf keeps its
        // empty array as [].
        if (lastClosedParent_ == index)
            newLine(level + timer.depth);
        out_ << "]}";
        lastClosedParent_ = timer.parent;
    }

    // Level 3 gives 6 spaces; from level 32 on the indentation stays at 64. Compact output gets
    // nothing.
    void newLine(std::size_t level)
    {
        if (!pretty_)
            return;
        const std::size_t spaces = 2 * level;
        out_ << '\n' << std::string(spaces < deepestIndentation ? spaces : deepestIndentation, ' ');
    }

    std::ostream& out_;
    bool pretty_;
    const char* colon_;
    const char* comma_;
    // Starts at a value that no index equals, and closing a top-level timer sets it back to that.
    std::size_t lastClosedParent_ = noParent;
};

} // namespace

void writeReportJson(std::ostream& out, const ReadReport& report, bool pretty)
{
    JsonWriter(out, pretty).report(report, 0);
    out << '\n';
}

void writeReportsJson(std::ostream& out, const std::vector<ReadReport>& reports, bool pretty)
{
    out << '[';
    for (std::size_t i = 0; i < reports.size(); ++i) {
        // The two spaces are the indentation of level 1, at which the report's closing brace is
        // written.
        out << (i == 0 ? "\n" : ",\n") << (pretty ? "  " : "");
        JsonWriter(out, pretty).report(reports[i], 1);
    }
    // Without reports the opening bracket is still the last thing written, which gives [] on one
    // line.
    out << (reports.empty() ? "]\n" : "\n]\n");
}

} // namespace kel
