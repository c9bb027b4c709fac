// One node of the timing tree.
#ifndef KELTIMING_TREE_TIMER_H
#define KELTIMING_TREE_TIMER_H

#include <atomic>
#include <cstdint>
#include <limits>

#include "Clock/Clock.h"

namespace kel {

// A named region of the host's work. Nodes are stored by their TimerStore in
// the order they were started, which is also the tree's pre-order; the
// tree's shape is carried by each node's depth, and its name by a handle into
// the tree's name store. Kept trivial and small (24 bytes): a tree holds one
// per start.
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

// What an aggregated timer keeps beyond its node. Only the thread that owns
// the timer writes it; readers load the counted fields, which the owner
// stores before the node's stop reading (release), atomically.
struct CallStatistics {
    std::uint64_t calls = 0; // completed calls
    Ticks shortest = 0;      // ticks of the shortest completed call
    Ticks longest = 0;       // and of the longest

    static constexpr Ticks notRunning = std::numeric_limits<Ticks>::min();
    // Reading at the start of the running call, or notRunning; read by
    // others only to tell whether a call runs.
    Ticks callStart = notRunning;

    // The owner's own.
    Timer* lastChild = nullptr; // the child added last, which a repeated start usually finds
    CallStatistics* lastChildStatistics = nullptr; // its statistics; null for a per-call child

    std::uint64_t callsNow() const noexcept { return load(calls); }
    bool runningNow() const noexcept { return load(callStart) != notRunning; }
    void startCall(Ticks now) noexcept { store(callStart, now); }
    Ticks shortestNow() const noexcept { return load(shortest); }
    Ticks longestNow() const noexcept { return load(longest); }

    // Counts the running call, completed at `now`, and moves the timer's
    // stop reading on by its ticks.
    void endCall(Timer& timer, Ticks now) noexcept
    {
        const Ticks ticks = now > callStart ? now - callStart : 0;
        store(callStart, notRunning);
        const std::uint64_t done = calls;
        store(shortest, done == 0 || ticks < shortest ? ticks : shortest);
        store(longest, done == 0 || ticks > longest ? ticks : longest);
        store(calls, done + 1);
        timer.stopAt(timer.stopTicks + ticks);
    }

private:
    template <class T>
    static T load(const T& field) noexcept
    {
        return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
    }
    template <class T>
    static void store(T& field, T value) noexcept
    {
        std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
    }
};

} // namespace kel

#endif
