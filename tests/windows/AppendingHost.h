// What kel-appending-host.exe and the test that starts several of them agree
// on: the host's arguments and the titles of its reports.
#ifndef KELTIMING_TESTS_APPENDINGHOST_H
#define KELTIMING_TESTS_APPENDINGHOST_H

#include <string>

namespace kel::test {

// kel-appending-host.exe <file> <writer> <reports> <ready semaphore> <go event>
// Each host signals `ready`, waits for `go`, then appends `reports` reports
// to `file`, each without timers, with a title of 400 kB, so that a report
// (header and two rules as long as it) is 1.2 MB.
constexpr std::size_t appendingHostTitleLength = 400'000;
constexpr const char* appendingHostName = "kel-appending-host.exe";

inline std::string appendingHostTitle(int writer, int report)
{
    std::string title = "Writer " + std::to_string(writer) + " report " + std::to_string(report) + " ";
    title.resize(appendingHostTitleLength, static_cast<char>('a' + writer % 26));
    return title;
}

} // namespace kel::test

#endif
