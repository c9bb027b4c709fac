// What the MPI benchmarks share: the job's start, the slowest rank's time of
// a piece of work, the median and the fastest of such times, and the timers
// of one step of a loop.
#ifndef KELTIMING_TESTS_MPI_MPIBENCHMARK_H
#define KELTIMING_TESTS_MPI_MPIBENCHMARK_H

#include <algorithm>
#include <string>
#include <vector>

#include <mpi.h>

#include "KelTiming.h"

namespace kel::bench {

struct Job {
    int rank = 0;
    int ranks = 0;
};

// MPI_Init, then this rank's number and the number of ranks.
inline Job startJob(int& argc, char**& argv)
{
    MPI_Init(&argc, &argv);
    Job job;
    MPI_Comm_rank(MPI_COMM_WORLD, &job.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &job.ranks);
    return job;
}

// The slowest rank's seconds of `work`, all ranks starting together.
template <class Work>
double slowest(Work&& work)
{
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    work();
    double elapsed = MPI_Wtime() - start;
    MPI_Allreduce(MPI_IN_PLACE, &elapsed, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    return elapsed;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double fastest(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

// Times `outer` around `calls` starts and stops of each of `inner` in turn.
inline void timeStep(const std::string& outer, const std::vector<std::string>& inner, int calls = 1)
{
    KelStartTimer(outer.c_str());
    for (const std::string& name : inner)
        for (int call = 0; call < calls; ++call) {
            KelStartTimer(name.c_str());
            KelStopTimer(name.c_str());
        }
    KelStopTimer(outer.c_str());
}

} // namespace kel::bench

#endif
