// The job summary asked for before MPI_Init and after MPI_Finalize, through
// the C and the Fortran entry: MPI_ERR_OTHER on every rank, nothing
// communicated, written or cleared; in between, the summary as usual. Run
// under mpirun with the directory for its files; exits non-zero naming
// each check that failed.
#include <cstdio>
#include <string>

#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KelTimingMPI.h"

namespace {

int failures = 0;

void check(bool good, const std::string& what)
{
    if (!good) {
        std::fprintf(stderr, "%d: %s\n", static_cast<int>(::getpid()), what.c_str());
        ++failures;
    }
}

bool exists(const std::string& file)
{
    struct stat status;
    return ::stat(file.c_str(), &status) == 0;
}

// Both entries outside MPI's run, asking for a clear.
void refused(const std::string& file, const std::string& when)
{
    check(KelReportTimingSummaryMPI(MPI_COMM_WORLD, 0, file.c_str(), "Job", 1) == MPI_ERR_OTHER,
          "the C entry " + when);
    check(KelReportTimingSummaryMPIFortran(0, 0, file.c_str(), "Job", 1) == MPI_ERR_OTHER,
          "the Fortran entry " + when);
    check(!exists(file), "a file written " + when);
    check(KelGetTimingSummaryData(nullptr, 0) != 0, "timing cleared " + when);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string directory = argc > 1 ? argv[1] : ".";
    const std::string own = directory + "/outside-" + std::to_string(::getpid());
    KelStartTiming();
    KelStartTimer("Run");
    KelStopTimer("Run");
    refused(own + "-before.txt", "before MPI_Init");

    MPI_Init(&argc, &argv);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    const std::string during = own + "-during.txt";
    check(KelReportTimingSummaryMPI(MPI_COMM_WORLD, 0, during.c_str(), "Job", 0) == MPI_SUCCESS,
          "the summary while MPI runs");
    check(exists(during) == (rank == 0), "the summary's file on root alone");
    std::remove(during.c_str());
    MPI_Finalize();

    refused(own + "-after.txt", "after MPI_Finalize");
    return failures == 0 ? 0 : 1;
}
