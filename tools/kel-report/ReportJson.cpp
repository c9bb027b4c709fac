#include "ReportJson.h"

#include <charconv>
#include <string>

#include "TextEscaping.h"

namespace kel {

namespace {

// Deep trees would otherwise spend most of their output on indentation.
constexpr std::size_t deepestIndentation = 64;

std::string number(double value)
{
    // The shortest text that reads back as the same double.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}

    void report(const ReadReport& report, std::size_t level)
    {
        out_ << "{\n";
        indent(level + 1);
        out_ << "\"title\": \"" << jsonEscaped(report.title) << "\",\n";
        indent(level + 1);
        out_ << "\"date\": \"" << jsonEscaped(report.date) << "\",\n";
        indent(level + 1);
        out_ << "\"timers\": ";
        timers(report, level + 1);
        out_ << '\n';
        indent(level);
        out_ << '}';
    }

private:
    // The timers in pre-order with a stack of the open ones instead of
    // recursion, since a report may nest a million levels deep.
    void timers(const ReadReport& report, std::size_t level)
    {
        const std::vector<ReadTimer>& all = report.timers;
        if (all.empty()) {
            out_ << "[]";
            return;
        }
        out_ << "[\n";
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const ReadTimer& timer = all[i];
            while (!open.empty() && all[open.back()].depth >= timer.depth)
                close(all[open.back()], level, open);
            const bool first = open.empty() ? i == 0 : open.back() + 1 == i;
            if (!first)
                out_ << ',';
            if (!first || !open.empty())
                out_ << '\n';
            indent(level + timer.depth);
            out_ << "{\"name\": \"" << jsonEscaped(timer.name) << "\", \"seconds\": "
                 << number(timer.seconds);
            if (!timer.listed)
                out_ << ", \"listed\": false";
            if (timer.unaccounted)
                out_ << ", \"unaccounted\": " << number(*timer.unaccounted);
            out_ << ", \"children\": [";
            open.push_back(i);
        }
        while (!open.empty())
            close(all[open.back()], level, open);
        out_ << '\n';
        indent(level);
        out_ << ']';
    }

    void close(const ReadTimer& timer, std::size_t level, std::vector<std::size_t>& open)
    {
        const std::size_t index = open.back();
        open.pop_back();
        const bool hadChildren = lastClosedParent_ == index;
        if (hadChildren) {
            out_ << '\n';
            indent(level + timer.depth);
        }
        out_ << "]}";
        lastClosedParent_ = timer.parent;
    }

    void indent(std::size_t level)
    {
        const std::size_t spaces = 2 * level;
        out_ << std::string(spaces < deepestIndentation ? spaces : deepestIndentation, ' ');
    }

    std::ostream& out_;
    std::size_t lastClosedParent_ = noParent;
};

} // namespace

void writeReportJson(std::ostream& out, const ReadReport& report)
{
    JsonWriter(out).report(report, 0);
    out << '\n';
}

void writeReportsJson(std::ostream& out, const std::vector<ReadReport>& reports)
{
    out << "[";
    for (std::size_t i = 0; i < reports.size(); ++i) {
        out << (i == 0 ? "\n  " : ",\n  ");
        JsonWriter(out).report(reports[i], 1);
    }
    out << (reports.empty() ? "]\n" : "\n]\n");
}

} // namespace kel
