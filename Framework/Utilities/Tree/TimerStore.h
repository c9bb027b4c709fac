// The timing tree: its nodes, their names, and the index that answers
// "which timer of this name was started first".
#ifndef KELTIMING_TREE_TIMERSTORE_H
#define KELTIMING_TREE_TIMERSTORE_H

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Tree/ContextCards.h"
#include "Tree/NameIndex.h"
#include "Tree/NameStore.h"
#include "Tree/Timer.h"

namespace kel {

// The timers one thread started, in the order it started them. A thread only
// ever appends under its innermost open timer, and every open timer is the
// last child of its parent, so each new node comes last in the pre-order of
// the thread's subtrees: stored in start order they are stored in pre-order,
// a node's children and their subtrees being the run of deeper nodes that
// follows it. Walks over them need no recursion, and the first node of a name
// is the one a pre-order search finds.
//
// One thread, the owner, adds nodes; any thread may read them. Readers hold
// the tree's lock (it is BasicLockable), which the owner takes only when it
// changes more than a node and a slot of the name index: a new block of
// nodes or of names, a larger index, a clear. A start takes no lock
// otherwise: the owner writes the node (and a new name and its slot, or the
// note that the name waits to be indexed) where no reader looks yet and then
// publishes the new size. A reader that looks a name up indexes the names
// that wait, under the lock, which changes nothing readers see.
class TimerStore {
public:
    using Index = std::uint32_t;
    static constexpr Index none = ~Index{0};

    TimerStore() = default;
    TimerStore(const TimerStore&) = delete;
    TimerStore& operator=(const TimerStore&) = delete;

    // --- The owner ---

    // Places a timer named `name` at `depth`: one more than the innermost
    // open timer's, 1 when none is open, 0 for the registry's root. A name is
    // never merged with an existing timer's. The timer is not yet in the
    // tree: start() stamps and publishes it, and must follow before the next
    // place(). On failure (std::bad_alloc) the tree is unchanged.
    //
    // Everything that may allocate, fault in memory or grow an index happens
    // here, before the start's clock reading, so that none of it is charged
    // to the timer being started.
    Timer& place(std::uint32_t depth, const char* name)
    {
        // Hosts usually start the same name again and again: a repeat of the
        // newest name, with room left in the newest block, skips the hash.
        if (free_ != freeEnd_ && sameName(newestName_, name)) [[likely]] {
            Timer& timer = *free_++;
            // Written now, so that a first touch of a new page faults before
            // the clock is read.
            timer.name = newestHandle_;
            timer.depth = depth;
            return timer;
        }
        return placeNode(depth, name, 0, free_ != freeEnd_);
    }

    // Places an aggregated timer (Timer::aggregated), with its statistics,
    // which start() leaves empty.
    Timer& placeAggregated(std::uint32_t depth, const char* name, CallStatistics*& statistics)
    {
        Timer& timer = placeNode(depth, name, Timer::aggregated, false);
        const std::size_t k = aggregatedNodes_.size() - 1;
        statistics = &statistics_[k / statisticsPerBlock][k % statisticsPerBlock];
        return timer;
    }

    // Stamps the timer place() returned with its start and publishes it.
    // An aggregated timer starts with no call counted.
    void start(Timer& timer, Ticks now) noexcept
    {
        timer.startTicks = now;
        timer.stopTicks = (timer.name & Timer::aggregated) != 0 ? now : Timer::running;
        noteAdded(timer.depth);
    }

    // Where the owner's outermost timers change their parent: from the next
    // node placed on, until the next entry, they are children of the node
    // that `anchor` names in another thread's tree (top-level timers, or the
    // root's children, when anchor.card is 0), at a depth one below it. Kept
    // apart from the nodes, so that a tree without adoptions reads as
    // before. On failure (std::bad_alloc) nothing is noted.
    struct Adoption {
        Index from;
        ContextPlace anchor;
    };
    void noteAdoption(ContextPlace anchor);

    // The index of a node of this tree, from its address.
    Index indexOf(const Timer& timer) const noexcept;

    // The name of the node added last, stored in the tree (it lives as long
    // as the node).
    const char* newestName() const noexcept { return newestName_; }

    // Discards every node and name, and all the memory they held.
    void clear() noexcept;

    // --- Readers, holding the lock ---

    void lock() const { lock_.lock(); }
    void unlock() const noexcept { lock_.unlock(); }

    // The nodes published so far: [0, size()).
    Index size() const noexcept { return published_.load(std::memory_order_acquire); }

    // The adoptions noted so far, in order; those from size() on have no
    // node yet.
    std::size_t adoptions() const noexcept { return adoptionCount_.load(std::memory_order_acquire); }
    const Adoption& adoption(std::size_t k) const noexcept
    {
        return adoptions_[k / adoptionsPerBlock][k % adoptionsPerBlock];
    }

    const Timer& node(Index i) const noexcept
    {
        const Place place = placeOf(i);
        return chunks_[place.chunk][place.offset];
    }

    const char* name(const Timer& timer) const noexcept { return names_.text(timer.name & Timer::handleMask); }

    // The handle of the timer's name that every timer of that name in the
    // tree shares. A timer of a name started lately may hold a copy of its
    // own until the index holds the name (see placeNode); the lookup then
    // may throw std::bad_alloc as findByName.
    std::uint32_t nameHandle(const Timer& timer) const
    {
        const std::uint32_t handle = timer.name & Timer::handleMask;
        return handle < copiesFrom() ? handle : sharedHandle(handle);
    }

    // The statistics of the aggregated timers, in the order of their nodes:
    // the k-th aggregated node of the tree has the k-th.
    const CallStatistics& statistics(std::size_t k) const noexcept
    {
        return statistics_[k / statisticsPerBlock][k % statisticsPerBlock];
    }
    // How many aggregated nodes lie before node `i`.
    std::size_t aggregatedBefore(Index i) const noexcept
    {
        return static_cast<std::size_t>(std::lower_bound(aggregatedNodes_.begin(), aggregatedNodes_.end(), i) -
                                        aggregatedNodes_.begin());
    }

    // Which of the threads whose timers the tree holds started node `i`: 0
    // in a thread's own tree; in one that holds copies, one of 1, 2, ...
    std::size_t threadOf(Index i) const noexcept
    {
        return static_cast<std::size_t>(std::upper_bound(threadStarts_.begin(), threadStarts_.end(), i) -
                                        threadStarts_.begin());
    }

    // The join rank of the thread that started node `i`, in a tree that
    // holds copies.
    std::uint64_t rankOf(Index i) const noexcept { return threadRanks_[threadOf(i) - 1]; }

    // --- A tree without an owner thread, under the registry's lock ---

    // Appends copies of every node of `from`, which holds whole top-level
    // subtrees (not the root), after the nodes here. findByName then still
    // finds the first in the walk's order, where top-level timers come in the
    // order of their start readings: of the nodes of one name, the one under
    // the earliest top-level timer. On failure (std::bad_alloc) nothing is
    // appended. `rank` is the join rank of the thread whose timers they are:
    // it orders top-level timers of equal start readings.
    void appendCopies(const TimerStore& from, std::uint64_t rank);

    // The first published node named `name`, or none. Indexes the names
    // that wait to be (see placeNode) first, which changes nothing a reader
    // sees; that may throw std::bad_alloc, leaving the rest waiting.
    Index findByName(const char* name) const;

    // The top-level timer (or the root) whose subtree holds node `i`: the
    // nearest node at depth 1 or 0 before it. Takes as many steps as nodes
    // lie between the two.
    Index topOf(Index i) const noexcept
    {
        // A thread that adopted a context may begin with deeper nodes.
        while (i != 0 && node(i).depth > 1)
            --i;
        return i;
    }

    // The depth of the deepest node added so far.
    std::uint32_t maxDepth() const noexcept { return maxDepth_.load(std::memory_order_relaxed); }

    // The first of the nodes [from, to), from < to, that lie one after
    // another in memory with node `from`; `runEnd` is set past the last.
    const Timer* run(Index from, Index to, Index& runEnd) const noexcept
    {
        const Place place = placeOf(from);
        runEnd = static_cast<Index>(std::min<std::uint64_t>(to, std::uint64_t{from} + place.left));
        return &chunks_[place.chunk][place.offset];
    }

private:
    // Blocks of nodes double from 32 nodes (768 bytes, so that a thread
    // that times a little costs little) up to 2^18 nodes (6 MiB); all later
    // blocks have that size.
    static constexpr unsigned firstChunkBits = 5;
    static constexpr unsigned largestChunkBits = 18;
    static constexpr std::uint64_t growingNodes =
        (std::uint64_t{1} << firstChunkBits) * ((std::uint64_t{1} << (largestChunkBits - firstChunkBits + 1)) - 1);
    static constexpr std::size_t growingChunks = largestChunkBits - firstChunkBits + 1;

    struct Place {
        std::size_t chunk;
        std::size_t offset;
        std::size_t left; // nodes of the chunk from this one on
    };
    static Place placeOf(Index i) noexcept
    {
        if (i < growingNodes) {
            const std::size_t chunk =
                static_cast<std::size_t>(std::bit_width((std::uint64_t{i} >> firstChunkBits) + 1)) - 1;
            const std::size_t start = (std::size_t{1} << firstChunkBits) * ((std::size_t{1} << chunk) - 1);
            const std::size_t nodes = std::size_t{1} << (firstChunkBits + chunk);
            return {chunk, i - start, start + nodes - i};
        }
        const std::uint64_t beyond = i - growingNodes;
        const std::size_t offset = static_cast<std::size_t>(beyond & ((std::uint64_t{1} << largestChunkBits) - 1));
        return {growingChunks + static_cast<std::size_t>(beyond >> largestChunkBits), offset,
                (std::size_t{1} << largestChunkBits) - offset};
    }

    void noteAdded(std::uint32_t depth) noexcept
    {
        if (depth > maxDepth_.load(std::memory_order_relaxed)) [[unlikely]]
            maxDepth_.store(depth, std::memory_order_relaxed);
        published_.store(++size_, std::memory_order_release);
    }

    // The slow path of both places; `kind` is 0 or Timer::aggregated.
    // `notNewest`: the caller has found `name` differs from the newest name.
    //
    // Once the index is large, a name that is neither the newest nor a
    // recent one is not looked up at its start: the lookup would wait for
    // memory. The timer takes a copy of its own of the name, and the name
    // waits to be indexed until a lookup needs the index (a query, the
    // statistics report) or the owner does: for a start of a waiting name,
    // for an aggregated timer. Indexing gives the timers of names met before the
    // first copy, leaving theirs unused.
    Timer& placeNode(std::uint32_t depth, const char* name, std::uint32_t kind, bool notNewest);
    // The owner's indexing, under the lock: every waiting name, then the
    // owner's shortcuts to names. On failure (std::bad_alloc) those not yet
    // indexed wait on.
    void indexNames();
    // Indexes the waiting names of published timers, under the lock; the
    // owner may add more meanwhile. Throws std::bad_alloc as indexNames.
    void indexWaiting();
    // findByName without indexing: the index, then the waiting names.
    Index findIndexed(const char* name) const noexcept;
    // Points the owner's shortcuts to names (the newest, the recent ones)
    // that held copies stored from handle `copiesFrom` on at the copies the
    // index keeps.
    void shareFirstCopies(std::uint64_t copiesFrom) noexcept;
    // nameHandle() of a handle not yet known to be the shared one.
    std::uint32_t sharedHandle(std::uint32_t handle) const;
    // Forgets the waiting names and that any handle may be a copy.
    void forgetWaiting() noexcept;
    // The first node among the waiting ones named `name`, or none.
    Index firstWaiting(const char* name) const noexcept;
    // Room for one more aggregated timer's statistics.
    void reserveStatistics();
    // Whether the top-level timer of node `a` comes before that of `b`: by
    // start reading, then by the rank of its thread; in a tree of copies.
    bool startsEarlier(Index a, Index b) const noexcept
    {
        const Index ta = topOf(a);
        const Index tb = topOf(b);
        const Ticks sa = node(ta).startTicks;
        const Ticks sb = node(tb).startTicks;
        return sa != sb ? sa < sb : rankOf(ta) < rankOf(tb);
    }
    // Forgets the nodes from `size` on, and indexes the names of the rest
    // again; allocates nothing.
    void truncate(Index size) noexcept;
    // The index of the names: for each, its first node. The owner stores a
    // new name's slot atomically while readers may probe; every other change
    // of the index is made under the lock.
    NameIndex::Place findName(const char* name, std::uint32_t hash) const noexcept
    {
        return index_.find(hash, [&](std::uint32_t first) { return sameName(this->name(node(first - 1)), name); });
    }

    // Names lately started, by the address the host passed them at.
    struct Recent {
        const char* caller;
        const char* stored;
        std::uint32_t handle;
    };
    static constexpr std::size_t recentNames = 16;
    static std::size_t recentOf(const char* name) noexcept
    {
        const auto address = reinterpret_cast<std::uintptr_t>(name);
        return (address ^ address >> 5 ^ address >> 11) % recentNames;
    }

    mutable std::mutex lock_;
    std::vector<std::unique_ptr<Timer[]>> chunks_;
    NameStore names_;
    // In blocks that never move: the owner's open path points into them.
    static constexpr std::size_t statisticsPerBlock = 64;
    std::vector<std::unique_ptr<CallStatistics[]>> statistics_;
    std::vector<Index> aggregatedNodes_; // their nodes, in order
    std::vector<Index> threadStarts_;    // of the copies of each thread's timers
    std::vector<std::uint64_t> threadRanks_; // and the join rank of each thread
    NameIndex index_;
    // The timers whose names wait to be indexed, in start order, with the
    // hashes of those names, in blocks that never move: the owner adds
    // entries without the lock, and publishes their count; whoever holds
    // the lock indexes them, from `indexedWaiting_` on. Handles from
    // `copiesFrom_` on (names stored since the owner last indexed) may be
    // copies that the index does not keep.
    struct Waiting {
        Index node;
        std::uint32_t hash;
    };
    static constexpr std::size_t waitingPerBlock = 4096;
    Waiting& waitingAt(std::uint64_t k) noexcept { return waiting_[k / waitingPerBlock][k % waitingPerBlock]; }
    const Waiting& waitingAt(std::uint64_t k) const noexcept { return waiting_[k / waitingPerBlock][k % waitingPerBlock]; }
    std::vector<std::unique_ptr<Waiting[]>> waiting_;
    std::atomic<std::uint64_t> waitingCount_{0};
    std::uint64_t indexedWaiting_ = 0;
    // Set when indexing gave a timer the first copy of its name, until the
    // owner's shortcuts to names follow.
    bool sharedCopies_ = false;
    static constexpr std::uint64_t noCopies = ~std::uint64_t{0};
    std::atomic<std::uint64_t> copiesFrom_{noCopies};
    std::uint64_t copiesFrom() const noexcept { return copiesFrom_.load(std::memory_order_relaxed); }
    // In blocks that never move, as the waiting names: the owner adds an
    // entry without the lock and publishes their count.
    static constexpr std::size_t adoptionsPerBlock = 64;
    std::vector<std::unique_ptr<Adoption[]>> adoptions_;
    std::atomic<std::size_t> adoptionCount_{0};
    std::atomic<Index> published_{0};
    std::atomic<std::uint32_t> maxDepth_{0};

    // The owner's own state, which readers never look at.
    bool deferring_ = false; // the index is large: names never seen wait
    Index size_ = 0;
    std::uint32_t newestHandle_ = 0;
    const char* newestName_ = nullptr;
    Timer* free_ = nullptr; // the free nodes of the newest block
    Timer* freeEnd_ = nullptr;
    std::array<Recent, recentNames> recent_{};
};

} // namespace kel

#endif
