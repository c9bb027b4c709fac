#include "JobSummary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Report/PathTreeOrder.h"
#include "Report/ReportColumns.h"
#include "Report/SecondsText.h"

namespace kel::mpi {

void Statistics::merge(const Statistics& other) noexcept
{
    if (ranks == 0) {
        *this = other;
        return;
    }
    if (other.ranks == 0)
        return;
    if (other.totalMin < totalMin || (other.totalMin == totalMin && other.minRank < minRank)) {
        totalMin = other.totalMin;
        minRank = other.minRank;
    }
    if (other.totalMax > totalMax || (other.totalMax == totalMax && other.maxRank < maxRank)) {
        totalMax = other.totalMax;
        maxRank = other.maxRank;
    }
    // The two parts' deviations, and what their means' distance adds.
    const double n = static_cast<double>(ranks);
    const double m = static_cast<double>(other.ranks);
    const double apart = static_cast<double>(other.totalSum) / m - static_cast<double>(totalSum) / n;
    totalDeviations += other.totalDeviations + apart * apart * n * m / (n + m);
    ranks += other.ranks;
    calls += other.calls;
    threads += other.threads;
    totalSum += other.totalSum;
    selfSum += other.selfSum;
    busiestSum += other.busiestSum;
    busiestMax = std::max(busiestMax, other.busiestMax);
}

void Statistics::mergeSameRank(const Statistics& other) noexcept
{
    calls += other.calls;
    threads += other.threads;
    totalSum += other.totalSum;
    totalMin = totalMax = totalSum;
    selfSum += other.selfSum;
    busiestSum += other.busiestSum;
    busiestMax = busiestSum;
}

std::size_t JobSummary::KeyHash::operator()(const Key& key) const noexcept
{
    return std::hash<std::string_view>()(key.name) ^ (std::size_t{key.parent} * 0x9E3779B97F4A7C15ull);
}

std::string_view JobSummary::keep(std::string_view name)
{
    if (name.size() > namesLeft_) {
        // Each block twice the one before: few blocks for many names, one
        // small one for a few.
        const std::size_t size = std::max(namesBlock_, name.size());
        namesEnd_ = names_.emplace_back(new char[size]).get();
        namesLeft_ = size;
        namesBlock_ = 2 * size;
    }
    if (!name.empty())
        std::memcpy(namesEnd_, name.data(), name.size());
    const std::string_view kept(namesEnd_, name.size());
    namesEnd_ += name.size();
    namesLeft_ -= name.size();
    return kept;
}

std::uint32_t JobSummary::find(std::uint32_t depth, std::string_view name)
{
    if (depth == 0 || depth > open_.size())
        return 0;
    open_.resize(depth);
    const std::uint32_t parent = open_.back();
    std::uint32_t index = 0;
    if (next_ < paths_.size() && paths_[next_].parent == parent && paths_[next_].name == name) {
        index = next_;
    } else {
        if (!indexed_) {
            byName_.reserve(paths_.size());
            for (std::uint32_t i = 1; i < paths_.size(); ++i)
                byName_.emplace(Key{paths_[i].parent, paths_[i].name}, i);
            indexed_ = true;
        }
        if (const auto found = byName_.find({parent, name}); found != byName_.end())
            index = found->second;
    }
    if (index == 0) {
        index = static_cast<std::uint32_t>(paths_.size());
        Path& path = paths_.emplace_back();
        path.name = keep(name);
        path.depth = depth;
        path.parent = parent;
        Path& above = paths_[parent];
        (above.firstChild == 0 ? above.firstChild : paths_[above.lastChild].nextSibling) = index;
        above.lastChild = index;
        if (indexed_)
            byName_.emplace(Key{parent, path.name}, index);
    }
    next_ = index + 1;
    open_.push_back(index);
    return index;
}

namespace {

template <class Number>
bool readNumber(std::string_view& line, Number& n)
{
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), n);
    if (error != std::errc() || end == line.data() + line.size() || *end != ' ')
        return false;
    line.remove_prefix(static_cast<std::size_t>(end - line.data()) + 1);
    return true;
}

// A name of the data as the host gave it: \n, \r and \\ undone. Any other
// backslash is the name's own, as an older library wrote every backslash.
std::string_view unescaped(std::string_view name, std::string& scratch)
{
    if (name.find('\\') == std::string_view::npos)
        return name;
    scratch.clear();
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const char after = i + 1 < name.size() ? name[i + 1] : '\0';
        if (c == '\\' && (after == 'n' || after == 'r' || after == '\\')) {
            scratch += after == 'n' ? '\n' : after == 'r' ? '\r' : '\\';
            ++i;
        } else {
            scratch += c;
        }
    }
    return scratch;
}

struct Record {
    std::uint32_t depth;
    std::uint32_t nameLength;
    Statistics statistics;
};

} // namespace

bool JobSummary::addRank(std::string_view data, std::int32_t rank)
{
    if (timingRanks_ != 0 || paths_.size() != 1)
        return false;
    // Version 2 has the busiest thread's total after the total; the library
    // writes it only where threads adopted another thread's timers.
    constexpr std::string_view firstLine = "KelTiming summary data ";
    if (data.substr(0, firstLine.size()) != firstLine)
        return false;
    data.remove_prefix(firstLine.size());
    const bool hasBusiest = data.substr(0, 2) == "2\n";
    if (!hasBusiest && data.substr(0, 2) != "1\n")
        return false;
    data.remove_prefix(2);
    open_.assign(1, 0);
    next_ = 1;
    const std::size_t lines = static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n'));
    paths_.reserve(lines + 1);
    byName_.reserve(lines);
    namesBlock_ = data.size();
    std::string scratch;
    while (!data.empty()) {
        const std::size_t end = data.find('\n');
        if (end == std::string_view::npos)
            return false;
        std::string_view line = data.substr(0, end);
        data.remove_prefix(end + 1);
        std::uint32_t depth = 0;
        std::uint64_t running = 0;
        std::int64_t shortest = 0;
        std::int64_t longest = 0;
        Statistics statistics;
        if (!readNumber(line, depth) || !readNumber(line, statistics.calls) ||
            !readNumber(line, statistics.threads) || !readNumber(line, running) ||
            !readNumber(line, statistics.totalSum))
            return false;
        statistics.busiestSum = statistics.totalSum;
        if (hasBusiest && !readNumber(line, statistics.busiestSum))
            return false;
        if (!readNumber(line, shortest) || !readNumber(line, longest) || !readNumber(line, statistics.selfSum))
            return false;
        statistics.busiestMax = statistics.busiestSum;
        statistics.ranks = 1;
        statistics.totalMin = statistics.totalMax = statistics.totalSum;
        statistics.minRank = statistics.maxRank = rank;
        const std::uint32_t index = find(depth, unescaped(line, scratch));
        if (index == 0)
            return false;
        Statistics& path = paths_[index].statistics;
        if (path.ranks == 0)
            path = statistics;
        else
            path.mergeSameRank(statistics);
        // As the rank's statistics report counts its own starts and stops.
        starts_ += statistics.calls + running;
        stops_ += statistics.calls;
    }
    timingRanks_ = 1;
    busiest_ = hasBusiest;
    return true;
}

bool JobSummary::addMessage(const char* data, std::size_t size)
{
    MessageHeader header;
    if (size < sizeof header)
        return false;
    std::memcpy(&header, data, sizeof header);
    if (header.failed != 0)
        return false;
    std::size_t at = sizeof header;
    open_.assign(1, 0);
    next_ = 1;
    for (std::uint64_t i = 0; i < header.paths; ++i) {
        Record record;
        if (size - at < sizeof record)
            return false;
        std::memcpy(&record, data + at, sizeof record);
        at += sizeof record;
        if (size - at < record.nameLength)
            return false;
        const std::uint32_t index = find(record.depth, {data + at, record.nameLength});
        if (index == 0)
            return false;
        paths_[index].statistics.merge(record.statistics);
        at += record.nameLength;
    }
    timingRanks_ += header.timingRanks;
    starts_ += header.starts;
    stops_ += header.stops;
    busiest_ = busiest_ || header.busiest != 0;
    return at == size;
}

void JobSummary::message(std::string& out) const
{
    std::size_t size = sizeof(MessageHeader);
    for (std::size_t i = 1; i < paths_.size(); ++i)
        size += sizeof(Record) + paths_[i].name.size();
    out.clear();
    out.reserve(size);
    const MessageHeader header{0, busiest_ ? 1u : 0u, timingRanks_, paths_.size() - 1, starts_, stops_};
    out.append(reinterpret_cast<const char*>(&header), sizeof header);
    forEachPathInTreeOrder(paths_, [&](const Path& path) {
        const Record record{path.depth, static_cast<std::uint32_t>(path.name.size()), path.statistics};
        out.append(reinterpret_cast<const char*>(&record), sizeof record);
        out += path.name;
    });
}

namespace {

// Seconds as the library's reports print them, by their formatter.
std::string_view secondsText(char (&buffer)[40], std::int64_t nanoseconds)
{
    return {buffer, static_cast<std::size_t>(writeSeconds(buffer, std::max<std::int64_t>(nanoseconds, 0)) - buffer)};
}

std::int64_t roundedMean(std::int64_t sum, std::uint64_t count)
{
    const auto n = static_cast<std::int64_t>(count);
    return (sum + n / 2) / n;
}

} // namespace

std::string JobSummary::text(std::string_view title, std::string_view timeText, int ranks) const
{
    std::string out;
    out.reserve(512 + 170 * paths_.size());
    const std::size_t ruleLength = appendHeader(out, title, timeText);
    char buffer[40];
    out += numberText(buffer, ranks);
    out += " ranks, ";
    out += numberText(buffer, timingRanks_);
    out += " with timing on\n";
    // A column of the busiest threads shows only when some rank had them, so
    // that a job without them reads as it always has.
    const auto field = [&](jobColumn::Index column, std::string_view text) {
        if (jobColumnShown(column, busiest_, true))
            appendJobCell(out, column, text);
    };
    out += jobSummaryHeading(busiest_, true);
    out += '\n';
    forEachPathInTreeOrder(paths_, [&](const Path& path) {
        const Statistics& s = path.statistics;
        const std::int64_t mean = roundedMean(s.totalSum, s.ranks);
        field(jobColumn::ranks, numberText(buffer, s.ranks));
        field(jobColumn::calls, numberText(buffer, s.calls));
        field(jobColumn::threads, numberText(buffer, s.threads));
        field(jobColumn::totalMin, secondsText(buffer, s.totalMin));
        field(jobColumn::minRank, numberText(buffer, s.minRank));
        field(jobColumn::totalMean, secondsText(buffer, mean));
        field(jobColumn::totalMax, secondsText(buffer, s.totalMax));
        field(jobColumn::maxRank, numberText(buffer, s.maxRank));
        if (s.totalSum > 0) {
            const double imbalance = static_cast<double>(s.totalMax) * static_cast<double>(s.ranks) /
                                     static_cast<double>(s.totalSum);
            field(jobColumn::imbalance,
                  {buffer, static_cast<std::size_t>(
                               std::to_chars(buffer, buffer + sizeof buffer, imbalance, std::chars_format::fixed, 2)
                                   .ptr -
                               buffer)});
        } else {
            field(jobColumn::imbalance, "-");
        }
        field(jobColumn::busiestMean, secondsText(buffer, roundedMean(s.busiestSum, s.ranks)));
        field(jobColumn::busiestMax, secondsText(buffer, s.busiestMax));
        field(jobColumn::selfMean, secondsText(buffer, roundedMean(s.selfSum, s.ranks)));
        field(jobColumn::depth, numberText(buffer, path.depth));
        field(jobColumn::totalDeviation,
              secondsText(buffer, std::llround(std::sqrt(std::max(s.totalDeviations, 0.0) /
                                                          static_cast<double>(s.ranks)))));
        appendPathName(out, path.depth, path.name);
    });
    out += "Timing overhead: ";
    out += numberText(buffer, starts_);
    out += " starts, ";
    out += numberText(buffer, stops_);
    out += " stops\n";
    out.append(ruleLength, '=');
    out += "\n\n\n";
    return out;
}

} // namespace kel::mpi
