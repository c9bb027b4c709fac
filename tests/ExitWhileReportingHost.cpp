// A host whose process ends, by exit from the main thread, while another
// thread's report is on its way to the file: the report must be in the file
// whole or not at all.
//   host elapsed FILE   an elapsed report of many lines, written in pieces
//                       by the library's own thread as it is formatted
//   host summary FILE   a statistics report of many paths, written at once
//   host stuck FIFO     a report to a FIFO that nobody reads: the end waits
//                       for it only so long
//   host check FILE N   exits 0 when FILE is empty, or holds exactly one
//                       whole report of N timer lines
// The first three exit when the report's first bytes are in the file (in
// the FIFO, at once).
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "DrivenPlatform.h"
#include "KelTiming.h"

namespace {

constexpr int timers = 100'000;
constexpr const char* title = "Whole";

// Every reading 2 ms after the one before: each timer has a line.
std::atomic<std::int64_t> now{0};
std::int64_t steppingClock()
{
    return now += 2'000'000;
}

long long sizeOf(const char* file)
{
    struct stat status;
    return stat(file, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

// One whole report of `lines` timer lines, or nothing.
int check(const char* file, long lines)
{
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty())
        return 0;
    const std::string header = std::string(title) + "    ";
    // The rules are one longer than the header's text.
    const std::size_t ruleLength = text.find('\n') + 1;
    const std::string closing = "\n" + std::string(ruleLength, '=') + "\n\n\n";
    long count = 0;
    for (char c : text)
        count += c == '\n' ? 1 : 0;
    // The header, the "-" rule, the heading of a summary, the lines, its
    // overhead line, the "=" rule and two empty lines.
    const bool summary = text.find("calls  threads") != std::string::npos;
    const long expected = lines + (summary ? 7 : 5);
    const bool whole = text.compare(0, header.size(), header) == 0 && text.size() > closing.size() &&
                       text.compare(text.size() - closing.size(), closing.size(), closing) == 0 &&
                       count == expected;
    if (whole)
        return 0;
    std::fprintf(stderr, "%s: %zu bytes, %ld lines where a whole report has %ld, ending \"%s\"\n", file,
                 text.size(), count, expected, text.substr(text.size() > 40 ? text.size() - 40 : 0).c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "check") == 0)
        return check(argv[2], std::strtol(argv[3], nullptr, 10));
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s elapsed|summary|stuck FILE, or %s check FILE LINES\n", argv[0], argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const char* file = argv[2];
    if (mode == "elapsed")
        kel::test::drivenTicks = &steppingClock;
    if (mode == "stuck" && (mkfifo(file, 0600) != 0 || open(file, O_RDONLY | O_NONBLOCK) == -1)) {
        std::perror(file);
        return 2;
    }
    KelStartTiming();
    for (int i = 0; i < timers; ++i) {
        const std::string name = "Region " + std::to_string(i);
        KelStartTimer(name.c_str());
        KelStopTimer(name.c_str());
    }
    std::thread([&] {
        if (mode == "elapsed")
            KelReportElapsedTime(file, title, 0);
        else
            KelReportTimingSummary(file, title, 0);
    }).detach();
    // Until the report is on its way to the file, and no longer than the
    // whole of it takes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (mode != "stuck" && sizeOf(file) <= 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (mode == "stuck")
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("%d\n", timers);
    std::exit(0);
}
