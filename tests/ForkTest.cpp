// A process that forks while other threads time, query and report: the
// child can time, query, report and clear at once.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "KelTiming.h"

namespace kel {
namespace {

class ForkTest : public test::TimingTest {};

TEST_F(ForkTest, TheChildTimesWhateverTheParentsThreadsWereDoing)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Their runtimes' own locks are not taken around a fork: a child of a
    // process whose threads allocate can hang in its first allocation.
    GTEST_SKIP() << "the sanitizers' runtimes do not fork with threads running";
#endif
    test::drivenTicks = nullptr; // the real clock: the child must not wait for a driven one
    TimingAnalysis::release();
    KelStartTiming();
    const std::string file = test::scratchFile("child.txt");
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int id = 0; id < 3; ++id)
        threads.emplace_back([&, id] {
            for (long round = 0; !stop; ++round) {
                const std::string name = "T" + std::to_string(id) + " " + std::to_string(round % 500);
                KelStartTimer(name.c_str()); // new names: the tree's lock
                KelTryStopTimer(name.c_str()); // refused after another thread's clear
                if (round % 16 == 0)
                    KelGetElapsedTime("T0 1"); // the registry's lock
                if (id == 0 && round % 2000 == 0) { // the tree stays small
                    KelClearTiming();
                    KelStartTiming();
                }
            }
        });
    threads.emplace_back([&] {
        while (!stop) {
            KelReportElapsedTime("/dev/null", "Busy", 0); // every lock, for a while
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int fork = 0; fork < 20; ++fork) {
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            ::alarm(10); // a child that hangs dies of SIGALRM
            KelStartTimer("In the child");
            KelStopTimer("In the child");
            KelGetElapsedTime("In the child");
            KelReportElapsedTime(file.c_str(), "Child", 1);
            KelStartTiming();
            std::thread([] { KelStartTimer("A thread of the child"); }).join();
            KelClearTiming();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fork " << fork << ": status " << status;
    }
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_NE(test::readText(file).find("Child    "), std::string::npos);
}

} // namespace
} // namespace kel
