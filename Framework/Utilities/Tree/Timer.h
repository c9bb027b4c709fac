// One node of the timing tree.
#ifndef KELTIMING_TREE_TIMER_H
#define KELTIMING_TREE_TIMER_H

#include <atomic>
#include <cstdint>
#include <limits>

#include "Clock/Clock.h"

namespace kel {

// A named region of the host's work. Nodes are stored (NodeBlocks) in the
// order they were started, which is also the tree's pre-order; the tree's
// shape is carried by each node's depth, and its name by a handle into the
// tree's names (NameTable). Kept trivial and small: a tree holds one per
// start.
//
// Only the thread that started a timer writes it; other threads read it in
// queries and reports. The stop reading is the one field written after the
// node is published, so it is stored and loaded atomically: a reader sees the
// timer running or stopped, never torn.
struct Timer {
    static constexpr Ticks running = std::numeric_limits<Ticks>::min();
    // Set in `name` when the name holds a CR or LF, which the report writes
    // as spaces: decided once per name, so that a report line need not look.
    static constexpr std::uint32_t lineBreak = std::uint32_t{1} << 31;
    // Set in `name` for a timer that aggregates calls: its start reading is
    // that of its first call and its stop reading the start plus the total
    // of its completed calls, so that its elapsed ticks are that total.
    static constexpr std::uint32_t aggregated = std::uint32_t{1} << 30;
    // The bits of `name` that hold the handle.
    static constexpr std::uint32_t handleMask = aggregated - 1;

    Ticks startTicks;    // clock reading at the start
    Ticks stopTicks;     // reading at the stop; `running` until then
    std::uint32_t name;  // handle of the name in the tree's NameStore, lineBreak and aggregated
    std::uint32_t depth; // 0 for the root, 1 for top-level timers

    Ticks stopReading() const noexcept
    {
        return std::atomic_ref<Ticks>(const_cast<Ticks&>(stopTicks)).load(std::memory_order_acquire);
    }

    // Release: a reader that sees this stop also sees the stops of the
    // timer's children, which came before it.
    void stopAt(Ticks now) noexcept
    {
        std::atomic_ref<Ticks>(stopTicks).store(now, std::memory_order_release);
    }

    bool isAggregated() const noexcept { return (name & aggregated) != 0; }

    // Ticks between start and stop, or 0 while running or when the stop
    // reading is not after the start reading. Does not read the clock; a
    // TickScale turns them into nanoseconds.
    Ticks elapsedTicks() const noexcept
    {
        // `running` is below every start reading.
        const Ticks stop = stopReading();
        return stop > startTicks ? stop - startTicks : 0;
    }
};

} // namespace kel

#endif
