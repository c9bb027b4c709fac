// Where a thread publishes the open timers it named as contexts, so that
// other threads can check a context without a lock and without touching the
// thread's part, which may be freed while they look.
#ifndef KELTIMING_TREE_CONTEXTCARDS_H
#define KELTIMING_TREE_CONTEXTCARDS_H

#include <atomic>
#include <cstdint>

namespace kel {

// A place in the tree as a context names it: a node of one thread's part.
struct ContextPlace {
    std::uint32_t card;  // the card of the part that holds the node
    std::uint32_t node;  // the node's index in that part
    std::uint32_t depth; // the node's depth
};

// One thread's card. Only the owner writes the slots; any thread reads them.
// A slot holds the context of the open timer at one position of the owner's
// path (modulo the number of slots) as a stamp and the place it names; the
// stamp is 0 while the slot is empty or being written, and no stamp is ever
// used twice on a card, so a reader that sees the same stamp before and
// after reading the place has read the place that stamp was written with.
//
// Cards are kept for the library's whole life and reused: a context may
// name a card long after its thread has gone, and reading the card is then
// still safe.
class ContextCard {
public:
    static constexpr unsigned slotCount = 64;
    static constexpr unsigned indexBits = 20;
    static constexpr unsigned slotBits = 6;
    static constexpr unsigned stampBits = 64 - indexBits - slotBits;
    static constexpr std::uint64_t stampMask = (std::uint64_t{1} << stampBits) - 1;
    static constexpr std::uint32_t maxCards = (std::uint32_t{1} << indexBits) - 1;

    // --- The owner ---

    // Publishes `place` in slot `slot` under a new stamp, and returns the
    // context that names it.
    std::uint64_t publish(unsigned slot, std::uint64_t place) noexcept;

    // What a slot holds, to be put back with restore() when the timer that
    // took it over stops.
    struct Saved {
        std::uint64_t stamp, place;
    };
    Saved saved(unsigned slot) const noexcept
    {
        return {slots_[slot].stamp.load(std::memory_order_relaxed), slots_[slot].place.load(std::memory_order_relaxed)};
    }
    void restore(unsigned slot, Saved saved) noexcept { write(slot, saved.stamp, saved.place); }

    // Empties every slot; every context of the card is stale after.
    void clearSlots() noexcept;

    // The registry generation of the owner's part: 0 for none. Set by the
    // registry whenever the part joins one or is cleared.
    void setGeneration(std::uint64_t generation) noexcept { generation_.store(generation, std::memory_order_release); }

    // --- Any thread ---

    // The place that `context` names, if its slot still holds its stamp
    // and the card's part belongs to registry `generation`.
    bool read(std::uint64_t context, std::uint64_t generation, ContextPlace& place) const noexcept;

    // Whether `context` is still published (the timer it names is open).
    bool holds(std::uint64_t context, std::uint64_t generation) const noexcept
    {
        return generation_.load(std::memory_order_acquire) == generation &&
               slots_[slotOf(context)].stamp.load(std::memory_order_acquire) == (context & stampMask);
    }

    static std::uint32_t indexOf(std::uint64_t context) noexcept
    {
        return static_cast<std::uint32_t>(context >> (64 - indexBits));
    }
    static unsigned slotOf(std::uint64_t context) noexcept
    {
        return static_cast<unsigned>(context >> stampBits) & (slotCount - 1);
    }

    std::uint32_t index() const noexcept { return index_; }

private:
    friend class ContextCards;

    struct Slot {
        std::atomic<std::uint64_t> stamp{0};
        std::atomic<std::uint64_t> place{0};
    };

    void write(unsigned slot, std::uint64_t stamp, std::uint64_t place) noexcept;

    std::atomic<std::uint64_t> generation_{0};
    Slot slots_[slotCount];
    std::uint64_t lastStamp_ = 0; // the owner's; never goes back
    std::uint32_t index_ = 0;     // 1, 2, ...: 0 names no card
    ContextCard* nextFree_ = nullptr;
};

// Every card, by index. Cards are taken and given back under the registry's
// lock; looking one up takes none.
class ContextCards {
public:
    // A free card, or null when every card is taken; throws std::bad_alloc
    // when a block of cards cannot be made. Under the registry's lock.
    static ContextCard* take();

    // Gives a card back: its contexts are stale from now on. Under the
    // registry's lock.
    static void giveBack(ContextCard* card) noexcept;

    // The card of `index`, or null when there is none.
    static ContextCard* at(std::uint32_t index) noexcept;
};

} // namespace kel

#endif
