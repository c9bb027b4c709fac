/* A C host built with KELTIMING_DISABLE and linked without the library: a
 * call of any function of KelTiming.h that the header failed to compile out
 * leaves an undefined reference and the link fails. Every call's arguments
 * count the times they are evaluated, which must be never; each result must
 * be what the function gives while timing is off; and no report may appear.
 * Its one argument is a report file to name. Exits 0 when every check holds. */
#include <KelTiming.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;
static int evaluations = 0;

static void check(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "kel-disabled-c-host: check failed: %s\n", what);
        ++failures;
    }
}

/* An argument whose evaluation would show. */
static const char* counted(const char* text) {
    ++evaluations;
    return text;
}

static int countedNumber(int number) {
    ++evaluations;
    return number;
}

static int fileExists(const char* path) {
    FILE* file = fopen(path, "r");
    if (file != NULL) {
        fclose(file);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    /* Only ever a timer's name: it must draw no unused-variable warning. */
    const char* phase = "Phase";
    char buffer[8] = "";
    const char* report;
    double seconds;
    KelTimingContext context;

    if (argc != 2) {
        fprintf(stderr, "usage: kel-disabled-c-host REPORT-FILE\n");
        return 2;
    }
    report = argv[1];
    remove(report);

    KelStartTiming();
    KelAggregateTiming(countedNumber(1));
    KelStartTimer(counted("Solve"));
    KelStartTimer(phase);
    KelStopTimer(phase);
    KelStartTimerN(counted("Assemble"), (size_t)countedNumber(8));
    check(KelTryStopTimerN(counted("Assemble"), (size_t)countedNumber(8)) == KEL_STOP_OK,
          "KelTryStopTimerN gives KEL_STOP_OK");
    check(KelInnermostTimer() == NULL, "KelInnermostTimer gives NULL");
    context = KelGetTimingContext();
    check(context == 0, "KelGetTimingContext gives no context");
    check(KelAdoptTimingContext((KelTimingContext)countedNumber(7)) == KEL_ADOPT_OK,
          "KelAdoptTimingContext gives KEL_ADOPT_OK");
    /* A result that is ignored, as hosts ignore it, compiles without a warning. */
    KelTryStopTimer(counted("Wrong"));
    check(KelTryStopTimer(counted("Solve")) == KEL_STOP_OK, "KelTryStopTimer gives KEL_STOP_OK");
    KelStopTimer(counted("Solve"));
    seconds = KelGetElapsedTime(counted("Solve"));
    check(seconds == 0.0, "KelGetElapsedTime gives 0.0");
    check(KelGetTimingSummaryData(buffer, sizeof buffer) == 0, "KelGetTimingSummaryData gives 0");
    check(KelGetTimingSummaryData(NULL, 0) == 0, "KelGetTimingSummaryData of no buffer gives 0");
    check(strcmp(buffer, "") == 0, "KelGetTimingSummaryData writes nothing");
    KelReportElapsedTime(counted(report), counted("Elapsed"), countedNumber(0));
    KelReportTimingSummary(counted(report), counted("Summary"), countedNumber(0));
    KelReportTimingTrace(counted(report), countedNumber(1));
    KelClearTiming();
    KelStopTiming();

    check(evaluations == 0, "no argument is evaluated");
    /* The counters count where they are evaluated. */
    check(counted(phase) == phase && countedNumber(2) == 2 && evaluations == 2, "the counters count");
    check(!fileExists(report), "no report is written");
    if (failures == 0) {
        printf("kel-disabled-c-host: every call compiled out, no argument evaluated\n");
    }
    return failures == 0 ? 0 : 1;
}
