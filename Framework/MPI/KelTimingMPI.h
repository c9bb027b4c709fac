/* KelTimingMPI: one timing summary for a whole MPI job, reduced across the
 * ranks of a communicator while the job runs, beside KelTiming's own
 * per-process reports. Needs MPI; the KelTiming library itself does not. */
#ifndef KELTIMING_KELTIMINGMPI_H
#define KELTIMING_KELTIMINGMPI_H

#include <mpi.h>

#include "KelTiming.h"

#if defined(KELTIMING_MPI_BUILDING)
#  define KEL_MPI_API __attribute__((visibility("default")))
#else
#  define KEL_MPI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Collective over comm: every rank of comm calls it with the same root.
 * Each rank's statistics report (as KelReportTimingSummary collects it:
 * per path of its timing tree, calls, threads, total, busiest thread and
 * self seconds) is reduced to root in about log2(ranks) rounds of
 * point-to-point messages on a duplicate of comm, and root appends one job
 * summary to fileName (created when missing), whole or not at all: a header
 * of title, four spaces and the local date and time, a "-" rule, the line
 * "<N> ranks, <M> with timing on", the heading line
 *
 *      ranks        calls   total-min min-rank  total-mean   total-max max-rank imbalance   self-mean  depth    total-sd  name
 *
 * one line per path, every path of every rank in tree order (children in
 * order of first appearance, the ranks taken from root onwards), the line
 * "Timing overhead: <S> starts, <T> stops", then an "=" rule and two empty
 * lines. A line's fields are separated by blanks: the ranks that have the
 * path, their calls summed, the least, mean and greatest of their totals
 * with the comm rank of the least and of the greatest (the lower rank on a
 * tie), imbalance (greatest / mean, two decimals, "-" when the mean is 0),
 * the mean self time, the depth (1 for top-level paths) and total-sd, the
 * standard deviation of their totals (over those ranks, dividing by their
 * number); then two spaces, two more a level below the top, and the name to
 * the end of the line, its line breaks written as spaces. Seconds are
 * printed as "%.5g". A path that only some ranks have is kept; its
 * statistics are over those ranks, each counted once. Calls still running
 * are not counted, but their path is listed. The overhead line sums the
 * starts and stops that each rank's statistics report counts (per path, its
 * calls and running calls started, its calls stopped); the data it comes
 * from has no cost of a start and a stop, so it gives no seconds.
 *
 * When threads of some rank adopted another thread's timing context
 * (KelAdoptTimingContext), so that the rank's statistics give each path's
 * busiest thread, the summary has three more columns, and its heading line is
 *
 *      ranks        calls  threads   total-min min-rank  total-mean   total-max max-rank imbalance busiest-mean busiest-max   self-mean  depth    total-sd  name
 *
 * threads: the threads that ran the path, summed over the ranks;
 * busiest-mean and busiest-max: the mean and the greatest over those ranks
 * of the total of the rank's busiest thread on the path (a rank without
 * adopted threads counts with its total). Without such a rank the summary
 * has neither these columns nor their heading.
 *
 * The summary is appended as the library's own reports are: under the lock
 * they take, on a line of its own after a last line without its line feed,
 * cut back to the file's earlier bytes when a write fails (a full disk, the
 * file-size limit); a FIFO without a reader is refused at once, and neither
 * SIGPIPE nor SIGXFSZ reaches the host.
 *
 * A rank whose timing is off contributes no paths. When timing is off on
 * every rank nothing is written. Title and fileName are only read on root;
 * other ranks may pass NULL. With clearAfterReport non-zero each rank whose
 * timing was on discards its registry afterwards, as KelClearTiming does,
 * also when the file could not be written.
 *
 * Every rank returns root's code: MPI_SUCCESS; MPI_ERR_OTHER before
 * MPI_Init or after MPI_Finalize (then nothing is communicated); MPI_ERR_COMM
 * for MPI_COMM_NULL (nor then); MPI_ERR_ROOT when root is not a rank of comm
 * or the ranks passed different roots; MPI_ERR_ARG for a NULL fileName or
 * title on root; MPI_ERR_IO when root could not append the summary (a
 * missing directory, a FIFO without a reader or whose reader left, a write
 * that failed); MPI_ERR_NO_MEM when a rank ran out of memory (or its
 * KelTiming library gave data of another form); or the code of a failed MPI
 * call. Before MPI_Init, after MPI_Finalize and on an argument error nothing
 * is written or cleared. Never raises.
 *
 * The duplicate of comm is made by the first summary on comm (which all its
 * ranks then make together, as with any collective) and kept with it, as an
 * attribute of comm that MPI_Comm_dup does not copy: it is freed when comm
 * is freed, or at MPI_Finalize. Later summaries on comm cost the reduction
 * alone. As with any collective, a rank of comm that does not call leaves
 * the others waiting in it; MPI cannot tell that rank from a slow one.
 * Ranks that pass different roots are told so (MPI_ERR_ROOT) before any
 * summary travels. The host's own messages on comm never meet the
 * summary's, which travel on the duplicate. The ranks of one job share one
 * byte order.
 *
 * C++ hosts link MPI's C++ library as well where mpi.h brings in C++
 * bindings (Open MPI's does unless OMPI_SKIP_MPICXX is defined). */
KEL_MPI_API int KelReportTimingSummaryMPI(MPI_Comm comm, int root, const char* fileName, const char* title,
                                          int clearAfterReport);

/* KelReportTimingSummaryMPI for the Fortran module keltiming_mpi: comm is a
 * Fortran handle (mpi_f08's MPI_VAL), converted with MPI_Comm_f2c once MPI
 * is known to run (MPI_ERR_OTHER otherwise, as above). */
KEL_MPI_API int KelReportTimingSummaryMPIFortran(MPI_Fint comm, int root, const char* fileName, const char* title,
                                                 int clearAfterReport);

#ifdef __cplusplus
}
#endif

#endif /* KELTIMING_KELTIMINGMPI_H */
