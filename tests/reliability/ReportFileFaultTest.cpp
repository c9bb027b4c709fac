// Reports to files that cannot be opened or written, or stop taking bytes part
// way: the call returns normally, releases the registry when asked, ends the
// host with no signal, and leaves the bytes that were in the file before
// exactly as they were, with nothing of the failed report after them.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "InjectedWriteFaults.h"
#include "KelTestSupport.h"
#include "KelTiming.h"
#include "ReportFileTesting.h"
#include "TimingAnalysis.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::DrivenClock;
using test::inChildProcess;
using test::readFile;
using test::sameText;
using test::writeFile;

// The report of the tree that timeSolve() builds, titled "Run".
const std::string solveReport = test::framedReport("Run", test::fixedTimeText, "  Solve: 1.5\n");

void timeSolve()
{
    KelStartTiming();
    KelStartTimer("Solve");
    DrivenClock::advance(1500);
    KelStopTimer("Solve");
}

enum class Fault { fullDevice, directory, missingDirectory, readOnlyFile };

const char* faultName(Fault fault)
{
    switch (fault) {
    case Fault::fullDevice:
        return "FullDevice";
    case Fault::directory:
        return "Directory";
    case Fault::missingDirectory:
        return "MissingDirectory";
    case Fault::readOnlyFile:
        return "ReadOnlyFile";
    }
    return "?";
}

void PrintTo(Fault fault, std::ostream* out)
{
    *out << faultName(fault);
}

const std::string earlierBytes = "earlier report without a line end";

class ReportFileFaultTest : public test::TimingTest, public ::testing::WithParamInterface<Fault> {
protected:
    void SetUp() override
    {
        test::TimingTest::SetUp();
        dir_ = test::scratchDirectory();
    }

    void TearDown() override
    {
        if (!mounted_.empty())
            ::umount2(mounted_.c_str(), MNT_DETACH);
        std::error_code ignored;
        fs::permissions(dir_ / "read-only.txt", fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
        test::TimingTest::TearDown();
    }

    // The path of a report file with the fault.
    fs::path faultyPath(Fault fault)
    {
        switch (fault) {
        case Fault::fullDevice:
            return "/dev/full";
        case Fault::directory:
            fs::create_directories(dir_ / "a-directory");
            return dir_ / "a-directory";
        case Fault::missingDirectory:
            return dir_ / "missing" / "report.txt";
        case Fault::readOnlyFile: {
            const fs::path path = dir_ / "read-only.txt";
            writeFile(path, earlierBytes);
            fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            return path;
        }
        }
        return {};
    }

    // Whether the faulty path can be written after all: root ignores file
    // modes.
    static bool writable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

    fs::path dir_;
    fs::path mounted_; // a file system the test mounted, unmounted after it
};

TEST_P(ReportFileFaultTest, ReturnsNormallyAndStillReleasesWhenAsked)
{
    const fs::path path = faultyPath(GetParam());
    if (GetParam() == Fault::fullDevice && !fs::exists(path))
        GTEST_SKIP() << "no /dev/full here";
    const bool canWrite = GetParam() == Fault::readOnlyFile && writable(path);
    timeSolve();

    EXPECT_NO_THROW(KelReportElapsedTime(path.c_str(), "Run", 0));
    ASSERT_TRUE(test::RegistryProbe::exists());
    EXPECT_EQ(test::RegistryProbe::nodeCount(), 2u) << "a report without clear keeps the tree";
    EXPECT_DOUBLE_EQ(KelGetElapsedTime("Solve"), 1.5);

    EXPECT_NO_THROW(KelReportElapsedTime(path.c_str(), "Run", 1));
    EXPECT_FALSE(test::RegistryProbe::exists()) << "the registry is released although the file failed";

    switch (GetParam()) {
    case Fault::fullDevice:
        break;
    case Fault::directory:
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_TRUE(fs::is_empty(path));
        break;
    case Fault::missingDirectory:
        EXPECT_FALSE(fs::exists(path.parent_path()));
        break;
    case Fault::readOnlyFile: {
        const std::optional<std::string> content = readFile(path);
        ASSERT_TRUE(content);
        EXPECT_EQ(*content, canWrite ? earlierBytes + "\n" + solveReport + solveReport : earlierBytes);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ReportFileFaultTest,
                         ::testing::Values(Fault::fullDevice, Fault::directory, Fault::missingDirectory,
                                           Fault::readOnlyFile),
                         [](const ::testing::TestParamInfo<Fault>& info) { return faultName(info.param); });

// A fault that goes away: the next report to the same path appends exactly
// one whole report after the bytes that were there.
class ReportFileRecoveryTest : public ReportFileFaultTest {};

TEST_P(ReportFileRecoveryTest, AGoodReportAfterAFailedOneAppendsCleanly)
{
    const fs::path path = faultyPath(GetParam());
    const bool canWrite = GetParam() == Fault::readOnlyFile && writable(path);
    timeSolve();
    EXPECT_NO_THROW(KelReportElapsedTime(path.c_str(), "Run", 0));

    std::string expected;
    if (GetParam() == Fault::missingDirectory) {
        fs::create_directories(path.parent_path());
    } else {
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        // The first report to get in starts a line of its own.
        expected = earlierBytes + "\n" + (canWrite ? solveReport : "");
    }
    KelReportElapsedTime(path.c_str(), "Run", 1);

    const std::optional<std::string> content = readFile(path);
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, expected + solveReport);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReportFileRecoveryTest,
                         ::testing::Values(Fault::missingDirectory, Fault::readOnlyFile),
                         [](const ::testing::TestParamInfo<Fault>& info) { return faultName(info.param); });

// Whatever a file holds, a report only adds to its end, and a second report
// comes whole after the first. A file whose last line has no line feed (a
// report cut off by a kill) gets one before the report, and only such a file.
TEST_F(ReportFileFaultTest, BytesAlreadyInTheFileAreNeverChanged)
{
    const struct {
        const char* label;
        std::string earlier;
        const char* lineFeed;
    } cases[] = {
        {"empty file", "", ""},
        {"no line end", "half a line", "\n"},
        {"one line feed", "\n", ""},
        {"an earlier report", solveReport, ""},
        {"carriage returns, NUL and high bytes", std::string("a\r\n\0b\xff\r", 7), "\n"},
        {"a NUL last", std::string("a\n\0", 3), "\n"},
        {"more than a stdio buffer", std::string(70000, 'x') + "\n", ""},
        {"more than a stdio buffer without a line end", std::string(70000, 'x'), "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path path = dir_ / "existing.txt";
        writeFile(path, c.earlier);
        timeSolve();
        KelReportElapsedTime(path.c_str(), "Run", 0);
        KelReportElapsedTime(path.c_str(), "Run", 1);
        const std::optional<std::string> content = readFile(path);
        ASSERT_TRUE(content);
        EXPECT_EQ(*content, c.earlier + c.lineFeed + solveReport + solveReport);
    }
}

// A tree whose report, 1.2 MB in 60 lines of 20 kB, is far larger than the
// room the tests below leave and than the report's stream buffer, so the
// first part of it is in the file when a later write fails.
void timeLargeTree()
{
    KelStartTiming();
    for (int i = 0; i < 60; ++i) {
        const std::string name(20'000, static_cast<char>('a' + i % 26));
        KelStartTimer(name.c_str());
        DrivenClock::advance(1500);
        KelStopTimer(name.c_str());
    }
}

// Bytes of an earlier report that did get written, and a line without an end.
const std::string earlierReports = solveReport + std::string(100'000, 'x');

TEST_F(ReportFileFaultTest, AFullFileSystemKeepsOnlyWholeReports)
{
    const fs::path small = dir_ / "small";
    fs::create_directories(small);
    if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root and the right to mount";
    mounted_ = small;
    const fs::path path = small / "report.txt";
    writeFile(path, earlierReports);

    timeLargeTree();
    EXPECT_NO_THROW(KelReportElapsedTime(path.c_str(), "Run", 1));
    EXPECT_FALSE(test::RegistryProbe::exists());
    std::optional<std::string> content = readFile(path);
    ASSERT_TRUE(content);
    EXPECT_TRUE(sameText(*content, earlierReports));

    // Cutting the report back gave its room back too.
    timeSolve();
    KelReportElapsedTime(path.c_str(), "Run", 1);
    content = readFile(path);
    ASSERT_TRUE(content);
    EXPECT_TRUE(sameText(*content, earlierReports + "\n" + solveReport));
}

TEST_F(ReportFileFaultTest, AFileSizeLimitKeepsOnlyWholeReportsAndLeavesTheHostRunning)
{
    const fs::path path = dir_ / "limited.txt";
    writeFile(path, earlierReports);
    // SIGXFSZ would end the child, were it not blocked during the writes.
    const std::string ended = inChildProcess([&] {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = earlierReports.size() + 200'000;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        timeLargeTree();
        KelReportElapsedTime(path.c_str(), "Run", 1);
        if (test::RegistryProbe::exists())
            return 11;
        timeSolve();
        KelReportElapsedTime(path.c_str(), "Run", 1);
        return 0;
    });
    EXPECT_EQ(ended, "exit 0");
    const std::optional<std::string> content = readFile(path);
    ASSERT_TRUE(content);
    EXPECT_TRUE(sameText(*content, earlierReports + "\n" + solveReport));
}

// The report of timeLargeTree(), titled "Run".
std::string largeTreeReport()
{
    std::string body;
    for (int i = 0; i < 60; ++i)
        body += "  " + std::string(20'000, static_cast<char>('a' + i % 26)) + ": 1.5\n";
    return test::framedReport("Run", test::fixedTimeText, body);
}

// A report larger than its buffer is written by a thread of the library's
// own; a host that may start no thread (RLIMIT_NPROC, which binds root only
// once it is another user) gets it whole from the calling thread.
TEST_F(ReportFileFaultTest, AHostThatCanStartNoThreadStillGetsWholeReports)
{
    // A directory that the child can reach as another user.
    std::string pattern = "/tmp/kel-no-threads-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path shared = pattern;
    fs::permissions(shared, fs::perms::all);
    const fs::path path = shared / "report.txt";
    writeFile(path, earlierReports);
    fs::permissions(path, fs::perms::all);

    const std::string ended = inChildProcess([&] {
        if (::geteuid() == 0 && ::setuid(65534) != 0)
            return 10;
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0)
            return 11;
        pthread_t probe;
        if (::pthread_create(&probe, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) {
            ::pthread_join(probe, nullptr);
            return 12; // the limit does not bind here
        }
        timeLargeTree();
        KelReportElapsedTime(path.c_str(), "Run", 1);
        return 0;
    });
    const std::optional<std::string> content = readFile(path);
    fs::remove_all(shared);
    if (ended == "exit 12")
        GTEST_SKIP() << "RLIMIT_NPROC does not keep this process from starting threads";
    EXPECT_EQ(ended, "exit 0");
    ASSERT_TRUE(content);
    EXPECT_TRUE(sameText(*content, earlierReports + "\n" + largeTreeReport()));
}

TEST_F(ReportFileFaultTest, AnInterruptedWriteIsMadeAgain)
{
    const fs::path path = dir_ / "interrupted.txt";
    timeSolve();
    {
        const test::InjectedWriteFaults interrupted({.failingWrite = 1, .error = EINTR});
        KelReportElapsedTime(path.c_str(), "Run", 1);
    }
    const std::optional<std::string> content = readFile(path);
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, solveReport);
}

TEST_F(ReportFileFaultTest, AFifoWithoutAReaderIsSkippedAtOnce)
{
    const fs::path path = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    timeSolve();
    // Waiting for a reader would wait forever; the alarm ends that.
    const std::string ended = inChildProcess([&] {
        ::alarm(60);
        KelReportElapsedTime(path.c_str(), "Run", 1);
        return test::RegistryProbe::exists() ? 1 : 0;
    });
    EXPECT_EQ(ended, "exit 0");
}

// How the host has set SIGPIPE up before a report to a reader that goes away.
enum class HostPipeSignal { byDefault, handled, ignored, blocked, blockedAndPending };

int handledPipeSignals = 0;
void countPipeSignal(int) { ++handledPipeSignals; }

// 0 when the host's signal state after the report is what it was before;
// otherwise which part changed.
int reportToAVanishingReader(const fs::path& fifo, HostPipeSignal setup)
{
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    switch (setup) {
    case HostPipeSignal::byDefault:
        std::signal(SIGPIPE, SIG_DFL);
        break;
    case HostPipeSignal::handled:
        std::signal(SIGPIPE, &countPipeSignal);
        break;
    case HostPipeSignal::ignored:
        std::signal(SIGPIPE, SIG_IGN);
        break;
    case HostPipeSignal::blocked:
    case HostPipeSignal::blockedAndPending:
        std::signal(SIGPIPE, SIG_DFL);
        sigprocmask(SIG_BLOCK, &pipeOnly, nullptr);
        if (setup == HostPipeSignal::blockedAndPending)
            ::raise(SIGPIPE);
        break;
    }
    sigset_t maskBefore;
    sigset_t pendingBefore;
    sigprocmask(SIG_BLOCK, nullptr, &maskBefore);
    sigpending(&pendingBefore);

    // The reader takes a few bytes and goes, while the report is still
    // being written: the pipe holds far less than the report.
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (readEnd == -1)
        return 20;
    const pid_t reader = ::fork();
    if (reader == 0) {
        char bytes[16];
        for (std::size_t got = 0; got < sizeof bytes;) {
            const ssize_t n = ::read(readEnd, bytes + got, sizeof bytes - got);
            if (n > 0)
                got += static_cast<std::size_t>(n);
            else
                ::poll(nullptr, 0, 1);
        }
        ::_exit(0);
    }
    ::close(readEnd);
    timeLargeTree();
    KelReportElapsedTime(fifo.c_str(), "Run", 1);
    ::waitpid(reader, nullptr, 0);

    sigset_t maskAfter;
    sigset_t pendingAfter;
    sigprocmask(SIG_BLOCK, nullptr, &maskAfter);
    sigpending(&pendingAfter);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&maskAfter, signal) != sigismember(&maskBefore, signal))
            return 1;
        if (sigismember(&pendingAfter, signal) != sigismember(&pendingBefore, signal))
            return 2;
    }
    if (handledPipeSignals != 0)
        return 3;
    return test::RegistryProbe::exists() ? 4 : 0;
}

TEST_F(ReportFileFaultTest, AReaderThatGoesAwayLeavesTheHostAndItsSignalsAsTheyWere)
{
    const struct {
        const char* what;
        HostPipeSignal setup;
    } cases[] = {
        {"SIGPIPE ends the host by default", HostPipeSignal::byDefault},
        {"the host handles SIGPIPE", HostPipeSignal::handled},
        {"the host ignores SIGPIPE", HostPipeSignal::ignored},
        {"the host blocks SIGPIPE", HostPipeSignal::blocked},
        {"the host blocks SIGPIPE and has one pending", HostPipeSignal::blockedAndPending},
    };
    const fs::path path = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 1: the mask changed; 2: what is pending changed; 3: the host's
        // handler ran; 4: the registry stayed.
        EXPECT_EQ(inChildProcess([&] { return reportToAVanishingReader(path, c.setup); }), "exit 0");
    }
}

} // namespace
} // namespace kel
