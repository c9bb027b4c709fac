// The text of the reports that are tables, the statistics report and the
// MPI job summary: each column's heading and width, the heading lines made
// of them, the cells of their lines and the header that opens them, which
// opens the elapsed report too (its writer fills fixed pieces). The
// writers build their text with these and kel-report recognises the
// headings by them, so that a heading is spelt in one place. Header-only
// and of the standard library alone, for the MPI library and the reader,
// which link none of this library's code.
#ifndef KELTIMING_REPORT_REPORTCOLUMNS_H
#define KELTIMING_REPORT_REPORTCOLUMNS_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kel {

// A number's decimal digits in `buffer`.
template <class Number>
std::string_view numberText(char (&buffer)[40], Number n)
{
    return {buffer, static_cast<std::size_t>(std::to_chars(buffer, buffer + sizeof buffer, n).ptr - buffer)};
}

// Appends `text` right-aligned in `width` characters.
inline void appendAligned(std::string& out, std::string_view text, std::size_t width)
{
    if (text.size() < width)
        out.append(width - text.size(), ' ');
    out += text;
}

// As the reports write names and titles: a line break is a space, so that
// each stays on its line.
inline void appendWithoutLineBreaks(std::string& out, std::string_view text)
{
    for (const char c : text)
        out += c == '\n' || c == '\r' ? ' ' : c;
}

// A report's header line: the title, this gap and `timeText`, which ends
// the line; then a "-" rule one longer than the header line, and at the
// report's end an "=" rule as long.
inline constexpr std::string_view titleGap = "    ";

inline constexpr std::size_t headerRuleLength(std::string_view title, std::string_view timeText)
{
    return title.size() + titleGap.size() + timeText.size();
}

// Appends the header that opens a table report and its rule. Returns the
// rule's length, for the closing rule.
inline std::size_t appendHeader(std::string& out, std::string_view title, std::string_view timeText)
{
    appendWithoutLineBreaks(out, title);
    out += titleGap;
    out += timeText;
    const std::size_t ruleLength = headerRuleLength(title, timeText);
    out.append(ruleLength, '-');
    out += '\n';
    return ruleLength;
}

// Appends the end of a path's line: two spaces, two more a level below the
// top (depth 1), the name and the line feed.
inline void appendPathName(std::string& out, std::uint32_t depth, std::string_view name)
{
    out += "  ";
    out.append(2 * std::size_t{depth - 1}, ' ');
    appendWithoutLineBreaks(out, name);
    out += '\n';
}

// The name heads the last column of both tables, after two spaces: any
// length of it keeps the columns before it in line.
inline constexpr std::string_view nameHeading = "  name";

// The statistics report's columns before the name, in order; busiest only
// where threads adopted contexts.
namespace summaryColumn {
enum Index : std::size_t { calls, threads, total, busiest, mean, shortest, longest, self, share, depth, columnCount };
} // namespace summaryColumn

struct SummaryColumn {
    std::string_view heading;      // as the library writes it: seconds name their unit
    std::string_view plainHeading; // as earlier versions wrote it, without the unit
    std::size_t plainWidth;        // the fixed width of earlier versions
};
inline constexpr SummaryColumn summaryColumns[summaryColumn::columnCount] = {
    {"calls", "calls", 10},         {"threads", "threads", 8}, {"total (s)", "total", 11},
    {"busiest (s)", "busiest", 11}, {"mean (s)", "mean", 11},  {"min (s)", "min", 11},
    {"max (s)", "max", 11},         {"self (s)", "self", 11},  {"share", "share", 7},
    {"depth", "depth", 6}};
// Each column of the library's statistics report is as wide as its widest
// entry or its heading, two spaces apart; those of earlier versions had
// their plain widths, a space apart.
inline constexpr std::size_t summaryGap = 2;
inline constexpr std::size_t plainSummaryGap = 1;

// The heading line of a statistics report, without its line feed: each
// column's heading, with its unit or plain, right-aligned in its width in
// `widths`, `gap` spaces apart, the busiest column only where `busiest`,
// then the name's.
inline std::string summaryHeading(const std::size_t (&widths)[summaryColumn::columnCount], bool busiest, bool units,
                                  std::size_t gap)
{
    std::string out;
    for (std::size_t column = 0; column < summaryColumn::columnCount; ++column) {
        if (column == summaryColumn::busiest && !busiest)
            continue;
        if (column != 0)
            out.append(gap, ' ');
        const SummaryColumn& heading = summaryColumns[column];
        appendAligned(out, units ? heading.heading : heading.plainHeading, widths[column]);
    }
    out += nameHeading;
    return out;
}

// The heading line of earlier versions' statistics reports, in their plain
// widths.
inline std::string plainSummaryHeading(bool busiest)
{
    std::size_t widths[summaryColumn::columnCount];
    for (std::size_t column = 0; column < summaryColumn::columnCount; ++column)
        widths[column] = summaryColumns[column].plainWidth;
    return summaryHeading(widths, busiest, false, plainSummaryGap);
}

// The MPI job summary's columns before the name, in order. The spread of
// the totals comes after the depth, so that every column before it keeps
// the place it had in the summaries of earlier versions, which lack it.
namespace jobColumn {
enum Index : std::size_t {
    ranks, calls, threads, totalMin, minRank, totalMean, totalMax, maxRank, imbalance,
    busiestMean, busiestMax, selfMean, depth, totalDeviation, columnCount
};
} // namespace jobColumn

struct JobColumn {
    std::string_view heading;
    std::size_t width; // fixed: a space apart, every entry right-aligned in it
    bool busiest;      // shown only where some rank gave its busiest threads
};
inline constexpr JobColumn jobColumns[jobColumn::columnCount] = {
    {"ranks", 10, false},     {"calls", 12, false},       {"threads", 8, true},      {"total-min", 11, false},
    {"min-rank", 8, false},   {"total-mean", 11, false},  {"total-max", 11, false},  {"max-rank", 8, false},
    {"imbalance", 9, false},  {"busiest-mean", 12, true}, {"busiest-max", 11, true}, {"self-mean", 11, false},
    {"depth", 6, false},      {"total-sd", 11, false}};

// Whether a job summary shows `column`: the busiest ones where `busiest`,
// the spread where `spread`, every other one always.
constexpr bool jobColumnShown(std::size_t column, bool busiest, bool spread) noexcept
{
    if (jobColumns[column].busiest)
        return busiest;
    return column != jobColumn::totalDeviation || spread;
}

// Appends a job summary cell: `text` right-aligned in its column's width,
// after a space unless the column is the first.
inline void appendJobCell(std::string& out, std::size_t column, std::string_view text)
{
    if (column != 0)
        out += ' ';
    appendAligned(out, text, jobColumns[column].width);
}

// The heading line of a job summary, without its line feed.
inline std::string jobSummaryHeading(bool busiest, bool spread)
{
    std::string out;
    for (std::size_t column = 0; column < jobColumn::columnCount; ++column)
        if (jobColumnShown(column, busiest, spread))
            appendJobCell(out, column, jobColumns[column].heading);
    out += nameHeading;
    return out;
}

} // namespace kel

#endif
