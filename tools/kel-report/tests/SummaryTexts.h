// Timing summaries and job summaries written by hand in the form the
// library writes them, for the tests of the reader and the views.
#ifndef KELREPORT_TESTS_SUMMARYTEXTS_H
#define KELREPORT_TESTS_SUMMARYTEXTS_H

#include <cstdio>
#include <string>

namespace kel::test {

inline const std::string summaryDate = "Thu Dec 24 16:00:00 2026";
inline const std::string summaryHeadingLine =
    "     calls  threads       total        mean         min         max        self   share  depth  name\n";

// A whole summary: header, "-" rule, heading, `paths` (whole lines), the
// overhead line and the closing "=" rule with its two empty lines.
inline std::string summaryText(const std::string& title, const std::string& paths,
                               const std::string& overhead =
                                   "Timing overhead: 8 starts, 8 stops, about 1.2e-06 s\n")
{
    const std::string header = title + "    " + summaryDate;
    return header + "\n" + std::string(header.size() + 1, '-') + "\n" + summaryHeadingLine +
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

} // namespace kel::test

#endif
