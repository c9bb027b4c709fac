// kel-heat-mpi-demo: the heat demo's plate split into strips of rows across
// the ranks of an MPI job. Each rank times its own phases with KelTiming, its
// halo exchanges and computes aggregated; at the end the ranks reduce their
// timing summaries into one job summary, which rank 0 appends to
// heat-mpi.kelreport.txt in the directory it was started from. With
// --per-rank each rank first appends its elapsed report and its timing
// summary to its own file, heat-mpi.rank-N.kelreport.txt, for
// `kel-report merge`.

#include "HeatStrip.h"

#include <KelTiming.h>
#include <KelTimingMPI.h>
#include <mpi.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace {

using kel::demo::HeatStrip;

const char* const programName = "kel-heat-mpi-demo";

const char* const usageText =
    "Usage: mpirun -np RANKS kel-heat-mpi-demo [options]\n"
    "Solves the heat equation on a square plate split into strips of rows, one\n"
    "per rank, and times each rank's phases. Rank 0 appends one timing summary\n"
    "of the whole job to heat-mpi.kelreport.txt in the current directory.\n"
    "\n"
    "  --grid N     cells per side of the plate, 8 to 4096 (default: 512)\n"
    "  --steps N    time steps, 1 to 1000000 (default: 6000)\n"
    "  --blocks N   timed blocks the steps are split into (default: 3)\n"
    "  --halo N     rows exchanged with each neighbour, and so steps between\n"
    "               two exchanges, 1 to 256 (default: 64, at most a strip's rows)\n"
    "  --per-rank   also let rank N append its elapsed report and its timing\n"
    "               summary to heat-mpi.rank-N.kelreport.txt\n"
    "  --help       print this text\n";

struct Options {
    bool showHelp = false;
    bool perRank = false;
    int cellsPerSide = 512;
    int steps = 6000;
    int blocks = 3;
    int halo = 64;
};

// Reads the command line into `options`; returns what is wrong with it, or
// an empty string.
std::string parse(int argc, char** argv, Options& options) {
    struct Number {
        std::string_view flag;
        int minimum, maximum;
        int Options::*field;
    };
    const Number numbers[] = {{"--grid", 8, 4096, &Options::cellsPerSide},
                              {"--steps", 1, 1000000, &Options::steps},
                              {"--blocks", 1, 1000, &Options::blocks},
                              {"--halo", 1, 256, &Options::halo}};
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            options.showHelp = true;
            return {};
        }
        if (argument == "--per-rank") {
            options.perRank = true;
            continue;
        }
        const Number* number = std::find_if(std::begin(numbers), std::end(numbers),
                                            [&](const Number& n) { return n.flag == argument; });
        if (number == std::end(numbers)) {
            return "unknown option '" + std::string(argument) + "'";
        }
        if (i + 1 == argc) {
            return "option " + std::string(argument) + " needs a value";
        }
        const std::string_view value = argv[++i];
        int parsed = 0;
        const auto result = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (value.empty() || result.ec != std::errc() || result.ptr != value.data() + value.size() ||
            parsed < number->minimum || parsed > number->maximum) {
            return "option " + std::string(argument) + " needs a whole number from " +
                std::to_string(number->minimum) + " to " + std::to_string(number->maximum) +
                ", not '" + std::string(value) + "'";
        }
        options.*number->field = parsed;
    }
    return {};
}

// Sends this strip's edge rows to its neighbours and receives theirs into
// its halos. Ranks at the plate's edges talk to MPI_PROC_NULL, a no-op.
void exchangeHalos(HeatStrip& strip, int rank, int ranks) {
    const int above = rank > 0 ? rank - 1 : MPI_PROC_NULL;
    const int below = rank + 1 < ranks ? rank + 1 : MPI_PROC_NULL;
    const std::span<const double> top = strip.topRows();
    const std::span<const double> bottom = strip.bottomRows();
    const std::span<double> haloAbove = strip.haloAbove();
    const std::span<double> haloBelow = strip.haloBelow();
    // Upwards first, then downwards: every rank sends and receives in the
    // same order, so the pairs never wait on each other in a cycle.
    MPI_Sendrecv(top.data(), above == MPI_PROC_NULL ? 0 : static_cast<int>(top.size()),
                 MPI_DOUBLE, above, 0, haloBelow.data(), static_cast<int>(haloBelow.size()),
                 MPI_DOUBLE, below, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    MPI_Sendrecv(bottom.data(), below == MPI_PROC_NULL ? 0 : static_cast<int>(bottom.size()),
                 MPI_DOUBLE, below, 1, haloAbove.data(), static_cast<int>(haloAbove.size()),
                 MPI_DOUBLE, above, 1, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
}

std::string stepsLabel(int first, int last) {
    return "Steps " + std::to_string(first) + "-" + std::to_string(last);
}

int run(const Options& options, int rank, int ranks) {
    KelStartTiming();
    // The exchanges and computes of a block, one pair per `halo` steps, each
    // count their calls on one timer, however many steps run.
    KelAggregateTiming(1);
    KelStartTimer("Heat MPI demo");

    // Rows split as evenly as whole rows allow.
    const int n = options.cellsPerSide;
    const int firstRow = static_cast<int>(static_cast<long long>(n) * rank / ranks);
    const int endRow = static_cast<int>(static_cast<long long>(n) * (rank + 1) / ranks);
    const int fewestRows = n / ranks;
    const int halo = std::min(options.halo, fewestRows);

    KelStartTimer("Setup");
    HeatStrip strip(n, firstRow, endRow, halo);
    KelStopTimer("Setup");

    KelStartTimer("Assemble");
    strip.assemble();
    KelStopTimer("Assemble");

    // Each block of steps holds one exchange and one stretch of computing
    // per `halo` steps.
    KelStartTimer("Solve");
    const int blocks = std::min(options.blocks, options.steps);
    int done = 0;
    for (int block = 1; block <= blocks; ++block) {
        const int until = static_cast<int>(static_cast<long long>(options.steps) * block / blocks);
        const std::string label = stepsLabel(done + 1, until);
        KelStartTimer(label.c_str());
        while (done < until) {
            const int steps = std::min(halo, until - done);
            KelStartTimer("Halo exchange");
            exchangeHalos(strip, rank, ranks);
            KelStopTimer("Halo exchange");
            KelStartTimer("Compute");
            strip.advance(steps);
            KelStopTimer("Compute");
            done += steps;
        }
        KelStopTimer(label.c_str());
    }
    KelStopTimer("Solve");

    KelStartTimer("Output");
    const double mine[2] = {strip.totalHeat(), -strip.hottest()};
    double sums[2] = {0, 0};
    MPI_Reduce(&mine[0], &sums[0], 1, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
    MPI_Reduce(&mine[1], &sums[1], 1, MPI_DOUBLE, MPI_MIN, 0, MPI_COMM_WORLD);
    if (rank == 0) {
        std::printf("Plate of %dx%d cells in %d strips, halos of %d rows, after %d steps:\n", n, n,
                    ranks, halo, options.steps);
        std::printf("  total heat %.6g, hottest cell %.6g degrees\n", sums[0], -sums[1]);
    }
    KelStopTimer("Output");

    KelStopTimer("Heat MPI demo");

    const std::string run = std::string(programName) + " " + std::to_string(n) + "x" +
        std::to_string(n) + ", " + std::to_string(options.steps) + " steps";
    if (options.perRank) {
        // One file per rank: reports of different ranks never share a file,
        // so nothing depends on how the file system treats concurrent
        // appends. The summary comes last, so that `kel-report merge` takes
        // it by default: it lists every path, also the exchanges of a rank
        // that never waited.
        const std::string file = "heat-mpi.rank-" + std::to_string(rank) + ".kelreport.txt";
        const std::string title = run + ", rank " + std::to_string(rank) + " of " + std::to_string(ranks);
        KelReportElapsedTime(file.c_str(), title.c_str(), 0);
        KelReportTimingSummary(file.c_str(), title.c_str(), 0);
    }

    const std::string jobTitle = run + ", " + std::to_string(ranks) + " ranks";
    const int reported = KelReportTimingSummaryMPI(MPI_COMM_WORLD, 0, "heat-mpi.kelreport.txt",
                                                   jobTitle.c_str(), 1);
    if (reported != MPI_SUCCESS) {
        if (rank == 0) {
            std::fprintf(stderr, "%s: the job summary failed with MPI error %d\n", programName, reported);
        }
        return 1;
    }
    if (rank == 0) {
        if (options.perRank) {
            std::printf("Elapsed reports and timing summaries appended to "
                        "heat-mpi.rank-0.kelreport.txt ... heat-mpi.rank-%d.kelreport.txt\n",
                        ranks - 1);
        }
        std::printf("Job timing summary appended to heat-mpi.kelreport.txt\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0;
    int ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);

    Options options;
    const std::string error = parse(argc, argv, options);
    int status = 0;
    if (!error.empty()) {
        if (rank == 0) {
            std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", programName, error.c_str(),
                         programName);
        }
        status = 2;
    } else if (options.showHelp) {
        if (rank == 0) {
            std::fputs(usageText, stdout);
        }
    } else if (options.cellsPerSide / ranks < 2) {
        if (rank == 0) {
            std::fprintf(stderr, "%s: a plate of %d rows cannot be split into %d strips of two "
                         "rows or more\n", programName, options.cellsPerSide, ranks);
        }
        status = 2;
    } else {
        try {
            status = run(options, rank, ranks);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "%s: rank %d: %s\n", programName, rank, failure.what());
            MPI_Abort(MPI_COMM_WORLD, 1);
        }
    }
    MPI_Finalize();
    return status;
}
