// A read-only look at the registry: the tree's shape and the calling
// thread's open path, beyond what the exported functions return. For checks
// of the library's state; it changes nothing and takes only the locks a
// query takes.
#ifndef KELTIMING_REGISTRYVIEW_H
#define KELTIMING_REGISTRYVIEW_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/ThreadState.h"
#include "TimingAnalysis.h"
#include "Tree/TimerWalk.h"

namespace kel {

class RegistryView {
public:
    struct Node {
        std::string name;
        std::uint32_t depth;
        Ticks startTicks;
        Ticks stopTicks; // Timer::running while running
    };

    // Whether a registry exists, on or off.
    static bool exists() noexcept
    {
        return TimingAnalysis::switchOf(registry().state_.load()) != TimingAnalysis::absent;
    }

    // Every timer of the current registry in pre-order, the root first;
    // empty when there is no registry.
    static std::vector<Node> nodes()
    {
        const TimingAnalysis& r = registry();
        std::lock_guard<Mutex> guard(r.lock_);
        std::vector<Node> result;
        if (TimingAnalysis::switchOf(r.state_.load()) == TimingAnalysis::absent)
            return result;
        r.useCurrentTree([&](TimerWalk& walk) {
            walk.forEachRun([&](const TimerStore& tree, const Timer* first, const Timer* last, TimerStore::Index, std::uint32_t) {
                for (; first != last; ++first)
                    result.push_back({tree.name(*first), first->depth, first->startTicks, first->stopReading()});
            });
        });
        return result;
    }

    // How many timers the current registry holds, the root included.
    static std::size_t nodeCount()
    {
        const TimingAnalysis& r = registry();
        std::lock_guard<Mutex> guard(r.lock_);
        std::size_t count = 0;
        if (TimingAnalysis::switchOf(r.state_.load()) != TimingAnalysis::absent)
            r.forEachCurrentPart([&](const ThreadTimers& part) { count += part.timers.size(); });
        return count;
    }

    // The calling thread's open timers in the current registry.
    static std::size_t openCount() noexcept
    {
        const ThreadTimers* part = current();
        return part == nullptr ? 0 : part->openPath_.size();
    }

    // The calling thread's innermost open timer in the current registry, on
    // or off; null when it has none.
    static const char* innermostOpenName() noexcept
    {
        const ThreadTimers* part = current();
        return part == nullptr ? nullptr : part->innermostName();
    }

    // Whether the calling thread's part of the current registry holds a
    // timer named `name`.
    static bool holdsName(const char* name)
    {
        const ThreadTimers* part = current();
        if (part == nullptr)
            return false;
        std::lock_guard<const TimerStore> guard(part->timers);
        return part->timers.findByName(name) != TimerStore::none;
    }

private:
    static const TimingAnalysis& registry() noexcept { return TimingAnalysis::registry(); }

    static const ThreadTimers* current() noexcept
    {
        const std::uint64_t state = registry().state_.load();
        const ThreadTimers* part = platform::threadTimers();
        if (TimingAnalysis::switchOf(state) == TimingAnalysis::absent || part == nullptr ||
            part->generation != TimingAnalysis::generationOf(state))
            return nullptr;
        return part;
    }
};

} // namespace kel

#endif
