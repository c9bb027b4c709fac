#include "Report/TimingSummary.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

#include "Report/ElapsedTimeReport.h"
#include "Report/PathTreeOrder.h"
#include "Report/ReportColumns.h"
#include "Tree/ThreadTimers.h"

namespace kel {

PathStatistics::PathStatistics(TimerWalk& walk)
{
    paths_.reserve(std::min<std::size_t>(walk.nodes() + 1, 4096));
    severalTrees_ = walk.trees() > 1;
    adopted_ = walk.grafted();
    nodes_ = walk.nodes();
    paths_.push_back({});
    walk.forEachRun([&](const TimerStore& tree, const Timer* first, const Timer* last, TimerStore::Index index,
                        std::uint32_t adoptedDepth) {
        auto cursor = std::find_if(trees_.begin(), trees_.end(),
                                   [&](const TreeCursor& known) { return known.tree == &tree; });
        if (cursor == trees_.end()) {
            trees_.push_back({&tree, 0, 0});
            cursor = trees_.end() - 1;
        }
        // The parts of a tree's nodes may come out of their order.
        if (cursor->next != index)
            cursor->aggregated = tree.aggregatedBefore(index);
        cursor->next = index + static_cast<TimerStore::Index>(last - first);
        for (; first != last; ++first, ++index)
            add(*cursor, *first, index, first->depth == adoptedDepth);
    });
}

void PathStatistics::add(TreeCursor& cursor, const Timer& timer, TimerStore::Index nodeIndex, bool adopted)
{
    const TimerStore& tree = *cursor.tree;
    if (timer.depth == 0) {
        rootStart_ = timer.startTicks;
        open_.assign(1, 0);
        runningSince_.assign(1, notRunning);
        return;
    }
    if (open_.size() < timer.depth) {
        // A top-level timer of a thread with nothing open.
        open_.resize(timer.depth, 0);
        runningSince_.resize(timer.depth, notRunning);
    }
    const std::uint32_t parent = timer.depth == 1 ? 0 : open_[timer.depth - 1];
    // A node's calls that started within its parent's running call ran in
    // no completed call of the parent, which the parent's total holds.
    const bool inRunningCall = timer.depth > 1 && timer.startTicks >= runningSince_[timer.depth - 1];
    const std::uint32_t index = pathOf(cursor, timer, parent);
    open_.resize(timer.depth);
    open_.push_back(index);
    runningSince_.resize(timer.depth);
    runningSince_.push_back(runningCallStart(tree, timer, cursor.aggregated));

    Path& path = paths_[index];
    // A thread: its tree's ordinal, and its place among the threads whose
    // timers that tree holds.
    const std::uint64_t thread = (static_cast<std::uint64_t>(&cursor - trees_.data()) << 32 | tree.threadOf(nodeIndex)) + 1;
    if (timer.isAggregated())
        ++aggregatedNodes_;
    else if (path.lastThread == thread)
        ++repeatedPerCall_;
    if (path.lastThread != thread) {
        // A path that several threads share records each of them once.
        // Each thread's total on it, once it has several.
        if (path.lastThread == 0) {
            path.threads = 1;
        } else {
            if (lastSlot_.size() < paths_.size())
                lastSlot_.resize(paths_.capacity(), 0);
            if (path.threads == 1) {
                counted_.add(std::uint64_t{index} << 32 | (path.lastThread >> 32), static_cast<std::uint32_t>(path.lastThread),
                             static_cast<std::uint32_t>(threadTotals_.size()));
                threadTotals_.push_back(path.total);
            }
            const std::uint64_t key = std::uint64_t{index} << 32 | (thread >> 32);
            std::uint32_t slot = counted_.find(key, static_cast<std::uint32_t>(thread));
            if (slot == FlatIndex::none) {
                slot = static_cast<std::uint32_t>(threadTotals_.size());
                counted_.add(key, static_cast<std::uint32_t>(thread), slot);
                threadTotals_.push_back(0);
                ++path.threads;
            }
            lastSlot_[index] = slot;
        }
        path.lastThread = thread;
    }
    std::uint64_t calls = 0;
    Ticks shortest = 0;
    Ticks longest = 0;
    const Ticks ticks = timer.elapsedTicks();
    // An aggregated node whose calls began before the parent's running call
    // keeps apart the ticks of those of its calls that ran in it.
    Ticks inParentsRunningCall = 0;
    if (timer.isAggregated()) {
        const CallStatistics& statistics = tree.statistics(cursor.aggregated++);
        inParentsRunningCall = std::min(statistics.ticksInParentCall(runningSince_[timer.depth - 1]), ticks);
        calls = statistics.callsNow();
        shortest = statistics.shortestNow();
        longest = statistics.longestNow();
        if (statistics.runningNow())
            ++path.running;
    } else if (timer.stopReading() != Timer::running) {
        calls = 1;
        shortest = longest = ticks;
    } else {
        ++path.running;
    }
    if (calls == 0)
        return;
    path.shortest = path.calls == 0 ? shortest : std::min(path.shortest, shortest);
    path.longest = path.calls == 0 ? longest : std::max(path.longest, longest);
    path.calls += calls;
    path.total += ticks;
    if (!adopted && !inRunningCall)
        path.nested += ticks - inParentsRunningCall;
    if (path.threads > 1) {
        Ticks& own = threadTotals_[lastSlot_[index]];
        own += ticks;
        path.busiest = std::max(path.busiest, own);
    } else {
        path.busiest = path.total;
    }
}

std::uint64_t PathStatistics::timerBytes() const noexcept
{
    return nodes_ * sizeof(Timer) + aggregatedNodes_ * sizeof(CallStatistics) + nameBytes_;
}

Ticks PathStatistics::runningCallStart(const TimerStore& tree, const Timer& timer, std::size_t aggregated) noexcept
{
    if (!timer.isAggregated())
        return timer.stopReading() == Timer::running ? timer.startTicks : notRunning;
    // Written by the owner as calls start and end; a call that ends while the
    // walk reads may count as running here and completed in a child, as the
    // totals of a tree that is timed while it is read do.
    const Ticks callStart = tree.runningCallStart(aggregated);
    return callStart == CallStatistics::notRunning ? notRunning : callStart;
}

std::uint32_t PathStatistics::pathOf(const TreeCursor& cursor, const Timer& timer, std::uint32_t parent)
{
    const std::uint64_t key = std::uint64_t{parent} << 32 | cursor.tree->nameHandle(timer);
    const auto tree = static_cast<std::size_t>(&cursor - trees_.data());
    if (recent_.size() <= timer.depth)
        recent_.resize(timer.depth + 1, Recent{~std::uint64_t{0}, 0, 0});
    Recent& recent = recent_[timer.depth];
    if (recent.key == key && recent.tree == tree) [[likely]]
        return recent.path;
    std::uint32_t index = byHandle_.find(key, static_cast<std::uint32_t>(tree));
    if (index == FlatIndex::none) {
        const std::string_view name = cursor.tree->name(timer);
        index = static_cast<std::uint32_t>(paths_.size());
        bool added = true;
        if (severalTrees_) {
            const auto found = byName_.try_emplace({parent, name}, index);
            added = found.second;
            index = found.first->second;
        }
        if (added) {
            Path path;
            path.name = name;
            path.depth = timer.depth;
            path.parent = parent;
            paths_.push_back(path);
            nameBytes_ += name.size() + 1;
            Path& above = paths_[parent];
            (above.firstChild == 0 ? above.firstChild : paths_[above.lastChild].nextSibling) = index;
            above.lastChild = index;
        }
        byHandle_.add(key, static_cast<std::uint32_t>(tree), index);
    }
    recent = {key, tree, index};
    return index;
}

std::size_t PathStatistics::FlatIndex::slotOf(std::uint64_t key, std::uint32_t tag) const noexcept
{
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t hash = (key ^ (std::uint64_t{tag} << 48)) * 0x9E3779B97F4A7C15ull;
    std::size_t slot = static_cast<std::size_t>(hash >> 32) & mask;
    while (slots_[slot].value != 0 && (slots_[slot].key != key || slots_[slot].tag != tag))
        slot = (slot + 1) & mask;
    return slot;
}

std::uint32_t PathStatistics::FlatIndex::find(std::uint64_t key, std::uint32_t tag) const noexcept
{
    if (slots_.empty())
        return none;
    const Slot& slot = slots_[slotOf(key, tag)];
    return slot.value == 0 ? none : slot.value - 1;
}

void PathStatistics::FlatIndex::add(std::uint64_t key, std::uint32_t tag, std::uint32_t value)
{
    if (2 * (used_ + 1) > slots_.size())
        grow();
    slots_[slotOf(key, tag)] = {key, tag, value + 1};
    ++used_;
}

void PathStatistics::FlatIndex::grow()
{
    std::vector<Slot> old(std::max<std::size_t>(64, 2 * slots_.size()), Slot{0, 0, 0});
    old.swap(slots_);
    used_ = 0;
    for (const Slot& s : old) {
        if (s.value != 0)
            add(s.key, s.tag, s.value - 1);
    }
}

namespace {

__extension__ using Wide = unsigned __int128; // GCC and Clang, on 64-bit targets

constexpr std::uint64_t nanosecondsPerSecond = 1'000'000'000;
constexpr std::uint64_t picosecondsPerSecond = 1'000'000'000'000;
// Decimals of a second: nanoseconds for sums, picoseconds for what a call
// takes, whose mean and counter ticks fall between nanoseconds.
constexpr std::size_t sumDecimals = 9;
constexpr std::size_t callDecimals = 12;

std::uint64_t nanosecondsOf(TickScale scale, Ticks ticks)
{
    return ticks > 0 ? static_cast<std::uint64_t>(scale.nanoseconds(ticks)) : 0;
}

// Picoseconds of `ticks`, to the nearest: the scale applied to a thousand
// times the ticks keeps the fraction of a nanosecond that its rounding to
// whole nanoseconds drops, wherever both counts fit its 64 bits.
Wide picosecondsOf(TickScale scale, Ticks ticks)
{
    constexpr Ticks fits = std::numeric_limits<Ticks>::max() / 1000;
    const std::uint64_t nanoseconds = nanosecondsOf(scale, ticks);
    if (ticks <= fits && nanoseconds < static_cast<std::uint64_t>(fits))
        return static_cast<Wide>(nanosecondsOf(scale, ticks * 1000));
    return static_cast<Wide>(nanoseconds) * 1000;
}

// `units` of 10^-decimals seconds as seconds with that many decimals:
// digits that line up down a column, whatever the magnitude.
std::string_view fixedText(char (&buffer)[40], Wide units, std::size_t decimals)
{
    const std::uint64_t perSecond = decimals == sumDecimals ? nanosecondsPerSecond : picosecondsPerSecond;
    char* end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint64_t>(units / perSecond)).ptr;
    *end++ = '.';
    std::uint64_t fraction = static_cast<std::uint64_t>(units % perSecond);
    for (std::size_t i = decimals; i-- > 0; fraction /= 10)
        end[i] = static_cast<char>('0' + fraction % 10);
    return {buffer, static_cast<std::size_t>(end + decimals - buffer)};
}

std::string_view shareText(char (&buffer)[40], double percent)
{
    char* end = std::to_chars(buffer, buffer + sizeof buffer - 1, percent, std::chars_format::fixed, 1).ptr;
    *end++ = '%';
    return {buffer, static_cast<std::size_t>(end - buffer)};
}

// About `value` > 0 with two significant digits, without an exponent: an
// estimate reads as one.
std::string_view roughText(char (&buffer)[40], double value)
{
    // Beyond these the fixed form would not fit the buffer; no estimate of
    // the library's own reaches them.
    if (!(value >= 1e-30) || !(value < 1e18))
        return numberText(buffer, value >= 1e-30 ? value : 0.0);
    const int decimals = std::max(0, 1 - static_cast<int>(std::floor(std::log10(value))));
    return {buffer, static_cast<std::size_t>(
                        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals).ptr -
                        buffer)};
}

// Bytes in the largest binary unit that leaves at least one of it.
std::string bytesText(std::uint64_t bytes)
{
    const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char buffer[40];
    std::string text(unit == 0 ? numberText(buffer, bytes) : roughText(buffer, value));
    return text + ' ' + units[unit];
}

using enum summaryColumn::Index;
constexpr std::size_t columns = summaryColumn::columnCount;

// One path's figures, exact: nanoseconds, picoseconds for a call.
struct Figures {
    std::uint64_t calls;
    std::uint64_t threads;
    std::uint64_t total;
    std::uint64_t busiest;
    Wide mean, shortest, longest; // when calls != 0
    std::uint64_t self;
    double share; // percent; negative where there is nothing to take it of
    std::uint32_t depth;
};

Figures figuresOf(const std::vector<PathStatistics::Path>& paths, const PathStatistics::Path& path, TickScale scale,
                  bool adopted, Ticks sinceCreation)
{
    Ticks children = 0;
    for (std::uint32_t child = path.firstChild; child != 0; child = paths[child].nextSibling)
        children += paths[child].nested;
    Figures figures{};
    figures.calls = path.calls;
    figures.threads = path.threads;
    figures.total = nanosecondsOf(scale, path.total);
    figures.busiest = nanosecondsOf(scale, path.busiest);
    if (path.calls != 0) {
        const Wide calls = path.calls;
        figures.mean = (picosecondsOf(scale, path.total) + calls / 2) / calls;
        figures.shortest = picosecondsOf(scale, path.shortest);
        figures.longest = picosecondsOf(scale, path.longest);
    }
    figures.self = nanosecondsOf(scale, std::max<Ticks>(path.total - children, 0));
    // Threads of a parallel region run side by side: its busiest thread's
    // time is the share of the run's time it took.
    const Ticks part = adopted ? path.busiest : path.total;
    figures.share = sinceCreation > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(sinceCreation) : -1;
    figures.depth = path.depth;
    return figures;
}

// The text of each column of a path's line into `texts`, which point into
// `buffers`.
void columnTexts(const Figures& figures, char (&buffers)[columns][40], std::string_view (&texts)[columns])
{
    texts[calls] = numberText(buffers[calls], figures.calls);
    texts[threads] = numberText(buffers[threads], figures.threads);
    texts[total] = fixedText(buffers[total], figures.total, sumDecimals);
    texts[busiest] = fixedText(buffers[busiest], figures.busiest, sumDecimals);
    if (figures.calls != 0) {
        texts[mean] = fixedText(buffers[mean], figures.mean, callDecimals);
        texts[shortest] = fixedText(buffers[shortest], figures.shortest, callDecimals);
        texts[longest] = fixedText(buffers[longest], figures.longest, callDecimals);
    } else {
        texts[mean] = texts[shortest] = texts[longest] = "-";
    }
    texts[self] = fixedText(buffers[self], figures.self, sumDecimals);
    texts[share] = figures.share >= 0 ? shareText(buffers[share], figures.share) : "-";
    texts[depth] = numberText(buffers[depth], figures.depth);
}

// Appends the columns of a path's line, each right-aligned in its width,
// as its heading is.
void appendColumns(std::string& out, const std::string_view (&texts)[columns], const std::size_t (&widths)[columns],
                   bool adopted)
{
    for (std::size_t column = 0; column < columns; ++column) {
        if (column == busiest && !adopted)
            continue;
        if (column != 0)
            out.append(summaryGap, ' ');
        appendAligned(out, texts[column], widths[column]);
    }
}

} // namespace

std::string summaryText(const PathStatistics& statistics, std::string_view title, std::string_view timeText,
                        TickScale scale, Ticks sinceCreation, double pairNanoseconds)
{
    const std::vector<PathStatistics::Path>& paths = statistics.paths();
    const bool adopted = statistics.adopted();
    std::string out;
    out.reserve(256 + 160 * paths.size());
    const std::size_t ruleLength = appendHeader(out, title, timeText);

    // Each column as wide as its widest entry, so that the digits of every
    // magnitude line up; the name comes last, so any length of it keeps
    // them so.
    char buffers[columns][40];
    std::string_view texts[columns];
    std::size_t widths[columns];
    for (std::size_t column = 0; column < columns; ++column)
        widths[column] = summaryColumns[column].heading.size();
    for (std::size_t index = 1; index < paths.size(); ++index) {
        columnTexts(figuresOf(paths, paths[index], scale, adopted, sinceCreation), buffers, texts);
        for (std::size_t column = 0; column < columns; ++column)
            widths[column] = std::max(widths[column], texts[column].size());
    }
    out += summaryHeading(widths, adopted, true, summaryGap);
    out += '\n';

    std::uint64_t starts = 0;
    std::uint64_t stops = 0;
    forEachPathInTreeOrder(paths, [&](const PathStatistics::Path& path) {
        starts += path.calls + path.running;
        stops += path.calls;

        columnTexts(figuresOf(paths, path, scale, adopted, sinceCreation), buffers, texts);
        appendColumns(out, texts, widths, adopted);
        appendPathName(out, path.depth, path.name);
    });

    char buffer[40];
    out += "Timing overhead: ";
    out += numberText(buffer, starts);
    out += " starts, ";
    out += numberText(buffer, stops);
    out += " stops, about ";
    out += roughText(buffer, pairNanoseconds * 0.5 * static_cast<double>(starts + stops) / 1e9);
    out += " s; timers hold about ";
    out += bytesText(statistics.timerBytes());
    if (statistics.repeatsPerCall())
        out += " (aggregating loops would bound it)";
    out += '\n';
    out.append(ruleLength, '=');
    out += "\n\n\n";
    return out;
}

namespace {

// A name of the data, whole on its line: a backslash, line feed or carriage
// return escaped (\\, \n, \r), every other byte as it is, so that a name
// without them reads as it always has.
void appendEscaped(std::string& out, std::string_view name)
{
    for (const char c : name) {
        if (c == '\\' || c == '\n' || c == '\r') {
            out += '\\';
            out += c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
        } else {
            out += c;
        }
    }
}

} // namespace

std::string summaryData(const PathStatistics& statistics, TickScale scale)
{
    const std::vector<PathStatistics::Path>& paths = statistics.paths();
    const bool adopted = statistics.adopted();
    std::string out = adopted ? "KelTiming summary data 2\n" : "KelTiming summary data 1\n";
    out.reserve(out.size() + 96 * paths.size());
    char buffer[40];
    const auto field = [&](auto n) {
        out += numberText(buffer, n);
        out += ' ';
    };
    const auto nanoseconds = [&](Ticks ticks) { field(ticks > 0 ? scale.nanoseconds(ticks) : 0); };
    forEachPathInTreeOrder(paths, [&](const PathStatistics::Path& path) {
        Ticks children = 0;
        for (std::uint32_t child = path.firstChild; child != 0; child = paths[child].nextSibling)
            children += paths[child].nested;
        field(path.depth);
        field(path.calls);
        field(path.threads);
        field(path.running);
        nanoseconds(path.total);
        if (adopted)
            nanoseconds(path.busiest);
        nanoseconds(path.calls != 0 ? path.shortest : 0);
        nanoseconds(path.calls != 0 ? path.longest : 0);
        nanoseconds(std::max<Ticks>(path.total - children, 0));
        appendEscaped(out, path.name);
        out += '\n';
    });
    return out;
}

double measurePairNanoseconds(const Clock& clock)
{
    // Aggregated pairs on a tree of one timer: the same work as a pair on a
    // tree that grows, without the memory.
    constexpr int pairs = 2000;
    // In a buffer of its own, as a host's names are: the compiler does not
    // then see a literal shorter than the compare's quick part.
    static char name[16] = "pair";
    ThreadTimers scratch;
    scratch.openAggregated(name, clock);
    scratch.close(name, clock.read());
    const std::int64_t begin = steadyClockNanoseconds();
    for (int i = 0; i < pairs; ++i) {
        scratch.openAggregated(name, clock);
        scratch.close(name, clock.read());
    }
    return static_cast<double>(steadyClockNanoseconds() - begin) / pairs;
}

} // namespace kel
