// What the library keeps for one thread: its part of the tree and the path of
// timers it has open.
#ifndef KELTIMING_THREADTIMERS_H
#define KELTIMING_THREADTIMERS_H

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "TimerTree.h"

namespace kel {

namespace test {
struct RegistryProbe;
}

// Only the owning thread starts and stops here; the registry reads `tree`
// for queries and reports, and owns the part itself (see TimingAnalysis).
// Aligned to cache lines, so that what one thread writes on every start and
// stop never shares a line with another thread's part.
class alignas(64) ThreadTimers {
public:
    ThreadTimers() = default;
    ThreadTimers(const ThreadTimers&) = delete;
    ThreadTimers& operator=(const ThreadTimers&) = delete;

    // Starts a timer as a child of the innermost open one, or as a
    // top-level timer when none is open.
    void open(const char* name, Ticks now)
    {
        if (name == nullptr)
            throw std::invalid_argument("null timer name");
        // Room on the path first, so that nothing can fail once the node is
        // added.
        if (openPath_.size() == openPath_.capacity()) [[unlikely]]
            growPath();
        const std::uint32_t depth = openPath_.empty() ? 1 : openPath_.back().node->depth + 1;
        Timer& timer = tree.add(depth, name, now);
        openPath_.push_back({&timer, tree.newestName()});
    }

    // Starts the registry's root, the bottom of this thread's path.
    void openRoot(const char* name, Ticks now)
    {
        growPath();
        Timer& timer = tree.add(0, name, now);
        openPath_.push_back({&timer, tree.newestName()});
    }

    // Stops the innermost open timer, which must be named `name`; a refused
    // stop changes nothing.
    void close(const char* name, Ticks now)
    {
        if (openPath_.empty() || !sameName(openPath_.back().name, name)) [[unlikely]]
            throw std::invalid_argument(name);
        openPath_.back().node->stopAt(now);
        openPath_.pop_back();
    }

    // Forgets every timer and the open path, and the memory they held.
    void clear() noexcept
    {
        tree.clear();
        std::vector<OpenTimer>().swap(openPath_);
    }

    // The innermost open timer's name, or null when none is open.
    const char* innermostName() const noexcept { return openPath_.empty() ? nullptr : openPath_.back().name; }

    // The thread has ended: its open timers stay running, its path goes.
    void endThread() noexcept { std::vector<OpenTimer>().swap(openPath_); }

    TimerTree tree;
    std::uint64_t generation = 0; // of the registry `tree` belongs to; 0: none
    bool ended = false;           // the thread has ended
    // The registry's list of parts.
    ThreadTimers* previous = nullptr;
    ThreadTimers* next = nullptr;

private:
    friend struct test::RegistryProbe;

    void growPath() { openPath_.reserve(2 * openPath_.capacity() + 16); }

    // The path from the outermost down to the innermost open timer, as node
    // and name pointers: nodes and names never move in the tree's storage,
    // and starts and stops reach them without looking them up.
    struct OpenTimer {
        Timer* node;
        const char* name;
    };
    std::vector<OpenTimer> openPath_;
};

} // namespace kel

#endif
