#include "ReportCaliper.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>

#include "TextEscaping.h"

namespace kel {
namespace {

// A node of the path tree and the sums of its timers. Seconds.
struct PathNode {
    std::string_view label;
    std::size_t parent = noParent;
    double exclusive = 0;
    double inclusive = 0;
    std::uint64_t calls = 0;
    // Job summaries: the least, mean and greatest total over the ranks.
    double totalMin = 0;
    double totalMean = 0;
    double totalMax = 0;
};

// The viewers read a missing number as no data, where an infinite one would
// not be JSON at all.
std::string numberOrNull(double value)
{
    return std::isfinite(value) ? jsonNumber(value) : std::string("null");
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Each timer's own seconds: what its children of its own thread leave of it.
std::vector<double> exclusiveSeconds(const ReadReport& report)
{
    const std::vector<ReadTimer>& timers = report.timers;
    std::vector<double> exclusive(timers.size());
    if (report.kind == ReportKind::summary) {
        for (std::size_t i = 0; i < timers.size(); ++i)
            exclusive[i] = report.statistics[i].self;
        return exclusive;
    }
    if (report.kind == ReportKind::job) {
        for (std::size_t i = 0; i < timers.size(); ++i)
            exclusive[i] = report.jobStatistics[i].selfMean;
        return exclusive;
    }
    std::vector<double> ownChildren(timers.size(), 0.0);
    for (std::size_t i = 0; i < timers.size(); ++i)
        if (timers[i].parent != noParent && timers[i].thread == 0)
            ownChildren[timers[i].parent] += timers[i].seconds;
    for (std::size_t i = 0; i < timers.size(); ++i) {
        const ReadTimer& timer = timers[i];
        if (timer.running)
            exclusive[i] = 0;
        else if (timer.unaccounted)
            exclusive[i] = *timer.unaccounted;
        else
            exclusive[i] = std::max(0.0, timer.seconds - ownChildren[i]);
    }
    return exclusive;
}

std::vector<PathNode> pathNodes(const ReadReport& report)
{
    const std::vector<ReadTimer>& timers = report.timers;
    const std::vector<double> exclusive = exclusiveSeconds(report);
    std::vector<PathNode> nodes;
    std::vector<std::size_t> nodeOf(timers.size());
    std::map<std::pair<std::size_t, std::string_view>, std::size_t> index;
    for (std::size_t i = 0; i < timers.size(); ++i) {
        const ReadTimer& timer = timers[i];
        const std::size_t parent = timer.parent == noParent ? noParent : nodeOf[timer.parent];
        const auto [at, added] = index.try_emplace({parent, timer.matchedName()}, nodes.size());
        if (added)
            nodes.push_back({timer.matchedName(), parent});
        PathNode& node = nodes[at->second];
        nodeOf[i] = at->second;
        node.exclusive += exclusive[i];
        node.inclusive += timer.seconds;
        node.calls += report.callsOf(i);
        if (report.kind == ReportKind::job) {
            const JobPathStatistics& statistics = report.jobStatistics[i];
            node.totalMin += statistics.totalMin;
            node.totalMean += statistics.totalMean;
            node.totalMax += statistics.totalMax;
        }
    }
    return nodes;
}

const char* kindName(ReportKind kind)
{
    switch (kind) {
    case ReportKind::elapsed: return "elapsed";
    case ReportKind::summary: return "summary";
    case ReportKind::job: return "job";
    }
    return "elapsed";
}

std::string quoted(std::string_view text)
{
    // Appended in place: GCC 12 at -O3 warns of an overlap that cannot be
    // in "\"" + text + "\"".
    std::string out;
    const std::string escaped = jsonEscaped(text);
    out.reserve(escaped.size() + 2);
    out += '"';
    out += escaped;
    out += '"';
    return out;
}

} // namespace

bool isJsonNumber(std::string_view text)
{
    std::size_t at = 0;
    const auto digits = [&] {
        const std::size_t from = at;
        while (at < text.size() && isDigit(text[at]))
            ++at;
        return at > from;
    };
    if (at < text.size() && text[at] == '-')
        ++at;
    if (at < text.size() && text[at] == '0')
        ++at;
    else if (!digits())
        return false;
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (!digits())
            return false;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        if (!digits())
            return false;
    }
    return at == text.size();
}

void writeCaliper(std::ostream& out, const ReadReport& report,
                  const std::vector<std::pair<std::string, std::string>>& metadata)
{
    const bool job = report.kind == ReportKind::job;
    const std::vector<PathNode> nodes = pathNodes(report);

    out << "{\"data\":[";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const PathNode& node = nodes[i];
        out << (i == 0 ? "\n[" : ",\n[") << i << ',' << numberOrNull(node.exclusive) << ','
            << numberOrNull(node.inclusive) << ',' << node.calls;
        if (job)
            out << ',' << numberOrNull(node.totalMin) << ',' << numberOrNull(node.totalMean) << ','
                << numberOrNull(node.totalMax);
        out << ']';
    }
    out << "\n],\n\"columns\":[\"path\",\"sum#time.duration\",\"inclusive#sum#time.duration\","
           "\"count\"";
    if (job)
        out << ",\"min#inclusive#sum#time.duration\",\"avg#inclusive#sum#time.duration\","
               "\"max#inclusive#sum#time.duration\"";
    out << "],\n\"column_metadata\":[{\"is_value\":false}";
    for (int column = 0; column < (job ? 6 : 3); ++column)
        out << ",{\"is_value\":true}";
    out << "],\n\"nodes\":[";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        out << (i == 0 ? "\n" : ",\n") << "{\"label\":" << quoted(nodes[i].label)
            << ",\"column\":\"path\"";
        if (nodes[i].parent != noParent)
            out << ",\"parent\":" << nodes[i].parent;
        out << '}';
    }
    out << "\n],\n";

    std::vector<std::pair<std::string, std::string>> run = {{"title", quoted(report.title)},
                                                            {"date", quoted(report.date)},
                                                            {"kind", quoted(kindName(report.kind))}};
    if (job) {
        run.emplace_back("ranks", std::to_string(report.ranks));
        run.emplace_back("timingRanks", std::to_string(report.timingRanks));
    }
    for (const auto& [key, value] : metadata) {
        std::string text = isJsonNumber(value) ? value : quoted(value);
        const auto known = std::find_if(run.begin(), run.end(),
                                        [&](const auto& entry) { return entry.first == key; });
        if (known != run.end())
            known->second = std::move(text);
        else
            run.emplace_back(key, std::move(text));
    }
    for (std::size_t i = 0; i < run.size(); ++i)
        out << (i == 0 ? "" : ",") << quoted(run[i].first) << ':' << run[i].second;
    out << "}\n";
}

} // namespace kel
