// The report file as the DLL writes it on Windows: every line ends in CR LF,
// also after appending and when the host has made binary mode the C
// runtime's default; the header carries the local time from the Windows
// calendar, and the rules count the header's line end as one character.
// The file is shared with other openers, and one held exclusively elsewhere
// is skipped silently. Several host processes appending to one file at once
// leave every report whole.
#include <fcntl.h>
#include <stdlib.h>
#include <windows.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppendingHost.h"
#include "KelTiming.h"
#include "ScratchFile.h"
#include "TestFiles.h"
#include "TestPlatform.h"

namespace {

// The file's bytes, untranslated.
std::string bytesOf(const std::string& file)
{
    return kel::test::readText(file, std::ios::binary);
}

// `text` with every LF written as CR LF, as the DLL writes it.
std::string withCrLf(const std::string& text)
{
    std::string bytes;
    for (const char c : text)
        bytes += c == '\n' ? "\r\n" : std::string(1, c);
    return bytes;
}

// Empty when every LF is preceded by exactly one CR and every CR starts a
// CR LF pair; otherwise where the first stray byte sits.
std::string lineEndFault(const std::string& bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            return "bare LF at offset " + std::to_string(i);
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))
            return "CR without LF at offset " + std::to_string(i);
    }
    return {};
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The directory of this program, where the DLL and the other test programs
// are.
std::string programDirectory()
{
    char path[MAX_PATH];
    const std::string program(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    return program.substr(0, program.find_last_of("\\/") + 1);
}

// Empty when `bytes` holds the `reportsEach` reports of every one of `hosts`
// appending hosts, each whole, in any order; otherwise what is wrong.
std::string wholeReportsFault(const std::string& bytes, int hosts, int reportsEach)
{
    std::vector<bool> seen(static_cast<std::size_t>(hosts * reportsEach), false);
    for (std::size_t at = 0; at < bytes.size();) {
        int writer = -1;
        int report = -1;
        if (std::sscanf(bytes.c_str() + at, "Writer %d report %d", &writer, &report) != 2 || writer < 0 ||
            writer >= hosts || report < 0 || report >= reportsEach)
            return "no report header at offset " + std::to_string(at);
        const std::string where = "report " + std::to_string(report) + " of host " + std::to_string(writer);
        // The date is the host's own; everything else follows from the title.
        const std::string title = kel::test::appendingHostTitle(writer, report);
        const std::string start = title + "    ";
        const std::size_t dateLength = 24;
        if (bytes.compare(at, start.size(), start) != 0 || bytes.size() < at + start.size() + dateLength)
            return where + " has a broken header";
        const std::string date = bytes.substr(at + start.size(), dateLength);
        const std::string expected = withCrLf(kel::test::framedReport(title, date + "\n", ""));
        if (bytes.compare(at, expected.size(), expected) != 0)
            return where + " at offset " + std::to_string(at) + " is not whole";
        if (seen[static_cast<std::size_t>(writer * reportsEach + report)])
            return where + " is there twice";
        seen[static_cast<std::size_t>(writer * reportsEach + report)] = true;
        at += expected.size();
    }
    for (std::size_t i = 0; i < seen.size(); ++i)
        if (!seen[i])
            return "report " + std::to_string(i % reportsEach) + " of host " + std::to_string(i / reportsEach) +
                   " is missing";
    return {};
}

class WindowsReportFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kel::test::unsetEnvironment("KEL_ENABLE_TIMING_ANALYSIS");
        KelClearTiming();
        file_ = kel::test::scratchFile("report.txt");
    }

    void TearDown() override { KelClearTiming(); }

    // Times Outer around Inner long enough (on the real clock) that both get
    // a line and Outer a remainder line, then appends a report.
    void writeReport(const char* title)
    {
        KelStartTiming();
        KelStartTimer("Outer");
        Sleep(30);
        KelStartTimer("Inner");
        Sleep(30);
        KelStopTimer("Inner");
        KelStartTimer(" Spaced");
        KelStopTimer(" Spaced");
        KelStopTimer("Outer");
        KelReportElapsedTime(file_.c_str(), title, 1);
    }

    std::string file_;
};

TEST_F(WindowsReportFileTest, EveryLineEndsInCrLf)
{
    struct Case {
        const char* what;
        int defaultMode;
    };
    const Case cases[] = {
        {"text mode is the runtime's default", _O_TEXT},
        {"the host made binary mode the default", _O_BINARY},
    };
    int* mode = __p__fmode();
    const int hostMode = *mode;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(file_.c_str());
        *mode = c.defaultMode;
        writeReport("First");
        writeReport("Second");
        *mode = hostMode;

        const std::string bytes = bytesOf(file_);
        ASSERT_FALSE(bytes.empty()) << "no report written to " << file_;
        EXPECT_EQ(lineEndFault(bytes), "");
        // Per report: header, two rules, Outer, Inner, Unaccounted, the
        // empty line before Spaced and two closing empty lines.
        EXPECT_EQ(count(bytes, "\r\n"), 2u * 9u) << bytes;
        EXPECT_EQ(count(bytes, "\r\n  Outer: "), 2u) << bytes;
        EXPECT_EQ(count(bytes, "\r\n    Inner: "), 2u) << bytes;
        EXPECT_EQ(count(bytes, "\r\n    Unaccounted: "), 2u) << bytes;
        EXPECT_EQ(bytes.rfind("First    ", 0), 0u) << bytes;
        EXPECT_EQ(bytes.substr(bytes.size() - 6), "\r\n\r\n\r\n") << "a rule and two empty lines close it";
    }
}

TEST_F(WindowsReportFileTest, TheHeaderHasTheLocalTimeAndTheRulesItsLength)
{
    writeReport("Run 1");
    const std::string bytes = bytesOf(file_);
    const std::size_t headerEnd = bytes.find("\r\n");
    ASSERT_NE(headerEnd, std::string::npos) << bytes;
    const std::string header = bytes.substr(0, headerEnd);
    const std::regex form("Run 1    (Mon|Tue|Wed|Thu|Fri|Sat|Sun) "
                          "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                          "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");
    EXPECT_TRUE(std::regex_match(header, form)) << header;

    // One more than the visible header: its LF, not the CR the runtime adds.
    const std::string minusRule = std::string(header.size() + 1, '-') + "\r\n";
    const std::string equalsRule = "\r\n" + std::string(header.size() + 1, '=') + "\r\n";
    EXPECT_EQ(bytes.substr(headerEnd + 2, minusRule.size()), minusRule) << bytes;
    EXPECT_NE(bytes.find(equalsRule), std::string::npos) << bytes;
}

TEST_F(WindowsReportFileTest, OpensTheFileBesideOtherOpenersOrSkipsItSilently)
{
    struct Case {
        const char* what;
        DWORD access;
        DWORD sharing;
        bool written;
    };
    const Case cases[] = {
        {"a reader that shares reading and writing", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
         true},
        {"a writer that shares reading and writing", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
         true},
        {"an exclusive opener", GENERIC_READ, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(file_.c_str());
        HANDLE held = CreateFileA(file_.c_str(), c.access, c.sharing, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << file_;
        EXPECT_NO_THROW(writeReport("Held"));
        CloseHandle(held);

        const std::string bytes = bytesOf(file_);
        EXPECT_EQ(bytes.rfind("Held    ", 0) == 0, c.written) << bytes;
        if (!c.written) {
            // The clear option took effect all the same: the fresh registry
            // is off, so a report to the freed file writes nothing.
            KelReportElapsedTime(file_.c_str(), "After", 1);
            EXPECT_EQ(bytesOf(file_), "");
        }
    }
}

TEST_F(WindowsReportFileTest, ReportsOfSeveralHostProcessesArriveWhole)
{
    constexpr int hosts = 4;
    constexpr int reportsEach = 6;
    const std::string tag = std::to_string(GetCurrentProcessId());
    const std::string readyName = "kel-appending-ready-" + tag;
    const std::string goName = "kel-appending-go-" + tag;
    const HANDLE ready = CreateSemaphoreA(nullptr, 0, hosts, readyName.c_str());
    const HANDLE go = CreateEventA(nullptr, TRUE, FALSE, goName.c_str());
    ASSERT_TRUE(ready != nullptr && go != nullptr);

    const std::string host = programDirectory() + kel::test::appendingHostName;
    std::vector<HANDLE> processes;
    for (int writer = 0; writer < hosts; ++writer) {
        std::string command = "\"" + host + "\" \"" + file_ + "\" " + std::to_string(writer) + " " +
                              std::to_string(reportsEach) + " " + readyName + " " + goName;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessA(host.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &process))
            << host;
        CloseHandle(process.hThread);
        processes.push_back(process.hProcess);
    }
    for (int i = 0; i < hosts; ++i)
        ASSERT_EQ(WaitForSingleObject(ready, 60'000), WAIT_OBJECT_0) << "a host did not start";
    SetEvent(go);
    for (const HANDLE process : processes) {
        ASSERT_EQ(WaitForSingleObject(process, 300'000), WAIT_OBJECT_0) << "a host did not finish";
        DWORD exitCode = 1;
        GetExitCodeProcess(process, &exitCode);
        EXPECT_EQ(exitCode, 0u);
        CloseHandle(process);
    }
    CloseHandle(go);
    CloseHandle(ready);
    EXPECT_EQ(wholeReportsFault(bytesOf(file_), hosts, reportsEach), "");
}

} // namespace
