#include "DifferentialRun.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Report/CalendarTime.h"
#include "Clock/Clock.h"
#include "DrivenPlatform.h"
#include "FixedCalendar.h"
#include "KelTiming.h"
#include "RegistryProbe.h"
#include "TestFiles.h"
#include "TimingAnalysis.h"

namespace kel::reliability {

reference::Ticks DrivenTime::now = 0;
const char DifferentialRun::reportFileMarker[] = "<report file>";
const char DifferentialRun::statisticsReport[] = "(a statistics report)";
void (*DifferentialRun::enterLibrary)() = nullptr;
void (*DifferentialRun::leaveLibrary)() = nullptr;

void DrivenTime::install()
{
    test::drivenTicks = &DrivenTime::read;
    test::drivenCalendar = &test::fixedCalendar;
}

void DrivenTime::uninstall()
{
    test::drivenTicks = nullptr;
    test::drivenCalendar = nullptr;
}

namespace {

const char* const operationNames[] = {"KelStartTiming",
                                      "KelStopTiming",
                                      "KelStartTimer",
                                      "KelStopTimer",
                                      "KelGetElapsedTime",
                                      "KelClearTiming",
                                      "KelReportElapsedTime",
                                      "advance clock",
                                      "define variable",
                                      "remove variable",
                                      "end thread",
                                      "KelAggregateTiming",
                                      "KelTryStopTimer",
                                      "KelInnermostTimer",
                                      "KelStartTimerN",
                                      "KelTryStopTimerN",
                                      "KelGetTimingSummaryData",
                                      "KelReportTimingSummary",
                                      "KelGetTimingContext",
                                      "KelAdoptTimingContext",
                                      "define aggregating variable",
                                      "remove aggregating variable",
                                      "KelReportTimingTrace"};
static_assert(std::size(operationNames) == static_cast<std::size_t>(Operation::reportTrace) + 1);

const char* const bufferNames[] = {"exact buffer", "buffer one byte short", "large buffer", "null buffer"};

std::string quoted(std::string name)
{
    for (std::size_t at = name.find('\0'); at != std::string::npos; at = name.find('\0', at))
        name.replace(at, 1, "\\0");
    if (name.size() > 40)
        name = name.substr(0, 20) + "...(" + std::to_string(name.size()) + " bytes)";
    return '"' + name + '"';
}

std::string quoted(const char* text)
{
    return text == nullptr ? "null" : quoted(std::string(text));
}

std::string hex(std::uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Line breaks in names and titles are written as spaces.
std::string flattened(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// Whether `field` is a decimal number within half a unit of its last digit
// of `expected`, and `slack` more.
bool printedNear(const std::string& field, double expected, double slack = 0)
{
    char* end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    if (field.empty() || *end != '\0')
        return false;
    const std::size_t exponentAt = field.find_first_of("eE");
    const std::string mantissa = field.substr(0, exponentAt);
    const std::size_t point = mantissa.find('.');
    const long decimals = point == std::string::npos ? 0 : static_cast<long>(mantissa.size() - point - 1);
    const long exponent = exponentAt == std::string::npos ? 0 : std::strtol(field.c_str() + exponentAt + 1, nullptr, 10);
    const double halfUnit = 0.5 * std::pow(10.0, static_cast<double>(exponent - decimals));
    return std::abs(value - expected) <= halfUnit * (1 + 1e-9) + slack + 1e-12 * std::abs(expected);
}

// Seconds of a field, against nanoseconds.
bool nearSeconds(const std::string& field, double nanoseconds, double slackNanoseconds = 0)
{
    return printedNear(field, nanoseconds / 1e9, slackNanoseconds / 1e9);
}

// "" when the text of a statistics report titled `title` shows what
// `expected` holds, line by line: the header and its rules, the columns of
// each path (counts exactly, seconds and shares to the last digit printed),
// the depth and the indented name, and the overhead line's counts of starts
// and stops. Its measured estimate and the form of its numbers are the
// library's.
std::string checkSummaryText(const std::string& text, const std::string& title,
                             const reference::TimingModel::Summary& expected)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    const std::string header = flattened(title) + "    " + test::fixedTimeText;
    const std::size_t rule = header.size();
    const std::size_t paths = expected.lines.size();
    if (from != text.size() || lines.size() != paths + 7 || lines[0] + '\n' != header ||
        lines[1] != std::string(rule, '-') || lines[paths + 4] != std::string(rule, '=') ||
        !lines[paths + 5].empty() || !lines[paths + 6].empty())
        return "the statistics report's frame or its number of lines is not as expected";
    const std::string& heading = lines[2];
    if (heading.find("calls") == std::string::npos || heading.size() < 6 ||
        heading.compare(heading.size() - 6, 6, "  name") != 0 ||
        (heading.find("busiest") != std::string::npos) != expected.adopted)
        return "the heading is not as expected: " + heading;
    std::uint64_t starts = 0;
    std::uint64_t stops = 0;
    for (std::size_t i = 0; i < paths; ++i) {
        const reference::TimingModel::SummaryLine& want = expected.lines[i];
        const std::string& line = lines[3 + i];
        const std::string where = "line " + std::to_string(4 + i) + " (" + line + ")";
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (std::size_t n = expected.adopted ? 10 : 9; n != 0; --n) {
            while (at < line.size() && line[at] == ' ')
                ++at;
            const std::size_t end = std::min(line.find(' ', at), line.size());
            fields.push_back(line.substr(at, end - at));
            at = end;
        }
        const std::size_t b = expected.adopted ? 1 : 0; // the busiest column, when there is one
        const std::string share = fields[7 + b];
        const double part = static_cast<double>(expected.adopted ? want.busiest : want.total);
        const bool shareRight =
            expected.sinceCreation > 0
                ? share.size() > 1 && share.back() == '%' &&
                      printedNear(share.substr(0, share.size() - 1),
                                  100.0 * part / static_cast<double>(expected.sinceCreation))
                : share == "-";
        const double mean = want.calls == 0 ? 0 : static_cast<double>(want.total) / static_cast<double>(want.calls);
        const bool callsRight =
            want.calls == 0 ? fields[3 + b] == "-" && fields[4 + b] == "-" && fields[5 + b] == "-"
                            // A mean of whole nanoseconds may have been rounded to them first.
                            : nearSeconds(fields[3 + b], mean, 0.5) &&
                                  nearSeconds(fields[4 + b], static_cast<double>(want.shortest)) &&
                                  nearSeconds(fields[5 + b], static_cast<double>(want.longest));
        const std::string name = std::string(2 * want.depth, ' ') + flattened(want.name);
        if (fields[0] != std::to_string(want.calls) || fields[1] != std::to_string(want.threads) ||
            !nearSeconds(fields[2], static_cast<double>(want.total)) ||
            (expected.adopted && !nearSeconds(fields[3], static_cast<double>(want.busiest))) || !callsRight ||
            !nearSeconds(fields[6 + b], static_cast<double>(want.self)) || !shareRight ||
            fields[8 + b] != std::to_string(want.depth) || line.compare(at, std::string::npos, name) != 0)
            return where + " does not show " + std::to_string(want.calls) + " calls, " +
                   std::to_string(want.threads) + " threads, " + std::to_string(want.total) + " ns in all, " +
                   std::to_string(want.busiest) + " ns busiest, " + std::to_string(want.shortest) + " to " +
                   std::to_string(want.longest) + " ns, " + std::to_string(want.self) + " ns self at depth " +
                   std::to_string(want.depth);
        starts += want.calls + want.running;
        stops += want.calls;
    }
    const std::string overhead =
        "Timing overhead: " + std::to_string(starts) + " starts, " + std::to_string(stops) + " stops, about ";
    if (lines[paths + 3].rfind(overhead, 0) != 0)
        return "the overhead line does not begin \"" + overhead + "\": " + lines[paths + 3];
    return "";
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
    // Runs while an exception unwinds, before the handler in capture() copies the message, so that
    // copy's allocations fall outside the window.
    ~LibraryWindow()
    {
        if (DifferentialRun::leaveLibrary != nullptr)
            DifferentialRun::leaveLibrary();
    }
    // A copy would call leaveLibrary a second time for one entry.
    LibraryWindow(const LibraryWindow&) = delete;
    LibraryWindow& operator=(const LibraryWindow&) = delete;
};

template <typename Action>
void capture(Outcome& outcome, Action action)
{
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
}

// Exact on purpose, with no tolerance; the second half lets two NaNs agree, since a NaN is unequal
// even to itself.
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
            // Setting the flag under the lock keeps the worker from missing it between testing its
            // condition and going to sleep. The block ends before join(), because the worker needs
            // the lock to wake up and return.
            std::lock_guard<std::mutex> guard(lock_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Blocks until the action has finished. The action must not be empty, since an empty action_
    // means that no work is pending, and it must not call run() on the same object, whose lock is
    // held while it executes.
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
            // One condition variable serves both directions; each side's predicate tells its own
            // news from the other's and from spurious wakeups.
            changed_.wait(guard, [this] { return ending_ || action_; });
            if (ending_)
                return;
            // An exception escaping here would leave the thread function and terminate the
            // program, which is why onLibrary() puts capture() inside the action.
            action_();
            // Emptying action_ is the signal that run() waits for. The caller resumes only once
            // the next wait releases the lock.
            action_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::function<void()> action_;
    bool ending_ = false;
    // Declared last because members are built in this order: the new thread enters serve() at once
    // and needs the lock, the condition and the flag ready.
    std::thread thread_;
};

// Number 0 runs directly on the caller's thread and never enters threads_. Other numbers keep
// their worker between calls, so successive calls with one number come from the same thread.
template <class Action>
void DifferentialRun::onThread(int thread, Action&& action)
{
    if (thread == 0)
        return action();
    std::unique_ptr<CallThread>& worker = threads_[thread];
    if (worker == nullptr)
        worker = std::make_unique<CallThread>();
    // The actions capture locals by reference, which works because run() returns only after the
    // action is done.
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
    case Operation::tryStopTimer:
        text += '(' + quoted(call.name) + ')';
        break;
    case Operation::startTimerN:
    case Operation::tryStopTimerN:
        text += '(' + (call.name == nullptr ? std::string("null") : quoted(std::string(call.name, call.length))) +
                ", " + std::to_string(call.length) + ')';
        break;
    case Operation::report:
    case Operation::reportSummary:
        text += '(' + quoted(call.name) + ", " + quoted(call.title) + ", " +
                std::to_string(call.clearAfterReport) + ')';
        break;
    case Operation::reportTrace:
        text += '(' + quoted(call.name) + ", " + std::to_string(call.clearAfterReport) + ')';
        break;
    case Operation::aggregateTiming:
        text += '(' + std::to_string(call.on) + ')';
        break;
    case Operation::summaryData:
        text += std::string(", ") + bufferNames[static_cast<int>(call.buffer)];
        break;
    case Operation::adoptContext:
        text += '(' + (call.contextIndex >= 0 ? "context #" + std::to_string(call.contextIndex) : hex(call.context)) +
                ')';
        break;
    case Operation::defineAggregating:
        text += " as " + quoted(call.name);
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
    text += ", code " + std::to_string(outcome.code);
    text += outcome.hasText ? ", text " + quoted(outcome.text) : ", no text";
    if (outcome.context != 0)
        text += ", context " + hex(outcome.context);
    text += outcome.fileExists ? ", file exists" : ", no file";
    if (outcome.hasText && outcome.text.find('\n') != std::string::npos)
        text += ", text:\n" + outcome.text;
    if (!outcome.appended.empty())
        text += ", appended:\n" + outcome.appended;
    return text;
}

DifferentialRun::DifferentialRun(std::string reportFile, reference::Ticks startTicks)
    : reportFile_(std::move(reportFile)), traceFile_(reportFile_ + ".trace.json"),
      model_(&DrivenTime::read, test::fixedTimeText)
{
    DrivenTime::install();
    DrivenTime::now = startTicks;
    ::unsetenv(TimingAnalysis::enablingVariable);
    ::unsetenv(TimingAnalysis::aggregatingVariable);
    TimingAnalysis::release();
    std::remove(reportFile_.c_str());
    std::remove(traceFile_.c_str());
}

DifferentialRun::~DifferentialRun()
{
    threads_.clear();
    TimingAnalysis::release();
    ::unsetenv(TimingAnalysis::enablingVariable);
    ::unsetenv(TimingAnalysis::aggregatingVariable);
    DrivenTime::uninstall();
    std::remove(reportFile_.c_str());
    std::remove(traceFile_.c_str());
}

const char* DifferentialRun::fileName(const char* name) const
{
    return name == reportFileMarker ? reportFile_.c_str() : name;
}

namespace {

// The rows of a trace file as TimingModel::traceRows() lists them, every
// line of the file checked for its form on the way; with `rows` false only
// "well-formed" for a file of that form. What is wrong otherwise.
std::string traceRows(const std::string& text, bool rows)
{
    static constexpr std::string_view head = "{\"traceEvents\": [";
    static constexpr std::string_view tail = "], \"displayTimeUnit\": \"ms\"}";
    const std::string pid = std::to_string(::getpid());
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    if (from != text.size() || lines.size() < 2 || lines.front() != head || lines.back() != tail)
        return "(a trace that neither begins nor ends as it should)";
    std::map<unsigned long, std::string> byRow;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        std::string line = lines[i];
        const std::string where = "(trace line " + std::to_string(i + 1) + ": " + line + ")";
        if (i + 2 < lines.size()) {
            if (line.empty() || line.back() != ',')
                return where;
            line.pop_back();
        }
        const std::size_t tidAt = line.find(",\"tid\":");
        if (tidAt == std::string::npos)
            return where;
        const unsigned long tid = std::strtoul(line.c_str() + tidAt + 7, nullptr, 10);
        const std::string row = std::to_string(tid);
        if (line.rfind("{\"name\":\"thread_name\",\"ph\":\"M\"", 0) == 0) {
            const bool ended = line.find(" (ended)") != std::string::npos;
            if (line != "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":" + pid + ",\"tid\":" + row +
                            ",\"args\":{\"name\":\"Thread " + row + (ended ? " (ended)" : "") + "\"}}" ||
                byRow.count(tid) != 0)
                return where;
            byRow[tid] = "row " + row + (ended ? " ended" : "") + '\n';
            continue;
        }
        // {"name":"N","cat":"C","ph":"X","ts":T,"dur":D,"pid":P,"tid":R[,"args":{A}]}
        static constexpr std::string_view name = "{\"name\":\"", cat = "\",\"cat\":\"",
                                          ts = "\",\"ph\":\"X\",\"ts\":", dur = ",\"dur\":",
                                          args = ",\"args\":{";
        const std::string pidField = ",\"pid\":" + pid;
        const std::string tidField = ",\"tid\":" + row;
        const std::size_t catAt = line.find(cat);
        const std::size_t tsAt = line.find(ts);
        const std::size_t durAt = line.find(dur);
        const std::size_t pidAt = line.find(pidField);
        const auto found = [](std::size_t at) { return at != std::string::npos; };
        if (line.rfind(name, 0) != 0 || !found(catAt) || !found(tsAt) || !found(durAt) || !found(pidAt) ||
            catAt > tsAt || tsAt > durAt || durAt > pidAt || pidAt + pidField.size() != tidAt ||
            line.compare(tidAt, tidField.size(), tidField) != 0 || byRow.count(tid) == 0)
            return where;
        const std::size_t argsAt = tidAt + tidField.size();
        std::string extra;
        if (line.compare(argsAt, std::string::npos, "}") != 0) {
            if (line.compare(argsAt, args.size(), args) != 0 || line.size() < argsAt + args.size() + 2 ||
                line.compare(line.size() - 2, 2, "}}") != 0)
                return where;
            extra = line.substr(argsAt + args.size(), line.size() - 2 - argsAt - args.size());
        }
        const auto field = [&](std::size_t at, std::string_view key, std::size_t next) {
            return line.substr(at + key.size(), next - at - key.size());
        };
        const std::string kind = field(catAt, cat, tsAt);
        if ((kind != "timer" && kind != "aggregated") ||
            (kind == "timer" && !extra.empty() && extra != "\"running\":true"))
            return where;
        byRow[tid] += field(0, name, catAt) + ' ' + field(tsAt, ts, durAt) + ' ' + field(durAt, dur, pidAt) +
                      (extra == "\"running\":true" ? " running" : extra.empty() ? "" : " " + extra) + '\n';
    }
    if (!rows)
        return "well-formed";
    std::string all;
    for (const auto& [tid, row] : byRow)
        all += row;
    return all;
}

} // namespace

namespace {

// The name of a length variant in a buffer of exactly its length, so that a
// read past it is a sanitizer's finding.
class ExactName {
public:
    ExactName(const char* name, std::size_t length)
    {
        if (name == nullptr)
            return;
        bytes_ = std::make_unique<char[]>(length);
        std::memcpy(bytes_.get(), name, length);
    }
    const char* get() const { return bytes_.get(); }

private:
    std::unique_ptr<char[]> bytes_;
};

// KelGetTimingSummaryData's size, and then the data in the buffer that
// `kind` says; the text holds the bytes copied, and says what else was
// written or returned.
void readSummaryData(Outcome& outcome, DataBuffer kind)
{
    const std::size_t size = KelGetTimingSummaryData(nullptr, 0);
    outcome.code = size == static_cast<std::size_t>(-1) ? -1 : static_cast<long long>(size);
    if (size == 0 || size == static_cast<std::size_t>(-1))
        return;
    constexpr std::size_t slack = 16;
    constexpr char unwritten = '#';
    std::vector<char> buffer(size + slack, unwritten);
    const std::size_t given = kind == DataBuffer::oneShort ? size - 1 : kind == DataBuffer::large ? size + slack : size;
    char* const into = kind == DataBuffer::none ? nullptr : buffer.data();
    const std::size_t again = KelGetTimingSummaryData(into, given);
    if (again != size) {
        outcome.hasText = true;
        outcome.text = "(asked again, the size was " + std::to_string(again) + ")";
        return;
    }
    const bool copied = into != nullptr && given >= size;
    const std::size_t untouched = copied ? size : 0;
    if (std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(untouched), buffer.end(),
                    [](char c) { return c != unwritten; })) {
        outcome.hasText = true;
        outcome.text = "(bytes written that were not to be)";
        return;
    }
    outcome.hasText = copied;
    if (copied)
        outcome.text.assign(buffer.data(), size);
}

} // namespace

Outcome DifferentialRun::onLibrary(const Call& call, bool exactTrace)
{
    std::optional<std::string> before;
    const bool reports = call.operation == Operation::report || call.operation == Operation::reportSummary;
    if (reports)
        before = test::readFile(reportFile_, std::ios::binary);
    const bool existed = before.has_value();
    Outcome outcome;
    onThread(call.thread, [&] { capture(outcome, [&]() -> double {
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
        case Operation::aggregateTiming: {
            LibraryWindow window;
            KelAggregateTiming(call.on);
            return 0;
        }
        case Operation::tryStopTimer: {
            LibraryWindow window;
            outcome.code = KelTryStopTimer(call.name);
            return 0;
        }
        case Operation::innermostTimer: {
            LibraryWindow window;
            if (const char* name = KelInnermostTimer()) {
                outcome.hasText = true;
                outcome.text = name;
            }
            return 0;
        }
        case Operation::startTimerN: {
            const ExactName name(call.name, call.length);
            LibraryWindow window;
            KelStartTimerN(name.get(), call.length);
            return 0;
        }
        case Operation::tryStopTimerN: {
            const ExactName name(call.name, call.length);
            LibraryWindow window;
            outcome.code = KelTryStopTimerN(name.get(), call.length);
            return 0;
        }
        case Operation::summaryData: {
            LibraryWindow window;
            readSummaryData(outcome, call.buffer);
            return 0;
        }
        case Operation::reportSummary: {
            const char* file = fileName(call.name);
            LibraryWindow window;
            KelReportTimingSummary(file, call.title, call.clearAfterReport);
            return 0;
        }
        case Operation::reportTrace: {
            const char* file = call.name == reportFileMarker ? traceFile_.c_str() : call.name;
            LibraryWindow window;
            KelReportTimingTrace(file, call.clearAfterReport);
            return 0;
        }
        case Operation::timingContext: {
            LibraryWindow window;
            outcome.context = KelGetTimingContext();
            return 0;
        }
        case Operation::adoptContext: {
            LibraryWindow window;
            outcome.code = KelAdoptTimingContext(call.context);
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
        case Operation::defineAggregating:
            ::setenv(TimingAnalysis::aggregatingVariable, call.name, 1);
            return 0;
        case Operation::removeAggregating:
            ::unsetenv(TimingAnalysis::aggregatingVariable);
            return 0;
        case Operation::endThread:
            return 0;
        }
        return 0;
    }); });
    if (call.operation == Operation::endThread && call.thread != 0)
        threads_.erase(call.thread);
    if (call.operation == Operation::reportTrace) {
        // The trace file is removed after each call, so that it exists only
        // when the call wrote it.
        const std::optional<std::string> written = test::readFile(traceFile_, std::ios::binary);
        outcome.fileExists = written.has_value();
        if (written.has_value())
            outcome.appended = traceRows(*written, exactTrace);
        std::remove(traceFile_.c_str());
    } else if (reports) {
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

Outcome DifferentialRun::onModel(const Call& call, bool exactTrace)
{
    const bool reports = call.operation == Operation::report || call.operation == Operation::reportSummary;
    const bool existed = reports && exists(reportFile_);
    bool written = false;
    Outcome outcome;
    capture(outcome, [&]() -> double {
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
        case Operation::report:
        case Operation::reportSummary: {
            const bool summary = call.operation == Operation::reportSummary;
            // Taken before the report, which may clear.
            if (summary)
                summary_ = model_.summary();
            const reference::TimingModel::Report report =
                summary ? model_.reportSummary(fileName(call.name), call.title, call.clearAfterReport, call.thread)
                        : model_.report(fileName(call.name), call.title, call.clearAfterReport, call.thread);
            written = report.written;
            // Only the run's own file is known to be writable.
            if (written && call.name == reportFileMarker)
                outcome.appended = summary ? statisticsReport : report.text;
            return 0;
        }
        case Operation::reportTrace: {
            const reference::TimingModel::Report trace =
                model_.reportTrace(call.name == reportFileMarker ? traceFile_.c_str() : call.name,
                                   call.clearAfterReport, call.thread);
            written = trace.written && call.name == reportFileMarker;
            if (written)
                outcome.appended = exactTrace ? trace.text : "well-formed";
            return 0;
        }
        case Operation::aggregateTiming:
            model_.aggregateTiming(call.on != 0, call.thread);
            return 0;
        case Operation::tryStopTimer:
            outcome.code = model_.tryStopTimer(call.name, call.thread);
            return 0;
        case Operation::innermostTimer:
            if (const std::string* name = model_.innermostTimer(call.thread)) {
                outcome.hasText = true;
                outcome.text = *name;
            }
            return 0;
        case Operation::startTimerN:
            model_.startTimerN(call.name, call.length, call.thread);
            return 0;
        case Operation::tryStopTimerN:
            outcome.code = model_.tryStopTimerN(call.name, call.length, call.thread);
            return 0;
        case Operation::summaryData: {
            const std::string data = model_.summaryData(call.thread);
            outcome.code = static_cast<long long>(data.size());
            outcome.hasText = !data.empty() && call.buffer != DataBuffer::oneShort && call.buffer != DataBuffer::none;
            if (outcome.hasText)
                outcome.text = data;
            return 0;
        }
        case Operation::adoptContext:
            outcome.code = model_.adoptTimingContext(call.context, call.thread);
            return 0;
        case Operation::endThread:
            if (call.thread != 0)
                model_.endThread(call.thread);
            return 0;
        case Operation::timingContext: // checked against the library's value
        case Operation::advanceClock:
        case Operation::defineVariable:
        case Operation::removeVariable:
        case Operation::defineAggregating:
        case Operation::removeAggregating:
            return 0;
        }
        return 0;
    });
    if (call.operation == Operation::reportTrace)
        outcome.fileExists = written;
    else
        outcome.fileExists = existed || (written && call.name == reportFileMarker);
    return outcome;
}

std::string DifferentialRun::checkContext(const Call& call, std::uint64_t context)
{
    using Kind = reference::TimingModel::ContextExpectation::Kind;
    const reference::TimingModel::ContextExpectation expected = model_.timingContext(call.thread);
    switch (expected.kind) {
    case Kind::zero:
        if (context != 0)
            return "the library named " + hex(context) + " where the model expects 0";
        return "";
    case Kind::known:
        if (context != expected.value)
            return "the library named " + hex(context) + " where the model expects " + hex(expected.value);
        return "";
    case Kind::fresh:
        if (context == 0)
            return "the library named 0 where the model expects a context";
        if (std::find(contexts_.begin(), contexts_.end(), context) != contexts_.end())
            return "the library named " + hex(context) + " again, where the model expects a new one";
        model_.noteContext(context, call.thread);
        contexts_.push_back(context);
        return "";
    }
    return "";
}

std::string DifferentialRun::run(const Call& given, bool (*failed)())
{
    Call call = given;
    if (call.operation == Operation::adoptContext && call.contextIndex >= 0)
        call.context = contexts_.empty() ? 0 : contexts_[static_cast<std::size_t>(call.contextIndex) % contexts_.size()];
    // The model goes second: the library's side effects on the clock and
    // the environment must be in place before the model reads them.
    const bool exactTrace = !model_.everAggregated();
    const Outcome library = onLibrary(call, exactTrace);
    if (failed != nullptr && failed()) {
        if (library.raised != Outcome::Raised::badAlloc)
            return describe(call) + " ran out of memory but " + describe(library);
        if (!library.appended.empty() &&
            (call.title == nullptr || library.appended != model_.reportText(call.title)))
            return describe(call) + " ran out of memory and appended a partial report:\n" +
                   library.appended;
    } else if (call.operation == Operation::timingContext) {
        const std::string problem = checkContext(call, library.context);
        if (!problem.empty())
            return describe(call) + ": " + problem;
    } else {
        Outcome model = onModel(call, exactTrace);
        if (model.appended == statisticsReport) {
            const std::string problem = call.title == nullptr ? std::string("no title")
                                                               : checkSummaryText(library.appended, call.title, summary_);
            if (!problem.empty())
                return describe(call) + ": " + problem + "; the library appended:\n" + library.appended;
            model.appended = library.appended;
        }
        if (library.raised != model.raised || library.message != model.message ||
            !sameValue(library.seconds, model.seconds) || library.code != model.code ||
            library.hasText != model.hasText || library.text != model.text ||
            library.appended != model.appended || library.fileExists != model.fileExists)
            return describe(call) +
                   (call.operation == Operation::adoptContext
                        ? " (" + hex(call.context) + ", " + model_.describeContext(call.context) + ")"
                        : std::string()) +
                   ":\n  library " + describe(library) + "\n  model   " + describe(model);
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
    // Once aggregation was on, the timers are compared by what the reports
    // show of them, not by their number.
    const std::size_t nodes = RegistryProbe::nodeCount();
    if (!model_.everAggregated() && nodes != model_.nodeCount())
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
