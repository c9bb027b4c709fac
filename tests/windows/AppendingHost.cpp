// A host that appends reports to a file through the DLL, started several times
// at once by WindowsReportFileTest to see that no report lands inside another.
#include <windows.h>

#include <cstdlib>

#include "AppendingHost.h"
#include "KelTiming.h"

int main(int argc, char** argv)
{
    if (argc != 6)
        return 2;
    const char* file = argv[1];
    const int writer = std::atoi(argv[2]);
    const int reports = std::atoi(argv[3]);
    const HANDLE ready = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, argv[4]);
    const HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[5]);
    if (ready == nullptr || go == nullptr)
        return 3;
    // All start together, so that their reports overlap in time.
    ReleaseSemaphore(ready, 1, nullptr);
    WaitForSingleObject(go, INFINITE);
    for (int report = 0; report < reports; ++report) {
        KelStartTiming();
        KelReportElapsedTime(file, kel::test::appendingHostTitle(writer, report).c_str(), 1);
    }
    CloseHandle(ready);
    CloseHandle(go);
    return 0;
}
