// The names of one thread's timers: each stored once, and an index that
// answers "which timer of this name was placed first".
#ifndef KELTIMING_TREE_NAMETABLE_H
#define KELTIMING_TREE_NAMETABLE_H

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Tree/ChangeLock.h"
#include "Tree/NameIndex.h"
#include "Tree/NameStore.h"
#include "Tree/NodeBlocks.h"
#include "Tree/Timer.h"

namespace kel {

// A node carries its name as a handle into the table's store (Timer::name),
// and every node of a name shares one handle; the index holds, for each
// name, the first node of it.
//
// The owner resolves the name of each node it places in three steps:
// choose() finds its handle, store() keeps a name the table has not got
// (the one step that cannot be taken back), note() records the node once it
// carries the handle. Readers hold the tree's lock. The owner changes the
// index without the lock only while the index is small, and only by a new
// name's slot, stored atomically, which a reader's probe sees whole or not
// at all; every other change is made under the lock (ChangeLock).
//
// Once the index is large, a name that is neither the newest nor a recent
// one is not looked up at its start: the lookup would wait for memory. The
// node takes a copy of its own of the name, and the name waits to be
// indexed until a lookup needs the index (a query, the statistics report)
// or the owner does: for a start of a waiting name, for an aggregated
// timer. Indexing gives the nodes of names met before the first copy,
// leaving theirs unused. A reader that looks a name up indexes the names
// that wait, under the lock, which changes nothing readers see.
class NameTable {
public:
    using Index = NodeBlocks::Index;
    static constexpr Index none = NodeBlocks::none;

    // The table of the names of `nodes`, which it reads, and whose handles
    // it points to the shared ones when it indexes waiting names.
    explicit NameTable(NodeBlocks& nodes) noexcept : nodes_(nodes) {}
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;

    // --- The owner ---

    // Whether `name` is the name of the node placed last: a start of it may
    // take newestHandle() without the other steps.
    bool isNewest(const char* name) const noexcept { return sameName(newestName_, name); }
    std::uint32_t newestHandle() const noexcept { return newestHandle_; }
    // The name of the node placed last, as stored (it lives as long as the
    // node).
    const char* newestName() const noexcept { return newestName_; }

    // What the name of a node being placed comes to.
    class Choice {
    public:
        // The handle the node takes, with Timer::lineBreak.
        std::uint32_t handle() const noexcept { return handle_; }
        // Whether the name waits to be indexed: the next start of it must
        // take the slow way, which indexes it first.
        bool waits() const noexcept { return kind_ == Kind::waiting; }

    private:
        friend class NameTable;
        enum class Kind : unsigned char { shortcut, indexed, fresh, waiting };
        Kind kind_;
        std::uint32_t handle_;
        const char* stored_;
        const char* caller_; // the name as the host passed it
        std::size_t length_;
        std::uint32_t hash_;
        NameIndex::Place place_; // of a fresh name: its empty slot
        std::size_t recent_;
    };

    // The handle for `name`: the newest name's or a recent one's, the one
    // the index holds, or one still to be stored. With `mayWait`, a name the
    // table does not know may wait to be indexed; `notNewest`: the caller
    // has found that `name` differs from the newest name. May index the
    // waiting names and grow the index first, under `lock`. On failure
    // (std::bad_alloc) the table holds the same names as before the call. Inlined
    // into the slow way of a start, which runs the three steps in a row:
    // called apart, they cost the start a call and a trip through memory.
    [[gnu::always_inline]] Choice choose(const char* name, bool mayWait, bool notNewest, ChangeLock& lock);
    // Stores a name that the table does not hold yet; on failure
    // (std::bad_alloc) nothing is stored.
    void store(Choice& choice, ChangeLock& lock);
    // Records that node `node`, placed, carries the choice's handle: its
    // slot in the index or its wait, and the newest and recent names. Comes
    // after the node's name is written, which a reader's probe reads.
    void note(const Choice& choice, Index node) noexcept;

    // Indexes every waiting name, then points the owner's shortcuts to names
    // at the handles the index keeps; under the lock. On failure
    // (std::bad_alloc) those not yet indexed wait on.
    void indexNames();

    // Indexes the names of the nodes [0, size) afresh, the first node of a
    // name being the earliest by earlier(a, b) of those that hold it; the
    // waiting and recent names are forgotten, and the newest is node
    // size - 1's. Allocates nothing: the index keeps its buckets.
    template <class Earlier>
    void reindex(Index size, Earlier&& earlier) noexcept;
    // For the nodes [from, to) placed last: a name met before keeps its
    // first node unless one of them is earlier by earlier(a, b).
    template <class Earlier>
    void preferEarlier(Index from, Index to, Earlier&& earlier) noexcept;

    // Discards every name, and all the memory they held.
    void clear() noexcept;

    // --- Readers, holding the lock ---

    const char* text(const Timer& timer) const noexcept { return names_.text(timer.name & Timer::handleMask); }

    // The handle of the timer's name that every timer of that name in the
    // tree shares. A timer of a name started lately may hold a copy of its
    // own until the index holds the name; the lookup then may throw
    // std::bad_alloc as find().
    std::uint32_t sharedHandle(const Timer& timer) const
    {
        const std::uint32_t handle = timer.name & Timer::handleMask;
        return handle < copiesFrom() ? handle : lookUpShared(handle);
    }

    // The first published node named `name`, or none. Indexes the names
    // that wait first, which changes nothing a reader sees; that may throw
    // std::bad_alloc, leaving the rest waiting.
    Index find(const char* name) const;

private:
    // The half of a name's hash that the index keeps.
    static std::uint32_t hashOf(const char* name, std::size_t length) noexcept;
    static std::uint32_t hashOf(const char* name) noexcept;

    // The slot of `name` in the index, or the empty one it would take.
    NameIndex::Place findName(const char* name, std::uint32_t hash) const noexcept
    {
        return index_.find(hash, [&](std::uint32_t first) { return sameName(text(nodes_.node(first - 1)), name); });
    }
    // Indexes the waiting names of published nodes, under the lock; the
    // owner may add more meanwhile. Throws std::bad_alloc as indexNames.
    void indexWaiting();
    // find() without indexing: the index, then the waiting names.
    Index findIndexed(const char* name) const noexcept;
    // The first node among the waiting ones named `name`, or none.
    Index firstWaiting(const char* name) const noexcept;
    // Points the owner's shortcuts to names (the newest, the recent ones)
    // that held copies stored from handle `copiesFrom` on at the copies the
    // index keeps.
    void shareFirstCopies(std::uint64_t copiesFrom) noexcept;
    // sharedHandle() of a handle not yet known to be the shared one.
    std::uint32_t lookUpShared(std::uint32_t handle) const;
    // Forgets the waiting names and that any handle may be a copy.
    void forgetWaiting() noexcept;

    NodeBlocks& nodes_;
    NameStore names_;
    NameIndex index_;

    // The nodes whose names wait to be indexed, in start order, with the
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
    // Set when indexing gave a node the first copy of its name, until the
    // owner's shortcuts to names follow.
    bool sharedCopies_ = false;
    static constexpr std::uint64_t noCopies = ~std::uint64_t{0};
    std::atomic<std::uint64_t> copiesFrom_{noCopies};
    std::uint64_t copiesFrom() const noexcept { return copiesFrom_.load(std::memory_order_relaxed); }

    // The owner's own, which readers never look at.
    bool deferring_ = false; // the index is large: names never seen wait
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
    std::array<Recent, recentNames> recent_{};
    // Last, beside the node blocks' quick way, which every start reads with
    // them.
    std::uint32_t newestHandle_ = 0;
    const char* newestName_ = nullptr;
};

// The steps of a start, inline (see choose).

inline std::uint32_t NameTable::hashOf(const char* name, std::size_t length) noexcept
{
    std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ length;
    for (; length >= 8; name += 8, length -= 8) {
        std::uint64_t word;
        std::memcpy(&word, name, 8);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    if (length != 0)
        hash = (hash ^ tailWord(name, length)) * 0xC4CEB9FE1A85EC53ull;
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    // The high half: the index keeps it in the slot.
    return static_cast<std::uint32_t>(hash >> 32);
}

inline std::uint32_t NameTable::hashOf(const char* name) noexcept
{
    return hashOf(name, std::strlen(name));
}

inline NameTable::Choice NameTable::choose(const char* name, bool mayWait, bool notNewest, ChangeLock& lock)
{
    Choice choice{};
    choice.caller_ = name;
    choice.recent_ = recentOf(name);
    const Recent& recent = recent_[choice.recent_];
    const bool isNewest = !notNewest && newestName_ != nullptr && sameName(newestName_, name);
    const bool isRecent = !isNewest && recent.caller == name && sameName(recent.stored, name);
    if (isNewest || isRecent) {
        // A shortcut whose copy may not be the one the index keeps is
        // indexed first: every node of a name must share one handle.
        if (((isNewest ? newestHandle_ : recent.handle) & Timer::handleMask) >= copiesFrom()) {
            lock.changing();
            indexNames();
        }
        choice.kind_ = Choice::Kind::shortcut;
        choice.handle_ = isNewest ? newestHandle_ : recent.handle;
        choice.stored_ = isNewest ? newestName_ : recent.stored;
        return choice;
    }
    choice.length_ = std::strlen(name);
    choice.hash_ = hashOf(name, choice.length_);
    if (mayWait && deferring_) {
        std::uint64_t k = waitingCount_.load(std::memory_order_relaxed);
        if (k % waitingPerBlock == 0) {
            lock.changing();
            // Names that readers have indexed all of take no more room.
            if (k != 0 && indexedWaiting_ == k) {
                indexNames();
                k = 0;
            }
            if (k / waitingPerBlock == waiting_.size()) {
                if (waiting_.size() == waiting_.capacity())
                    waiting_.reserve(std::max<std::size_t>(4, 2 * waiting_.size()));
                waiting_.push_back(std::make_unique_for_overwrite<Waiting[]>(waitingPerBlock));
            }
        }
        choice.kind_ = Choice::Kind::waiting;
        return choice;
    }
    // Readers may index waiting names once the owner defers them: from then
    // on the owner looks under the lock too. A start that may not wait (an
    // aggregated timer) looks for a node of its name among all.
    if (deferring_ || index_.empty())
        lock.changing();
    if (index_.empty()) [[unlikely]]
        index_.makeRoom(0);
    if (waitingCount_.load(std::memory_order_relaxed) != 0)
        indexNames();
    NameIndex::Place place = findName(name, choice.hash_);
    if (const Index first = NameIndex::first(place); first != 0) {
        choice.kind_ = Choice::Kind::indexed;
        choice.handle_ = nodes_.node(first - 1).name & ~Timer::aggregated;
        choice.stored_ = names_.text(choice.handle_ & Timer::handleMask);
        return choice;
    }
    // A new name that fits in the index as it is takes no lock: readers
    // find it only through its slot, stored last.
    if (!index_.hasRoom(place)) {
        lock.changing();
        index_.makeRoom(choice.hash_);
        place = findName(name, choice.hash_);
        // From now on readers may index names too: the owner changes the
        // index only under the lock.
        deferring_ = index_.large();
    }
    choice.kind_ = Choice::Kind::fresh;
    choice.place_ = place;
    return choice;
}

inline void NameTable::store(Choice& choice, ChangeLock& lock)
{
    if (choice.kind_ != Choice::Kind::fresh && choice.kind_ != Choice::Kind::waiting)
        return;
    const char* name = choice.caller_;
    const std::size_t length = choice.length_;
    // A name that fits in the store's newest block takes no lock either.
    if (!names_.hasRoomFor(length))
        lock.changing();
    if (choice.kind_ == Choice::Kind::waiting && copiesFrom() == noCopies)
        copiesFrom_.store(names_.next(), std::memory_order_relaxed);
    std::uint32_t handle = names_.add(name, length);
    choice.stored_ = names_.text(handle);
    if (std::find_if(name, name + length, [](char c) { return c == '\r' || c == '\n'; }) != name + length)
        handle |= Timer::lineBreak;
    choice.handle_ = handle;
}

inline void NameTable::note(const Choice& choice, Index node) noexcept
{
    if (choice.kind_ == Choice::Kind::fresh) {
        index_.add(choice.place_, node + 1, choice.hash_);
    } else if (choice.kind_ == Choice::Kind::waiting) {
        const std::uint64_t k = waitingCount_.load(std::memory_order_relaxed);
        waitingAt(k) = {node, choice.hash_};
        waitingCount_.store(k + 1, std::memory_order_release);
    }
    if (choice.kind_ != Choice::Kind::shortcut)
        recent_[choice.recent_] = {choice.caller_, choice.stored_, choice.handle_};
    newestHandle_ = choice.handle_;
    newestName_ = choice.stored_;
}

template <class Earlier>
void NameTable::reindex(Index size, Earlier&& earlier) noexcept
{
    newestHandle_ = size == 0 ? 0 : nodes_.node(size - 1).name & ~Timer::aggregated;
    newestName_ = size == 0 ? nullptr : names_.text(newestHandle_ & Timer::handleMask);
    index_.forgetNames();
    forgetWaiting();
    recent_ = {};
    for (Index i = 0; i < size; ++i) {
        const char* name = text(nodes_.node(i));
        const std::uint32_t hash = hashOf(name);
        const NameIndex::Place place = findName(name, hash);
        if (const Index first = NameIndex::first(place); first == 0)
            index_.add(place, i + 1, hash);
        else if (earlier(i, first - 1))
            NameIndex::replaceFirst(place, i + 1);
    }
}

template <class Earlier>
void NameTable::preferEarlier(Index from, Index to, Earlier&& earlier) noexcept
{
    for (Index i = from; i < to; ++i) {
        const char* name = text(nodes_.node(i));
        const NameIndex::Place place = findName(name, hashOf(name));
        const Index first = NameIndex::first(place);
        if (first - 1 < from && earlier(i, first - 1))
            NameIndex::replaceFirst(place, i + 1);
    }
}

} // namespace kel

#endif
