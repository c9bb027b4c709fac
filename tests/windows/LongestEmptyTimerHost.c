/* Prints the longest of many empty timers under one parent: 10^7 pairs of
 * one name, or, given any argument, 10^6 pairs of distinct names (the name
 * index grows). The library's own growth is charged to the parent, so no
 * empty timer should come near a millisecond. A figure for Wine, where the
 * benchmarks do not run; it checks nothing. */
#include <stdio.h>
#include <stdlib.h>

#include "KelTiming.h"

/* The longest call of the paths at depth 2 of a statistics report: its
 * lines read calls, threads, total, mean, min, max, self, share, depth. */
static double longestAtDepthTwo(const char* file)
{
    FILE* in = fopen(file, "r");
    char line[512];
    double longest = 0;
    while (in != NULL && fgets(line, sizeof line, in) != NULL) {
        double values[6];
        unsigned depth = 0;
        if (sscanf(line, "%lf %lf %lf %lf %lf %lf %*s %*s %u", &values[0], &values[1], &values[2], &values[3],
                   &values[4], &values[5], &depth) == 7 &&
            depth == 2 && values[5] > longest)
            longest = values[5];
    }
    if (in != NULL)
        fclose(in);
    return longest;
}

int main(int argc, char** argv)
{
    const int distinct = argc > 1;
    const int count = distinct ? 1000000 : 10000000;
    const char* file = "kel-longest-empty-timer.txt";
    char* names = malloc(distinct ? (size_t)count * 8 : 1);
    (void)argv;
    if (names == NULL)
        return 1;
    for (int i = 0; distinct && i < count; ++i)
        snprintf(names + (size_t)i * 8, 8, "t%06d", i);
    KelStartTiming();
    KelStartTimer("Parent");
    for (int i = 0; i < count; ++i) {
        const char* name = distinct ? names + (size_t)i * 8 : "Empty";
        KelStartTimer(name);
        KelStopTimer(name);
    }
    KelStopTimer("Parent");
    remove(file);
    KelReportTimingSummary(file, "Longest empty timer", 1);
    printf("%s: longest empty timer %.3f ms\n", distinct ? "10^6 distinct names" : "10^7 pairs of one name",
           longestAtDepthTwo(file) * 1e3);
    remove(file);
    free(names);
    return 0;
}
