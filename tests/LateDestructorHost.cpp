// A host whose last static destructor times and reports after the library's
// own static destructors have run. The library's code is linked into this
// program after this file, so this file's statics are made first and
// destroyed last.
#include <string>
#include <thread>

#include "HostMain.h"
#include "KelTiming.h"

namespace {

std::string reportFile;

struct TimesLast {
    ~TimesLast()
    {
        KelStartTiming();
        KelStartTimer("After the library");
        KelStopTimer("After the library");
        std::thread([] { KelStartTimer("A thread after the library"); }).join();
        KelReportElapsedTime(reportFile.c_str(), "Last", 1);
    }
} timesLast;

} // namespace

int main(int argc, char** argv)
{
    return kel::test::timeInMain(argc, argv, reportFile) ? 0 : 2;
}
