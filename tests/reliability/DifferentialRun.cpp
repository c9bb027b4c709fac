#include "DifferentialRun.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include "Report/CalendarTime.h"
#include "Clock/Clock.h"
#include "DrivenPlatform.h"
#include "KelTiming.h"
#include "RegistryProbe.h"
#include "TestFiles.h"
#include "TimingAnalysis.h"

namespace kel::reliability {

reference::Ticks DrivenTime::now = 0;
const char* const DrivenTime::timeText = "Sat Feb 07 23:59:09 2026\n";
const char DifferentialRun::reportFileMarker[] = "<report file>";
void (*DifferentialRun::enterLibrary)() = nullptr;
void (*DifferentialRun::leaveLibrary)() = nullptr;

bool DrivenTime::calendar(std::tm& local)
{
    local = std::tm{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 1;
    local.tm_mday = 7;
    local.tm_wday = 6;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 9;
    return true;
}

void DrivenTime::install()
{
    test::drivenTicks = &DrivenTime::read;
    test::drivenCalendar = &DrivenTime::calendar;
}

void DrivenTime::uninstall()
{
    test::drivenTicks = nullptr;
    test::drivenCalendar = nullptr;
}

namespace {

const char* const operationNames[] = {"KelStartTiming", "KelStopTiming", "KelStartTimer",
                                      "KelStopTimer", "KelGetElapsedTime", "KelClearTiming",
                                      "KelReportElapsedTime", "advance clock", "define variable",
                                      "remove variable", "end thread"};

std::string quoted(const char* text)
{
    if (text == nullptr)
        return "null";
    std::string name(text);
    if (name.size() > 40)
        name = name.substr(0, 20) + "...(" + std::to_string(name.size()) + " bytes)";
    return '"' + name + '"';
}

bool exists(const std::string& path)
{
    return test::readFile(path, std::ios::binary).has_value();
}

// Keeps the library's window open for exactly the entry point's duration,
// also when it throws.
struct LibraryWindow {
    LibraryWindow()
    {
        if (DifferentialRun::enterLibrary != nullptr)
            DifferentialRun::enterLibrary();
    }
    ~LibraryWindow()
    {
        if (DifferentialRun::leaveLibrary != nullptr)
            DifferentialRun::leaveLibrary();
    }
    LibraryWindow(const LibraryWindow&) = delete;
    LibraryWindow& operator=(const LibraryWindow&) = delete;
};

template <typename Action>
Outcome capture(Action action)
{
    Outcome outcome;
    try {
        outcome.seconds = action();
    } catch (const std::invalid_argument& e) {
        outcome.raised = Outcome::Raised::invalidArgument;
        outcome.message = e.what();
    } catch (const std::bad_alloc& e) {
        outcome.raised = Outcome::Raised::badAlloc;
        outcome.message = e.what();
    } catch (const std::exception& e) {
        outcome.raised = Outcome::Raised::other;
        outcome.message = e.what();
    } catch (...) {
        outcome.raised = Outcome::Raised::other;
        outcome.message = "(not a std::exception)";
    }
    return outcome;
}

bool sameValue(double a, double b)
{
    return a == b || (a != a && b != b);
}

} // namespace

// A thread that runs one action at a time for the run, and waits for the
// next until it is told to end.
class DifferentialRun::CallThread {
public:
    CallThread() : thread_([this] { serve(); }) {}
    CallThread(const CallThread&) = delete;
    CallThread& operator=(const CallThread&) = delete;
    ~CallThread()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void run(std::function<void()> action)
    {
        std::unique_lock<std::mutex> guard(lock_);
        action_ = std::move(action);
        changed_.notify_all();
        changed_.wait(guard, [this] { return !action_; });
    }

private:
    void serve()
    {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            changed_.wait(guard, [this] { return ending_ || action_; });
            if (ending_)
                return;
            action_();
            action_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::function<void()> action_;
    bool ending_ = false;
    std::thread thread_;
};

template <class Action>
void DifferentialRun::onThread(int thread, Action&& action)
{
    if (thread == 0)
        return action();
    std::unique_ptr<CallThread>& worker = threads_[thread];
    if (worker == nullptr)
        worker = std::make_unique<CallThread>();
    worker->run(std::function<void()>(std::forward<Action>(action)));
}

const char* operationName(Operation operation)
{
    return operationNames[static_cast<int>(operation)];
}

std::string describe(const Call& call)
{
    std::string text = operationName(call.operation);
    if (call.thread != 0)
        text = "thread " + std::to_string(call.thread) + ": " + text;
    switch (call.operation) {
    case Operation::startTimer:
    case Operation::stopTimer:
    case Operation::elapsedTime:
        text += '(' + quoted(call.name) + ')';
        break;
    case Operation::report:
        text += '(' + quoted(call.name) + ", " + quoted(call.title) + ", " +
                std::to_string(call.clearAfterReport) + ')';
        break;
    case Operation::advanceClock:
        text += " by " + std::to_string(call.ticks) + " ns";
        break;
    default:
        break;
    }
    return text;
}

std::string describe(const Outcome& outcome)
{
    static const char* const raisedNames[] = {"returned", "raised invalid_argument",
                                              "raised bad_alloc", "raised another exception"};
    std::string text = raisedNames[static_cast<int>(outcome.raised)];
    if (outcome.raised != Outcome::Raised::nothing)
        text += " \"" + outcome.message + '"';
    char number[64];
    std::snprintf(number, sizeof number, "%.17g", outcome.seconds);
    text += std::string(", seconds ") + number;
    text += outcome.fileExists ? ", file exists" : ", no file";
    if (!outcome.appended.empty())
        text += ", appended:\n" + outcome.appended;
    return text;
}

DifferentialRun::DifferentialRun(std::string reportFile, reference::Ticks startTicks)
    : reportFile_(std::move(reportFile)), model_(&DrivenTime::read, DrivenTime::timeText)
{
    DrivenTime::install();
    DrivenTime::now = startTicks;
    ::unsetenv(TimingAnalysis::enablingVariable);
    TimingAnalysis::release();
    std::remove(reportFile_.c_str());
}

DifferentialRun::~DifferentialRun()
{
    threads_.clear();
    TimingAnalysis::release();
    ::unsetenv(TimingAnalysis::enablingVariable);
    DrivenTime::uninstall();
    std::remove(reportFile_.c_str());
}

const char* DifferentialRun::fileName(const char* name) const
{
    return name == reportFileMarker ? reportFile_.c_str() : name;
}

Outcome DifferentialRun::onLibrary(const Call& call)
{
    std::optional<std::string> before;
    if (call.operation == Operation::report)
        before = test::readFile(reportFile_, std::ios::binary);
    const bool existed = before.has_value();
    Outcome outcome;
    onThread(call.thread, [&] { outcome = capture([&]() -> double {
        switch (call.operation) {
        case Operation::startTiming: {
            LibraryWindow window;
            KelStartTiming();
            return 0;
        }
        case Operation::stopTiming: {
            LibraryWindow window;
            KelStopTiming();
            return 0;
        }
        case Operation::startTimer: {
            LibraryWindow window;
            KelStartTimer(call.name);
            return 0;
        }
        case Operation::stopTimer: {
            LibraryWindow window;
            KelStopTimer(call.name);
            return 0;
        }
        case Operation::elapsedTime: {
            LibraryWindow window;
            return KelGetElapsedTime(call.name);
        }
        case Operation::clearTiming: {
            LibraryWindow window;
            KelClearTiming();
            return 0;
        }
        case Operation::report: {
            const char* file = fileName(call.name);
            LibraryWindow window;
            KelReportElapsedTime(file, call.title, call.clearAfterReport);
            return 0;
        }
        case Operation::advanceClock:
            DrivenTime::now += call.ticks;
            return 0;
        case Operation::defineVariable:
            ::setenv(TimingAnalysis::enablingVariable, "", 1);
            return 0;
        case Operation::removeVariable:
            ::unsetenv(TimingAnalysis::enablingVariable);
            return 0;
        case Operation::endThread:
            return 0;
        }
        return 0;
    }); });
    if (call.operation == Operation::endThread && call.thread != 0)
        threads_.erase(call.thread);
    if (call.operation == Operation::report) {
        std::optional<std::string> written = test::readFile(reportFile_, std::ios::binary);
        outcome.fileExists = written.has_value();
        const std::string after = std::move(written).value_or(std::string());
        const std::string earlier = std::move(before).value_or(std::string());
        if (after.compare(0, earlier.size(), earlier) != 0 || after.size() < earlier.size())
            outcome.appended = "(the bytes already in the file changed)";
        else
            outcome.appended = after.substr(earlier.size());
    } else {
        outcome.fileExists = existed;
    }
    return outcome;
}

Outcome DifferentialRun::onModel(const Call& call)
{
    const bool existed = call.operation == Operation::report && exists(reportFile_);
    bool written = false;
    Outcome outcome = capture([&]() -> double {
        switch (call.operation) {
        case Operation::startTiming:
            model_.startTiming(call.thread);
            return 0;
        case Operation::stopTiming:
            model_.stopTiming(call.thread);
            return 0;
        case Operation::startTimer:
            model_.startTimer(call.name, call.thread);
            return 0;
        case Operation::stopTimer:
            model_.stopTimer(call.name, call.thread);
            return 0;
        case Operation::elapsedTime:
            return model_.elapsedTime(call.name, call.thread);
        case Operation::clearTiming:
            model_.clearTiming();
            return 0;
        case Operation::report: {
            const reference::TimingModel::Report report =
                model_.report(fileName(call.name), call.title, call.clearAfterReport, call.thread);
            written = report.written;
            // Only the run's own file is known to be writable.
            if (written && call.name == reportFileMarker)
                outcome.appended = report.text;
            return 0;
        }
        case Operation::endThread:
            if (call.thread != 0)
                model_.endThread(call.thread);
            return 0;
        case Operation::advanceClock:
        case Operation::defineVariable:
        case Operation::removeVariable:
            return 0;
        }
        return 0;
    });
    outcome.fileExists = existed || (written && call.name == reportFileMarker);
    return outcome;
}

std::string DifferentialRun::run(const Call& call, bool (*failed)())
{
    // The model goes second: the library's side effects on the clock and
    // the environment must be in place before the model reads them.
    const Outcome library = onLibrary(call);
    if (failed != nullptr && failed()) {
        if (library.raised != Outcome::Raised::badAlloc)
            return describe(call) + " ran out of memory but " + describe(library);
        if (!library.appended.empty() &&
            (call.title == nullptr || library.appended != model_.reportText(call.title)))
            return describe(call) + " ran out of memory and appended a partial report:\n" +
                   library.appended;
    } else {
        const Outcome model = onModel(call);
        if (library.raised != model.raised || library.message != model.message ||
            !sameValue(library.seconds, model.seconds) || library.appended != model.appended ||
            library.fileExists != model.fileExists)
            return describe(call) + ":\n  library " + describe(library) + "\n  model   " +
                   describe(model);
    }
    const std::string states = compareStates(call.thread);
    return states.empty() ? states : "after " + describe(call) + ": " + states;
}

std::string DifferentialRun::compareStates(int thread)
{
    using test::RegistryProbe;
    if (RegistryProbe::exists() != model_.exists())
        return std::string("registry ") + (model_.exists() ? "missing" : "present, model has none");
    if (!model_.exists())
        return "";
    // The registry exists, so instance() only returns it.
    const bool enabled = TimingAnalysis::instance().enabled();
    std::string differences;
    if (enabled != model_.enabled())
        differences += " enabled " + std::to_string(enabled) + " vs " + std::to_string(model_.enabled()) + ';';
    const std::size_t nodes = RegistryProbe::nodeCount();
    if (nodes != model_.nodeCount())
        differences +=
            " timers " + std::to_string(nodes) + " vs " + std::to_string(model_.nodeCount()) + ';';
    if (threads_.count(thread) == 0 && thread != 0)
        return differences; // the thread has ended
    std::size_t open = 0;
    std::string innermost;
    bool anyOpen = false;
    onThread(thread, [&] {
        open = RegistryProbe::openCount();
        if (const char* name = RegistryProbe::innermostOpenName()) {
            innermost = name;
            anyOpen = true;
        }
    });
    if (open != model_.openCount(thread))
        differences += " open timers " + std::to_string(open) + " vs " +
                       std::to_string(model_.openCount(thread)) + ';';
    else if (const std::string* top = model_.topName(thread)) {
        if (!anyOpen || *top != innermost)
            differences += " innermost open timer " + (anyOpen ? quoted(innermost.c_str()) : "null") +
                           " vs " + quoted(top->c_str()) + ';';
    }
    return differences;
}

} // namespace kel::reliability
