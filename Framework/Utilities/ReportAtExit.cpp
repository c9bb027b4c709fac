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

// Set once while the library loads, read once at the end.
std::string& reportFile()
{
    // Never destroyed: the handler may run after this file's statics are gone.
    static std::string* const file = new std::string;
    return *file;
}

void reportAtExit()
{
    // An exception may not leave an atexit handler; at the end there is
    // nobody left to tell.
    try {
        KelReportElapsedTime(reportFile().c_str(), reportTitle, 0);
        KelReportTimingSummary(reportFile().c_str(), reportTitle, 0);
    } catch (...) {
    }
}

// Registered while the library loads, after the registry's own unload step
// in TimingAnalysis.cpp (CMakeLists.txt orders the files for that): exit
// handlers run in the reverse order, so the report is written while the
// registry is whole.
struct ReportAtExitRegistration {
    ReportAtExitRegistration()
    {
        const char* file = std::getenv(reportVariable);
        if (file == nullptr || *file == '\0')
            return;
        reportFile() = file;
        std::atexit(reportAtExit);
    }
} registration;

} // namespace
