// A host that times and reports from its static destructors and atexit
// handlers, after main has returned, as hosts that report on exit do.
#include <cstdlib>
#include <string>

#include "HostMain.h"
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
    if (!kel::test::timeInMain(argc, argv, reportFile))
        return 2;
    std::atexit(reportAtExit);
    return 0;
}
