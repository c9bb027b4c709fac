/* A program outside KelTiming's tree: times a little work and appends a report
 * to the file named by its argument, then checks the report's header. */
#include <KelTiming.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

int main(int argc, char** argv) {
    char header[64] = "";
    FILE* report;
    double seconds;
    const clock_t start = clock();
    volatile unsigned long sink = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: kel-consumer REPORT-FILE\n");
        return 2;
    }
    remove(argv[1]);

    KelStartTiming();
    KelStartTimer("Work");
    while ((clock() - start) * 1000 / CLOCKS_PER_SEC < 5) {
        ++sink;
    }
    KelStopTimer("Work");
    seconds = KelGetElapsedTime("Work");
    KelReportElapsedTime(argv[1], "Consumer", 1);

    report = fopen(argv[1], "r");
    if (report == NULL || fgets(header, sizeof header, report) == NULL) {
        fprintf(stderr, "kel-consumer: no report in %s\n", argv[1]);
        return 1;
    }
    fclose(report);
    if (strncmp(header, "Consumer    ", 12) != 0 || seconds <= 0.0) {
        fprintf(stderr, "kel-consumer: unexpected header '%s' or seconds %g\n", header, seconds);
        return 1;
    }
    printf("kel-consumer: Work took %g s; report header: %s", seconds, header);
    return 0;
}
