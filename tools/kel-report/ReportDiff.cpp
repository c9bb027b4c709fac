#include "ReportDiff.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "ReportPaths.h"
#include "TextEscaping.h"
#include "TextTable.h"

namespace kel {

namespace {

// A change with its sign: "+" where it grew, none where it rounds to zero.
std::string signedText(const SecondsColumn& column, double value)
{
    std::string text = column.text(value);
    const bool zero = text.find_first_not_of("-0.") == std::string::npos;
    if (zero && text.front() == '-')
        text.erase(0, 1);
    return value > 0 && !zero ? "+" + text : text;
}

std::string percentChange(const DiffRow& row)
{
    // Past these two checks both sides are present, so secondsA can be dereferenced below.
    if (!row.secondsB)
        return "only in A";
    if (!row.secondsA)
        return "only in B";
    const std::optional<double> share = percentOf(row.change(), *row.secondsA);
    if (!share)
        return "-";
    char text[32];
    const double percent = *share;
    const auto result = std::to_chars(text, text + sizeof text, percent, std::chars_format::fixed, 1);
    const std::string digits(text, result.ptr);
    // The plus depends on the rounded digits: 0.04 prints as "0.0%", 0.06 as "+0.1%".
    return (percent > 0 && digits != "0.0" ? "+" : "") + digits + "%";
}

} // namespace

std::vector<DiffRow> diffReports(const ReadReport& a, const ReadReport& b)
{
    // A summary has one line per path, its repeated calls summed: against
    // it, an elapsed report's repeated timers are summed by path too.
    const bool byPath = a.hasPathLines() || b.hasPathLines();
    PathKeys keys;
    const std::vector<std::size_t> keysA = pathKeysOf(a, keys, !byPath);
    const std::vector<std::size_t> keysB = pathKeysOf(b, keys, !byPath);

    std::vector<DiffRow> rows(keys.size());
    for (std::size_t i = 0; i < keysA.size(); ++i) {
        DiffRow& row = rows[keysA[i]];
        row.secondsA = row.secondsA.value_or(0) + a.timers[i].seconds;
        row.busiestA = row.busiestA.value_or(0) + a.busiestOf(i);
    }
    for (std::size_t i = 0; i < keysB.size(); ++i) {
        DiffRow& row = rows[keysB[i]];
        row.secondsB = row.secondsB.value_or(0) + b.timers[i].seconds;
        row.busiestB = row.busiestB.value_or(0) + b.busiestOf(i);
    }
    for (std::size_t key = 0; key < rows.size(); ++key)
        rows[key].path = keys.text(key);

    const bool busiest = a.busiest || b.busiest;
    const auto change = [busiest](const DiffRow& row) {
        const double total = std::fabs(row.change());
        return busiest ? std::max(total, std::fabs(row.busiestChange())) : total;
    };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const DiffRow& x, const DiffRow& y) { return change(x) > change(y); });
    return rows;
}

void writeDiffTable(std::ostream& out, const std::vector<DiffRow>& rows, const std::string& nameA,
                    const std::string& nameB, bool busiest)
{
    out << "A: " << terminalEscaped(nameA) << "\nB: " << terminalEscaped(nameB) << "\n\n";
    SecondsColumn a, b, change, busiestA, busiestB, busiestChange;
    for (const DiffRow& row : rows) {
        a.take(row.secondsA);
        b.take(row.secondsB);
        change.take(row.change());
        busiestA.take(row.busiestA);
        busiestB.take(row.busiestB);
        busiestChange.take(row.busiestChange());
    }
    std::vector<std::vector<std::string>> cells;
    cells.push_back({"A (s)", "B (s)", "Change (s)", "Change", "Path"});
    if (busiest)
        cells.back().insert(cells.back().end() - 1, {"A busiest (s)", "B busiest (s)", "Busiest change (s)"});
    for (const DiffRow& row : rows) {
        cells.push_back({a.text(row.secondsA), b.text(row.secondsB), signedText(change, row.change()),
                         percentChange(row), row.path});
        if (busiest)
            cells.back().insert(cells.back().end() - 1, {busiestA.text(row.busiestA), busiestB.text(row.busiestB),
                                                         signedText(busiestChange, row.busiestChange())});
    }
    writeTable(out, std::move(cells));
    if (rows.empty())
        out << "(neither report lists a timer)\n";
}

} // namespace kel
