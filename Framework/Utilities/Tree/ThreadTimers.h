// What the library keeps for one thread: its part of the tree and the path of
// timers it has open.
#ifndef KELTIMING_THREADTIMERS_H
#define KELTIMING_THREADTIMERS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Clock/Clock.h"
#include "Tree/ContextCards.h"
#include "Tree/TimerStore.h"

namespace kel {

class ThreadTimers;
class TimingAnalysis;

// What a stop did. The core reports a refused stop as a value; the exported
// functions that raise turn it into the exception, the others into a code.
enum class StopStatus {
    stopped,     // the innermost open timer stopped, or timing is off
    wrongName,   // the innermost open timer has another name
    nothingOpen, // the thread has no timer open
    nullName,
};
void threadEnded(ThreadTimers* part) noexcept;
class RegistryView;

// Only the owning thread starts and stops here; the registry reads `timers`
// for queries and reports, and owns the part itself (see TimingAnalysis).
// Aligned to cache lines, so that what one thread writes on every start and
// stop never shares a line with another thread's part.
//
// A start takes its clock reading last, after its node, name and path are
// in place, and a stop takes it first: whatever the library allocates,
// faults in or grows for a start is charged to the parent, whose span does
// hold it, and never to the timer being started.
//
// Aggregated starts reuse the child of the innermost open timer that carries
// the same name and was itself started aggregated. A reused child need not
// be the last one added under its parent; a new timer under it would then
// break the pre-order in which the tree stores its nodes, so before one is
// added, each such open timer is continued by a new aggregated timer of the
// same name at the end of the tree, which takes over the running call.
class alignas(64) ThreadTimers {
public:
    ThreadTimers() = default;
    ThreadTimers(const ThreadTimers&) = delete;
    ThreadTimers& operator=(const ThreadTimers&) = delete;

    // Starts a timer named `name` (never null) as a child of the innermost
    // open one, or as a top-level timer when none is open; a new one every
    // time. On failure (std::bad_alloc) nothing changes.
    void open(const char* name, const Clock& clock);

    // The same for an aggregated timer: the innermost open timer's
    // aggregated child of this name, which counts one more call, or a new
    // one.
    void openAggregated(const char* name, const Clock& clock);

    // Starts the registry's root, the bottom of this thread's path.
    void openRoot(const char* name, const Clock& clock)
    {
        growPath();
        begin({&timers.place(0, name), nullptr}, clock);
    }

    // Stops the innermost open timer, which must be named `name`; a refused
    // stop changes nothing and says why.
    StopStatus close(const char* name, Ticks now) noexcept
    {
        if (openPath_.empty()) [[unlikely]]
            return StopStatus::nothingOpen;
        if (!sameName(openPath_.back().name, name)) [[unlikely]]
            return StopStatus::wrongName;
        OpenTimer& top = openPath_.back();
        if (top.statistics == nullptr) [[likely]]
            top.node->stopAt(now);
        else
            closeAggregated(top, now);
        if (top.context != 0) [[unlikely]]
            withdrawContext();
        openPath_.pop_back();
        return StopStatus::stopped;
    }

    // The context of the innermost open timer, published on `card` the first
    // time it is asked for; with none open, the adopted context; 0 when only
    // the root is open, and when the card has no room left to note it.
    std::uint64_t context(ContextCard& card) noexcept;

    // The card this part publishes its contexts on, once it has one.
    ContextCard* card() const noexcept { return card_; }
    void setCard(ContextCard* card) noexcept { card_ = card; }

    // Makes the timer that `context` names the parent of this thread's
    // outermost timers (0: its own top level); returns a KEL_ADOPT_ code.
    // `generation` is the registry's, to which this part belongs.
    int adopt(std::uint64_t context, std::uint64_t generation) noexcept;

    // Forgets every timer and the open path, and the memory they held.
    void clear() noexcept
    {
        // The index's keys point to the tree's names: it goes first (a swap
        // hashes a key).
        Children().swap(children_);
        timers.clear();
        std::vector<OpenTimer>().swap(openPath_);
        outside_ = {};
        displacedDepth_ = notDisplaced;
        forgetAdoption();
        if (card_ != nullptr)
            card_->clearSlots();
    }

    // Joins the part to registry `generation` (0: none), and its card with it.
    void setGeneration(std::uint64_t value) noexcept
    {
        generation = value;
        if (card_ != nullptr)
            card_->setGeneration(value);
    }

    // The innermost open timer's name, or null when none is open.
    const char* innermostName() const noexcept { return openPath_.empty() ? nullptr : openPath_.back().name; }

    // The thread has ended: its open timers stay running, its path goes.
    void endThread() noexcept
    {
        std::vector<OpenTimer>().swap(openPath_);
        Children().swap(children_);
        displacedDepth_ = notDisplaced;
        forgetAdoption();
    }

    TimerStore timers;

private:
    friend class EndedThreads;
    friend class TimingAnalysis;
    friend void threadEnded(ThreadTimers* part) noexcept;
    friend class RegistryView;

    // Kept by the registry.
    std::uint64_t generation = 0; // of the registry `timers` belong to; 0: none
    std::uint64_t joinRank = 0;   // rises with each part that joins a registry: ties of start readings
    bool ended = false;           // the thread has ended
    // The registry's list of parts.
    ThreadTimers* previous = nullptr;
    ThreadTimers* next = nullptr;

    // An open timer, as node and name pointers (nodes and names never move
    // in the tree's storage, so starts and stops reach them without looking
    // them up), with what its next start needs.
    struct OpenTimer {
        Timer* node; // null for the stand-in of "nothing open"
        const char* name;
        CallStatistics* statistics; // of an aggregated timer; null for a per-call one
        Timer* lastChild;           // the child added last under it
        CallStatistics* lastChildStatistics;
        std::uint64_t context; // published on the card while it is open; 0: none
    };

    // The aggregated children by parent (null: top-level) and name.
    // Outermost timers of an adopted context are keyed by the place the
    // context names (another thread's node), so that each place has
    // aggregated children of its own.
    struct ChildKey {
        const Timer* parent;
        std::uint64_t adopted; // for a null parent: the adopted place, or 0
        std::string_view name;
        bool operator==(const ChildKey&) const = default;
    };
    struct ChildHash {
        std::size_t operator()(const ChildKey& key) const noexcept
        {
            return std::hash<std::string_view>()(key.name) ^ (std::hash<const Timer*>()(key.parent) * 31) ^
                   (key.adopted * 0x9E3779B97F4A7C15ull);
        }
    };
    ChildKey keyOf(const OpenTimer& parent, std::string_view name) const noexcept
    {
        return {parent.node, parent.node == nullptr ? outsideKey_ : 0, name};
    }
    struct Child {
        Timer* node;
        CallStatistics* statistics;
    };
    using Children = std::unordered_map<ChildKey, Child, ChildHash>;

    // The one way of a start, per call or aggregated: room on the path, the
    // parent (an adopted context's place for an outermost timer), an
    // aggregated child met again or a new node, then the clock. Inlined into
    // open() and openAggregated(), so that neither pays a further call.
    template <bool Aggregated>
    [[gnu::always_inline]] inline void start(const char* name, const Clock& clock);
    // The aggregated child of `parent` named `name`, or null ones when it
    // has none.
    Child aggregatedChild(const OpenTimer& parent, const char* name) noexcept;
    // Places a new child of `parent` at `depth`; an aggregated one is also
    // indexed among the aggregated children. On failure (std::bad_alloc)
    // nothing changes.
    template <bool Aggregated>
    Child placeChild(const OpenTimer& parent, std::uint32_t depth, const char* name);
    Child placeAggregatedChild(const OpenTimer& parent, std::uint32_t depth, const char* name);
    // Opens the child placed last on the path, and stamps its start: the
    // clock is read last.
    void begin(Child child, const Clock& clock) noexcept
    {
        openPath_.push_back({child.node, timers.newestName(), child.statistics, nullptr, nullptr, 0});
        const Ticks now = lastReading(clock);
        if (child.statistics != nullptr)
            child.statistics->startCall(now);
        timers.start(*child.node, now);
    }

    static constexpr std::uint32_t notDisplaced = ~std::uint32_t{0};

    OpenTimer& innermost() noexcept { return openPath_.empty() ? outside_ : openPath_.back(); }
    std::uint32_t depthBelow(const OpenTimer& parent) const noexcept
    {
        return parent.node == nullptr ? outermostDepth_ : parent.node->depth + 1;
    }
    // Whether the thread has timers of its own open; the root does not count.
    bool ownTimersOpen() const noexcept
    {
        return !openPath_.empty() && (openPath_.size() > 1 || openPath_[0].node->depth != 0);
    }

    // For a start whose parent is `parent`, while the thread adopts or did:
    // the adopted context checked (a stopped or cleared one is left), and the
    // change of the outermost timers' parent noted in the tree. Returns the
    // start's parent. On failure (std::bad_alloc) nothing is placed.
    OpenTimer& enterOutermost(OpenTimer& parent);
    // Back to the thread's own top level; the root, hidden while a context
    // was adopted, open on the path again.
    void leaveAdoption() noexcept;
    void forgetAdoption() noexcept;
    // Empties the card's slot of the innermost open timer, which stops.
    void withdrawContext() noexcept;

    // The clock, read after everything before it in the start has been
    // stored: no store the compiler moved past the reading may fault in a
    // page inside the new timer.
    static Ticks lastReading(const Clock& clock) noexcept
    {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return clock.read();
    }

    void growPath() { openPath_.reserve(2 * openPath_.capacity() + 16); }
    void closeAggregated(OpenTimer& top, Ticks now) noexcept;
    // Continues the displaced open timers at the end of the tree.
    void continuePath();

    std::vector<OpenTimer> openPath_;
    OpenTimer outside_{}; // stands for the parent of top-level timers
    // Set while the thread adopts a context, or did and has not yet noted its
    // return to its own top level: its outermost starts take enterOutermost.
    bool adopting_ = false;
    std::uint32_t outermostDepth_ = 1; // depth of the outermost timers
    std::uint64_t outsideKey_ = 0;     // ChildKey::adopted of the outermost timers

    struct Adopted {
        std::uint64_t context = 0; // 0: none
        const ContextCard* card = nullptr;
        ContextPlace place{};
    };
    Adopted adopted_;
    ContextPlace noted_{}; // the anchor the tree's last adoption entry names
    // The root, off the path while a context is adopted.
    OpenTimer hiddenRoot_{};
    bool rootHidden_ = false;
    ContextCard* card_ = nullptr; // owned by the registry
    // Slots of the card taken over by deeper open timers, by path position.
    struct SavedSlot {
        std::size_t position;
        ContextCard::Saved saved;
    };
    std::vector<SavedSlot> savedSlots_;
    Children children_;
    // The depth of the outermost open timer that is not on the tree's
    // newest path (a reused aggregated timer with a later sibling), or
    // notDisplaced.
    std::uint32_t displacedDepth_ = notDisplaced;
};

} // namespace kel

#endif
