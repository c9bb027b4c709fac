// A job summary every 10 steps of a time loop, beside one MPI_Allreduce of
// as many bytes as the largest rank's summary data: each step times PATHS paths
// (aggregated, as a loop is timed), and every tenth step the job reports,
// then the same ranks reduce a buffer of the data's size. Prints, from
// root, the slowest rank's time of the first summary (which duplicates the
// communicator), the median and fastest of the others and of the
// reductions, and their ratio; then the summary with timing off on every
// rank, which gathers and writes nothing. Run by hand:
//
//   mpirun -np 8 KelTimingMPIEveryStepsBenchmark [STEPS [PATHS]]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <mpi.h>
#include <unistd.h>

#include "KelTimingMPI.h"
#include "MpiBenchmark.h"

using kel::bench::fastest;
using kel::bench::median;
using kel::bench::slowest;

int main(int argc, char** argv)
{
    const auto [rank, ranks] = kel::bench::startJob(argc, argv);
    const int steps = argc > 1 ? std::max(20, std::atoi(argv[1])) : 1000;
    const int paths = argc > 2 ? std::max(2, std::atoi(argv[2])) : 20;
    std::vector<std::string> kernels;
    for (int kernel = 1; kernel < paths; ++kernel)
        kernels.push_back("Kernel " + std::to_string(kernel));

    const std::string file = "/tmp/kel-mpi-every-steps-" + std::to_string(getpid()) + ".txt";
    KelStartTiming();
    KelAggregateTiming(1);
    double first = 0;
    std::vector<double> summaries;
    std::vector<double> reductions;
    std::vector<unsigned char> buffer;
    int failures = 0;
    for (int step = 1; step <= steps; ++step) {
        kel::bench::timeStep("Step", kernels);
        if (step % 10 != 0)
            continue;
        const double summary = slowest([&] {
            failures += KelReportTimingSummaryMPI(MPI_COMM_WORLD, 0, file.c_str(), "Steps", 0) != MPI_SUCCESS;
        });
        (step == 10 ? first : summaries.emplace_back()) = summary;
        // The ranks' data differ in their digits: the largest.
        unsigned long long bytes = KelGetTimingSummaryData(nullptr, 0);
        MPI_Allreduce(MPI_IN_PLACE, &bytes, 1, MPI_UNSIGNED_LONG_LONG, MPI_MAX, MPI_COMM_WORLD);
        buffer.assign(bytes, 0);
        reductions.push_back(slowest([&] {
            MPI_Allreduce(MPI_IN_PLACE, buffer.data(), static_cast<int>(buffer.size()), MPI_UNSIGNED_CHAR, MPI_MAX,
                          MPI_COMM_WORLD);
        }));
    }
    // With timing off everywhere a summary has no data to gather or write:
    // what is left is its communication.
    KelStopTiming();
    std::vector<double> communication;
    for (int i = 0; i < 100; ++i)
        communication.push_back(slowest([&] {
            failures += KelReportTimingSummaryMPI(MPI_COMM_WORLD, 0, file.c_str(), "Steps", 0) != MPI_SUCCESS;
        }));
    if (rank == 0) {
        std::printf("%d ranks, %d paths, a summary every 10 of %d steps; a rank's data up to %zu bytes\n", ranks,
                    paths, steps, buffer.size());
        std::printf("first summary %.1f us; the others: median %.1f us, fastest %.1f us\n", 1e6 * first,
                    1e6 * median(summaries), 1e6 * fastest(summaries));
        std::printf("MPI_Allreduce of the data: median %.1f us, fastest %.1f us\n", 1e6 * median(reductions),
                    1e6 * fastest(reductions));
        std::printf("summary / allreduce: %.2f (medians), %.2f (fastest)\n", median(summaries) / median(reductions),
                    fastest(summaries) / fastest(reductions));
        std::printf("a summary with timing off everywhere (its communication): median %.1f us, fastest %.1f us, "
                    "%.2f allreduces\n",
                    1e6 * median(communication), 1e6 * fastest(communication),
                    median(communication) / median(reductions));
        if (failures != 0)
            std::printf("%d summaries failed\n", failures);
        std::remove(file.c_str());
    }
    MPI_Finalize();
    return failures == 0 ? 0 : 1;
}
