// The local time that the tests' calendar reads, and its text in a report's
// header, for the tests, the reference model and the fuzzer alike (nothing
// here needs GoogleTest).
#ifndef KELTIMING_TESTS_FIXEDCALENDAR_H
#define KELTIMING_TESTS_FIXEDCALENDAR_H

#include <ctime>
#include <string>

namespace kel::test {

// The calendar reads Tue Dec 01 09:05:03 2026.
inline bool fixedCalendar(std::tm& local)
{
    local = std::tm{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 1;
    local.tm_wday = 2;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 3;
    return true;
}
inline const std::string fixedTimeText = "Tue Dec 01 09:05:03 2026\n";

} // namespace kel::test

#endif
