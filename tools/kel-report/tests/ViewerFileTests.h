// What the tests of the viewers' files share: every report of the sample
// files, and a fixture whose library reports to a file of the test's own.
#ifndef KELREPORT_TESTS_VIEWERFILETESTS_H
#define KELREPORT_TESTS_VIEWERFILETESTS_H

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "ReportFile.h"

namespace kel::test {

struct SampleReport {
    std::string where; // the file's name and the report's number, for a trace
    ReadReport report;
};

// Every report of the sample files in KELREPORT_TEST_DATA, file by file.
inline std::vector<SampleReport> sampleReports()
{
    std::vector<SampleReport> samples;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(KELREPORT_TEST_DATA)) {
        const ReportFileContents contents = readReports(readWholeFile(entry.path().string()));
        for (std::size_t r = 0; r < contents.reports.size(); ++r)
            samples.push_back({entry.path().filename().string() + ", report " + std::to_string(r + 1),
                               contents.reports[r]});
    }
    return samples;
}

// The library on the driven clock, its reports written to `file_`; the
// viewer's file is made from what reportsRead() reads back.
class ReportRoundTrip : public TimingTest {
protected:
    void SetUp() override
    {
        TimingTest::SetUp();
        file_ = scratchFile("reports.txt");
    }

    ReportFileContents reportsRead() const { return readReports(readWholeFile(file_)); }

    std::string file_;
};

} // namespace kel::test

#endif
