/* KelTiming: named, nested wall-clock timers for a host application, and a
 * text report of the whole timing tree appended to a file.
 *
 * The library keeps one process-wide registry. It is created by the first
 * call of a function below that needs one (KelClearTiming, for one, creates
 * none) and discarded by KelClearTiming (or by a report with its clear
 * option); the next such call creates a fresh one. Timing is off in
 * a new registry unless the environment variable KEL_ENABLE_TIMING_ANALYSIS is
 * defined (any value, the empty string included) at the moment the registry is
 * created. While timing is off, starts and stops are ignored, queries return
 * 0.0 and reports write nothing.
 *
 * Strings are NUL-terminated 8-bit strings, only read during the call. Timer
 * names are compared byte for byte, case included.
 *
 * Every function may be called from any thread. There is one tree; each
 * thread has its own path of open timers, so starts and stops pair within a
 * thread. The thread whose call creates the registry has the root open on its
 * path; other threads start with nothing open, and their outermost timers
 * become top-level timers. Switching, clearing, queries and reports apply to
 * all threads.
 *
 * Errors are C++ exceptions that leave through the called function: a
 * std::invalid_argument for a wrong stop or a null argument (only while timing
 * is on), and std::bad_alloc when memory runs out. C++ hosts of the library's
 * compiler family catch them (on Windows also hosts built against the MSVC
 * runtime); in a C host they end the process. Such hosts stop timers with
 * KelTryStopTimer, which returns a code instead.
 *
 * C++ hosts can include KelTiming.hpp instead, for timers that stop when
 * their scope ends.
 *
 * In C, KELTIMING_DISABLE defined before this header is included compiles
 * timing out: every call of a function below becomes an expression that
 * evaluates none of its arguments (they still count as used) and does
 * nothing, or gives the value the function gives while timing is off (0.0,
 * 0, NULL, KEL_STOP_OK, KEL_ADOPT_OK). A C host built with
 * -DKELTIMING_DISABLE then needs the header alone, neither the library nor
 * its import library. Only calls are replaced: the functions stay declared,
 * and taking one's address still needs the library. In C++ the functions
 * stay as they are (a macro would break a qualified call such as
 * ::KelStartTimer); KelTiming.hpp compiles its own layer out instead. */
#ifndef KELTIMING_KELTIMING_H
#define KELTIMING_KELTIMING_H

#include <stddef.h> /* size_t */

/* KEL_CALL is the platform's standard calling convention; KEL_API exports the
 * functions from the library and imports them into its users. Define
 * KELTIMING_STATIC when the library's code is linked into the program
 * itself. */
#if defined(_WIN32)
#  define KEL_CALL __stdcall
#  if defined(KELTIMING_STATIC)
#    define KEL_API
#  elif defined(KELTIMING_BUILDING)
#    define KEL_API __declspec(dllexport)
#  else
#    define KEL_API __declspec(dllimport)
#  endif
#else
#  define KEL_CALL
#  define KEL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Switches timing on. Nothing is reset or stamped. */
KEL_API void KEL_CALL KelStartTiming(void);

/* Switches timing off. Open timers stay open and the tree is kept. */
KEL_API void KEL_CALL KelStopTiming(void);

/* Opens a timer named timerName as a child of the calling thread's innermost
 * open timer (or as a top-level timer when it has none open) and stamps it
 * with the current time. Every call adds a
 * new timer, even when its parent already has a child of that name.
 * Ignored while timing is off. While timing is on, a null timerName raises
 * std::invalid_argument("null timer name") and changes nothing. */
KEL_API void KEL_CALL KelStartTimer(const char* timerName);

/* Stops the calling thread's innermost open timer, which must be named
 * timerName: starts and stops pair in last-in-first-out order. Ignored while timing is off.
 * While timing is on, a timerName that differs from the innermost open
 * timer's name (or any name when no timer is open) raises
 * std::invalid_argument with timerName as its message, and a null timerName
 * raises std::invalid_argument("null timer name"); nothing changes then. */
KEL_API void KEL_CALL KelStopTimer(const char* timerName);

/* Returns the elapsed wall-clock seconds, at the clock's own resolution, of
 * the first timer named timerName in the tree's order (the root, then each
 * top-level timer in the order started, followed by its subtree). Returns 0.0 for a timer that is
 * still running, for a name that no timer carries, and while timing is off.
 * "__Root__" names the registry's root, which reports 0.0 unless it was
 * stopped. While timing is on, a null timerName raises
 * std::invalid_argument("null timer name"). */
KEL_API double KEL_CALL KelGetElapsedTime(const char* timerName);

/* Discards the registry with all its timers, open or stopped, and the on/off
 * switch. The next call creates a fresh registry. */
KEL_API void KEL_CALL KelClearTiming(void);

/* Appends a report of the whole timing tree to the text file fileName
 * (created when missing; existing content is never changed): a header of
 * title, four spaces and the local date and time, then one indented line per
 * timer with its seconds. Does nothing while timing is off. A file that
 * cannot be opened or written is skipped silently. When clearAfterReport is
 * non-zero the registry is discarded afterwards, as by KelClearTiming, also
 * when the file could not be written. While timing is on, a null fileName or
 * title raises std::invalid_argument("null file name" / "null title"),
 * writes nothing and discards nothing. */
KEL_API void KEL_CALL KelReportElapsedTime(const char* fileName, const char* title,
                                           int clearAfterReport);

/* Switches aggregation on (on != 0) or off for the current registry (created
 * when there is none), from the next start on. While it is on, a start reuses
 * the child of the calling thread's innermost open timer that carries the
 * same name and was itself started aggregated, instead of adding a timer:
 * that timer then counts calls, their total, the shortest and the longest,
 * and memory grows with the number of distinct paths, not of calls. Starts
 * made while it is off add timers as KelStartTimer says; both kinds may be
 * mixed in one tree. A new registry aggregates when the environment variable
 * KEL_TIMING_AGGREGATE is 1, on, yes or true (any case) at its creation. */
KEL_API void KEL_CALL KelAggregateTiming(int on);

/* Appends a statistics report of the whole timing tree to fileName, under the
 * same rules as KelReportElapsedTime (header, whole or not at all, nothing
 * while timing is off, clearAfterReport, null arguments): one line per path
 * of the tree, whatever its seconds, with its calls, threads, total, mean,
 * shortest and longest call, self time and share of the time since the
 * registry was created. Timers of one path are summed, whether each call
 * had its own timer or the calls were aggregated. */
KEL_API void KEL_CALL KelReportTimingSummary(const char* fileName, const char* title,
                                             int clearAfterReport);

/* Replaces the file fileName whole with a trace of the whole timing tree in
 * the trace event format (JSON) that trace viewers open: per thread a row
 * of nested events, one per timer, starting and lasting as the timer did,
 * in microseconds since the registry was created; a running timer lasts
 * until this call, and an aggregated timer is one event as long as its
 * total. The trace goes to a new file beside fileName, which then takes its
 * name, so that a viewer reads the old file or the new one, whole; a file
 * that cannot be written is skipped silently and the old one stays as it
 * was. Does nothing while timing is off. When clearAfterReport is non-zero
 * the registry is discarded afterwards, as by KelClearTiming, also when the
 * file could not be written. While timing is on, a null fileName raises
 * std::invalid_argument("null file name"), writes nothing and discards
 * nothing. */
KEL_API void KEL_CALL KelReportTimingTrace(const char* fileName, int clearAfterReport);

/* What KelTryStopTimer returns: 0 when it did its work, otherwise why it
 * refused the stop. */
#define KEL_STOP_OK 0
#define KEL_STOP_WRONG_NAME 1    /* the innermost open timer has another name */
#define KEL_STOP_NOTHING_OPEN 2  /* the calling thread has no timer open */
#define KEL_STOP_NULL_NAME 3     /* timerName is null */
#define KEL_STOP_OUT_OF_MEMORY 4 /* the registry or the thread's part could not be made */

/* KelStopTimer for hosts that cannot catch C++ exceptions (C, Fortran, other
 * compilers' C++): it never raises. Returns KEL_STOP_OK when it stopped the
 * calling thread's innermost open timer, named timerName, and also while
 * timing is off, when it does nothing (the name is not checked). Otherwise
 * nothing changes and it returns the KEL_STOP_ code that KelStopTimer's
 * exception stands for: KEL_STOP_WRONG_NAME, KEL_STOP_NOTHING_OPEN,
 * KEL_STOP_NULL_NAME or KEL_STOP_OUT_OF_MEMORY. A timer discarded by a clear
 * is no longer open, so its stop is refused as any wrong stop is. */
KEL_API int KEL_CALL KelTryStopTimer(const char* timerName);

/* The name of the calling thread's innermost open timer ("__Root__" when
 * only the root is open); NULL when the thread has none open and while timing
 * is off. The text belongs to the library and stays valid until the calling
 * thread's next call of any function here. Never raises: NULL also when
 * there is no memory to create the registry. For a host's message on a
 * refused stop. */
KEL_API const char* KEL_CALL KelInnermostTimer(void);

/* The statistics of KelReportTimingSummary as data, for libraries that merge
 * the summaries of several processes. Returns the size in bytes of the whole
 * data, and copies it into buffer (without a terminating NUL) only when
 * bufferSize is at least that size; buffer may be NULL to ask for the size.
 * Returns 0 while timing is off, and (size_t)-1 when memory runs out; never
 * raises. Another thread's timing may change the size between two calls.
 *
 * The data is text: the line "KelTiming summary data 1", then one line per
 * path of the tree in the report's order, with depth (1 for top-level
 * paths), calls, threads, calls still running, total, shortest, longest and
 * self time in whole nanoseconds (shortest and longest 0 when no call
 * completed), each in decimal followed by one space, then the name and a
 * line feed. The name is whole on its line: a backslash, line feed or
 * carriage return in it is written as the two bytes \\, \n or \r, every
 * other byte as it is, so a name that holds none of the three is given as
 * its own bytes. */
KEL_API size_t KEL_CALL KelGetTimingSummaryData(char* buffer, size_t bufferSize);

/* KelStartTimer and KelTryStopTimer for a name given by its first byte and
 * its length in bytes, with no NUL after it: for bindings whose strings carry
 * their length (Fortran, Python), so that they neither copy the name to
 * terminate it nor have it measured again. The name is copied as
 * KelStartTimer copies it. A name whose length bytes hold a NUL is refused
 * while timing is on, as a null name is: KelStartTimerN raises
 * std::invalid_argument("timer name holds a NUL") and KelTryStopTimerN
 * returns KEL_STOP_NUL_IN_NAME; nothing changes then. While timing is off
 * neither checks the name. A null name is handled as by KelStartTimer and
 * KelTryStopTimer, whatever the length. A length that no timer name can have
 * (the names of one thread's timers take at most 8 GiB together) is refused
 * while timing is on, before any byte of the name is read, as a name too
 * long for memory is: KelStartTimerN raises std::bad_alloc and
 * KelTryStopTimerN returns KEL_STOP_OUT_OF_MEMORY; nothing changes then.
 * (size_t)-1 is such a length, not a sign of a NUL-terminated name: those
 * go to KelStartTimer and KelTryStopTimer. KelTryStopTimerN reads the clock
 * before it compares or copies the name, so that a long name's comparison
 * is not in the timer's time, as KelStopTimer's is not. */
#define KEL_STOP_NUL_IN_NAME 5 /* KelTryStopTimerN: the name holds a NUL */
KEL_API void KEL_CALL KelStartTimerN(const char* timerName, size_t length);
KEL_API int KEL_CALL KelTryStopTimerN(const char* timerName, size_t length);

/* A name for a place in the timing tree, for the workers of a parallel region
 * or a pool: 0 names none. Holding one keeps nothing alive; it stays valid
 * while its timer runs in the registry that made it, and is stale after. */
typedef unsigned long long KelTimingContext;

/* The context of the calling thread's innermost open timer; when the thread
 * has none open, the context it adopted (0 when it adopted none). 0 while
 * timing is off, when only the registry's root is open and when no registry
 * exists. Never raises, allocates nothing after the thread's first call and
 * takes no lock then: cheap enough for every parallel region. */
KEL_API KelTimingContext KEL_CALL KelGetTimingContext(void);

/* What KelAdoptTimingContext returns. */
#define KEL_ADOPT_OK 0
#define KEL_ADOPT_STALE 1         /* the context's timer has stopped or was cleared, it belongs to an
                                     earlier registry or another process, or names nothing */
#define KEL_ADOPT_TIMERS_OPEN 2   /* the calling thread has timers of its own open */
#define KEL_ADOPT_OUT_OF_MEMORY 3 /* the registry or the thread's part could not be made */

/* From now on the calling thread's outermost timers are children of the timer
 * that `context` names (by path: the reports list them under it), until the
 * thread adopts another context, or 0, which returns it to its own top
 * level. Returns KEL_ADOPT_OK when adopted. A context of the thread's own
 * innermost open timer changes nothing and returns KEL_ADOPT_OK, so that
 * every thread of a parallel region, the spawning one included, may adopt
 * the spawning thread's context. Otherwise, when the thread has timers of its
 * own open (the root does not count), nothing changes and it returns
 * KEL_ADOPT_TIMERS_OPEN; a stale context leaves the thread at its own top
 * level and returns KEL_ADOPT_STALE. An adopted timer that stops or is
 * cleared while the thread works in it ends nothing: the thread's later
 * outermost timers are top-level timers again. Works while timing is off (its
 * starts are ignored then). Never raises and never waits for another
 * thread's timing. */
KEL_API int KEL_CALL KelAdoptTimingContext(KelTimingContext context);

#ifdef __cplusplus
}
#endif

#if defined(KELTIMING_DISABLE) && !defined(__cplusplus)
/* sizeof names an argument without evaluating it, so that a variable that
 * only names a timer draws no unused-variable warning. The results come from
 * functions, not bare constants, so that a call whose result is ignored draws
 * no unused-value warning either. */
#  define KELTIMING_DETAIL_UNUSED(argument) ((void)sizeof(argument))
static inline double KelTimingDetailZeroSeconds(void) { return 0.0; }
static inline int KelTimingDetailZeroCode(void) { return 0; }
static inline const char* KelTimingDetailNoName(void) { return NULL; }
static inline size_t KelTimingDetailNoData(void) { return 0; }
static inline KelTimingContext KelTimingDetailNoContext(void) { return 0; }

#  define KelStartTiming() ((void)0)
#  define KelStopTiming() ((void)0)
#  define KelStartTimer(timerName) KELTIMING_DETAIL_UNUSED(timerName)
#  define KelStopTimer(timerName) KELTIMING_DETAIL_UNUSED(timerName)
#  define KelGetElapsedTime(timerName) (KELTIMING_DETAIL_UNUSED(timerName), KelTimingDetailZeroSeconds())
#  define KelClearTiming() ((void)0)
#  define KelReportElapsedTime(fileName, title, clearAfterReport) \
      (KELTIMING_DETAIL_UNUSED(fileName), KELTIMING_DETAIL_UNUSED(title), \
       KELTIMING_DETAIL_UNUSED(clearAfterReport))
#  define KelAggregateTiming(on) KELTIMING_DETAIL_UNUSED(on)
#  define KelReportTimingSummary(fileName, title, clearAfterReport) \
      (KELTIMING_DETAIL_UNUSED(fileName), KELTIMING_DETAIL_UNUSED(title), \
       KELTIMING_DETAIL_UNUSED(clearAfterReport))
#  define KelReportTimingTrace(fileName, clearAfterReport) \
      (KELTIMING_DETAIL_UNUSED(fileName), KELTIMING_DETAIL_UNUSED(clearAfterReport))
#  define KelTryStopTimer(timerName) (KELTIMING_DETAIL_UNUSED(timerName), KelTimingDetailZeroCode())
#  define KelInnermostTimer() KelTimingDetailNoName()
#  define KelGetTimingSummaryData(buffer, bufferSize) \
      (KELTIMING_DETAIL_UNUSED(buffer), KELTIMING_DETAIL_UNUSED(bufferSize), KelTimingDetailNoData())
#  define KelStartTimerN(timerName, length) \
      (KELTIMING_DETAIL_UNUSED(timerName), KELTIMING_DETAIL_UNUSED(length))
#  define KelTryStopTimerN(timerName, length) \
      (KELTIMING_DETAIL_UNUSED(timerName), KELTIMING_DETAIL_UNUSED(length), KelTimingDetailZeroCode())
#  define KelGetTimingContext() KelTimingDetailNoContext()
#  define KelAdoptTimingContext(context) (KELTIMING_DETAIL_UNUSED(context), KelTimingDetailZeroCode())
#endif

#endif /* KELTIMING_KELTIMING_H */
