// The report at exit: when the environment variable KEL_TIMING_REPORT_AT_EXIT
// names a file as the library is loaded, the process's normal end (a return
// from main, exit from any thread) appends the elapsed report and then the
// statistics report to it, so that a host is timed without a report call of
// its own. It goes through the exported functions only, as a host would.
#include <cstdlib>
#include <string>

#include "KelTiming.h"

namespace {

constexpr const char* reportVariable = "KEL_TIMING_REPORT_AT_EXIT";
constexpr const char* reportTitle = "Report at exit";

// Made while the library loads, after the registry's own unload step in
// TimingAnalysis.cpp (CMakeLists.txt orders the files for that), so it is
// destroyed before that step runs, while the registry is whole. A static
// destructor rather than an atexit handler: sanitizer runtimes that take over
// atexit run its handlers after every static destructor.
class ReportAtExit {
public:
    ReportAtExit()
    {
        const char* file = std::getenv(reportVariable);
        if (file != nullptr)
            file_ = file;
    }
    ReportAtExit(const ReportAtExit&) = delete;
    ReportAtExit& operator=(const ReportAtExit&) = delete;

    ~ReportAtExit()
    {
        if (file_.empty())
            return;
        // An exception may not leave a destructor; at the end there is
        // nobody left to tell.
        try {
            KelReportElapsedTime(file_.c_str(), reportTitle, 0);
            KelReportTimingSummary(file_.c_str(), reportTitle, 0);
        } catch (...) {
        }
    }

private:
    std::string file_; // empty: no report asked for
};

ReportAtExit reportAtExit;

} // namespace
