// A host that drives the DLL from many threads at once, in the two patterns
// that once left threads asleep in the registry's lock with nobody holding it:
// threads that switch timing on and off, start, stop, query and clear at
// once, and rounds of many short threads that each time one thing. Every run
// does a fixed amount of work, so a run that does not end is a hang, which
// the test's timeout turns into a failure.
//
//     kel-stress-host RUNS BUSY_ROUNDS SHORT_THREADS
//
// runs both patterns RUNS times: 9 threads of BUSY_ROUNDS rounds each, then
// 3 rounds of SHORT_THREADS threads. Exit status 0 when all ran.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KelTiming.h"
#include "StressRound.h"

namespace {

// Each thread's step of a round depends on its number and the round, so
// that switches, clears and queries meet starts and stops of other threads.
void busyThread(int me, int rounds)
{
    const std::string name = "Busy " + std::to_string(me);
    for (int round = 0; round < rounds; ++round)
        kel::test::switchedRound(me, round, 8, [&] {
            KelStartTimer(name.c_str());
            KelStartTimer("Leaf");
            KelStopTimer("Leaf");
            KelGetElapsedTime("Leaf");
            KelStopTimer(name.c_str());
        });
}

void busyThreadsAtOnce(int rounds)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 9; ++t)
        threads.emplace_back(busyThread, t, rounds);
    for (std::thread& thread : threads)
        thread.join();
}

void shortThreads(int count)
{
    for (int round = 0; round < 3; ++round) {
        KelStartTiming();
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            threads.emplace_back([] {
                try {
                    KelStartTimer("Short");
                    KelStopTimer("Short");
                } catch (const std::invalid_argument&) {
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        KelClearTiming();
    }
}

// Ends the process when no run has ended for `limit`, far longer than a run
// takes, so that a hang fails at once and says which run hung; the test's
// timeout remains for a hang of the watch itself. It only sleeps and reads,
// so that it cannot hang in what it watches.
class HangWatch {
public:
    explicit HangWatch(std::chrono::seconds limit)
        : thread_([this, limit] { watch(limit); })
    {
    }
    HangWatch(const HangWatch&) = delete;
    HangWatch& operator=(const HangWatch&) = delete;
    ~HangWatch()
    {
        done_.store(true);
        thread_.join();
    }

    void runEnded() { runsEnded_.fetch_add(1); }

private:
    void watch(std::chrono::seconds limit)
    {
        using Clock = std::chrono::steady_clock;
        int seen = 0;
        Clock::time_point since = Clock::now();
        while (!done_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const int ended = runsEnded_.load();
            if (ended != seen) {
                seen = ended;
                since = Clock::now();
            } else if (Clock::now() - since > limit) {
                std::fprintf(stderr, "run %d did not end within %lld s: hung\n", ended + 1,
                             static_cast<long long>(limit.count()));
                std::fflush(stderr);
                // Not ExitProcess (std::_Exit): it would unload the DLL,
                // whose static destructors wait for the registry's lock.
                TerminateProcess(GetCurrentProcess(), 3);
            }
        }
    }

    std::atomic<int> runsEnded_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s RUNS BUSY_ROUNDS SHORT_THREADS\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const int busyRounds = std::atoi(argv[2]);
    const int shortCount = std::atoi(argv[3]);
    HangWatch watch(std::chrono::seconds(20));
    for (int run = 0; run < runs; ++run) {
        busyThreadsAtOnce(busyRounds);
        shortThreads(shortCount);
        watch.runEnded();
    }
    std::printf("%d runs ended\n", runs);
    return 0;
}
