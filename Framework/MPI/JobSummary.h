// The job summary's table: the path statistics of some ranks of a job,
// merged path by path, with the messages that carry a table between ranks
// and the summary's text.
#ifndef KELTIMING_MPI_JOBSUMMARY_H
#define KELTIMING_MPI_JOBSUMMARY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kel::mpi {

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
    // The squares of the ranks' totals' distances from their mean, summed
    // (nanoseconds squared): merged from parts without the cancellation of a
    // sum of squares, whose two large terms would leave no digits of a small
    // spread.
    double totalDeviations = 0;
    std::int32_t minRank = 0;
    std::int32_t maxRank = 0;

    // Adds the statistics of other ranks.
    void merge(const Statistics& other) noexcept;
    // Adds another line of the same rank's data that names the same path.
    void mergeSameRank(const Statistics& other) noexcept;
};

// The header of a message that carries a table (see JobSummary::message).
struct MessageHeader {
    // MPI_SUCCESS, or the MPI code of what failed in the sender's part of
    // the job, whose table then does not follow.
    std::int32_t failed;
    std::uint32_t busiest; // a rank of the sender's part gave its busiest threads
    std::uint64_t timingRanks;
    std::uint64_t paths;
    // The starts and stops that the ranks' statistics reports count.
    std::uint64_t starts;
    std::uint64_t stops;
};

// The merged path table of some ranks. Paths are found by parent and name;
// a merge walks the other table in tree order, so each of its paths meets
// its parent first.
class JobSummary {
public:
    JobSummary() { paths_.emplace_back(); }

    // Adds one rank's KelGetTimingSummaryData text to a table that holds no
    // rank yet; false when the text is not of that form. Names are read
    // with their escapes undone; lines of the data that name one path (as
    // an older library's, which wrote line breaks as spaces, may) are added
    // as one path of the rank.
    bool addRank(std::string_view data, std::int32_t rank);
    // Adds the table of a message of another part of the job; false when it
    // is damaged.
    bool addMessage(const char* data, std::size_t size);
    // The table as a message: a MessageHeader, then per path in tree order
    // its depth and name length (two std::uint32_t), its Statistics and the
    // name's bytes. Plain bytes, since the ranks of a job share one byte
    // order. Written over `out`, whose memory it reuses.
    void message(std::string& out) const;
    std::string text(std::string_view title, std::string_view timeText, int ranks) const;
    std::uint64_t timingRanks() const noexcept { return timingRanks_; }

private:
    struct Path {
        std::string_view name; // in names_
        std::uint32_t depth = 0;
        std::uint32_t parent = 0;
        std::uint32_t firstChild = 0; // 0: none
        std::uint32_t lastChild = 0;
        std::uint32_t nextSibling = 0;
        Statistics statistics;
    };
    // Finds or makes the path of `name` met in tree order at `depth`; 0 when
    // the depth does not follow from the path before.
    std::uint32_t find(std::uint32_t depth, std::string_view name);

    // A copy of `name` among names_.
    std::string_view keep(std::string_view name);

    std::vector<Path> paths_;
    // The names' bytes, in blocks that stay in place as the table grows.
    std::vector<std::unique_ptr<char[]>> names_;
    char* namesEnd_ = nullptr;
    std::size_t namesLeft_ = 0;
    std::size_t namesBlock_ = 4096; // the size of the next block
    std::vector<std::uint32_t> open_{0}; // the path at each depth on the way down
    // The path after the one found last: where a table that holds the same
    // paths in the same order has the next one, without a look-up.
    std::uint32_t next_ = 1;
    struct Key {
        std::uint32_t parent;
        std::string_view name; // the path's own name
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };
    // Made on the first path found out of order, and kept from then on.
    std::unordered_map<Key, std::uint32_t, KeyHash> byName_;
    bool indexed_ = false;
    std::uint64_t timingRanks_ = 0;
    std::uint64_t starts_ = 0;
    std::uint64_t stops_ = 0;
    // Some rank's threads worked under another thread's timers, so that its
    // data gave each path's busiest thread.
    bool busiest_ = false;
};

} // namespace kel::mpi

#endif
