/*
 * Prints the reports as a table of aligned columns, one row each. A first pass over the reports
 * finds the column widths and a second prints the rows, so both must form each cell's text in the
 * same way. Titles and dates are measured and printed in their escaped form.
 */
#include "ReportList.h"

#include <algorithm>
#include <string>

#include "TextEscaping.h"

namespace kel {

namespace {

constexpr std::size_t longestTitleShown = 48;

std::string shownTitle(const std::string& rawTitle)
{
    if (rawTitle.empty())
        return "(no title)";
    // Escaping comes first because it can change the length, and the limit is for the text as
    // printed. A result of 60 characters is cut to 45 and three dots, 48 in all.
    const std::string title = terminalEscaped(rawTitle);
    if (title.size() > longestTitleShown)
        return title.substr(0, longestTitleShown - 3) + "...";
    return title;
}

// Padded to one width.
const char* kindName(ReportKind kind)
{
    switch (kind) {
    case ReportKind::summary:
        return "summary";
    case ReportKind::job:
        return "job    ";
    case ReportKind::elapsed:
        // Leaves the switch for the return below, so that the function returns a name on every
        // path.
        break;
    }
    return "elapsed";
}

// What follows the seconds: a job's ranks, or that timers were running.
std::string remark(const ReadReport& report)
{
    if (report.kind == ReportKind::job)
        return "  (" + std::to_string(report.ranks) + " ranks, " +
               std::to_string(report.timingRanks) + " with timing on)";
    return report.hasRunningTimers() ? "  (running)" : "";
}

// Text wider than the column is printed whole; without the test the unsigned subtraction would
// wrap to a huge fill.
void pad(std::ostream& out, const std::string& text, std::size_t width, bool right)
{
    const std::string fill(width > text.size() ? width - text.size() : 0, ' ');
    out << (right ? fill + text : text + fill);
}

} // namespace

void writeReportList(std::ostream& out, const std::vector<ReadReport>& reports)
{
    // The widths start at the lengths of the headings, so a heading fits even above shorter cells.
    std::size_t titleWidth = 5;
    std::size_t dateWidth = 4;
    std::size_t callsWidth = 5;
    for (const ReadReport& report : reports) {
        titleWidth = std::max(titleWidth, shownTitle(report.title).size());
        dateWidth = std::max(dateWidth, terminalEscaped(report.date).size());
        callsWidth = std::max(callsWidth, std::to_string(report.callCount()).size());
    }
    // The last index is the widest: 12 reports need 2 columns.
    const std::size_t indexWidth = std::max<std::size_t>(1, std::to_string(reports.size()).size());

    pad(out, "#", indexWidth, true);
    // Takes 11 columns, as does the kind in a row: two spaces, a name of 7 and two more.
    out << "  Kind     ";
    pad(out, "Title", titleWidth, false);
    out << "  ";
    pad(out, "Date", dateWidth, false);
    out << "  ";
    pad(out, "Calls", callsWidth, true);
    out << "  Seconds\n";
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const ReadReport& report = reports[i];
        pad(out, std::to_string(i + 1), indexWidth, true);
        out << "  " << kindName(report.kind) << "  ";
        pad(out, shownTitle(report.title), titleWidth, false);
        out << "  ";
        pad(out, terminalEscaped(report.date), dateWidth, false);
        out << "  ";
        pad(out, std::to_string(report.callCount()), callsWidth, true);
        // Last and not padded, since the remark after it varies in length.
        out << "  " << secondsText(report.topLevelSeconds()) << remark(report) << '\n';
    }
}

} // namespace kel
