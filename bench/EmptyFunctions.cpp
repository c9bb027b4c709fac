/*
 * Both bodies stay empty, leaving just the call to measure.
 */
#include "EmptyFunctions.h"

extern "C" {
KEL_BENCH_EMPTY_API void kelBenchEmptyStart(const char*) {}
KEL_BENCH_EMPTY_API void kelBenchEmptyStop(const char*) {}
}
