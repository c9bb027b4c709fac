// The report and the trace at exit: when the environment variable
// KEL_TIMING_REPORT_AT_EXIT names a file as the library is loaded, the
// process's normal end (a return from main, exit from any thread) appends
// the elapsed report and then the statistics report to it; when
// KEL_TIMING_TRACE_AT_EXIT names one, it replaces that file with the trace.
// A host is so timed without a report call of its own.
#ifndef KELTIMING_REPORT_REPORTATEXIT_H
#define KELTIMING_REPORT_REPORTATEXIT_H

#include <string>

namespace kel {

// Reads its variables when made, writes when asked. Owned by the library's
// one static object (ProcessTiming, TimingAnalysis.cpp), which asks at the
// library's unloading while the registry is whole.
class ReportAtExit {
public:
    // Never throws: without memory now, nothing is written at the end.
    ReportAtExit() noexcept;
    ReportAtExit(const ReportAtExit&) = delete;
    ReportAtExit& operator=(const ReportAtExit&) = delete;

    // Writes what the variables asked for, through the exported functions
    // only, as a host would; never throws.
    void write() noexcept;

private:
    std::string report_; // empty: no report asked for
    std::string trace_;  // empty: no trace asked for
};

} // namespace kel

#endif
