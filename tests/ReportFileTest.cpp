// Report files whose writes fail or fall short, through the platform layer's
// seam: a report that cannot go out whole leaves the file exactly as it was,
// the call still clears when asked, and the next report appends cleanly.
#include <cerrno>
#include <fstream>
#include <ios>
#include <string>

#include <gtest/gtest.h>

#include "InjectedWriteFaults.h"
#include "KelTestSupport.h"
#include "KelTiming.h"

namespace kel {
namespace {

using test::DrivenClock;
using test::InjectedWriteFaults;
using test::sameText;
using test::WritePlan;

// A name longer than the stream buffer of a small tree (4 KiB), so that the
// report goes out in several writes and the first is in the file before the
// last is made.
const std::string longName(10'000, 'n');

// The report of the tree timeLongName() builds, titled "Run", in its C++ form.
const std::string longReport = test::framedReport("Run", test::fixedTimeText, "  " + longName + ": 1.5\n");

void timeLongName()
{
    KelStartTiming();
    KelStartTimer(longName.c_str());
    DrivenClock::advance(1500);
    KelStopTimer(longName.c_str());
}

class ReportFileTest : public test::TimingTest {
protected:
    void SetUp() override
    {
        test::TimingTest::SetUp();
        file_ = test::scratchFile("report.txt");
    }

    std::string file_;
};

TEST_F(ReportFileTest, AReportThatCannotGoOutWholeLeavesTheFileAsItWas)
{
    struct Case {
        const char* what;
        WritePlan plan;
        bool whole;
    };
    const Case cases[] = {
        {"no space for the first byte", {.failAtByte = 0, .error = ENOSPC}, false},
        {"no space within the first write", {.failAtByte = 100, .error = ENOSPC}, false},
        {"no space once the first write is in the file", {.failAtByte = 5000, .error = ENOSPC}, false},
        {"an I/O error on the second write", {.failingWrite = 2, .error = EIO}, false},
        {"no space for the closing rule", {.failAtByte = longReport.size() - 10, .error = ENOSPC}, false},
        {"every write cut short to 7 bytes", {.longestWrite = 7}, true},
    };
    // Bytes without a line end at their end; LF only, so that they read
    // back the same in text mode on every platform.
    const std::string earlier = "an earlier line\nhalf a line";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream(file_, std::ios::binary | std::ios::trunc) << earlier;
        }
        timeLongName();
        {
            const InjectedWriteFaults faults(c.plan);
            EXPECT_NO_THROW(KelReportElapsedTime(file_.c_str(), "Run", 1));
        }
        EXPECT_FALSE(test::RegistryProbe::exists()) << "the clear option holds whatever the file did";
        // A whole report starts a line of its own; a failed one takes its
        // line feed back with the rest.
        const std::string kept = c.whole ? earlier + "\n" + longReport : earlier;
        EXPECT_TRUE(sameText(test::readText(file_, c.whole ? std::ios::in : std::ios::binary), kept));

        // The fault is gone: the next report comes right after what is there.
        timeLongName();
        KelReportElapsedTime(file_.c_str(), "Run", 1);
        EXPECT_TRUE(sameText(test::readText(file_, std::ios::in), (c.whole ? kept : kept + "\n") + longReport));
    }
}

// The platform's line end, as a report's bytes carry it.
#if defined(_WIN32)
const std::string lineEnd = "\r\n";
#else
const std::string lineEnd = "\n";
#endif

std::string withPlatformLineEnds(const std::string& text)
{
    std::string bytes;
    for (const char c : text)
        bytes += c == '\n' ? lineEnd : std::string(1, c);
    return bytes;
}

// A report starts a line of its own: after a line that a killed writer cut
// short it begins with one line end, and nowhere else gets an extra byte.
TEST_F(ReportFileTest, AReportStartsALineOfItsOwn)
{
    struct Case {
        const char* what;
        std::string earlier; // the file's bytes before the report
        bool separated;      // whether a line end comes before the report
    };
    const Case cases[] = {
        {"an empty file", "", false},
        {"a whole line", "a line" + lineEnd, false},
        {"a lone line feed", "\n", false},
        {"a line cut short", "half a line", true},
        {"a carriage return last", "a line\r", true},
        {"a report cut short", withPlatformLineEnds(longReport).substr(0, 100), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream(file_, std::ios::binary | std::ios::trunc) << c.earlier;
        }
        timeLongName();
        KelReportElapsedTime(file_.c_str(), "Run", 1);
        const std::string report = withPlatformLineEnds(longReport);
        EXPECT_TRUE(sameText(test::readText(file_, std::ios::binary), c.earlier + (c.separated ? lineEnd : "") + report));
        timeLongName();
        KelReportElapsedTime(file_.c_str(), "Run", 1);
        EXPECT_TRUE(sameText(test::readText(file_, std::ios::binary),
                             c.earlier + (c.separated ? lineEnd : "") + report + report))
            << "a report ends in a line end, and the next needs none";
    }
}

} // namespace
} // namespace kel
