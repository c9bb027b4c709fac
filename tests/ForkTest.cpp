// A process that forks while other threads time, query and report: the
// child can time, query, report and clear at once.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "KelTiming.h"

namespace kel {
namespace {

using test::timed;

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

// Waits up to `seconds` for `descriptor` to be readable.
bool readable(int descriptor, int seconds)
{
    pollfd wanted{descriptor, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&wanted, 1, seconds * 1000);
    while (ready == -1 && errno == EINTR);
    return ready == 1;
}

// Whether a report holds the lock of `file` (a FIFO with a reader).
bool reportHoldsLock(const char* file)
{
    const int probe = ::open(file, O_WRONLY | O_NONBLOCK);
    if (probe == -1)
        return false;
    const bool held = ::flock(probe, LOCK_EX | LOCK_NB) == -1 && errno == EWOULDBLOCK;
    ::close(probe);
    return held;
}

// A process whose report waits for a FIFO's reader while holding the file's
// lock forks, and is killed. Its child has the parent's descriptors but none
// of its threads: its own report to that file must open and lock afresh,
// whatever the descriptor it inherited held.
TEST_F(ForkTest, AChildReportsAtOnceWhenItsParentDiedWritingAReport)
{
    test::drivenTicks = nullptr; // the real clock: the processes must not wait for a driven one
    TimingAnalysis::release();
    const std::string fifo = test::scratchFile("slow-reader");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader, which takes nothing until the parent has died.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_NE(reader, -1);
    int childPid[2];
    int reported[2];
    ASSERT_EQ(::pipe(childPid), 0);
    ASSERT_EQ(::pipe(reported), 0);

    const pid_t parent = ::fork();
    ASSERT_NE(parent, -1);
    if (parent == 0) {
        ::alarm(60); // a parent left behind dies of SIGALRM
        KelStartTiming();
        for (int i = 0; i < 5000; ++i) // a statistics report far larger than a FIFO holds
            timed(("Path " + std::to_string(i)).c_str(), 0);
        std::thread([&] { KelReportTimingSummary(fifo.c_str(), "Parent", 0); }).detach();
        for (int wait = 0; wait < 10'000 && !reportHoldsLock(fifo.c_str()); ++wait)
            ::usleep(1000);
        const pid_t self = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            ::alarm(60); // as long as the test waits, and then some
            while (::getppid() == self) // until the parent has died
                ::usleep(1000);
            KelReportElapsedTime(fifo.c_str(), "Child", 0);
            const char done = 1;
            (void)!::write(reported[1], &done, 1);
            ::_exit(0);
        }
        (void)!::write(childPid[1], &child, sizeof child);
        for (;;)
            ::pause();
    }
    ::close(childPid[1]);
    ::close(reported[1]);
    pid_t child = -1;
    ASSERT_TRUE(readable(childPid[0], 20)) << "the parent did not fork";
    ASSERT_EQ(::read(childPid[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ASSERT_GT(child, 0);
    ::kill(parent, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(parent, &status, 0), parent);

    // The reader takes everything now; the child's report arrives unless the
    // child waits for the lock of its inherited descriptor.
    bool done = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < until) {
        char bytes[65536];
        while (::read(reader, bytes, sizeof bytes) > 0) {
        }
        pollfd wanted[2] = {{reported[0], POLLIN, 0}, {reader, POLLIN, 0}};
        if (::poll(wanted, 2, 100) > 0 && (wanted[0].revents & POLLIN) != 0)
            done = true;
    }
    ::kill(child, SIGKILL); // should it still wait; it is not this process's to reap
    ::close(reader);
    ::close(childPid[0]);
    ::close(reported[0]);
    EXPECT_TRUE(done) << "the child's report did not return";
}

} // namespace
} // namespace kel
