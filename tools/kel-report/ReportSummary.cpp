#include "ReportSummary.h"

#include <algorithm>
#include <charconv>

#include "ReportPaths.h"
#include "TextEscaping.h"
#include "TextTable.h"

namespace kel {

namespace {

// std::to_chars ignores the locale, so the decimal sign is a point everywhere. It writes no
// terminating zero, which is why the string is cut at result.ptr.
std::string fixed(double value, int decimals)
{
    char text[64];
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}

// One decimal and a percent sign, as 12.34 gives "12.3%"; an absent share shows as "-", which
// keeps it apart from a real share of 0.0%.
std::string percentText(const std::optional<double>& percent)
{
    return percent ? fixed(*percent, 1) + "%" : "-";
}

std::string callSecondsJson(const PathSummary& row, double seconds)
{
    return row.calls == 0 ? "null" : jsonNumber(seconds);
}

std::optional<double> callSeconds(const PathSummary& row, double seconds)
{
    return row.calls == 0 ? std::nullopt : std::optional<double>(seconds);
}

// The keys in tree order: each after its parent, siblings in the order
// their keys were made, which is the order they first occur. No recursion,
// since a report may nest a million levels deep.
std::vector<std::size_t> treeOrder(const PathKeys& keys)
{
    std::vector<std::vector<std::size_t>> children(keys.size());
    std::vector<std::size_t> pending;
    for (std::size_t key = keys.size(); key-- > 0;)
        (keys.parentOf(key) == noPath ? pending : children[keys.parentOf(key)]).push_back(key);
    std::vector<std::size_t> order;
    order.reserve(keys.size());
    while (!pending.empty()) {
        const std::size_t key = pending.back();
        pending.pop_back();
        order.push_back(key);
        pending.insert(pending.end(), children[key].begin(), children[key].end());
    }
    return order;
}

} // namespace

std::vector<PathSummary> summarizeReport(const ReadReport& report, SummaryOrder order)
{
    PathKeys keys;
    const std::vector<std::size_t> timerKeys = pathKeysOf(report, keys, false);
    std::vector<PathSummary> rows(keys.size());
    const double reportSeconds = report.topLevelSeconds();
    for (std::size_t i = 0; i < timerKeys.size(); ++i) {
        PathSummary& row = rows[timerKeys[i]];
        const double seconds = report.timers[i].seconds;
        if (report.kind == ReportKind::summary) {
            // A summary has one line per path, its statistics already taken.
            const SummaryPathStatistics& path = report.statistics[i];
            row.calls = path.calls;
            row.total = seconds;
            row.threads = path.threads;
            row.busiest = path.busiest;
            row.mean = path.mean.value_or(0);
            row.min = path.min.value_or(0);
            row.max = path.max.value_or(0);
            row.sharePercent = path.sharePercent;
            continue;
        }
        row.min = row.calls == 0 ? seconds : std::min(row.min, seconds);
        row.max = row.calls == 0 ? seconds : std::max(row.max, seconds);
        row.total += seconds;
        row.busiest += seconds;
        ++row.calls;
        ++row.threads;
    }
    for (std::size_t key = 0; key < rows.size(); ++key) {
        PathSummary& row = rows[key];
        row.path = keys.text(key);
        if (report.kind == ReportKind::summary)
            continue;
        row.mean = row.total / static_cast<double>(row.calls);
        row.sharePercent = percentOf(row.total, reportSeconds);
    }
    std::vector<PathSummary> ordered;
    ordered.reserve(rows.size());
    for (const std::size_t key : treeOrder(keys))
        ordered.push_back(std::move(rows[key]));
    if (order == SummaryOrder::total)
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const PathSummary& a, const PathSummary& b) { return a.total > b.total; });
    return ordered;
}

SummaryColumns summaryColumnsOf(const ReadReport& report)
{
    return {report.kind == ReportKind::summary, report.busiest};
}

void writeSummaryTable(std::ostream& out, const std::vector<PathSummary>& rows, SummaryColumns columns)
{
    SecondsColumn total, busiest, mean, min, max;
    for (const PathSummary& row : rows) {
        total.take(row.total);
        busiest.take(row.busiest);
        mean.take(callSeconds(row, row.mean));
        min.take(callSeconds(row, row.min));
        max.take(callSeconds(row, row.max));
    }
    std::vector<std::vector<std::string>> cells;
    const auto add = [&](std::vector<std::string> cellsOfRow, std::string threads, std::string busiestSeconds) {
        if (columns.busiest)
            cellsOfRow.insert(cellsOfRow.begin() + 2, std::move(busiestSeconds));
        if (columns.threads)
            cellsOfRow.insert(cellsOfRow.begin() + 1, std::move(threads));
        cells.push_back(std::move(cellsOfRow));
    };
    add({"Calls", "Total (s)", "Mean (s)", "Min (s)", "Max (s)", "Share", "Path"}, "Threads", "Busiest (s)");
    for (const PathSummary& row : rows)
        add({std::to_string(row.calls), total.text(row.total), mean.text(callSeconds(row, row.mean)),
             min.text(callSeconds(row, row.min)), max.text(callSeconds(row, row.max)),
             percentText(row.sharePercent), row.path},
            std::to_string(row.threads), busiest.text(row.busiest));
    writeTable(out, std::move(cells));
    if (rows.empty())
        out << "(the report lists no timer)\n";
}

void writeSummaryJson(std::ostream& out, const std::vector<PathSummary>& rows, SummaryColumns columns)
{
    out << '[';
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PathSummary& row = rows[i];
        out << (i == 0 ? "\n" : ",\n") << "{\"path\":\"" << jsonEscaped(row.path)
            << "\",\"calls\":" << row.calls;
        if (columns.threads)
            out << ",\"threads\":" << row.threads;
        out << ",\"total\":" << jsonNumber(row.total);
        if (columns.busiest)
            out << ",\"busiest\":" << jsonNumber(row.busiest);
        out << ",\"mean\":" << callSecondsJson(row, row.mean)
            << ",\"min\":" << callSecondsJson(row, row.min)
            << ",\"max\":" << callSecondsJson(row, row.max) << ",\"share\":"
            << (row.sharePercent ? jsonNumber(*row.sharePercent) : std::string("null")) << '}';
    }
    out << (rows.empty() ? "]\n" : "\n]\n");
}

std::vector<JobPathSummary> summarizeJob(const ReadReport& report, SummaryOrder order)
{
    PathKeys keys;
    const std::vector<std::size_t> timerKeys = pathKeysOf(report, keys, false);
    // Threads that ran side by side share their parent's time: with them,
    // a path's share is its busiest thread's, and none exceeds the whole.
    double reportSeconds = 0;
    for (std::size_t i = 0; i < report.timers.size(); ++i)
        if (report.timers[i].parent == noParent)
            reportSeconds += report.busiestOf(i);
    std::vector<JobPathSummary> rows;
    rows.reserve(timerKeys.size());
    for (std::size_t i = 0; i < timerKeys.size(); ++i)
        rows.push_back({keys.text(timerKeys[i]), report.jobStatistics[i],
                        percentOf(report.busiestOf(i), reportSeconds)});
    if (order == SummaryOrder::total)
        std::stable_sort(rows.begin(), rows.end(), [](const JobPathSummary& a, const JobPathSummary& b) {
            return a.statistics.totalMean > b.statistics.totalMean;
        });
    return rows;
}

void writeJobSummaryTable(std::ostream& out, const std::vector<JobPathSummary>& rows, bool busiest)
{
    SecondsColumn totalMin, totalMean, totalMax, busiestMean, busiestMax, selfMean;
    for (const JobPathSummary& row : rows) {
        const JobPathStatistics& path = row.statistics;
        totalMin.take(path.totalMin);
        totalMean.take(path.totalMean);
        totalMax.take(path.totalMax);
        busiestMean.take(path.busiestMean);
        busiestMax.take(path.busiestMax);
        selfMean.take(path.selfMean);
    }
    std::vector<std::vector<std::string>> cells;
    cells.push_back({"Ranks", "Calls", "Min (s)", "Min on", "Mean (s)", "Max (s)", "Max on", "Imbalance",
                     "Self mean (s)", "Share", "Path"});
    if (busiest) {
        cells.back().insert(cells.back().begin() + 8, {"Busiest mean (s)", "Busiest max (s)"});
        cells.back().insert(cells.back().begin() + 2, "Threads");
    }
    for (const JobPathSummary& row : rows) {
        const JobPathStatistics& path = row.statistics;
        cells.push_back({std::to_string(path.ranks), std::to_string(path.calls), totalMin.text(path.totalMin),
                         std::to_string(path.minRank), totalMean.text(path.totalMean),
                         totalMax.text(path.totalMax), std::to_string(path.maxRank),
                         path.imbalance ? fixed(*path.imbalance, 2) : "-", selfMean.text(path.selfMean),
                         percentText(row.sharePercent), row.path});
        if (busiest) {
            cells.back().insert(cells.back().begin() + 8,
                                {busiestMean.text(path.busiestMean), busiestMax.text(path.busiestMax)});
            cells.back().insert(cells.back().begin() + 2, std::to_string(path.threads));
        }
    }
    writeTable(out, std::move(cells));
    if (rows.empty())
        out << "(the report lists no timer)\n";
}

void writeJobSummaryJson(std::ostream& out, const std::vector<JobPathSummary>& rows, bool busiest)
{
    const auto optional = [](const std::optional<double>& value) {
        return value ? jsonNumber(*value) : std::string("null");
    };
    out << '[';
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const JobPathStatistics& path = rows[i].statistics;
        out << (i == 0 ? "\n" : ",\n") << "{\"path\":\"" << jsonEscaped(rows[i].path)
            << "\",\"ranks\":" << path.ranks << ",\"calls\":" << path.calls;
        if (busiest)
            out << ",\"threads\":" << path.threads;
        out << ",\"totalMin\":" << jsonNumber(path.totalMin) << ",\"minRank\":" << path.minRank
            << ",\"totalMean\":" << jsonNumber(path.totalMean)
            << ",\"totalMax\":" << jsonNumber(path.totalMax) << ",\"maxRank\":" << path.maxRank
            << ",\"imbalance\":" << optional(path.imbalance);
        if (busiest)
            out << ",\"busiestMean\":" << jsonNumber(path.busiestMean)
                << ",\"busiestMax\":" << jsonNumber(path.busiestMax);
        out << ",\"selfMean\":" << jsonNumber(path.selfMean)
            << ",\"share\":" << optional(rows[i].sharePercent) << '}';
    }
    out << (rows.empty() ? "]\n" : "\n]\n");
}

std::vector<MergedPath> mergeReports(const std::vector<const ReadReport*>& reports)
{
    PathKeys keys;
    std::vector<MergedPath> rows;
    std::vector<double> sum;
    for (std::size_t r = 0; r < reports.size(); ++r) {
        const ReadReport& report = *reports[r];
        const std::vector<std::size_t> timerKeys = pathKeysOf(report, keys, false);
        std::vector<double> totals(keys.size(), 0.0);
        std::vector<double> busiest(keys.size(), 0.0);
        std::vector<std::uint64_t> threads(keys.size(), 0);
        std::vector<bool> present(keys.size(), false);
        rows.resize(keys.size());
        sum.resize(keys.size(), 0.0);
        for (std::size_t i = 0; i < timerKeys.size(); ++i) {
            totals[timerKeys[i]] += report.timers[i].seconds;
            busiest[timerKeys[i]] += report.busiestOf(i);
            present[timerKeys[i]] = true;
            rows[timerKeys[i]].calls += report.callsOf(i);
            // An elapsed report's repeated timers of a path may be one
            // thread's loop: it counts one thread.
            std::uint64_t& pathThreads = threads[timerKeys[i]];
            pathThreads = report.hasPathLines() ? pathThreads + report.threadsOf(i) : 1;
        }
        for (std::size_t key = 0; key < keys.size(); ++key) {
            if (!present[key])
                continue;
            MergedPath& row = rows[key];
            row.threads += threads[key];
            if (row.files == 0 || totals[key] < row.min) {
                row.min = totals[key];
                row.minReport = r;
            }
            if (row.files == 0 || totals[key] > row.max) {
                row.max = totals[key];
                row.maxReport = r;
            }
            if (row.files == 0 || busiest[key] > row.busiest) {
                row.busiest = busiest[key];
                row.busiestReport = r;
            }
            sum[key] += totals[key];
            ++row.files;
        }
    }
    for (std::size_t key = 0; key < rows.size(); ++key) {
        rows[key].path = keys.text(key);
        rows[key].mean = sum[key] / static_cast<double>(rows[key].files);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const MergedPath& a, const MergedPath& b) { return a.max > b.max; });
    return rows;
}

void writeMergeTable(std::ostream& out, const std::vector<MergedPath>& rows,
                     const std::vector<std::string>& sources, bool busiest)
{
    // Numbered from 0, as a job summary numbers its ranks: the files of a
    // job's ranks, given in their order, then carry their ranks' numbers.
    for (std::size_t i = 0; i < sources.size(); ++i)
        out << i << ": " << terminalEscaped(sources[i]) << '\n';
    out << '\n';
    SecondsColumn min, mean, max, busiestSeconds;
    for (const MergedPath& row : rows) {
        min.take(row.min);
        mean.take(row.mean);
        max.take(row.max);
        busiestSeconds.take(row.busiest);
    }
    std::vector<std::vector<std::string>> cells;
    cells.push_back({"Files", "Calls", "Min (s)", "Min in", "Mean (s)", "Max (s)", "Max in", "Imbalance", "Path"});
    if (busiest) {
        cells.back().insert(cells.back().end() - 1, {"Busiest (s)", "Busiest in"});
        cells.back().insert(cells.back().begin() + 2, "Threads");
    }
    for (const MergedPath& row : rows) {
        cells.push_back({std::to_string(row.files), std::to_string(row.calls), min.text(row.min),
                         std::to_string(row.minReport), mean.text(row.mean), max.text(row.max),
                         std::to_string(row.maxReport), fixed(row.imbalance(), 2), row.path});
        if (busiest) {
            cells.back().insert(cells.back().end() - 1,
                                {busiestSeconds.text(row.busiest), std::to_string(row.busiestReport)});
            cells.back().insert(cells.back().begin() + 2, std::to_string(row.threads));
        }
    }
    writeTable(out, std::move(cells));
    if (rows.empty())
        out << "(no report lists a timer)\n";
}

void writeMergeJson(std::ostream& out, const std::vector<MergedPath>& rows,
                    const std::vector<std::string>& files, bool busiest)
{
    out << '[';
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const MergedPath& row = rows[i];
        out << (i == 0 ? "\n" : ",\n") << "{\"path\":\"" << jsonEscaped(row.path)
            << "\",\"files\":" << row.files << ",\"min\":" << jsonNumber(row.min)
            << ",\"mean\":" << jsonNumber(row.mean) << ",\"max\":" << jsonNumber(row.max)
            << ",\"imbalance\":" << jsonNumber(row.imbalance()) << ",\"calls\":" << row.calls
            << ",\"minFile\":\"" << jsonEscaped(files.at(row.minReport)) << "\",\"maxFile\":\""
            << jsonEscaped(files.at(row.maxReport)) << '"';
        if (busiest)
            out << ",\"threads\":" << row.threads << ",\"busiest\":" << jsonNumber(row.busiest)
                << ",\"busiestFile\":\"" << jsonEscaped(files.at(row.busiestReport)) << '"';
        out << '}';
    }
    out << (rows.empty() ? "]\n" : "\n]\n");
}

// Adds up the timers of each path by key, links the keys into a tree, then lays the tree out with
// parents before their children.
ReadReport mergeRepeatedTimers(const ReadReport& report)
{
    if (report.hasPathLines())
        return report; // already one line per path
    PathKeys keys;
    const std::vector<std::size_t> timerKeys = pathKeysOf(report, keys, false);
    // One merged timer per path, then laid out in pre-order: a path's key is
    // made after its parent's, so children lists come out in first-seen order.
    std::vector<ReadTimer> merged(keys.size());
    // Marks the keys whose name, line and depth are set, so these come from the first timer of a
    // path and later repeats add just their figures.
    std::vector<bool> seen(keys.size(), false);
    for (std::size_t i = 0; i < timerKeys.size(); ++i) {
        const ReadTimer& timer = report.timers[i];
        ReadTimer& into = merged[timerKeys[i]];
        if (!seen[timerKeys[i]]) {
            seen[timerKeys[i]] = true;
            into.name = timer.name;
            into.line = timer.line;
            into.depth = timer.depth;
        }
        into.seconds += timer.seconds;
        into.running = into.running || timer.running;
        // The sum stays absent unless at least one of the merged timers has a remainder.
        if (timer.unaccounted)
            into.unaccounted = into.unaccounted.value_or(0) + *timer.unaccounted;
    }
    // Key order alone is no pre-order: timers A, A/B, D, A, A/C get the keys 0, 1, 2, 0, 3, yet
    // A/C has to come out before D.
    std::vector<std::vector<std::size_t>> children(keys.size());
    std::vector<std::size_t> roots;
    for (std::size_t key = 0; key < keys.size(); ++key)
        (keys.parentOf(key) == noPath ? roots : children[keys.parentOf(key)]).push_back(key);

    ReadReport out;
    out.title = report.title;
    out.date = report.date;
    out.headerLine = report.headerLine;
    out.timers.reserve(keys.size());
    // Maps a key to its place in out.timers. A parent is placed before its children are pushed, so
    // its entry is set by the time a child reads it.
    std::vector<std::size_t> indexOf(keys.size(), noParent);
    // A stack of keys still to lay out, next one on top; no recursion, since
    // a report may nest a million levels deep.
    std::vector<std::size_t> pending(roots.rbegin(), roots.rend());
    while (!pending.empty()) {
        const std::size_t key = pending.back();
        pending.pop_back();
        ReadTimer timer = std::move(merged[key]);
        timer.parent = keys.parentOf(key) == noPath ? noParent : indexOf[keys.parentOf(key)];
        indexOf[key] = out.timers.size();
        out.timers.push_back(std::move(timer));
        pending.insert(pending.end(), children[key].rbegin(), children[key].rend());
    }
    return out;
}

} // namespace kel
