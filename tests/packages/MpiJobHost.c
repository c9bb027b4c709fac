/* An MPI program outside KelTiming's tree, built against the installed MPI
 * library: every rank times a stretch, and rank 0 appends the job summary to
 * the file named by the argument and checks that it counts every rank. Run
 * under mpirun; exits non-zero on a failure. */
#include <KelTimingMPI.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    int rank = 0;
    int ranks = 0;
    int code;
    int failed = 0;

    MPI_Init(&argc, &argv);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    if (argc != 2) {
        if (rank == 0) {
            fprintf(stderr, "usage: kel-mpi-job-host REPORT-FILE\n");
        }
        MPI_Finalize();
        return 2;
    }
    if (rank == 0) {
        remove(argv[1]);
    }
    MPI_Barrier(MPI_COMM_WORLD);

    KelStartTiming();
    KelStartTimer("Rank work");
    KelStopTimer("Rank work");
    code = KelReportTimingSummaryMPI(MPI_COMM_WORLD, 0, argv[1], "Packaged job", 1);
    if (code != MPI_SUCCESS) {
        fprintf(stderr, "kel-mpi-job-host: rank %d: the job summary gave %d\n", rank, code);
        failed = 1;
    }
    if (rank == 0 && !failed) {
        char line[256];
        char expected[64];
        int counted = 0;
        int named = 0;
        FILE* file = fopen(argv[1], "r");
        snprintf(expected, sizeof expected, "%d ranks, %d with timing on\n", ranks, ranks);
        while (file != NULL && fgets(line, sizeof line, file) != NULL) {
            counted = counted || strcmp(line, expected) == 0;
            named = named || strstr(line, "  Rank work") != NULL;
        }
        if (file != NULL) {
            fclose(file);
        }
        if (!counted || !named) {
            fprintf(stderr, "kel-mpi-job-host: %s lacks '%.*s' or the path Rank work\n", argv[1],
                    (int)strlen(expected) - 1, expected);
            failed = 1;
        } else {
            printf("kel-mpi-job-host: the job summary of %d ranks is in %s\n", ranks, argv[1]);
        }
    }
    MPI_Finalize();
    return failed;
}
