// Which thread started each node of a tree that holds several threads'
// timers.
#ifndef KELTIMING_TREE_THREADRUNS_H
#define KELTIMING_TREE_THREADRUNS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kel {

// The part of ended threads (EndedThreads) holds copies of the timers of
// many threads, one thread's after another: a run of nodes per thread,
// with the join rank of that thread. A thread's own tree has no runs.
class ThreadRuns {
public:
    using Index = std::uint32_t; // a node's, in its tree

    // Room for one more run; on failure (std::bad_alloc) nothing changes.
    void reserve()
    {
        starts_.reserve(starts_.size() + 1);
        ranks_.reserve(ranks_.size() + 1);
    }

    // The nodes from `from` on are one more thread's, of join rank `rank`;
    // within the room reserved.
    void add(Index from, std::uint64_t rank) noexcept
    {
        starts_.push_back(from);
        ranks_.push_back(rank);
    }

    // Which of the threads started node `i`: 0 in a tree without runs,
    // otherwise one of 1, 2, ...
    std::size_t threadOf(Index i) const noexcept
    {
        return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin());
    }

    // The join rank of the thread that started node `i`, in a tree with
    // runs.
    std::uint64_t rankOf(Index i) const noexcept { return ranks_[threadOf(i) - 1]; }

    void clear() noexcept
    {
        std::vector<Index>().swap(starts_);
        std::vector<std::uint64_t>().swap(ranks_);
    }

private:
    std::vector<Index> starts_; // each run's first node
    std::vector<std::uint64_t> ranks_;
};

} // namespace kel

#endif
