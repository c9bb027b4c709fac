// The statistics report: one line per path of the timing tree.
#ifndef KELTIMING_TIMINGSUMMARY_H
#define KELTIMING_TIMINGSUMMARY_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Clock.h"
#include "TimerWalk.h"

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
        Ticks shortest = 0;            // when calls != 0
        Ticks longest = 0;
        const TimerTree* lastTree = nullptr; // the tree that added to it last
    };

    // The paths of every node of `walk`; the root is path 0.
    explicit PathStatistics(TimerWalk& walk);

    const std::vector<Path>& paths() const noexcept { return paths_; }
    // Start reading of the root, the registry's creation.
    Ticks rootStart() const noexcept { return rootStart_; }

private:
    struct TreeCursor {
        const TimerTree* tree;
        std::size_t aggregated; // aggregated nodes met so far
    };
    void add(TreeCursor& cursor, const Timer& timer);
    std::uint32_t pathOf(const TreeCursor& cursor, const Timer& timer, std::uint32_t parent);

    std::vector<Path> paths_;
    std::vector<std::uint32_t> open_; // path of the nodes on the way down, by depth
    std::vector<TreeCursor> trees_;
    // A node's path by its tree, handle and parent path, and then by name
    // and parent path: the handles of one name differ between trees.
    struct HandleKey {
        std::uint32_t parent;
        std::uint32_t handle;
        std::size_t tree; // ordinal in trees_
        bool operator==(const HandleKey&) const = default;
    };
    struct HandleHash {
        std::size_t operator()(const HandleKey& key) const noexcept
        {
            return (std::size_t{key.parent} * 0x9E3779B97F4A7C15ull) ^ (std::size_t{key.handle} * 0xC2B2AE3D27D4EB4Full) ^
                   key.tree;
        }
    };
    std::unordered_map<HandleKey, std::uint32_t, HandleHash> byHandle_;
    // The last node's key and path at each depth: siblings of one name
    // mostly follow one another.
    struct Recent {
        HandleKey key;
        std::uint32_t path;
    };
    std::vector<Recent> recent_;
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
    // Threads already counted on a path, by path and tree.
    std::unordered_map<std::uint64_t, bool> counted_;
    Ticks rootStart_ = 0;
};

// The whole text of a statistics report: the header (title, four spaces,
// timeText), a "-" rule as long as the header with its line feed, a heading
// of the columns, one line per path in tree order with its calls, threads,
// total, mean, min, max, self and share of `sinceCreation` ticks (of the
// clock, unscaled), its depth
// and its name indented two spaces a level, a closing line with the timing's
// estimated own cost at `pairNanoseconds` a start and stop, the "=" rule
// and two empty lines.
std::string summaryText(const PathStatistics& statistics, std::string_view title, std::string_view timeText,
                        TickScale scale, Ticks sinceCreation, double pairNanoseconds);

// The cost of a start and a stop on this machine, in nanoseconds, measured
// now on a tree of the caller's own.
double measurePairNanoseconds();

} // namespace kel

#endif
