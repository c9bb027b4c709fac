// One node of the timing tree.
#ifndef KELTIMING_TIMER_H
#define KELTIMING_TIMER_H

#include <cstdint>

#include "Clock.h"

namespace kel {

// A named region of the host's work. Nodes are stored by their TimerTree in
// the order they were started, which is also the tree's pre-order; the
// tree's shape is carried by each node's depth, and its name by a handle into
// the tree's name store. Kept trivial and small (24 bytes): a tree holds one
// per start.
struct Timer {
    double startTicks;   // clockTicks (ms) when the timer was started
    double stopTicks;    // clockTicks (ms) when it was stopped; 0 while running
    std::uint32_t name;  // handle of the name in the tree's NameStore
    std::uint32_t depth; // 0 for the root, 1 for top-level timers

    // Seconds between start and stop, or 0.0 while running or when stopped
    // within the millisecond it was started. Does not read the clock.
    double elapsedSeconds() const noexcept
    {
        return stopTicks > 0 && stopTicks > startTicks ? (stopTicks - startTicks) / 1000.0 : 0.0;
    }

    // Stamps the stop time. Children are left as they are.
    void markStopped() noexcept { stopTicks = clockTicks(); }
};

} // namespace kel

#endif
