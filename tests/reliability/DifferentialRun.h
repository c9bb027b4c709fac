// Runs the same calls on the library and on the reference model and says
// where they part: the returned value or code, the exception and its
// message, the bytes a report appends, the statistics data, the contexts
// handed out, and the registry's visible state after each call. Used by the
// fuzzer, by its corpus replay and by the allocation-failure test.
#ifndef KELTIMING_TESTS_RELIABILITY_DIFFERENTIALRUN_H
#define KELTIMING_TESTS_RELIABILITY_DIFFERENTIALRUN_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ReferenceModel.h"

namespace kel::reliability {

// The clock that both sides read, beside the tests' fixed calendar
// (FixedCalendar.h). install() points the library's seams at them.
struct DrivenTime {
    static reference::Ticks now; // nanoseconds
    static reference::Ticks read() { return now; }
    static void install();
    static void uninstall();
};

enum class Operation : unsigned char {
    startTiming,
    stopTiming,
    startTimer,
    stopTimer,
    elapsedTime,
    clearTiming,
    report,
    advanceClock,
    defineVariable, // KEL_ENABLE_TIMING_ANALYSIS, read at the next creation
    removeVariable,
    endThread,      // the call's thread ends; a later call with its number starts a new one
    aggregateTiming,
    tryStopTimer,
    innermostTimer,
    startTimerN,
    tryStopTimerN,
    summaryData,
    reportSummary,
    timingContext,
    adoptContext,
    defineAggregating, // KEL_TIMING_AGGREGATE as `name`, read at the next creation
    removeAggregating,
    reportTrace,       // to the run's trace file when `name` is reportFileMarker
};

// How summaryData asks for the data after asking for its size.
enum class DataBuffer : unsigned char {
    exact,    // a buffer of the size given
    oneShort, // one byte short: nothing may be copied
    large,    // larger than needed
    none,     // a null buffer with the size given
};

struct Call {
    Operation operation;
    const char* name = nullptr;     // timer name; report file name
    const char* title = nullptr;    // report title
    int clearAfterReport = 0;
    reference::Ticks ticks = 0;     // clock advance
    int thread = 0;                 // 0: the run's own thread; 1 to 3: threads of their own
    std::size_t length = 0;         // of `name`, for the length variants
    int on = 0;                     // aggregateTiming's switch
    DataBuffer buffer = DataBuffer::exact;
    // adoptContext's context: the contextIndex-th nonzero context the
    // library has handed out in this run, or `context` itself when
    // contextIndex is negative.
    int contextIndex = -1;
    std::uint64_t context = 0;
};

const char* operationName(Operation operation);
std::string describe(const Call& call);

struct Outcome {
    enum class Raised { nothing, invalidArgument, badAlloc, other };
    Raised raised = Raised::nothing;
    std::string message;   // what() of the exception
    double seconds = 0;    // elapsedTime's result
    long long code = 0;    // a try-stop's or an adoption's code; the summary data's size
    bool hasText = false;  // innermostTimer named one; summaryData has data
    std::string text;
    std::uint64_t context = 0; // timingContext's result
    std::string appended;  // bytes a report added to its file; a trace's rows
    bool fileExists = false;
};

std::string describe(const Outcome& outcome);

class DifferentialRun {
public:
    // A fresh start: no registry on either side, the enabling and
    // aggregating variables removed, the clock at `startTicks`, and
    // `reportFile` removed. A report call whose name is the special value
    // reportFileMarker writes there.
    DifferentialRun(std::string reportFile, reference::Ticks startTicks);
    ~DifferentialRun();

    DifferentialRun(const DifferentialRun&) = delete;
    DifferentialRun& operator=(const DifferentialRun&) = delete;

    static const char reportFileMarker[];

    // Runs `call` on both sides. Returns "" when they agree, otherwise what
    // differs. When `failed` is given and says after the library's call that
    // an allocation was made to fail in it, the model skips the call and the
    // library must have raised std::bad_alloc, left the tree as the model
    // has it, and appended to the report file nothing or the whole report.
    std::string run(const Call& call, bool (*failed)() = nullptr);

    // "" when the library's registry looks like the model's, as `thread`
    // sees it.
    std::string compareStates(int thread);

    const reference::TimingModel& model() const { return model_; }

    // The nonzero contexts the library has handed out in this run, in order.
    const std::vector<std::uint64_t>& contexts() const { return contexts_; }

    // Called right before and after each library entry point, also when
    // it throws; the allocation-failure test counts allocations between.
    static void (*enterLibrary)();
    static void (*leaveLibrary)();

private:
    class CallThread;

    // Runs `action` on the thread numbered `thread` and waits for it.
    template <class Action>
    void onThread(int thread, Action&& action);
    // A trace is compared event by event when `exactTrace`, otherwise only
    // for its form.
    Outcome onLibrary(const Call& call, bool exactTrace);
    Outcome onModel(const Call& call, bool exactTrace);
    const char* fileName(const char* name) const;
    // "" when the context the library handed out fits the model's
    // expectation, which then learns it.
    std::string checkContext(const Call& call, std::uint64_t context);

    // What the model's side says a statistics report appends: the text is
    // the library's, checked against summary_.
    static const char statisticsReport[];

    std::string reportFile_;
    std::string traceFile_;
    reference::TimingModel model_;
    reference::TimingModel::Summary summary_;
    std::map<int, std::unique_ptr<CallThread>> threads_;
    std::vector<std::uint64_t> contexts_;
};

} // namespace kel::reliability

#endif
