// The cost of a job summary: every rank times the same PATHS paths (10
// top-level ones with PATHS / 10 - 1 children each) on the real clock, then
// the job reports REPEATS times. Prints, from root, the slowest rank's time
// of each report, the size of one rank's data and of the root's merged
// table, and the root's peak resident memory before and after.
//
//   mpirun --oversubscribe -np 64 KelTimingMPIBenchmark [PATHS [REPEATS]]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <mpi.h>
#include <sys/resource.h>
#include <unistd.h>

#include "KelTimingMPI.h"
#include "MpiBenchmark.h"

namespace {

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    const auto [rank, ranks] = kel::bench::startJob(argc, argv);
    const int paths = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    KelStartTiming();
    KelAggregateTiming(1);
    for (int phase = 0; phase < 10; ++phase) {
        const std::string outer = "Phase " + std::to_string(phase);
        std::vector<std::string> kernels;
        for (int kernel = 0; kernel < paths / 10 - 1; ++kernel)
            kernels.push_back("Kernel " + std::to_string(kernel) + " of " + outer);
        kel::bench::timeStep(outer, kernels, rank % 3 + 1);
    }
    const std::size_t dataBytes = KelGetTimingSummaryData(nullptr, 0);

    const std::string file = "/tmp/kel-mpi-benchmark-" + std::to_string(getpid()) + ".txt";
    const long before = peakKilobytes();
    std::vector<double> seconds;
    for (int i = 0; i < repeats; ++i) {
        int code = MPI_SUCCESS;
        const double elapsed = kel::bench::slowest([&] {
            code = KelReportTimingSummaryMPI(MPI_COMM_WORLD, 0, file.c_str(), "Benchmark", 0);
        });
        if (code != MPI_SUCCESS && rank == 0)
            std::fprintf(stderr, "report failed: %d\n", code);
        seconds.push_back(elapsed);
    }
    const long after = peakKilobytes();
    if (rank == 0) {
        int rounds = 0;
        while ((1 << rounds) < ranks)
            ++rounds;
        std::printf("%d ranks, %d paths each, %d rounds: report %.3f ms (median of %d, fastest %.3f ms)\n",
                    ranks, paths, rounds, 1e3 * kel::bench::median(seconds), repeats,
                    1e3 * kel::bench::fastest(seconds));
        std::printf("one rank's data %zu bytes; root's peak resident memory %ld KiB before, %ld KiB after\n",
                    dataBytes, before, after);
        std::remove(file.c_str());
    }
    MPI_Finalize();
    return 0;
}
