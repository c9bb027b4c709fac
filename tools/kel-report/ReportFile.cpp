#include "ReportFile.h"

#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>

#include "Report/ReportColumns.h"

namespace kel {

namespace {

struct Line {
    std::string_view text; // without its line end
    std::size_t number;    // 1-based
};

// Splits at LF and drops the CRs before it, so files written in text mode on
// Windows read like the others, even after a second pass through a text-mode
// copy. A report line never ends in a CR of its own: it ends in a digit, a
// rule character, or nothing.
std::vector<Line> splitLines(std::string_view text)
{
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back({line, lines.size() + 1});
        start = next;
    }
    return lines;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Length of the gap and "Www Mmm dd hh:mm:ss yyyy" that end a header line,
// or 0.
// Scanned from the right by hand: the title before it is arbitrary text.
std::size_t dateSuffixLength(std::string_view line)
{
    std::size_t end = line.size();
    std::size_t i = end;
    while (i > 0 && isDigit(line[i - 1]))
        --i;
    if (i == end)
        return 0;
    if (i > 0 && line[i - 1] == '-')
        --i;
    // " hh:mm:ss " before the year
    if (i < 10)
        return 0;
    const std::string_view time = line.substr(i - 10, 10);
    if (time[0] != ' ' || time[3] != ':' || time[6] != ':' || time[9] != ' ' ||
        !isDigit(time[1]) || !isDigit(time[2]) || !isDigit(time[4]) || !isDigit(time[5]) ||
        !isDigit(time[7]) || !isDigit(time[8]))
        return 0;
    i -= 10;
    // the day: digits, possibly padded with a space instead of a zero
    const std::size_t dayEnd = i;
    while (i > 0 && isDigit(line[i - 1]))
        --i;
    if (i == dayEnd)
        return 0;
    if (i > 0 && line[i - 1] == '-')
        --i;
    while (i > 1 && line[i - 1] == ' ' && line[i - 2] == ' ' && dayEnd - i < 2)
        --i;
    // the gap after the title, then "Www Mmm "
    constexpr std::size_t gap = titleGap.size();
    if (i < gap + 8)
        return 0;
    const std::string_view names = line.substr(i - gap - 8, gap + 8);
    if (names.substr(0, gap) != titleGap || names[gap + 3] != ' ' || names[gap + 7] != ' ' ||
        names.substr(gap, 3).find(' ') != std::string_view::npos ||
        names.substr(gap + 4, 3).find(' ') != std::string_view::npos)
        return 0;
    return end - (i - gap - 8);
}

bool isRule(std::string_view line, char c, std::size_t length)
{
    return line.size() == length && line.find_first_not_of(c) == std::string_view::npos;
}

// A header line is recognised by its date and by the "-" rule under it, one
// longer than the header (the writer counts the header's line feed).
bool startsReport(const std::vector<Line>& lines, std::size_t i)
{
    return i + 1 < lines.size() && dateSuffixLength(lines[i].text) != 0 &&
           isRule(lines[i + 1].text, '-', lines[i].text.size() + 1);
}

std::string excerpt(std::string_view text)
{
    constexpr std::size_t shown = 40;
    std::string out = "'";
    out.append(text.substr(0, shown));
    if (text.size() > shown)
        out += "...";
    out += "'";
    return out;
}

// A non-negative, finite number, the whole of `text`.
std::optional<double> secondsOf(std::string_view text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
        value < 0)
        return std::nullopt;
    return value;
}

// One "name: seconds" line of a report body.
struct Entry {
    std::string name;
    double seconds;
    std::uint32_t depth;
    bool followsEmptyLine;
    std::size_t line;
    std::uint32_t thread = 0; // from " (thread N)" after the seconds
};

// A line's " (thread N)" after its seconds: the writer marks so a timer that
// another thread than its parent's ran, under it by adoption. 0 without.
std::uint32_t threadMark(std::string_view& value)
{
    constexpr std::string_view open = " (thread ";
    const std::size_t at = value.rfind(open);
    if (at == std::string_view::npos || value.empty() || value.back() != ')')
        return 0;
    const std::string_view digits = value.substr(at + open.size(), value.size() - 1 - at - open.size());
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || number == 0)
        return 0;
    value = value.substr(0, at);
    return number;
}

Entry readEntry(const Line& line, bool followsEmptyLine)
{
    const std::string_view text = line.text;
    const std::size_t indentation = std::min(text.find_first_not_of(' '), text.size());
    const std::size_t colon = text.rfind(": ");
    if (colon == std::string_view::npos || colon < indentation)
        throw ReportFormatError(line.number, "expected an indented 'name: seconds' line, found " +
                                                 excerpt(text));
    if (indentation < 2)
        throw ReportFormatError(line.number,
                                "a timer line is indented by at least two spaces, found " +
                                    excerpt(text));
    std::string_view value = text.substr(colon + 2);
    const std::uint32_t thread = threadMark(value);
    const std::optional<double> seconds = secondsOf(value);
    if (!seconds)
        throw ReportFormatError(line.number, excerpt(value) + " is not a number of seconds");

    Entry entry{{}, *seconds, static_cast<std::uint32_t>(indentation / 2), followsEmptyLine,
                line.number, thread};
    // The writer drops a name's leading space and writes an empty line
    // instead; a second leading space stays, making the indentation odd.
    if (followsEmptyLine)
        entry.name += ' ';
    if (indentation % 2 != 0)
        entry.name += ' ';
    entry.name.append(text.substr(indentation, colon - indentation));
    return entry;
}

// Half a unit in the fifth significant digit: how far a value written with
// five significant digits may lie from the one measured.
double roundingOf(double value)
{
    if (!(value > 0))
        return 0;
    return 0.5 * std::pow(10.0, std::floor(std::log10(value)) - 4);
}

// Builds the tree from the body's lines.
//
// The writer leaves out the line of a timer that is still running, so its
// children's lines follow whatever line came before them. Two facts put them
// back in place: a finished timer's children take no more than it took, and
// a running timer has no finished ancestor (everything started after it is
// inside it). So where lines cannot belong under the listed timer above
// them, they belong under a running one that stands beside it, and every
// listed timer on the way up gives way to running ones too.
class TreeBuilder {
public:
    explicit TreeBuilder(ReadReport& report) : report_(report) {}

    // entries[i] as a timer, or as the remainder of its parent.
    void add(const std::vector<Entry>& entries, std::size_t i)
    {
        const Entry& entry = entries[i];
        // A remainder has no children; a deeper line next makes it a timer.
        const bool hasChildren = i + 1 < entries.size() && entries[i + 1].depth > entry.depth;
        if (!hasChildren && isRemainder(entry))
            return;
        if (open_.size() > entry.depth - 1)
            open_.resize(entry.depth - 1);
        const bool needsRunningParent = open_.size() < entry.depth - 1;
        // Another thread's timer ran beside its parent's own children, not
        // within them: it need not fit.
        if (!open_.empty() && !isRunning(open_.back()) &&
            (needsRunningParent || (entry.thread == 0 && !fits(open_.back(), entry.seconds))))
            while (!open_.empty() && !isRunning(open_.back()))
                open_.pop_back();
        while (open_.size() < entry.depth - 1)
            addTimer(std::string(runningTimerName), 0, true, entry.line);
        addTimer(entry.name, entry.seconds, false, entry.line, entry.thread);
        report_.timers.back().sectionMark = entry.followsEmptyLine;
    }

    void finish()
    {
        // Running timers span their children; children follow their parent,
        // so a backward pass sees every child before its parent.
        std::vector<double> childSums(report_.timers.size(), 0.0);
        for (std::size_t i = report_.timers.size(); i-- > 0;) {
            ReadTimer& timer = report_.timers[i];
            if (timer.running)
                timer.seconds = childSums[i];
            if (timer.parent != noParent && timer.thread == 0)
                childSums[timer.parent] += timer.seconds;
        }
    }

private:
    struct Open {
        std::size_t index;       // in report_.timers
        double childSeconds = 0; // listed seconds of its children so far
        double childRounding = 0;
        std::size_t children = 0;
        bool runningChild = false;
        bool closed = false;     // its remainder was read: no more children
    };

    bool isRunning(const Open& open) const { return report_.timers[open.index].running; }

    // Whether a child of `seconds` can join the children of a listed timer.
    bool fits(const Open& parent, double seconds) const
    {
        const double own = report_.timers[parent.index].seconds;
        const double tolerance = roundingOf(own) + parent.childRounding + roundingOf(seconds) +
                                 1e-12 * own;
        return !parent.closed && parent.childSeconds + seconds <= own + tolerance;
    }

    // A line "Unaccounted: v" after the children of a listed parent of p
    // seconds whose children list c seconds is that parent's remainder when
    // v = p - c within the rounding of the written values. Otherwise it is a
    // timer that the host named so. A remainder is never written under the
    // root, under a running timer, nor after an empty line. It is the last
    // line under its parent, which takes no children after it.
    bool isRemainder(const Entry& entry)
    {
        if (entry.name != "Unaccounted" || entry.depth < 2 || open_.size() < entry.depth - 1)
            return false;
        Open& parentFrame = open_[entry.depth - 2];
        ReadTimer& parent = report_.timers[parentFrame.index];
        if (parent.running || parent.unaccounted || parentFrame.children == 0 ||
            parentFrame.runningChild)
            return false;
        const double expected = parent.seconds - parentFrame.childSeconds;
        const double tolerance = roundingOf(parent.seconds) + parentFrame.childRounding +
                                 roundingOf(entry.seconds) + 1e-12 * parent.seconds;
        if (std::fabs(entry.seconds - expected) > tolerance)
            return false;
        parent.unaccounted = entry.seconds;
        parentFrame.closed = true;
        open_.resize(entry.depth - 1);
        return true;
    }

    void addTimer(std::string name, double seconds, bool running, std::size_t line, std::uint32_t thread = 0)
    {
        ReadTimer timer;
        timer.name = std::move(name);
        timer.seconds = seconds;
        timer.running = running;
        timer.depth = static_cast<std::uint32_t>(open_.size() + 1);
        timer.line = line;
        timer.thread = thread;
        if (!open_.empty()) {
            Open& parent = open_.back();
            timer.parent = parent.index;
            ++parent.children;
            parent.runningChild = parent.runningChild || running;
            if (thread == 0) {
                parent.childSeconds += seconds;
                parent.childRounding += roundingOf(seconds);
            }
        }
        report_.timers.push_back(std::move(timer));
        open_.push_back({report_.timers.size() - 1});
    }

    ReadReport& report_;
    std::vector<Open> open_;
};

// The column heading under the "-" rule is what tells a timing summary from
// an elapsed report, whose lines after the rule are indented timer lines.
// Its words come apart by runs of spaces, since each column is as wide as
// its widest entry. Where threads adopted timing contexts, a busiest column
// follows the total. Summaries of earlier versions named no unit, in
// columns of fixed widths: the same words without "(s)".
constexpr std::string_view overheadPrefix = "Timing overhead: ";
constexpr std::size_t summaryFieldCount = 9;

// The words of `text`, apart by runs of spaces.
std::vector<std::string_view> wordsOf(std::string_view text)
{
    std::vector<std::string_view> words;
    for (std::size_t at = text.find_first_not_of(' '); at != std::string_view::npos;
         at = text.find_first_not_of(' ', at)) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// Whether `text` is a summary's heading, of any version; `busiest` says
// whether it has the busiest column.
bool isSummaryHeading(std::string_view text, bool& busiest)
{
    const std::vector<std::string_view> words = wordsOf(text);
    constexpr std::size_t narrowest[summaryColumn::columnCount] = {};
    for (const bool units : {true, false})
        for (const bool withBusiest : {false, true}) {
            const std::string heading = summaryHeading(narrowest, withBusiest, units, 1);
            if (wordsOf(heading) == words) {
                busiest = withBusiest;
                return true;
            }
        }
    return false;
}

bool isSummary(const std::vector<Line>& lines, std::size_t header, std::size_t end)
{
    bool busiest = false;
    return header + 2 < end && isSummaryHeading(lines[header + 2].text, busiest);
}

template <typename Integer>
std::optional<Integer> integerOf(std::string_view text)
{
    Integer value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Splits the leading `count` fields of a path line, apart by runs of
// spaces, into `fields`; returns where the text after the last one begins.
std::size_t splitFields(const Line& line, std::string_view* fields, std::size_t count,
                        const char* expected)
{
    const std::string_view text = line.text;
    std::size_t at = 0;
    for (std::string_view& field : std::span(fields, count)) {
        at = std::min(text.find_first_not_of(' ', at), text.size());
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (at == end)
            throw ReportFormatError(line.number, std::string("expected ") + expected +
                                                     " and a name, found " + excerpt(text));
        field = text.substr(at, end - at);
        at = end;
    }
    return at;
}

ReportFormatError invalidValue(const Line& line, std::string_view column, std::string_view value)
{
    return ReportFormatError(line.number,
                             excerpt(value) + " is not a valid " + std::string(column) + " value");
}

// The name that ends a path line after its fields end at `at`: two spaces,
// two per level below the top, then the name to the end of the line. The
// name may hold or begin with spaces, so only the depth says where it starts.
std::string nameAfter(const Line& line, std::size_t at, std::uint32_t depth)
{
    const std::string_view text = line.text;
    const std::size_t indentation = 2 + 2 * (static_cast<std::size_t>(depth) - 1);
    if (text.size() < at + indentation ||
        text.substr(at, indentation).find_first_not_of(' ') != std::string_view::npos)
        throw ReportFormatError(line.number,
                                "a path at depth " + std::to_string(depth) +
                                    " has its name after " + std::to_string(indentation) +
                                    " spaces, found " + excerpt(text.substr(at)));
    return std::string(text.substr(at + indentation));
}

// Builds the tree of a report with one line per path. The lines come in
// pre-order, so a path's parent is the nearest line above it one level up,
// and no line goes more than one level deeper than the line before it.
class PathTreeBuilder {
public:
    explicit PathTreeBuilder(ReadReport& report) : report_(report) {}

    void add(std::string name, double seconds, std::uint32_t depth, std::size_t line)
    {
        if (depth > open_.size() + 1)
            throw ReportFormatError(line, "a path at depth " + std::to_string(depth) +
                                              " follows one at depth " +
                                              std::to_string(open_.size()) +
                                              ", not inside a path one level up");
        open_.resize(depth - 1);
        ReadTimer timer;
        timer.name = std::move(name);
        timer.seconds = seconds;
        timer.depth = depth;
        timer.parent = open_.empty() ? noParent : open_.back();
        timer.line = line;
        open_.push_back(report_.timers.size());
        report_.timers.push_back(std::move(timer));
    }

    // Gives each path with children its self seconds as the remainder.
    void finish(const std::vector<double>& selfSeconds)
    {
        std::vector<ReadTimer>& timers = report_.timers;
        for (std::size_t i = 0; i + 1 < timers.size(); ++i)
            if (timers[i + 1].depth > timers[i].depth)
                timers[i].unaccounted = selfSeconds[i];
    }

private:
    ReadReport& report_;
    std::vector<std::size_t> open_; // the index of the open path at each depth
};

// One line of statistics and the depth it gives its path.
struct SummaryLine {
    std::string name;
    std::uint32_t depth;
    SummaryPathStatistics statistics;
    double total;
};

// Nine fields, ten with the busiest column, then the name (see nameAfter).
SummaryLine readSummaryLine(const Line& line, bool busiest)
{
    // The busiest column read apart, the others in the places they have
    // without it.
    std::string_view split[summaryFieldCount + 1];
    const std::size_t at =
        busiest ? splitFields(line, split, summaryFieldCount + 1, "a summary line of ten fields")
                : splitFields(line, split, summaryFieldCount, "a summary line of nine fields");
    std::string_view fields[summaryFieldCount];
    const std::string_view busiestField = busiest ? split[3] : std::string_view();
    for (std::size_t k = 0; k < summaryFieldCount; ++k)
        fields[k] = split[busiest && k >= 3 ? k + 1 : k];
    SummaryLine read{};
    SummaryPathStatistics& statistics = read.statistics;
    const auto calls = integerOf<std::uint64_t>(fields[0]);
    const auto threads = integerOf<std::uint64_t>(fields[1]);
    const auto total = secondsOf(fields[2]);
    const auto self = secondsOf(fields[6]);
    const auto depth = integerOf<std::uint32_t>(fields[8]);
    if (!calls)
        throw invalidValue(line, "calls", fields[0]);
    if (!threads)
        throw invalidValue(line, "threads", fields[1]);
    if (!total)
        throw invalidValue(line, "total", fields[2]);
    if (!self)
        throw invalidValue(line, "self", fields[6]);
    if (!depth || *depth == 0)
        throw invalidValue(line, "depth", fields[8]);
    statistics.calls = *calls;
    statistics.threads = *threads;
    statistics.self = *self;
    statistics.busiest = *total;
    read.total = *total;
    read.depth = *depth;
    if (busiest) {
        // One thread's part of the total, rounded alike, is no larger.
        const auto value = secondsOf(busiestField);
        if (!value || *value > *total)
            throw invalidValue(line, "busiest", busiestField);
        statistics.busiest = *value;
    }
    // mean, min and max are "-" exactly when no call completed.
    const char* const names[] = {"mean", "min", "max"};
    std::optional<double>* const values[] = {&statistics.mean, &statistics.min, &statistics.max};
    for (std::size_t k = 0; k < 3; ++k) {
        const std::string_view field = fields[3 + k];
        if (statistics.calls == 0 ? field != "-" : !(*values[k] = secondsOf(field)))
            throw invalidValue(line, names[k], field);
    }
    const std::string_view share = fields[7];
    if (share != "-") {
        statistics.sharePercent = share.size() > 1 && share.back() == '%'
                                      ? secondsOf(share.substr(0, share.size() - 1))
                                      : std::nullopt;
        if (!statistics.sharePercent)
            throw invalidValue(line, "share", share);
    }
    read.name = nameAfter(line, at, read.depth);
    return read;
}

bool isOverheadLine(std::string_view text)
{
    return text.substr(0, overheadPrefix.size()) == overheadPrefix;
}

// The bytes of "X UNIT", a unit of the library's: bytes or a binary
// multiple of them.
std::optional<double> bytesOf(std::string_view text)
{
    constexpr std::string_view units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB"};
    const std::size_t space = text.rfind(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const std::optional<double> value = secondsOf(text.substr(0, space));
    double scale = 1;
    for (const std::string_view unit : units) {
        if (value && text.substr(space + 1) == unit)
            return *value * scale;
        scale *= 1024;
    }
    return std::nullopt;
}

// "Timing overhead: N starts, M stops, about S s", and since the summary
// tells its timers' memory, "; timers hold about X UNIT" after it, with
// " (aggregating loops would bound it)" where loops were timed per call.
TimingOverhead readOverhead(const Line& line)
{
    const std::string_view whole = line.text;
    const auto fail = [&]() {
        return ReportFormatError(line.number,
                                 "expected 'Timing overhead: N starts, M stops, about S s', "
                                 "perhaps with '; timers hold about X MiB', found " +
                                     excerpt(whole));
    };
    std::string_view rest = whole.substr(overheadPrefix.size());
    // The part of `rest` before `separator`; `rest` keeps what follows it.
    const auto upTo = [&](std::string_view separator) {
        const std::size_t at = rest.find(separator);
        if (at == std::string_view::npos)
            throw fail();
        const std::string_view before = rest.substr(0, at);
        rest.remove_prefix(at + separator.size());
        return before;
    };
    const auto starts = integerOf<std::uint64_t>(upTo(" starts, "));
    const auto stops = integerOf<std::uint64_t>(upTo(" stops, about "));
    TimingOverhead overhead;
    constexpr std::string_view memory = " s; timers hold about ";
    constexpr std::string_view perCall = " (aggregating loops would bound it)";
    if (rest.find(memory) != std::string_view::npos) {
        const std::string_view seconds = upTo(memory);
        overhead.perCallLoops = rest.ends_with(perCall);
        if (overhead.perCallLoops)
            rest.remove_suffix(perCall.size());
        overhead.timerBytes = bytesOf(rest);
        if (!overhead.timerBytes)
            throw fail();
        rest = seconds;
    } else if (rest.ends_with(" s")) {
        rest.remove_suffix(2);
    } else {
        throw fail();
    }
    const auto seconds = secondsOf(rest);
    if (!starts || !stops || !seconds)
        throw fail();
    overhead.starts = *starts;
    overhead.stops = *stops;
    overhead.seconds = *seconds;
    return overhead;
}

// Reads the path lines and the overhead line of a summary, lines[first] to
// lines[end - 1], under its heading.
void readSummaryBody(const std::vector<Line>& lines, std::size_t first, std::size_t end,
                     ReadReport& report)
{
    report.kind = ReportKind::summary;
    isSummaryHeading(lines[first - 1].text, report.busiest);
    PathTreeBuilder builder(report);
    std::vector<double> selfSeconds;
    bool overheadRead = false;
    for (std::size_t i = first; i < end; ++i) {
        if (i + 1 == end && isOverheadLine(lines[i].text)) {
            report.overhead = readOverhead(lines[i]);
            overheadRead = true;
            break;
        }
        SummaryLine line = readSummaryLine(lines[i], report.busiest);
        builder.add(std::move(line.name), line.total, line.depth, lines[i].number);
        report.statistics.push_back(line.statistics);
        selfSeconds.push_back(line.statistics.self);
    }
    if (!overheadRead)
        throw ReportFormatError(lines[end].number,
                                "the summary ends without its 'Timing overhead' line");
    builder.finish(selfSeconds);
}

// The heading line after the ranks line: it tells a job summary from the
// other kinds. Where some rank's threads adopted timing contexts, it has
// threads and busiest columns too.
// The library's job summaries also have the totals' spread over the ranks
// (total-sd) after the depth, and close with an overhead line.
struct JobForm {
    bool busiest;
    bool spread;
};
constexpr std::string_view jobOverheadPrefix = "Timing overhead: ";

// The form of the job summary whose heading is `heading`; none when it is
// not a job summary's.
std::optional<JobForm> jobFormOf(std::string_view heading)
{
    for (const bool busiest : {false, true})
        for (const bool spread : {false, true})
            if (heading == jobSummaryHeading(busiest, spread))
                return JobForm{busiest, spread};
    return std::nullopt;
}

bool isJobSummary(const std::vector<Line>& lines, std::size_t header, std::size_t end)
{
    return header + 3 < end && jobFormOf(lines[header + 3].text);
}

// "<N> ranks, <M> with timing on"
void readRanksLine(const Line& line, ReadReport& report)
{
    constexpr std::string_view middle = " ranks, ";
    constexpr std::string_view suffix = " with timing on";
    const std::string_view text = line.text;
    const std::size_t at = text.find(middle);
    const bool shaped = at != std::string_view::npos && text.ends_with(suffix) &&
                        at + middle.size() + suffix.size() <= text.size();
    const std::string_view timingText =
        shaped ? text.substr(at + middle.size(), text.size() - suffix.size() - at - middle.size())
               : std::string_view();
    const auto ranks = shaped ? integerOf<std::uint64_t>(text.substr(0, at)) : std::nullopt;
    const auto timing = shaped ? integerOf<std::uint64_t>(timingText) : std::nullopt;
    if (!ranks || !timing || *timing > *ranks)
        throw ReportFormatError(line.number,
                                "expected '<N> ranks, <M> with timing on', found " + excerpt(text));
    report.ranks = *ranks;
    report.timingRanks = *timing;
}

struct JobLine {
    std::string name;
    std::uint32_t depth;
    JobPathStatistics statistics;
};

// Ten fields, 13 with the threads and busiest columns, then the name (see
// nameAfter).
JobLine readJobLine(const Line& line, bool busiest, bool spread)
{
    // The columns in the order of the widest form; the narrower ones have
    // neither threads nor the busiest ones, or no spread.
    using enum jobColumn::Index;
    const auto present = [&](std::size_t k) { return jobColumnShown(k, busiest, spread); };
    std::size_t wanted = 0;
    for (std::size_t k = 0; k < columnCount; ++k)
        wanted += present(k) ? 1 : 0;
    std::string_view split[columnCount];
    const std::string expected =
        "a job summary line of " + (wanted == 10 ? std::string("ten") : std::to_string(wanted)) + " fields";
    const std::size_t at = splitFields(line, split, wanted, expected.c_str());
    std::string_view fields[columnCount];
    for (std::size_t k = 0, from = 0; k < columnCount; ++k)
        if (present(k))
            fields[k] = split[from++];
    JobLine read{};
    JobPathStatistics& statistics = read.statistics;
    const auto count = [&](jobColumn::Index k, std::uint64_t& into) {
        const auto value = integerOf<std::uint64_t>(fields[k]);
        if (!value)
            throw invalidValue(line, jobColumns[k].heading, fields[k]);
        into = *value;
    };
    const auto seconds = [&](jobColumn::Index k, double& into) {
        const auto value = secondsOf(fields[k]);
        if (!value)
            throw invalidValue(line, jobColumns[k].heading, fields[k]);
        into = *value;
    };
    count(ranks, statistics.ranks);
    count(calls, statistics.calls);
    seconds(totalMin, statistics.totalMin);
    count(minRank, statistics.minRank);
    seconds(totalMean, statistics.totalMean);
    seconds(totalMax, statistics.totalMax);
    count(maxRank, statistics.maxRank);
    seconds(selfMean, statistics.selfMean);
    statistics.busiestMean = statistics.totalMean;
    statistics.busiestMax = statistics.totalMax;
    if (busiest) {
        count(threads, statistics.threads);
        seconds(busiestMean, statistics.busiestMean);
        seconds(busiestMax, statistics.busiestMax);
        // A rank's busiest thread has no more than the rank's total.
        if (statistics.busiestMean > statistics.totalMean)
            throw invalidValue(line, jobColumns[busiestMean].heading, fields[busiestMean]);
        if (statistics.busiestMax > statistics.totalMax)
            throw invalidValue(line, jobColumns[busiestMax].heading, fields[busiestMax]);
    }
    const auto depthValue = integerOf<std::uint32_t>(fields[depth]);
    if (statistics.ranks == 0)
        throw invalidValue(line, jobColumns[ranks].heading, fields[ranks]);
    if (!depthValue || *depthValue == 0)
        throw invalidValue(line, jobColumns[depth].heading, fields[depth]);
    read.depth = *depthValue;
    if (spread) {
        double deviation = 0;
        seconds(totalDeviation, deviation);
        statistics.totalDeviation = deviation;
    }
    // "-" exactly when the mean is 0.
    const std::string_view imbalanceField = fields[imbalance];
    if (statistics.totalMean == 0 ? imbalanceField != "-"
                                  : !(statistics.imbalance = secondsOf(imbalanceField)))
        throw invalidValue(line, jobColumns[imbalance].heading, imbalanceField);
    read.name = nameAfter(line, at, read.depth);
    return read;
}

// Reads the ranks line and the path lines of a job summary, lines[first] to
// lines[end - 1]; the heading between them is known to be there.
void readJobBody(const std::vector<Line>& lines, std::size_t first, std::size_t end,
                 ReadReport& report)
{
    report.kind = ReportKind::job;
    readRanksLine(lines[first], report);
    const JobForm form = *jobFormOf(lines[first + 1].text);
    report.busiest = form.busiest;
    const bool spread = form.spread;
    // A summary with the spread closes with the starts and stops of every rank.
    if (spread) {
        if (end == first + 2 || !lines[end - 1].text.starts_with(jobOverheadPrefix))
            throw ReportFormatError(end > first + 2 ? lines[end - 1].number : lines[first + 1].number,
                                    "expected the job summary's 'Timing overhead' line");
        --end;
    }
    PathTreeBuilder builder(report);
    std::vector<double> selfSeconds;
    for (std::size_t i = first + 2; i < end; ++i) {
        JobLine line = readJobLine(lines[i], report.busiest, spread);
        if (line.statistics.ranks > report.timingRanks)
            throw ReportFormatError(lines[i].number,
                                    "a path of " + std::to_string(line.statistics.ranks) +
                                        " ranks in a job with " +
                                        std::to_string(report.timingRanks) + " with timing on");
        builder.add(std::move(line.name), line.statistics.totalMean, line.depth, lines[i].number);
        report.jobStatistics.push_back(line.statistics);
        selfSeconds.push_back(line.statistics.selfMean);
    }
    builder.finish(selfSeconds);
}

bool isClosingRule(std::string_view line)
{
    return !line.empty() && line.find_first_not_of('=') == std::string_view::npos;
}

// The line that ends the report whose header is lines[header]: its closing
// rule, the next report's header when it is cut short, or lines.size().
std::size_t reportEnd(const std::vector<Line>& lines, std::size_t header)
{
    std::size_t i = header + 2;
    while (i < lines.size() && !isClosingRule(lines[i].text) && !startsReport(lines, i))
        ++i;
    return i;
}

// Reads the report whose header is lines[header] and which ends at line
// `end` (see reportEnd).
void readReport(const std::vector<Line>& lines, std::size_t header, std::size_t end,
                ReadReport& report)
{
    const std::string_view headerText = lines[header].text;
    const std::size_t dateLength = dateSuffixLength(headerText);
    report.title = std::string(headerText.substr(0, headerText.size() - dateLength));
    report.date = std::string(headerText.substr(headerText.size() - dateLength + 4));
    report.headerLine = lines[header].number;
    const std::size_t ruleLength = headerText.size() + 1;

    if (end == lines.size())
        throw ReportFormatError(report.headerLine,
                                "the report " + excerpt(report.title) +
                                    " ends without its closing '=' rule (the file is cut short)");
    if (!isClosingRule(lines[end].text))
        throw ReportFormatError(report.headerLine,
                                "the report " + excerpt(report.title) +
                                    " ends without its closing '=' rule: the next report "
                                    "begins at line " +
                                    std::to_string(lines[end].number));

    const auto checkClosingRule = [&]() {
        if (lines[end].text.size() != ruleLength)
            throw ReportFormatError(lines[end].number,
                                    "the closing rule has " +
                                        std::to_string(lines[end].text.size()) +
                                        " characters, the report's header asks for " +
                                        std::to_string(ruleLength));
    };
    if (isSummary(lines, header, end)) {
        readSummaryBody(lines, header + 3, end, report);
        checkClosingRule();
        return;
    }
    if (isJobSummary(lines, header, end)) {
        readJobBody(lines, header + 2, end, report);
        checkClosingRule();
        return;
    }

    std::vector<Entry> entries;
    bool followsEmptyLine = false;
    for (std::size_t i = header + 2; i < end; ++i) {
        if (lines[i].text.empty()) {
            followsEmptyLine = true;
            continue;
        }
        entries.push_back(readEntry(lines[i], followsEmptyLine));
        followsEmptyLine = false;
    }
    checkClosingRule();

    TreeBuilder builder(report);
    for (std::size_t e = 0; e < entries.size(); ++e)
        builder.add(entries, e);
    builder.finish();
}

// A title with a line break leaves a header whose "-" rule is longer than the
// line it stands under: as long as the whole title. Returns that length, or
// 0 when lines[i] does not start such a report.
std::size_t brokenHeaderRuleLength(const std::vector<Line>& lines, std::size_t i)
{
    if (i + 1 == lines.size() || dateSuffixLength(lines[i].text) == 0)
        return 0;
    const std::string_view rule = lines[i + 1].text;
    const bool longer = rule.size() > lines[i].text.size() + 1 &&
                        rule.find_first_not_of('-') == std::string_view::npos;
    return longer ? rule.size() : 0;
}

} // namespace

ReportFormatError::ReportFormatError(std::size_t line, const std::string& message)
    : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line)
{
}

std::size_t ReadReport::subtreeEnd(std::size_t index) const
{
    std::size_t end = index + 1;
    while (end < timers.size() && timers[end].depth > timers[index].depth)
        ++end;
    return end;
}

std::size_t ReadReport::timerLineCount() const
{
    std::size_t count = 0;
    for (const ReadTimer& timer : timers)
        count += timer.running ? 0 : 1;
    return count;
}

std::uint64_t ReadReport::callCount() const
{
    std::uint64_t calls = 0;
    for (std::size_t i = 0; i < timers.size(); ++i)
        calls += callsOf(i);
    return calls;
}

std::uint64_t ReadReport::callsOf(std::size_t index) const
{
    switch (kind) {
    case ReportKind::summary:
        return statistics[index].calls;
    case ReportKind::job:
        return jobStatistics[index].calls;
    case ReportKind::elapsed:
        break;
    }
    return timers[index].running ? 0 : 1;
}

std::uint64_t ReadReport::threadsOf(std::size_t index) const
{
    switch (kind) {
    case ReportKind::summary:
        return statistics[index].threads;
    case ReportKind::job:
        return busiest ? jobStatistics[index].threads : jobStatistics[index].ranks;
    case ReportKind::elapsed:
        break;
    }
    return 1;
}

double ReadReport::busiestOf(std::size_t index) const
{
    switch (kind) {
    case ReportKind::summary:
        return statistics[index].busiest;
    case ReportKind::job:
        return jobStatistics[index].busiestMean;
    case ReportKind::elapsed:
        break;
    }
    return timers[index].seconds;
}

bool ReadReport::hasRunningTimers() const
{
    for (const ReadTimer& timer : timers)
        if (timer.running)
            return true;
    return false;
}

double ReadReport::topLevelSeconds() const
{
    double sum = 0;
    for (const ReadTimer& timer : timers)
        if (timer.parent == noParent)
            sum += timer.seconds;
    return sum;
}

ReportFileContents readReports(std::string_view text)
{
    const std::vector<Line> lines = splitLines(text);
    ReportFileContents contents;
    std::size_t i = 0;
    while (i < lines.size()) {
        if (startsReport(lines, i)) {
            const std::size_t end = reportEnd(lines, i);
            ReadReport report;
            try {
                readReport(lines, i, end, report);
                contents.reports.push_back(std::move(report));
            } catch (const ReportFormatError& error) {
                contents.skipped.push_back(error);
            }
            i = end < lines.size() && isClosingRule(lines[end].text) ? end + 1 : end;
        } else if (const std::size_t ruleLength = brokenHeaderRuleLength(lines, i)) {
            contents.skipped.emplace_back(
                lines[i].number, "the '-' rule under this report header has " +
                                     std::to_string(ruleLength) + " characters, the line asks for " +
                                     std::to_string(lines[i].text.size() + 1) +
                                     " (a title holding a line break?)");
            // The closing rule is as long as the "-" rule.
            std::size_t end = i + 2;
            while (end < lines.size() && !isRule(lines[end].text, '=', ruleLength) &&
                   !startsReport(lines, end))
                ++end;
            i = end < lines.size() && !startsReport(lines, end) ? end + 1 : end;
        } else {
            ++i;
        }
    }
    return contents;
}

std::string readWholeFile(const std::string& path)
{
    // "-" is the standard input, so that a report can be piped in.
    const bool standardInput = path == "-";
    const std::string shown = standardInput ? "the standard input" : path;
    std::error_code ignored;
    // Opening a directory succeeds on some systems and fails on reading.
    if (!standardInput && std::filesystem::is_directory(path, ignored))
        throw std::runtime_error(path + " is a directory, not a report file");
    errno = 0;
    std::FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    std::string text;
    char buffer[1 << 16];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, count);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    if (!standardInput)
        std::fclose(file);
    if (failed)
        throw std::runtime_error("cannot read " + shown + ": " + std::strerror(error));
    return text;
}

} // namespace kel
