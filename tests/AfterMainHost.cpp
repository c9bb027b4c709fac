// A host that times and reports from its static destructors and atexit
// handlers, after main has returned, as hosts that report on exit do.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KelTiming.h"

namespace {

std::string reportFile;

void reportAtExit()
{
    KelStartTimer("At exit");
    KelStopTimer("At exit");
    KelReportElapsedTime(reportFile.c_str(), "From atexit", 0);
}

struct ReportsWhenDestroyed {
    ~ReportsWhenDestroyed()
    {
        KelStartTimer("Destructor");
        KelStopTimer("Destructor");
        KelReportElapsedTime(reportFile.c_str(), "From a static destructor", 1);
    }
} reportsWhenDestroyed;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s report-file\n", argv[0]);
        return 2;
    }
    reportFile = argv[1];
    std::remove(reportFile.c_str());
    KelStartTiming();
    KelStartTimer("In main");
    KelStopTimer("In main");
    std::atexit(reportAtExit);
    return 0;
}
