// The statistics report: one line per path of the timing tree.
#ifndef KELTIMING_TIMINGSUMMARY_H
#define KELTIMING_TIMINGSUMMARY_H

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Clock/Clock.h"
#include "Tree/TimerWalk.h"

namespace kel {

// What the statistics report needs of a tree: its paths (the names from a
// top-level timer down), each with the calls of every timer on it summed,
// whether each call had a timer of its own or the calls were aggregated.
// Collected in one walk; the walk's trees must stay locked while the paths
// are used, since the names are theirs.
class PathStatistics {
public:
    struct Path {
        std::string_view name;
        std::uint32_t depth = 0;       // 1 for top-level paths; 0 for the root
        std::uint32_t parent = 0;      // index of the parent path
        std::uint32_t firstChild = 0;  // 0: none (the root is no one's child)
        std::uint32_t lastChild = 0;
        std::uint32_t nextSibling = 0; // in order of first appearance
        std::uint32_t threads = 0;     // how many threads' trees hold the path
        std::uint64_t calls = 0;       // completed calls
        std::uint64_t running = 0;     // calls still running
        Ticks total = 0;               // of the completed calls
        Ticks busiest = 0;             // the largest total of one thread
        Ticks nested = 0;              // of the calls whose parent timer ran on their own thread, in a
                                       // completed call of it
        Ticks shortest = 0;            // when calls != 0
        Ticks longest = 0;
        std::uint64_t lastThread = 0; // the thread that added to it last, + 1
    };

    // The paths of every node of `walk`; the root is path 0.
    explicit PathStatistics(TimerWalk& walk);
    PathStatistics(const PathStatistics&) = delete;
    PathStatistics& operator=(const PathStatistics&) = delete;

    const std::vector<Path>& paths() const noexcept { return paths_; }
    // Start reading of the root, the registry's creation.
    Ticks rootStart() const noexcept { return rootStart_; }
    // Whether some thread's timers stand under another thread's by
    // adoption: the reports then show each path's busiest thread.
    bool adopted() const noexcept { return adopted_; }
    // An estimate of what the timers hold in memory, in bytes: every node
    // of the walk, the call statistics of the aggregated ones and each
    // path's name once; the allocator's slack and the trees' indexes of
    // names are left out.
    std::uint64_t timerBytes() const noexcept;
    // Whether a thread timed one path with timers of their own, one a call,
    // more than once: a loop timed per call, whose memory grows with its
    // calls where aggregating it would hold one timer.
    bool repeatsPerCall() const noexcept { return repeatedPerCall_ != 0; }

private:
    struct TreeCursor {
        const TimerStore* tree;
        std::size_t aggregated; // aggregated nodes before `next`
        TimerStore::Index next;  // the node after the last one met
    };
    void add(TreeCursor& cursor, const Timer& timer, TimerStore::Index index, bool adopted);
    // The start reading of the node's running call, or notRunning; the
    // statistics of an aggregated node are the tree's `aggregated`-th.
    static constexpr Ticks notRunning = std::numeric_limits<Ticks>::max();
    static Ticks runningCallStart(const TimerStore& tree, const Timer& timer, std::size_t aggregated) noexcept;
    std::uint32_t pathOf(const TreeCursor& cursor, const Timer& timer, std::uint32_t parent);

    std::vector<Path> paths_;
    std::vector<std::uint32_t> open_; // path of the nodes on the way down, by depth
    std::vector<Ticks> runningSince_; // and the start of each one's running call, or notRunning
    std::vector<TreeCursor> trees_;
    // Open addressing over 64-bit keys with a 32-bit tag (a tree), at most
    // half full: a million paths cost one probe each, not a node each.
    class FlatIndex {
    public:
        // The value stored for (key, tag), or none.
        static constexpr std::uint32_t none = ~std::uint32_t{0};
        std::uint32_t find(std::uint64_t key, std::uint32_t tag) const noexcept;
        // Stores `value` < none for a (key, tag) not yet stored.
        void add(std::uint64_t key, std::uint32_t tag, std::uint32_t value);

    private:
        struct Slot {
            std::uint64_t key;
            std::uint32_t tag;
            std::uint32_t value; // + 1; 0 marks an empty slot
        };
        std::size_t slotOf(std::uint64_t key, std::uint32_t tag) const noexcept;
        void grow();
        std::vector<Slot> slots_;
        std::size_t used_ = 0;
    };
    // A node's path by its parent path, tree and handle; with several trees
    // then by parent path and name, since the handles of one name differ
    // between trees.
    FlatIndex byHandle_;
    struct NameKey {
        std::uint32_t parent;
        std::string_view name;
        bool operator==(const NameKey&) const = default;
    };
    struct NameHash {
        std::size_t operator()(const NameKey& key) const noexcept
        {
            return std::hash<std::string_view>()(key.name) ^ (std::size_t{key.parent} * 0x9E3779B97F4A7C15ull);
        }
    };
    std::unordered_map<NameKey, std::uint32_t, NameHash> byName_;
    // The last node's key and path at each depth: siblings of one name
    // mostly follow one another.
    struct Recent {
        std::uint64_t key;
        std::size_t tree;
        std::uint32_t path;
    };
    std::vector<Recent> recent_;
    // Paths with several threads: the trees counted on them, each with its
    // total on the path in threadTotals_.
    FlatIndex counted_;
    std::vector<Ticks> threadTotals_;
    std::vector<std::uint32_t> lastSlot_; // by path: the slot of its lastThread
    Ticks rootStart_ = 0;
    std::uint64_t nodes_ = 0;
    std::uint64_t aggregatedNodes_ = 0;
    std::uint64_t nameBytes_ = 0;
    std::uint64_t repeatedPerCall_ = 0;
    bool severalTrees_ = false;
    bool adopted_ = false;
};

// The whole text of a statistics report: the header (title, four spaces,
// timeText), a "-" rule as long as the header with its line feed, a heading
// of the columns, one line per path in tree order with its calls, threads,
// total, mean, min, max, self and share of `sinceCreation` ticks (of the
// clock, unscaled), its depth and its name indented two spaces a level, a
// closing line with the timing's estimated own cost at `pairNanoseconds` a
// start and stop and the memory its timers hold, the "=" rule and two empty
// lines. Seconds have fixed decimals, nine for total and self, twelve for
// mean, min and max, which keep the fraction of a nanosecond that a mean or
// a counter's tick holds; each column is as wide as its widest entry. When
// threads adopted contexts, a "busiest" column after the total holds the
// largest total of one thread on the path, the share is that thread's, and
// a path's self time subtracts only the children its own threads ran.
std::string summaryText(const PathStatistics& statistics, std::string_view title, std::string_view timeText,
                        TickScale scale, Ticks sinceCreation, double pairNanoseconds);

// The statistics of every path as plain data, for a program that merges the
// summaries of several processes: a first line "KelTiming summary data 1",
// then one line per path in tree order (the root left out) with its depth,
// calls, threads, running calls, then total, shortest, longest and self
// time in nanoseconds (0 for the shortest and the longest of a path without
// completed calls), all in decimal, each followed by a space, then the name
// with its line breaks made spaces, and a line feed. When threads adopted
// contexts the first line is "KelTiming summary data 2", and the busiest
// thread's total follows the total on each line.
std::string summaryData(const PathStatistics& statistics, TickScale scale);

// The cost of a start and a stop on this machine, in nanoseconds, measured
// now on a tree of the caller's own.
double measurePairNanoseconds(const Clock& clock);

} // namespace kel

#endif
