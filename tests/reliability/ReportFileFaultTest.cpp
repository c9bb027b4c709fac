// Reports to files that cannot be opened or written: the call returns
// normally, releases the registry when asked, and never touches bytes that
// were in the file before.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "KelTiming.h"
#include "TimingAnalysis.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::DrivenClock;

// The report of the tree that timeSolve() builds, titled "Run".
const std::string solveReport = "Run    Tue Dec 01 09:05:03 2026\n" + std::string(32, '-') +
                                "\n  Solve: 1.5\n" + std::string(32, '=') + "\n\n\n";

void timeSolve()
{
    KelStartTiming();
    KelStartTimer("Solve");
    DrivenClock::advance(1500);
    KelStopTimer("Solve");
}

bool readFile(const fs::path& path, std::string& content)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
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
        // Parameterized names hold a "/".
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        dir_ = fs::temp_directory_path() / ("kel-file-fault-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    void TearDown() override
    {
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
        std::string content;
        ASSERT_TRUE(readFile(path, content));
        EXPECT_EQ(content, canWrite ? earlierBytes + solveReport + solveReport : earlierBytes);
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
        expected = earlierBytes + (canWrite ? solveReport : "");
    }
    KelReportElapsedTime(path.c_str(), "Run", 1);

    std::string content;
    ASSERT_TRUE(readFile(path, content));
    EXPECT_EQ(content, expected + solveReport);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReportFileRecoveryTest,
                         ::testing::Values(Fault::missingDirectory, Fault::readOnlyFile),
                         [](const ::testing::TestParamInfo<Fault>& info) { return faultName(info.param); });

// Whatever a file holds, a report only adds to its end, and a second report
// comes whole after the first.
TEST_F(ReportFileFaultTest, BytesAlreadyInTheFileAreNeverChanged)
{
    const struct {
        const char* label;
        std::string earlier;
    } cases[] = {
        {"empty file", ""},
        {"no line end", "half a line"},
        {"an earlier report", solveReport},
        {"carriage returns, NUL and high bytes", std::string("a\r\n\0b\xff\r", 7)},
        {"more than a stdio buffer", std::string(70000, 'x') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path path = dir_ / "existing.txt";
        writeFile(path, c.earlier);
        timeSolve();
        KelReportElapsedTime(path.c_str(), "Run", 0);
        KelReportElapsedTime(path.c_str(), "Run", 1);
        std::string content;
        ASSERT_TRUE(readFile(path, content));
        EXPECT_EQ(content, c.earlier + solveReport + solveReport);
    }
}

} // namespace
} // namespace kel
