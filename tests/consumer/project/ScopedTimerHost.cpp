// A C++ program outside KelTiming's tree that times its work through the
// scope timers and functions of KelTiming.hpp and checks what they did. Its
// one argument is a prefix for the report files it writes. Exits 0 when every
// check holds.
//
// Built with KELTIMING_DISABLE it is linked without the library: then the
// same work must run, with the scope timers' names never evaluated and the
// functions of namespace kel doing nothing.
#include <KelTiming.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>
#include <string>

namespace {

const char* const programName = "kel-scoped-timer-host";
int failures = 0;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "%s: check failed: %s\n", programName, what);
        ++failures;
    }
}

// Long enough for every timer to get a line of its own in the report (over
// 1 ms); the steady clock advances while spinning on every platform.
void work() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
    while (std::chrono::steady_clock::now() < until) {
    }
}

int namesMade = 0;

// Compiled out, it is only named in unevaluated operands, which Clang
// reports as not needed.
[[maybe_unused]] std::string stepName(int step) {
    ++namesMade;
    return "Step " + std::to_string(step);
}

void assemble() {
    KEL_FUNCTION_TIMER();
    work();
}

// The tree Solve { assemble, Step 1, Step 2 { Residual { Norm } } }, timed
// through scopes: a ScopedTimer of its own, one named by __func__, ones named
// by temporary strings, and two in one scope.
void solveWithScopes() {
    const kel::ScopedTimer solve("Solve");
    assemble();
    for (int step = 1; step <= 2; ++step) {
        KEL_SCOPED_TIMER(stepName(step));
        work();
        if (step == 2) {
            KEL_SCOPED_TIMER("Residual");
            KEL_SCOPED_TIMER("Norm");
            work();
        }
    }
}

struct HostError : std::runtime_error {
    HostError() : std::runtime_error("the host's own") {}
};

void throwThroughScope() {
    KEL_SCOPED_TIMER("Throws");
    work();
    throw HostError();
}

#if defined(KELTIMING_DISABLE)
bool fileExists(const std::string& path) {
    return std::ifstream(path).good();
}
#endif

// Every function of namespace kel, with names and files as const char* and
// as std::string.
void useEveryFunction(const std::string& prefix) {
    const std::string reportFile = prefix + "-functions.kelreport.txt";
    const std::string summaryFile = prefix + "-functions-summary.kelreport.txt";
    const std::string phase = "Phase";
    std::remove(reportFile.c_str());
    std::remove(summaryFile.c_str());

    kel::start_timing();
    kel::aggregate_timing(false);
    kel::start_timer(phase);
    work();
    kel::stop_timer("Phase");
    const double seconds = kel::elapsed(phase);
    kel::report(reportFile, "Functions");
    kel::report_summary(summaryFile.c_str(), std::string("Summary"));
    kel::stop_timing();
    check(kel::elapsed("Phase") == 0.0, "kel::elapsed answers 0.0 while timing is off");
    kel::start_timing();
    kel::report(reportFile.c_str(), "Cleared", true);
    check(kel::elapsed("Phase") == 0.0, "kel::report with clear discards the timers");
    kel::clear_timing();
#if defined(KELTIMING_DISABLE)
    check(seconds == 0.0, "kel::elapsed compiled out answers 0.0");
    check(!fileExists(reportFile) && !fileExists(summaryFile), "reports compiled out write nothing");
#else
    check(seconds > 0.0, "kel::elapsed reads the timer back");
    std::ifstream report(reportFile);
    std::string header;
    std::getline(report, header);
    check(header.rfind("Functions    ", 0) == 0, "kel::report appends the report");
#endif
}

#if !defined(KELTIMING_DISABLE)

// A timer named by a const char* keeps the pointer: the text is read again
// at the stop.
void checkKeptNames() {
    KelStartTiming();
    char name[] = "Kept";
    {
        const kel::ScopedTimer kept(name);
        const char* innermost = KelInnermostTimer();
        check(innermost != nullptr && std::string(innermost) == "Kept", "the scope timer is open");
        name[0] = 'L'; // its stop now names "Lept", which is refused and passed over
    }
    const char* innermost = KelInnermostTimer();
    check(innermost != nullptr && std::string(innermost) == "Kept",
          "a scope timer stops by the text its pointer shows at the end");
    KelStopTimer("Kept");
    {
        const std::string copied = "Copied";
        const kel::ScopedTimer timer(copied + " name"); // from a temporary
    }
    check(KelInnermostTimer() != nullptr && std::string(KelInnermostTimer()) == "__Root__",
          "a scope timer named by a temporary std::string is stopped");

    bool raised = false;
    try {
        kel::stop_timer("Nothing open of this name");
    } catch (const std::invalid_argument&) {
        raised = true;
    }
    check(raised, "kel::stop_timer raises for a wrong name, as KelStopTimer does");
    KelClearTiming();
}

// The same tree as solveWithScopes, by explicit calls.
void solveWithCalls() {
    KelStartTimer("Solve");
    KelStartTimer("assemble");
    work();
    KelStopTimer("assemble");
    for (int step = 1; step <= 2; ++step) {
        const std::string name = "Step " + std::to_string(step);
        KelStartTimer(name.c_str());
        work();
        if (step == 2) {
            KelStartTimer("Residual");
            KelStartTimer("Norm");
            work();
            KelStopTimer("Norm");
            KelStopTimer("Residual");
        }
        KelStopTimer(name.c_str());
    }
    KelStopTimer("Solve");
}

// A report's timer lines without their seconds, which change from run to
// run, and without the Unaccounted lines, whose time may or may not exceed
// the 1 ms below which a line is left out.
std::string reportShape(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::string shape;
    while (std::getline(file, line)) {
        const std::string::size_type colon = line.rfind(": ");
        if (colon == std::string::npos) {
            continue; // header, rules, empty lines
        }
        line.erase(colon);
        if (line.substr(line.find_first_not_of(' ')) != "Unaccounted") {
            shape += line + "\n";
        }
    }
    return shape;
}

void checkScopesMatchCalls(const std::string& prefix) {
    const std::string scopes = prefix + "-scopes.kelreport.txt";
    const std::string calls = prefix + "-calls.kelreport.txt";
    std::remove(scopes.c_str());
    std::remove(calls.c_str());

    KelStartTiming();
    solveWithScopes();
    check(KelGetElapsedTime("assemble") > 0.0, "KEL_FUNCTION_TIMER times the function by name");
    check(KelGetElapsedTime("Step 2") > 0.0, "a timer named by a temporary string is stopped");
    KelReportElapsedTime(scopes.c_str(), "Run", 1);

    KelStartTiming();
    solveWithCalls();
    KelReportElapsedTime(calls.c_str(), "Run", 1);

    const std::string expected =
        "  Solve\n"
        "    assemble\n"
        "    Step 1\n"
        "    Step 2\n"
        "      Residual\n"
        "        Norm\n";
    check(reportShape(calls) == expected, "explicit calls give the expected report");
    check(reportShape(scopes) == reportShape(calls), "scopes give the same report as explicit calls");
}

void checkExceptionsThroughScopes() {
    KelStartTiming();
    KelStartTimer("Outer");

    bool caught = false;
    try {
        throwThroughScope();
    } catch (const HostError&) {
        caught = true;
    }
    check(caught, "the host's exception passes through the scope");
    check(KelGetElapsedTime("Throws") > 0.0, "the host's exception stopped the scope's timer");

    // The library's own refusal, raised inside a scope, leaves through it too.
    std::string refused;
    try {
        KEL_SCOPED_TIMER("Refusing");
        work();
        KelStopTimer("Outer"); // not the innermost open timer
    } catch (const std::invalid_argument& error) {
        refused = error.what();
    }
    check(refused == "Outer", "a refused stop inside a scope reaches the host");
    check(KelGetElapsedTime("Refusing") > 0.0, "a refused stop inside a scope still stops the scope's timer");

    // Both scopes closed their timers, so Outer is innermost again.
    try {
        KelStopTimer("Outer");
    } catch (const std::invalid_argument&) {
        check(false, "the scopes left no timer open");
    }

    std::string nullName;
    try {
        const kel::ScopedTimer unnamed(static_cast<const char*>(nullptr));
    } catch (const std::invalid_argument& error) {
        nullName = error.what();
    }
    check(nullName == "null timer name", "a null name raises from the constructor while timing is on");
    KelClearTiming();
}

void checkSwitchingInsideScopes() {
    KelClearTiming(); // timing off: the variable is unset for this program
    {
        KEL_SCOPED_TIMER("Before"); // ignored while timing is off
        KelStartTiming();
        KEL_SCOPED_TIMER("After");
        work();
    } // Before's stop is refused, and swallowed
    check(KelGetElapsedTime("After") > 0.0, "a scope opened after switching on is timed");
    check(KelGetElapsedTime("Before") == 0.0, "a scope opened while timing was off is not");

    {
        KEL_SCOPED_TIMER("Cleared");
        KelClearTiming();
        KelStartTiming();
    } // the timer went with the clear: its stop is refused, and swallowed

    KelStopTiming();
    {
        const kel::ScopedTimer unnamed(static_cast<const char*>(nullptr)); // ignored
        KelStartTiming();
    } // nothing to stop

    // The root is innermost again, so a new timer pairs at the top level.
    bool paired = true;
    try {
        KelStartTimer("Next");
        KelStopTimer("Next");
    } catch (const std::invalid_argument&) {
        paired = false;
    }
    check(paired, "the refused stops changed nothing");
    KelClearTiming();
}

// A pool of four threads runs sixteen tasks submitted inside Solve; each
// task adopts the context it was submitted with, so the reports have one
// Solve/Task path and no top-level Task.
void checkPoolAdoption(const std::string& prefix) {
    const std::string summaryFile = prefix + "-pool-summary.kelreport.txt";
    const std::string elapsedFile = prefix + "-pool.kelreport.txt";
    KelStartTiming();
    {
        const kel::ScopedTimer solve("Solve");
        const kel::TimingContext context = kel::timing_context();
        check(context != 0, "a timer's context names it");
        std::atomic<int> next{0};
        std::atomic<int> refused{0};
        std::vector<std::thread> pool;
        for (int i = 0; i < 4; ++i)
            pool.emplace_back([&] {
                while (next++ < 16) {
                    const kel::AdoptedContext adopted(context);
                    refused += adopted.status() != KEL_ADOPT_OK;
                    KEL_SCOPED_TIMER("Task");
                    work();
                }
                check(kel::timing_context() == 0, "a task's end returns its thread to its own top level");
            });
        for (std::thread& thread : pool)
            thread.join();
        check(refused == 0, "every task adopts the context");
    }
    kel::report_summary(summaryFile, "Pool");
    kel::report(elapsedFile, "Pool", true);
    std::ifstream summary(summaryFile);
    std::string line;
    int nested = 0;
    int topLevel = 0;
    while (std::getline(summary, line)) {
        const auto endsWith = [&](const std::string& end) {
            return line.size() > end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
        };
        nested += endsWith("  2    Task") && std::stoi(line.substr(0, 10)) == 16;
        topLevel += endsWith("  1  Task");
    }
    check(nested == 1 && topLevel == 0, "the statistics have one Solve/Task path with every call");
    std::ifstream elapsed(elapsedFile);
    int taskLines = 0;
    while (std::getline(elapsed, line))
        taskLines += line.rfind("    Task: ", 0) == 0;
    check(taskLines == 16, "the elapsed report lists each task under Solve");
}

#endif

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s REPORT-PREFIX\n", programName);
        return 2;
    }
    try {
#if defined(KELTIMING_DISABLE)
        const char* const outcome = "timing compiled out";
        solveWithScopes();
        check(namesMade == 0, "a disabled scope timer does not evaluate its name");
        bool caught = false;
        try {
            throwThroughScope();
        } catch (const HostError&) {
            caught = true;
        }
        check(caught, "the host's exception passes through a disabled scope");
        {
            const kel::AdoptedContext adopted(kel::timing_context());
            check(adopted.status() == 0 && kel::adopt_timing_context(0) == 0, "adoption compiled out succeeds");
        }
        useEveryFunction(argv[1]);
#else
        const char* const outcome = "timed through scopes";
        checkScopesMatchCalls(argv[1]);
        check(namesMade == 2, "each scope timer evaluates its name once");
        checkExceptionsThroughScopes();
        checkSwitchingInsideScopes();
        checkKeptNames();
        checkPoolAdoption(argv[1]);
        useEveryFunction(argv[1]);
#endif
        if (failures == 0) {
            std::printf("%s: %s, every check holds\n", programName, outcome);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: unexpected exception: %s\n", programName, error.what());
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
