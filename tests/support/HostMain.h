// The start of main in the hosts that report after main has returned, to the
// file that their one argument names. Only the exported functions: for hosts
// of the shared library too.
#ifndef KELTIMING_TESTS_HOSTMAIN_H
#define KELTIMING_TESTS_HOSTMAIN_H

#include <cstdio>
#include <string>

#include "KelTiming.h"

namespace kel::test {

// Sets `reportFile` to the host's one argument and removes that file, then
// switches timing on and times one timer, "In main". False, after a usage
// message, when the host was not given exactly one argument.
inline bool timeInMain(int argc, char** argv, std::string& reportFile)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s report-file\n", argv[0]);
        return false;
    }
    reportFile = argv[1];
    std::remove(reportFile.c_str());
    KelStartTiming();
    KelStartTimer("In main");
    KelStopTimer("In main");
    return true;
}

} // namespace kel::test

#endif
