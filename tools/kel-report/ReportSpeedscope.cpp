#include "ReportSpeedscope.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "TextEscaping.h"

namespace kel {
namespace {

constexpr double largestTime = std::numeric_limits<double>::max();

// Sums of huge seconds stay the largest finite time instead of becoming
// infinite, which JSON cannot hold; order and nesting survive.
double saturatedSum(double a, double b)
{
    const double sum = a + b;
    return sum <= largestTime ? sum : largestTime;
}

// Positions are sums of rounded seconds, and a child's close must come no
// later than its parent's: they are written exactly, where the report's
// five digits could make them cross.
std::string exactNumber(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// One frame per distinct name, so that the viewer's flame and table views
// add up every timer of a name.
class Frames {
public:
    std::uint32_t indexOf(std::string_view name)
    {
        const auto [at, added] = index_.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
        if (added)
            names_.push_back(name);
        return at->second;
    }

    void write(std::ostream& out) const
    {
        out << "\"shared\":{\"frames\":[";
        for (std::size_t i = 0; i < names_.size(); ++i)
            out << (i == 0 ? "" : ",") << "{\"name\":\"" << jsonEscaped(names_[i]) << "\"}";
        out << "]}";
    }

private:
    std::unordered_map<std::string_view, std::uint32_t> index_;
    std::vector<std::string_view> names_;
};

struct Event {
    double at;
    std::uint32_t frame;
    std::uint32_t depth; // in the report's tree
    bool open;
};

// The viewer reads a profile's events as a stack: at one moment closes come
// before opens, the inner close first and the outer open first.
bool comesBefore(const Event& a, const Event& b)
{
    if (a.at != b.at)
        return a.at < b.at;
    if (a.open != b.open)
        return !a.open;
    return a.open ? a.depth < b.depth : a.depth > b.depth;
}

// Thread 0 stands for the top-level timers and what their threads ran.
std::string profileName(const ReadReport& report, std::uint32_t thread)
{
    if (thread == 0)
        return report.title;
    const std::string mark = "thread " + std::to_string(thread);
    return report.title.empty() ? mark : report.title + " (" + mark + ")";
}

void writeHeader(std::ostream& out, const ReadReport& report, std::string_view exporter,
                 const Frames& frames)
{
    out << "{\"$schema\":\"https://www.speedscope.app/file-format-schema.json\",\"name\":\""
        << jsonEscaped(report.title + ", " + report.date) << "\",\"exporter\":\""
        << jsonEscaped(exporter) << "\",\"activeProfileIndex\":0,\n";
    frames.write(out);
    out << ",\n\"profiles\":[";
}

void writeEvented(std::ostream& out, const ReadReport& report, std::string_view exporter)
{
    const std::vector<ReadTimer>& timers = report.timers;
    const std::size_t count = timers.size();
    Frames frames;
    std::vector<std::uint32_t> frameOf(count);
    for (std::size_t i = 0; i < count; ++i)
        frameOf[i] = frames.indexOf(timers[i].matchedName());

    // Each timer's thread (0 for the top level's), start and end. Children
    // of a timer's own thread follow one another from its start (cursor);
    // those of another thread begin where the parent began, after that
    // thread's earlier children of the same parent (foreignCursor) and
    // after whatever was placed in that thread's profile before them
    // (placedEnd), so that a profile's events never overlap.
    std::vector<std::uint32_t> threadOf(count);
    std::vector<double> start(count);
    std::vector<double> end(count);
    std::vector<double> cursor(count);
    double rootCursor = 0;
    std::map<std::pair<std::size_t, std::uint32_t>, double> foreignCursor;
    std::map<std::uint32_t, std::vector<Event>> profiles{{0, {}}};
    std::map<std::uint32_t, double> placedEnd;
    double latest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const ReadTimer& timer = timers[i];
        const bool top = timer.parent == noParent;
        const std::uint32_t parentThread = top ? 0 : threadOf[timer.parent];
        const std::uint32_t thread = timer.thread != 0 ? timer.thread : parentThread;
        threadOf[i] = thread;
        if (thread == parentThread) {
            double& next = top ? rootCursor : cursor[timer.parent];
            start[i] = next;
            const double parentEnd = top ? largestTime : end[timer.parent];
            end[i] = std::min(saturatedSum(next, timer.seconds), parentEnd);
            next = end[i];
        } else {
            const double parentStart = top ? 0.0 : start[timer.parent];
            double& next = foreignCursor.try_emplace({timer.parent, thread}, parentStart).first->second;
            double& placed = placedEnd[thread];
            start[i] = std::max(next, placed);
            end[i] = saturatedSum(start[i], timer.seconds);
            next = end[i];
            placed = end[i];
        }
        cursor[i] = start[i];
        if (end[i] > start[i]) {
            std::vector<Event>& events = profiles[thread];
            events.push_back({start[i], frameOf[i], timer.depth, true});
            events.push_back({end[i], frameOf[i], timer.depth, false});
            latest = std::max(latest, end[i]);
        }
    }

    writeHeader(out, report, exporter, frames);
    bool first = true;
    for (auto& [thread, events] : profiles) {
        std::sort(events.begin(), events.end(), comesBefore);
        out << (first ? "\n" : ",\n") << "{\"type\":\"evented\",\"name\":\""
            << jsonEscaped(profileName(report, thread))
            << "\",\"unit\":\"seconds\",\"startValue\":0,\"endValue\":" << exactNumber(latest)
            << ",\"events\":[";
        for (std::size_t e = 0; e < events.size(); ++e)
            out << (e == 0 ? "" : ",") << "{\"type\":\"" << (events[e].open ? 'O' : 'C')
                << "\",\"at\":" << exactNumber(events[e].at) << ",\"frame\":" << events[e].frame
                << '}';
        out << "]}";
        first = false;
    }
    out << "\n]}\n";
}

// A path's own seconds: the weight of the sample of its stack.
double selfSeconds(const ReadReport& report, std::size_t index)
{
    return report.kind == ReportKind::job ? report.jobStatistics[index].selfMean
                                          : report.statistics[index].self;
}

void writeSampled(std::ostream& out, const ReadReport& report, std::string_view exporter)
{
    const std::vector<ReadTimer>& timers = report.timers;
    Frames frames;
    std::vector<std::uint32_t> frameOf(timers.size());
    for (std::size_t i = 0; i < timers.size(); ++i)
        frameOf[i] = frames.indexOf(timers[i].matchedName());
    double total = 0;
    for (std::size_t i = 0; i < timers.size(); ++i)
        total = saturatedSum(total, selfSeconds(report, i));

    writeHeader(out, report, exporter, frames);
    out << "\n{\"type\":\"sampled\",\"name\":\"" << jsonEscaped(profileName(report, 0))
        << "\",\"unit\":\"seconds\",\"startValue\":0,\"endValue\":" << exactNumber(total)
        << ",\"samples\":[";
    // The lines come in tree order, so the path of a line is the path of
    // the line above it cut to its depth, and its own name.
    std::vector<std::uint32_t> path;
    bool first = true;
    for (std::size_t i = 0; i < timers.size(); ++i) {
        path.resize(timers[i].depth - 1);
        path.push_back(frameOf[i]);
        if (!(selfSeconds(report, i) > 0))
            continue;
        out << (first ? "[" : ",[");
        for (std::size_t level = 0; level < path.size(); ++level)
            out << (level == 0 ? "" : ",") << path[level];
        out << ']';
        first = false;
    }
    out << "],\"weights\":[";
    first = true;
    for (std::size_t i = 0; i < timers.size(); ++i) {
        const double weight = selfSeconds(report, i);
        if (!(weight > 0))
            continue;
        out << (first ? "" : ",") << exactNumber(weight);
        first = false;
    }
    out << "]}\n]}\n";
}

} // namespace

void writeSpeedscope(std::ostream& out, const ReadReport& report, std::string_view exporter)
{
    if (report.hasPathLines())
        writeSampled(out, report, exporter);
    else
        writeEvented(out, report, exporter);
}

} // namespace kel
