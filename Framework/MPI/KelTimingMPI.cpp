// The job summary: each rank's path statistics, merged up a binomial tree of
// the communicator's ranks and written by the root.
#include "KelTimingMPI.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel::mpi {
namespace {

// One path's statistics over the ranks that have it. Times in nanoseconds.
struct Statistics {
    std::uint64_t ranks = 0;
    std::uint64_t calls = 0;
    std::uint64_t threads = 0; // summed over the ranks
    std::int64_t totalSum = 0;
    std::int64_t totalMin = 0;
    std::int64_t totalMax = 0;
    std::int64_t selfSum = 0;
    // Each rank's busiest thread on the path: the sum over the ranks and the
    // largest. A rank whose data has no busiest figure gives its total.
    std::int64_t busiestSum = 0;
    std::int64_t busiestMax = 0;
    std::int32_t minRank = 0;
    std::int32_t maxRank = 0;

    void merge(const Statistics& other) noexcept
    {
        if (ranks == 0) {
            *this = other;
            return;
        }
        if (other.totalMin < totalMin || (other.totalMin == totalMin && other.minRank < minRank)) {
            totalMin = other.totalMin;
            minRank = other.minRank;
        }
        if (other.totalMax > totalMax || (other.totalMax == totalMax && other.maxRank < maxRank)) {
            totalMax = other.totalMax;
            maxRank = other.maxRank;
        }
        ranks += other.ranks;
        calls += other.calls;
        threads += other.threads;
        totalSum += other.totalSum;
        selfSum += other.selfSum;
        busiestSum += other.busiestSum;
        busiestMax = std::max(busiestMax, other.busiestMax);
    }
};

// A message of the reduction: this header, then per path in tree order a
// Record and the name's bytes. Plain bytes, since the job's ranks share one
// byte order.
struct MessageHeader {
    std::uint32_t failed;  // the sender's subtree could not be merged
    std::uint32_t busiest; // a rank of the sender's subtree gave its busiest threads
    std::uint64_t timingRanks;
    std::uint64_t paths;
};
struct Record {
    std::uint32_t depth;
    std::uint32_t nameLength;
    Statistics statistics;
};

// The merged path table of some ranks. Paths are found by parent and name;
// a merge walks the other table in tree order, so each of its paths meets
// its parent first.
class JobSummary {
public:
    JobSummary() { paths_.emplace_back(); }

    // Adds one rank's KelGetTimingSummaryData text; false when it is not in
    // that form.
    bool addRank(std::string_view data, std::int32_t rank);
    // Adds a message of another part of the job; false when it is damaged.
    bool addMessage(const char* data, std::size_t size);
    std::string message() const;
    std::string text(std::string_view title, std::string_view timeText, int ranks) const;
    std::uint64_t timingRanks() const noexcept { return timingRanks_; }

private:
    struct Path {
        std::string_view name; // in names_
        std::uint32_t depth = 0;
        std::uint32_t firstChild = 0; // 0: none
        std::uint32_t lastChild = 0;
        std::uint32_t nextSibling = 0;
        Statistics statistics;
    };
    // Merges a path met in tree order at `depth`; false when the depth does
    // not follow from the path before.
    bool add(std::uint32_t depth, std::string_view name, const Statistics& statistics);
    template <class Visit>
    void forEachInTreeOrder(Visit&& visit) const;

    std::vector<Path> paths_;
    // The names' text, which stays in place as the table grows.
    std::deque<std::string> names_;
    std::vector<std::uint32_t> open_{0}; // the path at each depth on the way down
    struct Key {
        std::uint32_t parent;
        std::string_view name; // the path's own name
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept
        {
            return std::hash<std::string_view>()(key.name) ^ (std::size_t{key.parent} * 0x9E3779B97F4A7C15ull);
        }
    };
    std::unordered_map<Key, std::uint32_t, KeyHash> byName_;
    std::uint64_t timingRanks_ = 0;
    // Some rank's threads worked under another thread's timers, so that its
    // data gave each path's busiest thread.
    bool busiest_ = false;
};

bool JobSummary::add(std::uint32_t depth, std::string_view name, const Statistics& statistics)
{
    if (depth == 0 || depth > open_.size())
        return false;
    open_.resize(depth);
    const std::uint32_t parent = open_.back();
    std::uint32_t index = 0;
    if (const auto found = byName_.find({parent, name}); found != byName_.end()) {
        index = found->second;
    } else {
        index = static_cast<std::uint32_t>(paths_.size());
        Path& path = paths_.emplace_back();
        path.name = names_.emplace_back(name);
        path.depth = depth;
        Path& above = paths_[parent];
        (above.firstChild == 0 ? above.firstChild : paths_[above.lastChild].nextSibling) = index;
        above.lastChild = index;
        byName_.emplace(Key{parent, path.name}, index);
    }
    paths_[index].statistics.merge(statistics);
    open_.push_back(index);
    return true;
}

template <class Visit>
void JobSummary::forEachInTreeOrder(Visit&& visit) const
{
    std::vector<std::uint32_t> pending;
    for (std::uint32_t child = paths_[0].firstChild; child != 0; child = paths_[child].nextSibling)
        pending.push_back(child);
    std::reverse(pending.begin(), pending.end());
    while (!pending.empty()) {
        const Path& path = paths_[pending.back()];
        pending.pop_back();
        const std::size_t before = pending.size();
        for (std::uint32_t child = path.firstChild; child != 0; child = paths_[child].nextSibling)
            pending.push_back(child);
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(before), pending.end());
        visit(path);
    }
}

template <class Number>
bool readNumber(std::string_view& line, Number& n)
{
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), n);
    if (error != std::errc() || end == line.data() + line.size() || *end != ' ')
        return false;
    line.remove_prefix(static_cast<std::size_t>(end - line.data()) + 1);
    return true;
}

bool JobSummary::addRank(std::string_view data, std::int32_t rank)
{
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
        if (!add(depth, line, statistics))
            return false;
    }
    ++timingRanks_;
    busiest_ = busiest_ || hasBusiest;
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
    for (std::uint64_t i = 0; i < header.paths; ++i) {
        Record record;
        if (size - at < sizeof record)
            return false;
        std::memcpy(&record, data + at, sizeof record);
        at += sizeof record;
        if (size - at < record.nameLength)
            return false;
        if (!add(record.depth, {data + at, record.nameLength}, record.statistics))
            return false;
        at += record.nameLength;
    }
    timingRanks_ += header.timingRanks;
    busiest_ = busiest_ || header.busiest != 0;
    return at == size;
}

std::string JobSummary::message() const
{
    std::size_t size = sizeof(MessageHeader);
    for (std::size_t i = 1; i < paths_.size(); ++i)
        size += sizeof(Record) + paths_[i].name.size();
    std::string out;
    out.reserve(size);
    const MessageHeader header{0, busiest_ ? 1u : 0u, timingRanks_, paths_.size() - 1};
    out.append(reinterpret_cast<const char*>(&header), sizeof header);
    forEachInTreeOrder([&](const Path& path) {
        Record record{path.depth, static_cast<std::uint32_t>(path.name.size()), path.statistics};
        out.append(reinterpret_cast<const char*>(&record), sizeof record);
        out += path.name;
    });
    return out;
}

void appendField(std::string& out, std::string_view text, std::size_t width, bool first = false)
{
    if (!first)
        out += ' ';
    if (text.size() < width)
        out.append(width - text.size(), ' ');
    out += text;
}

// "%.5g" of the seconds, in the C locale, as the library's reports print them.
std::string_view secondsText(char (&buffer)[40], std::int64_t nanoseconds)
{
    const double seconds = static_cast<double>(std::max<std::int64_t>(nanoseconds, 0)) / 1e9;
    return {buffer, static_cast<std::size_t>(
                        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::general, 5).ptr -
                        buffer)};
}

template <class Number>
std::string_view numberText(char (&buffer)[40], Number n)
{
    return {buffer, static_cast<std::size_t>(std::to_chars(buffer, buffer + sizeof buffer, n).ptr - buffer)};
}

std::int64_t roundedMean(std::int64_t sum, std::uint64_t count)
{
    const auto n = static_cast<std::int64_t>(count);
    return (sum + n / 2) / n;
}

// The columns in their order; those marked busiest only when some rank gave
// its busiest threads.
struct Column {
    const char* heading;
    std::size_t width;
    bool busiest;
};
enum ColumnIndex { ranksColumn, callsColumn, threadsColumn, totalMinColumn, minRankColumn, totalMeanColumn,
                   totalMaxColumn, maxRankColumn, imbalanceColumn, busiestMeanColumn, busiestMaxColumn,
                   selfMeanColumn, depthColumn };
constexpr Column columns[] = {{"ranks", 10, false},       {"calls", 12, false},      {"threads", 8, true},
                              {"total-min", 11, false},   {"min-rank", 8, false},    {"total-mean", 11, false},
                              {"total-max", 11, false},   {"max-rank", 8, false},    {"imbalance", 9, false},
                              {"busiest-mean", 12, true}, {"busiest-max", 11, true}, {"self-mean", 11, false},
                              {"depth", 6, false}};

std::string JobSummary::text(std::string_view title, std::string_view timeText, int ranks) const
{
    std::string out;
    out.reserve(512 + 160 * paths_.size());
    for (const char c : title)
        out += c == '\n' || c == '\r' ? ' ' : c;
    out += "    ";
    out += timeText;
    const std::size_t ruleLength = title.size() + 4 + timeText.size();
    out.append(ruleLength, '-');
    out += '\n';
    char buffer[40];
    out += numberText(buffer, ranks);
    out += " ranks, ";
    out += numberText(buffer, timingRanks_);
    out += " with timing on\n";
    // A column of the busiest threads shows only when some rank had them, so
    // that a job without them reads as it always has.
    const auto field = [&](ColumnIndex column, std::string_view text) {
        if (!columns[column].busiest || busiest_)
            appendField(out, text, columns[column].width, column == ranksColumn);
    };
    for (std::size_t i = 0; i < std::size(columns); ++i)
        field(static_cast<ColumnIndex>(i), columns[i].heading);
    out += "  name\n";
    forEachInTreeOrder([&](const Path& path) {
        const Statistics& s = path.statistics;
        const std::int64_t mean = roundedMean(s.totalSum, s.ranks);
        field(ranksColumn, numberText(buffer, s.ranks));
        field(callsColumn, numberText(buffer, s.calls));
        field(threadsColumn, numberText(buffer, s.threads));
        field(totalMinColumn, secondsText(buffer, s.totalMin));
        field(minRankColumn, numberText(buffer, s.minRank));
        field(totalMeanColumn, secondsText(buffer, mean));
        field(totalMaxColumn, secondsText(buffer, s.totalMax));
        field(maxRankColumn, numberText(buffer, s.maxRank));
        if (s.totalSum > 0) {
            const double imbalance = static_cast<double>(s.totalMax) * static_cast<double>(s.ranks) /
                                     static_cast<double>(s.totalSum);
            field(imbalanceColumn,
                  {buffer, static_cast<std::size_t>(
                               std::to_chars(buffer, buffer + sizeof buffer, imbalance, std::chars_format::fixed, 2)
                                   .ptr -
                               buffer)});
        } else {
            field(imbalanceColumn, "-");
        }
        field(busiestMeanColumn, secondsText(buffer, roundedMean(s.busiestSum, s.ranks)));
        field(busiestMaxColumn, secondsText(buffer, s.busiestMax));
        field(selfMeanColumn, secondsText(buffer, roundedMean(s.selfSum, s.ranks)));
        field(depthColumn, numberText(buffer, path.depth));
        out += "  ";
        out.append(2 * std::size_t{path.depth - 1}, ' ');
        out += path.name;
        out += '\n';
    });
    out.append(ruleLength, '=');
    out += "\n\n\n";
    return out;
}

// "Www Mmm dd hh:mm:ss yyyy\n" in English, as the library's report headers.
std::string currentTimeText()
{
    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    const std::time_t now = std::time(nullptr);
    if (localtime_r(&now, &local) == nullptr)
        return "??? ??? 00 00:00:00 1900\n";
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %lld\n",
                  local.tm_wday >= 0 && local.tm_wday < 7 ? weekdays[local.tm_wday] : "???",
                  local.tm_mon >= 0 && local.tm_mon < 12 ? months[local.tm_mon] : "???", local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900LL);
    return text;
}

// Appends `text` to the file whole or not at all, under the lock the
// library's reports take, so that reports of other processes do not
// interleave with it.
bool appendWhole(const char* fileName, const std::string& text)
{
    const int descriptor = ::open(fileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (descriptor == -1)
        return false;
    while (flock(descriptor, LOCK_EX) == -1 && errno == EINTR) {
    }
    struct stat before {};
    bool written = fstat(descriptor, &before) == 0;
    for (std::size_t at = 0; written && at < text.size();) {
        const ssize_t n = ::write(descriptor, text.data() + at, text.size() - at);
        if (n > 0)
            at += static_cast<std::size_t>(n);
        else if (n == -1 && errno != EINTR)
            written = false;
    }
    if (!written) {
        while (ftruncate(descriptor, before.st_size) == -1 && errno == EINTR) {
        }
    }
    flock(descriptor, LOCK_UN);
    return ::close(descriptor) == 0 && written;
}

// The calling rank's statistics as KelGetTimingSummaryData gives them;
// empty while its timing is off. Another thread may grow the tree between
// the two calls.
std::string rankData()
{
    std::string data;
    for (std::size_t size = KelGetTimingSummaryData(nullptr, 0);;) {
        if (size == static_cast<std::size_t>(-1))
            throw std::bad_alloc();
        data.resize(size);
        const std::size_t needed = KelGetTimingSummaryData(data.data(), data.size());
        if (needed <= size) {
            data.resize(needed);
            return data;
        }
        size = needed;
    }
}

constexpr int messageTag = 0x4b454c;

// Merges the rank's part of the job up the binomial tree rooted at `root`:
// in round k a rank whose rank relative to root has bit k set sends what it
// has merged and is done; the others receive from the rank 2^k above them.
// The root ends with every rank's statistics, merged in order of relative
// rank. Returns the MPI code of a failed call, or MPI_SUCCESS; `merged` is
// false where the table is incomplete.
int reduce(MPI_Comm comm, int root, JobSummary& summary, bool& merged)
{
    int rank = 0;
    int size = 0;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    const int relative = (rank - root + size) % size;
    std::vector<char> received;
    for (int mask = 1; mask < size; mask <<= 1) {
        if ((relative & mask) != 0) {
            std::string out;
            try {
                if (merged)
                    out = summary.message();
            } catch (const std::bad_alloc&) {
                merged = false;
            }
            if (!merged || out.size() > static_cast<std::size_t>(INT_MAX)) {
                // The parent must still hear from this rank, or it waits.
                merged = false;
                const MessageHeader failed{1, 0, 0, 0};
                out.assign(reinterpret_cast<const char*>(&failed), sizeof failed);
            }
            const int parent = (relative - mask + root) % size;
            return MPI_Send(out.data(), static_cast<int>(out.size()), MPI_BYTE, parent, messageTag, comm);
        }
        if (relative + mask >= size)
            continue;
        const int child = (relative + mask + root) % size;
        MPI_Status status;
        if (const int code = MPI_Probe(child, messageTag, comm, &status); code != MPI_SUCCESS)
            return code;
        int count = 0;
        MPI_Get_count(&status, MPI_BYTE, &count);
        try {
            received.resize(static_cast<std::size_t>(count));
        } catch (const std::bad_alloc&) {
            received.clear();
            received.shrink_to_fit();
            merged = false;
        }
        if (received.size() != static_cast<std::size_t>(count)) {
            // Taken off the queue all the same: a receive of no bytes ends
            // truncated, which is all this rank can do without the memory.
            char byte;
            MPI_Recv(&byte, 0, MPI_BYTE, child, messageTag, comm, MPI_STATUS_IGNORE);
            continue;
        }
        if (const int code = MPI_Recv(received.data(), count, MPI_BYTE, child, messageTag, comm, MPI_STATUS_IGNORE);
            code != MPI_SUCCESS)
            return code;
        try {
            if (merged && !summary.addMessage(received.data(), received.size()))
                merged = false;
        } catch (const std::bad_alloc&) {
            merged = false;
        }
    }
    return MPI_SUCCESS;
}

int reportOnDuplicate(MPI_Comm comm, int root, const char* fileName, const char* title, int clearAfterReport)
{
    int rank = 0;
    int size = 0;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);

    // Every rank learns every rank's verdict on the arguments, so that all
    // return the same code and none waits for a reduction the others left.
    int local = MPI_SUCCESS;
    if (root < 0 || root >= size)
        local = MPI_ERR_ROOT;
    else if (rank == root && (fileName == nullptr || title == nullptr))
        local = MPI_ERR_ARG;
    int checks[3] = {local, root, -root};
    if (const int code = MPI_Allreduce(MPI_IN_PLACE, checks, 3, MPI_INT, MPI_MAX, comm); code != MPI_SUCCESS)
        return code;
    if (checks[0] != MPI_SUCCESS)
        return checks[0];
    if (checks[1] != -checks[2])
        return MPI_ERR_ROOT;

    int outcome = MPI_SUCCESS;
    bool timing = false;
    bool merged = true;
    JobSummary summary;
    try {
        const std::string data = rankData();
        timing = !data.empty();
        if (timing && !summary.addRank(data, rank))
            merged = false;
    } catch (const std::bad_alloc&) {
        merged = false;
    }
    if (const int code = reduce(comm, root, summary, merged); code != MPI_SUCCESS)
        outcome = code;
    if (outcome == MPI_SUCCESS && !merged)
        outcome = MPI_ERR_NO_MEM;
    if (rank == root && outcome == MPI_SUCCESS && summary.timingRanks() != 0) {
        try {
            if (!appendWhole(fileName, summary.text(title, currentTimeText(), size)))
                outcome = MPI_ERR_IO;
        } catch (const std::bad_alloc&) {
            outcome = MPI_ERR_NO_MEM;
        }
    }
    if (const int code = MPI_Allreduce(MPI_IN_PLACE, &outcome, 1, MPI_INT, MPI_MAX, comm);
        code != MPI_SUCCESS && outcome == MPI_SUCCESS)
        outcome = code;
    if (timing && clearAfterReport != 0)
        KelClearTiming();
    return outcome;
}

} // namespace
} // namespace kel::mpi

extern "C" KEL_MPI_API int KelReportTimingSummaryMPI(MPI_Comm comm, int root, const char* fileName,
                                                     const char* title, int clearAfterReport)
{
    if (comm == MPI_COMM_NULL)
        return MPI_ERR_COMM;
    // Messages of their own, and errors returned rather than fatal.
    MPI_Comm job = MPI_COMM_NULL;
    if (const int code = MPI_Comm_dup(comm, &job); code != MPI_SUCCESS)
        return code;
    MPI_Comm_set_errhandler(job, MPI_ERRORS_RETURN);
    int outcome = MPI_ERR_OTHER;
    try {
        outcome = kel::mpi::reportOnDuplicate(job, root, fileName, title, clearAfterReport);
    } catch (...) {
        // KelClearTiming raises nothing here; this keeps the promise anyway.
    }
    MPI_Comm_free(&job);
    return outcome;
}

extern "C" KEL_MPI_API int KelReportTimingSummaryMPIFortran(MPI_Fint comm, int root, const char* fileName,
                                                            const char* title, int clearAfterReport)
{
    return KelReportTimingSummaryMPI(MPI_Comm_f2c(comm), root, fileName, title, clearAfterReport);
}
