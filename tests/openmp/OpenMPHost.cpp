// A host that times the work of OpenMP parallel regions under the timer open
// around them: `loop` shares 64 iterations timed `Compute` among 4 threads
// under `Solve`; `nested` runs a region of 2 threads under `Solve`, each of
// which times `Outer` around a region of 2 threads timing `Inner`, then
// encounters a region timing `Bare` with no timer of its own open, then
// times `Tail`. Built as is, its threads do nothing to join the timer: the
// OpenMP tool makes them adopt its context. Built with KEL_ADOPT_EXPLICITLY,
// each region's threads adopt the context that the encountering thread took
// before the region, passed in as firstprivate, as a program does without
// the tool.
//
//     OpenMPHost loop|nested statistics-report elapsed-report
//
// Timing is switched on by the environment. Exits with 1 when a stop or an
// adoption is refused or a team has not the size asked for, with 2 on a
// wrong command line.
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "KelTiming.h"

namespace {

std::atomic<bool> failed{false};

void refused(const char* call, const char* name, int code)
{
    std::fprintf(stderr, "%s(%s) refused with %d on thread %d of level %d\n", call, name, code, omp_get_thread_num(),
                 omp_get_level());
    failed = true;
}

// Longer than the 1 ms below which the elapsed report leaves a timer out.
void work() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

void stop(const char* name)
{
    if (const int code = KelTryStopTimer(name); code != KEL_STOP_OK)
        refused("KelTryStopTimer", name, code);
}

void timed(const char* name)
{
    KelStartTimer(name);
    work();
    stop(name);
}

// A team smaller than asked for would run the work on fewer threads, some
// of which need no context to land in the right place.
void expectTeamOf(int threads)
{
    if (omp_get_num_threads() != threads) {
        std::fprintf(stderr, "a team of %d threads where %d were asked for\n", omp_get_num_threads(), threads);
        failed = true;
    }
}

#if defined(KEL_ADOPT_EXPLICITLY)
void adopt(KelTimingContext context)
{
    if (const int code = KelAdoptTimingContext(context); code != KEL_ADOPT_OK)
        refused("KelAdoptTimingContext", "the encountering thread's context", code);
}
#endif

void loop()
{
    KelStartTimer("Solve");
#if defined(KEL_ADOPT_EXPLICITLY)
    const KelTimingContext context = KelGetTimingContext();
#pragma omp parallel for num_threads(4) schedule(static) firstprivate(context)
#else
#pragma omp parallel for num_threads(4) schedule(static)
#endif
    for (int i = 0; i < 64; ++i) {
#if defined(KEL_ADOPT_EXPLICITLY)
        adopt(context);
#endif
        if (i == 0)
            expectTeamOf(4);
        timed("Compute");
    }
    stop("Solve");
}

void nested()
{
    omp_set_max_active_levels(2);
    KelStartTimer("Solve");
#if defined(KEL_ADOPT_EXPLICITLY)
    const KelTimingContext solve = KelGetTimingContext();
#pragma omp parallel num_threads(2) firstprivate(solve)
#else
#pragma omp parallel num_threads(2)
#endif
    {
#if defined(KEL_ADOPT_EXPLICITLY)
        adopt(solve);
#endif
        expectTeamOf(2);
        KelStartTimer("Outer");
#if defined(KEL_ADOPT_EXPLICITLY)
        const KelTimingContext outer = KelGetTimingContext();
#pragma omp parallel num_threads(2) firstprivate(outer)
#else
#pragma omp parallel num_threads(2)
#endif
        {
#if defined(KEL_ADOPT_EXPLICITLY)
            adopt(outer);
#endif
            expectTeamOf(2);
            timed("Inner");
        }
        stop("Outer");

        // Nothing of its own open: the region's threads land where this
        // thread is, and this thread is there again after it.
#if defined(KEL_ADOPT_EXPLICITLY)
        const KelTimingContext here = KelGetTimingContext();
#pragma omp parallel num_threads(2) firstprivate(here)
#else
#pragma omp parallel num_threads(2)
#endif
        {
#if defined(KEL_ADOPT_EXPLICITLY)
            adopt(here);
#endif
            expectTeamOf(2);
            timed("Bare");
        }
        timed("Tail");
    }
    stop("Solve");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "loop") != 0 && std::strcmp(argv[1], "nested") != 0)) {
        std::fprintf(stderr, "usage: %s loop|nested statistics-report elapsed-report\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "loop") == 0)
        loop();
    else
        nested();
    KelReportTimingSummary(argv[2], "OpenMP host", 0);
    KelReportElapsedTime(argv[3], "OpenMP host", 0);
    return failed ? 1 : 0;
}
