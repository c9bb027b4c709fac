// The library's build for tests (KelTimingCore) links DrivenPlatform.cpp in
// place of the library's system sources: its clock readings, its calendar
// and the outcome of its report-file writes come from the sources a test
// sets here, or from the real ones while a source is null. Tests set the
// sources while no other thread times.
#ifndef KELTIMING_TESTS_DRIVENPLATFORM_H
#define KELTIMING_TESTS_DRIVENPLATFORM_H

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace kel::test {

using TickSource = std::int64_t (*)();
using CalendarSource = bool (*)(std::tm& local);
// Asked before every write of a report file, as platform::writeAllowance()
// is (Platform/WriteAllowance.h): with the bytes the report has put in the
// file so far and the `size` due now, returns how many of them this write
// puts in the file (at most `size`: fewer make a short write, which the file
// then continues), or 0 to make the write fail with the error it stores in
// `error` (an errno value such as ENOSPC, EIO or EINTR; on Windows any
// failure).
using WriteFault = std::size_t (*)(std::uint64_t written, std::size_t size, int& error);

// When drivenTicks is set, every clock reading is its value: nanoseconds,
// unless drivenSteady is set as well; then they are counter ticks, and
// drivenSteady gives the steady clock's nanoseconds that convert them
// (drivenSteady alone drives nothing). A
// registry created while they are set reads them whatever the process's
// choice of source.
extern TickSource drivenTicks;
extern TickSource drivenSteady;
extern CalendarSource drivenCalendar;
extern WriteFault drivenWriteFault;

} // namespace kel::test

#endif
