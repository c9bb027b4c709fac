// Writes a job summary in which some ranks' threads adopted another
// thread's timers: kel-report's sample data/adopted-job.kelreport.txt. Each
// rank solves; ranks 0 and 2 compute on a team of three threads that adopt
// the solve's context, the other ranks on their own thread. Not a test; run
// by hand on 3 ranks, on the real clock:
//   mpirun -np 3 build/linux/tests/mpi/KelTimingMPIAdoptedJobHost tools/kel-report/tests/data/adopted-job.kelreport.txt
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <mpi.h>

#include "KelTimingMPI.h"

namespace {

void pause(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void compute(int milliseconds)
{
    KelStartTimer("Compute");
    pause(milliseconds);
    KelStopTimer("Compute");
}

} // namespace

int main(int argc, char** argv)
{
    MPI_Init(&argc, &argv);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    KelStartTiming();
    KelAggregateTiming(1);
    KelStartTimer("Solve");
    if (rank % 2 == 0) {
        const KelTimingContext solve = KelGetTimingContext();
        std::vector<std::thread> team;
        for (int member = 1; member < 3; ++member)
            team.emplace_back([solve, member, rank] {
                KelAdoptTimingContext(solve);
                compute(10 + 5 * member + 2 * rank);
            });
        compute(10 + 2 * rank);
        for (std::thread& member : team)
            member.join();
    } else {
        compute(20);
        compute(10);
    }
    KelStartTimer("Halo exchange");
    MPI_Barrier(MPI_COMM_WORLD);
    KelStopTimer("Halo exchange");
    KelStopTimer("Solve");
    const int code = KelReportTimingSummaryMPI(MPI_COMM_WORLD, 0, argc > 1 ? argv[1] : "adopted-job.txt",
                                               "Adopted job", 0);
    MPI_Finalize();
    return code == MPI_SUCCESS ? 0 : 1;
}
