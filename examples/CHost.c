/* kel-c-host: a host written in C that calls the functions of the public
 * header and checks what they return and write. Its one argument is the
 * report file to use; a second file beside it (the same name with ".off"
 * appended) must stay absent. Exits 0 when every check holds.
 *
 * A C host cannot catch the library's exceptions: where a stop may not match,
 * it stops through KelTryStopTimer, which returns a code instead. */
#include <KelTiming.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int failures = 0;

static void check(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "kel-c-host: check failed: %s\n", what);
        ++failures;
    }
}

/* Keeps the processor busy for about `ms` milliseconds; clock() measures
 * processor time on some systems and wall time on others, and both advance
 * while spinning. */
static void spin(long ms) {
    const clock_t start = clock();
    volatile unsigned long sink = 0;
    while ((double)(clock() - start) * 1000.0 / CLOCKS_PER_SEC < (double)ms) {
        ++sink;
    }
}

/* The whole file in text mode, or NULL. The caller frees it. */
static char* readFile(const char* path) {
    FILE* file = fopen(path, "r");
    char* text = NULL;
    size_t length = 0;
    size_t count;
    char buffer[1024];
    if (file == NULL) {
        return NULL;
    }
    while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) {
        char* grown = realloc(text, length + count + 1);
        if (grown == NULL) {
            free(text);
            fclose(file);
            return NULL;
        }
        text = grown;
        memcpy(text + length, buffer, count);
        length += count;
    }
    fclose(file);
    if (text == NULL) {
        text = calloc(1, 1);
    } else {
        text[length] = '\0';
    }
    return text;
}

static int fileExists(const char* path) {
    FILE* file = fopen(path, "r");
    if (file != NULL) {
        fclose(file);
        return 1;
    }
    return 0;
}

/* The length of the line starting at `text`, its line feed included. */
static size_t lineLength(const char* text) {
    const char* end = strchr(text, '\n');
    return end != NULL ? (size_t)(end - text) + 1 : strlen(text);
}

static int isRule(const char* line, size_t length, char mark) {
    size_t i;
    for (i = 0; i < length; ++i) {
        if (line[i] != mark) {
            return 0;
        }
    }
    return length > 0 && line[length] == '\n';
}

static void checkReport(const char* path) {
    char* text = readFile(path);
    check(text != NULL, "the report file exists");
    if (text == NULL) {
        return;
    }
    {
        const size_t header = lineLength(text);
        const char* rule = text + header;
        check(strncmp(text, "C host    ", 10) == 0, "the header begins with the title and four spaces");
        check(isRule(rule, header, '-'), "a rule of '-' as long as the header with its line feed");
        check(strstr(text, "\n  Outer: ") != NULL, "Outer is listed at depth 1");
        check(strstr(text, "\n    Inner: ") != NULL, "Inner is listed under Outer");
        check(strstr(text, "\n    Unaccounted: ") != NULL, "Outer's time outside Inner is listed");
        check(strstr(text, "Ignored") == NULL, "a timer started while timing is off is absent");
        {
            const char* closing = strrchr(text, '=');
            check(closing != NULL && strcmp(closing, "=\n\n\n") == 0,
                  "the report ends with a rule and two empty lines");
        }
    }
    free(text);
}

/* Stops `name` without ending the program: a refused stop is reported with
 * the timer that is open instead, and the program goes on. Returns the
 * code. */
static int stopOrComplain(const char* name) {
    const int code = KelTryStopTimer(name);
    if (code != KEL_STOP_OK) {
        const char* open = KelInnermostTimer();
        printf("kel-c-host: the stop of '%s' was refused (code %d); the innermost open timer is '%s'\n",
               name != NULL ? name : "(null)", code, open != NULL ? open : "(none)");
    }
    return code;
}

/* A mismatched stop in the middle of the work, as a host with a bug in its
 * pairing would make it: reported, and the right stop still works. */
static void checkRefusedStops(void) {
    KelStartTiming();
    KelStartTimer("Solve");
    KelStartTimer("Assemble");
    check(stopOrComplain("Solve") == KEL_STOP_WRONG_NAME, "a stop of an outer timer is refused");
    check(KelInnermostTimer() != NULL && strcmp(KelInnermostTimer(), "Assemble") == 0,
          "a refused stop leaves the innermost timer open");
    check(stopOrComplain("Assemble") == KEL_STOP_OK, "the right stop follows");
    check(stopOrComplain("Solve") == KEL_STOP_OK, "and the next one");
    check(KelGetElapsedTime("Solve") > 0.0, "Solve was stopped");
    check(stopOrComplain(NULL) == KEL_STOP_NULL_NAME, "a null name is refused");
    check(stopOrComplain("__Root__") == KEL_STOP_OK, "the root stops when nothing else is open");
    check(KelInnermostTimer() == NULL, "nothing is open after the root");
    check(stopOrComplain("Solve") == KEL_STOP_NOTHING_OPEN, "a stop with nothing open is refused");
    KelStopTiming();
    check(KelTryStopTimer("Anything") == KEL_STOP_OK, "while off a stop does nothing, whatever its name");
    KelClearTiming();
}

/* The timing summary appended to `path` after its first `offset` bytes: one
 * aggregated path of three calls, listed under its column heading. */
static void checkSummary(const char* path, size_t offset) {
    static const char heading[] = "calls  threads    total (s)        mean (s)         min (s)  ";
    static const char pathEnd[] = "      1  Loop pass\n";
    char* text = readFile(path);
    check(text != NULL && strlen(text) > offset, "the summary was appended");
    if (text == NULL || strlen(text) <= offset) {
        free(text);
        return;
    }
    {
        const char* summary = text + offset;
        const char* line = strstr(summary, pathEnd);
        check(strncmp(summary, "C host    ", 10) == 0, "the summary's header begins with its title");
        check(strstr(summary, heading) != NULL, "the summary has its column heading");
        while (line != NULL && line > summary && line[-1] != '\n') {
            --line;
        }
        check(line != NULL && strncmp(line, "    3        1  ", 16) == 0,
              "the aggregated loop is one path of 3 calls on 1 thread");
        check(strstr(summary, "\nTiming overhead: ") != NULL, "the summary ends with its overhead");
    }
    free(text);
}

int main(int argc, char** argv) {
    char offPath[4096];
    if (argc != 2 || strlen(argv[1]) + 5 > sizeof offPath) {
        fprintf(stderr, "usage: kel-c-host REPORT-FILE\n");
        return 2;
    }
    sprintf(offPath, "%s.off", argv[1]);
    remove(argv[1]);
    remove(offPath);

    KelStartTiming();
    KelStartTimer("Outer");
    KelStartTimer("Inner");
    spin(30);
    check(KelGetElapsedTime("Inner") == 0.0, "a running timer reports 0.0");
    KelStopTimer("Inner");
    spin(10);
    KelStopTimer("Outer");
    check(KelGetElapsedTime("Inner") >= 0.025, "Inner took at least the time spent in it");
    check(KelGetElapsedTime("Outer") >= KelGetElapsedTime("Inner"),
          "Outer took at least as long as Inner");
    check(KelGetElapsedTime("Nowhere") == 0.0, "an unknown name reports 0.0");

    KelStopTiming();
    KelStartTimer("Ignored");
    KelStopTimer("Ignored");
    check(KelGetElapsedTime("Outer") == 0.0, "queries report 0.0 while timing is off");
    KelStartTiming();
    check(KelGetElapsedTime("Outer") > 0.0, "the tree is kept while timing is off");

    KelReportElapsedTime(argv[1], "C host", 1);
    checkReport(argv[1]);

    /* The report released the registry; the fresh one starts switched off
     * (the test runs without KEL_ENABLE_TIMING_ANALYSIS). */
    check(KelGetElapsedTime("Outer") == 0.0, "a clearing report discards the timers");
    KelReportElapsedTime(offPath, "Off", 0);
    check(!fileExists(offPath), "a report while timing is off creates no file");

    KelStartTiming();
    KelStartTimer("Again");
    spin(5);
    KelStopTimer("Again");
    check(KelGetElapsedTime("Again") > 0.0, "timing works again after a clear");
    KelClearTiming();
    check(KelGetElapsedTime("Again") == 0.0, "KelClearTiming discards the timers");

    KelReportTimingSummary(offPath, "Off", 0);
    check(!fileExists(offPath), "a summary while timing is off creates no file");
    KelStartTiming();
    KelAggregateTiming(1);
    {
        int pass;
        char* before = readFile(argv[1]);
        for (pass = 0; pass < 3; ++pass) {
            KelStartTimer("Loop pass");
            KelStopTimer("Loop pass");
        }
        KelReportTimingSummary(argv[1], "C host", 1);
        checkSummary(argv[1], before != NULL ? strlen(before) : 0);
        free(before);
    }
    checkRefusedStops();

    if (failures == 0) {
        printf("kel-c-host: all checks passed\n");
    }
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
