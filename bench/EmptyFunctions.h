// Two exported functions that do nothing, in a shared library of their own:
// the cost of any call a host makes through the loader, against which the
// library's switched-off timers are measured.
#ifndef KELTIMING_BENCH_EMPTYFUNCTIONS_H
#define KELTIMING_BENCH_EMPTYFUNCTIONS_H

#if defined(_WIN32)
#  if defined(KEL_BENCH_EMPTY_BUILDING)
#    define KEL_BENCH_EMPTY_API __declspec(dllexport)
#  else
#    define KEL_BENCH_EMPTY_API __declspec(dllimport)
#  endif
#else
#  define KEL_BENCH_EMPTY_API __attribute__((visibility("default")))
#endif

extern "C" {
KEL_BENCH_EMPTY_API void kelBenchEmptyStart(const char* name);
KEL_BENCH_EMPTY_API void kelBenchEmptyStop(const char* name);
}

#endif
