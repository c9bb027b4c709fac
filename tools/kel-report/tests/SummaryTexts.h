// Timing summaries and job summaries written by hand in the form the
// library writes them, for the tests of the reader and the views.
#ifndef KELREPORT_TESTS_SUMMARYTEXTS_H
#define KELREPORT_TESTS_SUMMARYTEXTS_H

#include <cstdio>
#include <string>

namespace kel::test {

inline const std::string summaryDate = "Thu Dec 24 16:00:00 2026";
// The heading of earlier versions, whose seconds named no unit, in fields
// of fixed widths, which the path lines below keep.
inline const std::string summaryHeadingLine =
    "     calls  threads       total        mean         min         max        self   share  depth  name\n";
// The heading of today, seconds named by their unit, here in the same
// widths: the library makes each column as wide as its widest entry.
inline const std::string summaryUnitsHeadingLine =
    "     calls  threads   total (s)    mean (s)     min (s)     max (s)    self (s)   share  depth  name\n";
// The overhead line of today, with what the timers hold, for the tests'
// overhead of 8 starts and stops.
inline const std::string memoryOverheadLine =
    "Timing overhead: 8 starts, 8 stops, about 0.0000012 s; timers hold about 1.5 KiB\n";

// A whole summary: header, "-" rule, heading, `paths` (whole lines), the
// overhead line and the closing "=" rule with its two empty lines.
inline std::string summaryText(const std::string& title, const std::string& paths,
                               const std::string& overhead =
                                   "Timing overhead: 8 starts, 8 stops, about 1.2e-06 s\n",
                               const std::string& heading = summaryHeadingLine)
{
    const std::string header = title + "    " + summaryDate;
    return header + "\n" + std::string(header.size() + 1, '-') + "\n" + heading +
           paths + overhead + std::string(header.size() + 1, '=') + "\n\n\n";
}

// One path line, its fields given as text.
inline std::string pathLine(const char* calls, const char* threads, const char* total,
                            const char* mean, const char* min, const char* max, const char* self,
                            const char* share, int depth, const std::string& name)
{
    char fields[160];
    std::snprintf(fields, sizeof fields, "%10s %8s %11s %11s %11s %11s %11s %7s %6d  ", calls,
                  threads, total, mean, min, max, self, share, depth);
    return fields + std::string(2 * (depth - 1), ' ') + name + "\n";
}

// A main thread's loop, a path whose only call was still running, and a
// task that eight worker threads ran with nothing open.
inline const std::string loopPaths =
    "         1        1      4.2401      4.2401      4.2401      4.2401     0.12345   99.8%      1  Loop\n"
    "       200        1      1.2345   0.0061725   0.0051234    0.012345      1.2345   29.1%      2    Step\n"
    "         0        1           0           -           -           -           0    0.0%      2    Still running\n"
    "      2200        8     0.40117  0.00018235   0.0001021   0.0012345     0.40117    9.5%      1  Worker task\n";

// Where threads adopted timing contexts: the busiest column after the total.
inline const std::string summaryBusiestHeadingLine =
    "     calls  threads       total     busiest        mean         min         max        self   share  depth  name\n";
inline const std::string summaryUnitsBusiestHeadingLine =
    "     calls  threads   total (s) busiest (s)    mean (s)     min (s)     max (s)    self (s)   share  depth  name\n";

inline std::string busiestSummaryText(const std::string& title, const std::string& paths,
                                      const std::string& heading = summaryBusiestHeadingLine)
{
    const std::string header = title + "    " + summaryDate;
    return header + "\n" + std::string(header.size() + 1, '-') + "\n" + heading +
           paths + "Timing overhead: 8 starts, 8 stops, about 1.2e-06 s\n" +
           std::string(header.size() + 1, '=') + "\n\n\n";
}

// One path line under the busiest heading.
inline std::string busiestPathLine(const char* calls, const char* threads, const char* total,
                                   const char* busiest, const char* mean, const char* min,
                                   const char* max, const char* self, const char* share, int depth,
                                   const std::string& name)
{
    char fields[160];
    std::snprintf(fields, sizeof fields, "%10s %8s %11s %11s %11s %11s %11s %11s %7s %6d  ", calls,
                  threads, total, busiest, mean, min, max, self, share, depth);
    return fields + std::string(2 * (depth - 1), ' ') + name + "\n";
}

// A solve whose steps compute on a team of four threads that adopt the
// step's context, the spawning thread among them, as the library wrote it.
inline const std::string teamPaths =
    "         1        1    0.020103    0.020103    0.020103    0.020103    0.020103    0.020103   21.1%      1  Setup\n"
    "         1        1    0.064128    0.064128    0.064128    0.064128    0.064128   9.277e-06   67.2%      1  Solve\n"
    "         3        1    0.064119    0.064119    0.021373    0.021317    0.021482    0.036449   67.2%      2    Step\n"
    "        12        4     0.12209    0.048454    0.010174   0.0041401    0.016158    0.061042   50.8%      3      Compute\n"
    "        12        4    0.061048    0.024231   0.0050874   0.0020679   0.0080789    0.061048   25.4%      4        Kernel\n"
    "         3        1     0.01524     0.01524   0.0050801   0.0050702   0.0050946     0.01524   16.0%      3      Halo exchange\n"
    "         1        1    0.010082    0.010082    0.010082    0.010082    0.010082    0.010082   10.6%      1  Output\n";

inline const std::string jobHeadingLine =
    "     ranks        calls   total-min min-rank  total-mean   total-max max-rank imbalance   "
    "self-mean  depth  name\n";

// A whole job summary: header, "-" rule, `ranksLine` (a whole line), heading,
// `paths` (whole lines) and the closing "=" rule with its two empty lines.
inline std::string jobSummaryText(const std::string& title, const std::string& paths,
                                  const std::string& ranksLine = "4 ranks, 4 with timing on\n")
{
    const std::string header = title + "    " + summaryDate;
    return header + "\n" + std::string(header.size() + 1, '-') + "\n" + ranksLine +
           jobHeadingLine + paths + std::string(header.size() + 1, '=') + "\n\n\n";
}

// One path line of a job summary, its fields given as text.
inline std::string jobLine(const char* ranks, const char* calls, const char* totalMin,
                           const char* minRank, const char* totalMean, const char* totalMax,
                           const char* maxRank, const char* imbalance, const char* selfMean,
                           int depth, const std::string& name)
{
    char fields[160];
    std::snprintf(fields, sizeof fields, "%10s %12s %11s %8s %11s %11s %8s %9s %11s %6d  ", ranks,
                  calls, totalMin, minRank, totalMean, totalMax, maxRank, imbalance, selfMean,
                  depth);
    return fields + std::string(2 * (depth - 1), ' ') + name + "\n";
}

// A job of four ranks: a solve with its halo exchange, a wait that two
// ranks have and that took no time, and output written by three ranks.
inline const std::string heatPaths =
    "         4            4           2        0         2.5           3        3      1.20           1      1  Solve\n"
    "         4           40           1        1         1.5           2        2      1.33         1.5      2    Halo exchange\n"
    "         2            2           0        3           0           0        1         -           0      2     idle wait\n"
    "         3            3         0.2        2         0.4         0.6        0      1.50         0.4      1  Write output\n";

// Where some rank's threads adopted timing contexts: threads after the
// calls, the busiest threads' mean and max after the imbalance.
inline const std::string jobBusiestHeadingLine =
    "     ranks        calls  threads   total-min min-rank  total-mean   total-max max-rank imbalance "
    "busiest-mean busiest-max   self-mean  depth  name\n";

inline std::string busiestJobSummaryText(const std::string& title, const std::string& paths,
                                         const std::string& ranksLine = "3 ranks, 3 with timing on\n")
{
    const std::string header = title + "    " + summaryDate;
    return header + "\n" + std::string(header.size() + 1, '-') + "\n" + ranksLine +
           jobBusiestHeadingLine + paths + std::string(header.size() + 1, '=') + "\n\n\n";
}

// One path line under the busiest job heading.
inline std::string busiestJobLine(const char* ranks, const char* calls, const char* threads,
                                  const char* totalMin, const char* minRank, const char* totalMean,
                                  const char* totalMax, const char* maxRank, const char* imbalance,
                                  const char* busiestMean, const char* busiestMax,
                                  const char* selfMean, int depth, const std::string& name)
{
    char fields[200];
    std::snprintf(fields, sizeof fields, "%10s %12s %8s %11s %8s %11s %11s %8s %9s %12s %11s %11s %6d  ",
                  ranks, calls, threads, totalMin, minRank, totalMean, totalMax, maxRank, imbalance,
                  busiestMean, busiestMax, selfMean, depth);
    return fields + std::string(2 * (depth - 1), ' ') + name + "\n";
}

// Three ranks solving, two of them computing on a team of three threads that
// adopt the solve's context, as the MPI library wrote it.
inline const std::string teamJobPaths =
    "         3            3        3    0.030288        1    0.030315    0.030337        0      1.00     0.030315    0.030337   0.0071284      1  Solve\n"
    "         3            8        7    0.030179        1    0.044233    0.057244        2      1.29     0.024803    0.030179    0.044233      2    Compute\n"
    "         3            3        3  5.9011e-05        1   0.0050748   0.0094877        0      1.87    0.0050748   0.0094877   0.0050748      2    Halo exchange\n";

} // namespace kel::test

#endif
