#include "ReportJson.h"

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
        member(level + 1, "timers");
        timers(report, level + 1);
        newLine(level);
        out_ << '}';
    }

private:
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
            while (!open.empty() && all[open.back()].depth >= timer.depth)
                close(all[open.back()], level, open);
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
            out_ << comma_ << "\"children\"" << colon_ << '[';
            open.push_back(i);
        }
        while (!open.empty())
            close(all[open.back()], level, open);
        newLine(level);
        out_ << ']';
    }

    void close(const ReadTimer& timer, std::size_t level, std::vector<std::size_t>& open)
    {
        const std::size_t index = open.back();
        open.pop_back();
        if (lastClosedParent_ == index)
            newLine(level + timer.depth);
        out_ << "]}";
        lastClosedParent_ = timer.parent;
    }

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
        out << (i == 0 ? "\n" : ",\n") << (pretty ? "  " : "");
        JsonWriter(out, pretty).report(reports[i], 1);
    }
    out << (reports.empty() ? "]\n" : "\n]\n");
}

} // namespace kel
