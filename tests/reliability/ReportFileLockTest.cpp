// Several writers appending to one report file at once: each report lands
// whole, never interleaved with another, whether the writers are processes
// or threads of one process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "KelTiming.h"
#include "Platform/ReportFile.h"
#include "ReportFileTesting.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::DrivenClock;
using test::timed;

// Every writer appends this many reports of a little more than 1 MiB, more
// than any stream buffer of the report writer, so that each goes out in many
// writes.
constexpr int writers = 4;
constexpr int reportsEach = 12;
constexpr int timersPerReport = 8;
constexpr std::size_t nameLength = 150'000;

std::string title(int writer, int report)
{
    return "Writer " + std::to_string(writer) + " report " + std::to_string(report);
}

std::string timerName(int writer, int report, int timer)
{
    return std::string(nameLength, static_cast<char>('a' + writer)) + " " + std::to_string(report) + "." +
           std::to_string(timer);
}

// The report of writer `writer` number `report`, every timer 1.5 s long.
std::string reportText(int writer, int report)
{
    std::string lines;
    for (int timer = 0; timer < timersPerReport; ++timer)
        lines += "  " + timerName(writer, report, timer) + ": 1.5\n";
    return test::framedReport(title(writer, report), test::fixedTimeText, lines);
}

// Empty when `content` is every writer's every report, each whole, in any
// order; otherwise what is wrong and where.
std::string wholeReportsFault(const std::string& content)
{
    std::vector<bool> seen(writers * reportsEach, false);
    std::size_t at = 0;
    while (at < content.size()) {
        int writer = -1;
        int report = -1;
        if (std::sscanf(content.c_str() + at, "Writer %d report %d", &writer, &report) != 2 || writer < 0 ||
            writer >= writers || report < 0 || report >= reportsEach)
            return "no report header at offset " + std::to_string(at);
        const std::string expected = reportText(writer, report);
        if (content.compare(at, expected.size(), expected) != 0)
            return "report " + title(writer, report) + " at offset " + std::to_string(at) + " is not whole";
        if (seen[writer * reportsEach + report])
            return "report " + title(writer, report) + " twice";
        seen[writer * reportsEach + report] = true;
        at += expected.size();
    }
    for (int i = 0; i < writers * reportsEach; ++i)
        if (!seen[i])
            return "report " + title(i / reportsEach, i % reportsEach) + " missing";
    return {};
}

class ReportFileLockTest : public test::TimingTest {
protected:
    void SetUp() override
    {
        test::TimingTest::SetUp();
        file_ = test::scratchFile("report.txt");
    }

    void TearDown() override
    {
        fs::remove(file_);
        test::TimingTest::TearDown();
    }

    std::string content() const { return test::readText(file_); }

    fs::path file_;
};

TEST_F(ReportFileLockTest, ReportsOfSeveralProcessesArriveWhole)
{
    std::vector<pid_t> children;
    std::vector<int> ready(2);
    ASSERT_EQ(::pipe(ready.data()), 0);
    for (int writer = 0; writer < writers; ++writer) {
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            // All start together, so that their reports overlap in time.
            ::close(ready[1]);
            char go;
            if (::read(ready[0], &go, 1) != 0)
                ::_exit(2);
            for (int report = 0; report < reportsEach; ++report) {
                KelStartTiming();
                for (int timer = 0; timer < timersPerReport; ++timer) {
                    const std::string name = timerName(writer, report, timer);
                    KelStartTimer(name.c_str());
                    DrivenClock::advance(1500);
                    KelStopTimer(name.c_str());
                }
                KelReportElapsedTime(file_.c_str(), title(writer, report).c_str(), 1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer process " << child;
    }
    EXPECT_EQ(wholeReportsFault(content()), "");
}

// Another process holds the report file's lock for 2 s. A report waits for
// it, but starts, stops and queries of other threads, new names and new
// threads among them, do not wait with it; the report then arrives whole.
TEST_F(ReportFileLockTest, AReportWaitingForTheFileHoldsNoOneElseUp)
{
    std::ofstream(file_).close();
    int locked[2];
    ASSERT_EQ(::pipe(locked), 0);
    const pid_t holder = ::fork();
    ASSERT_NE(holder, -1);
    if (holder == 0) {
        const int descriptor = ::open(file_.c_str(), O_RDWR);
        if (descriptor < 0 || ::flock(descriptor, LOCK_EX) != 0)
            ::_exit(2);
        if (::write(locked[1], "L", 1) != 1)
            ::_exit(2);
        ::sleep(2);
        ::_exit(0);
    }
    char go;
    ASSERT_EQ(::read(locked[0], &go, 1), 1);

    KelStartTiming();
    for (int i = 0; i < 20'000; ++i) { // large enough for the report's own thread
        const std::string name = "Timer " + std::to_string(i);
        KelStartTimer(name.c_str());
        DrivenClock::advance(2);
        KelStopTimer(name.c_str());
    }
    for (const int clear : {0, 1}) {
        SCOPED_TRACE(clear != 0 ? "a small report that clears" : "a large report");
        std::thread report([&] { KelReportElapsedTime(file_.c_str(), "Waits", clear); });
        ::usleep(100'000); // the report is waiting for the file
        const auto started = std::chrono::steady_clock::now();
        KelGetElapsedTime("Timer 7");
        KelStartTimer("A name never seen");
        KelStopTimer("A name never seen");
        std::thread([] { timed("Another thread", 1); }).join();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, std::chrono::milliseconds(500)) << "the others waited for the file";
        report.join();
        KelStartTiming();
        timed("Small", 2);
    }
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string text = content();
    EXPECT_EQ(text.rfind("Waits    ", 0), 0u);
    EXPECT_NE(text.find("\n\n\nWaits    "), std::string::npos) << "two whole reports";
    EXPECT_NE(text.find("  Timer 19999: 0.002\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 3), "\n\n\n");
}

// Threads each open the file afresh, as every report does, and write their
// report in pieces of 4 KiB.
TEST_F(ReportFileLockTest, ReportsOfSeveralThreadsArriveWhole)
{
    std::vector<std::thread> threads;
    for (int writer = 0; writer < writers; ++writer) {
        threads.emplace_back([this, writer] {
            for (int report = 0; report < reportsEach; ++report) {
                const std::string text = reportText(writer, report);
                platform::ReportFile file;
                if (!file.open(file_.c_str()))
                    return;
                for (std::size_t at = 0; at < text.size(); at += 4096)
                    file.write(text.data() + at, std::min<std::size_t>(4096, text.size() - at));
                file.close();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wholeReportsFault(content()), "");
}

} // namespace
} // namespace kel
