// One round of a thread of the stress tests, which time from many threads
// while those threads switch timing off, clear it and switch it on again.
// Only the exported functions: for hosts of the shared library too.
#ifndef KELTIMING_TESTS_STRESSROUND_H
#define KELTIMING_TESTS_STRESSROUND_H

#include <stdexcept>

#include "KelTiming.h"

namespace kel::test {

// Round `round` of thread `thread`: timing switched off at the thread's first
// round of every `period`, cleared at its second and switched on at the
// others, then `time` run. The thread's number shifts its rounds, so that
// switches and clears meet other threads' timers. False when a call raised
// std::invalid_argument: another thread's clear discarded the open timers,
// or its switch turned timing on between a start and its stop.
template <class Time>
bool switchedRound(int thread, int round, int period, Time&& time)
{
    try {
        switch ((round + thread) % period) {
        case 0:
            KelStopTiming();
            break;
        case 1:
            KelClearTiming();
            break;
        default:
            KelStartTiming();
            break;
        }
        time();
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

} // namespace kel::test

#endif
