// Looks inside the registry without changing it, for tests that check the
// tree's shape and the open path instead of only what the seven functions
// return.
#ifndef KELTIMING_TESTS_REGISTRYPROBE_H
#define KELTIMING_TESTS_REGISTRYPROBE_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Tree/TimerWalk.h"
#include "TimingAnalysis.h"

namespace kel::test {

struct RegistryProbe {
    struct Node {
        std::string name;
        std::uint32_t depth;
        Ticks startTicks;
        Ticks stopTicks; // Timer::running while running
    };

    static TimingAnalysis& registry() { return registryHolder.registry; }

    static bool exists()
    {
        return TimingAnalysis::switchOf(registry().state_.load()) != TimingAnalysis::absent;
    }

    // Every timer of the current registry in pre-order, the root first;
    // empty when there is no registry.
    static std::vector<Node> nodes()
    {
        TimingAnalysis& r = registry();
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
        TimingAnalysis& r = registry();
        std::lock_guard<Mutex> guard(r.lock_);
        std::size_t count = 0;
        if (TimingAnalysis::switchOf(r.state_.load()) != TimingAnalysis::absent)
            r.forEachCurrentPart([&](const ThreadTimers& part) { count += part.timers.size(); });
        return count;
    }

    // The calling thread's open timers in the current registry.
    static std::size_t openCount()
    {
        const ThreadTimers* part = current();
        return part == nullptr ? 0 : part->openPath_.size();
    }

    static const char* innermostOpenName()
    {
        const ThreadTimers* part = current();
        return part == nullptr || part->openPath_.empty() ? nullptr : part->openPath_.back().name;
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
    static const ThreadTimers* current()
    {
        const std::uint64_t state = registry().state_.load();
        const ThreadTimers* part = platform::threadTimers();
        if (TimingAnalysis::switchOf(state) == TimingAnalysis::absent || part == nullptr ||
            part->generation != TimingAnalysis::generationOf(state))
            return nullptr;
        return part;
    }
};

} // namespace kel::test

#endif
