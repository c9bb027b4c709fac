// The process-wide timing registry.
#ifndef KELTIMING_TIMINGANALYSIS_H
#define KELTIMING_TIMINGANALYSIS_H

#include <cstdint>
#include <string>
#include <vector>

#include "TimerTree.h"

namespace kel {

struct ReportRequest;

// The on/off switch, the timing tree and the stack of open timers. Reached
// only through instance(); discarded by release().
class TimingAnalysis {
public:
    static constexpr const char* rootName = "__Root__";
    static constexpr const char* enablingVariable = "KEL_ENABLE_TIMING_ANALYSIS";

    // The current registry, created on first use: disabled, with only the
    // root open, then enabled if the enabling variable is defined. The
    // environment is read only at creation.
    static TimingAnalysis& instance()
    {
        if (current_ == nullptr) [[unlikely]]
            create();
        return *current_;
    }

    // The current registry, or null before it is created.
    static TimingAnalysis* existing() noexcept { return current_; }

    // Destroys the current registry, if any.
    static void release() noexcept;

    // Whether a registry exists; for tests.
    static bool exists() noexcept { return current_ != nullptr; }

    TimingAnalysis(const TimingAnalysis&) = delete;
    TimingAnalysis& operator=(const TimingAnalysis&) = delete;

    void startTimer(const char* name)
    {
        if (enabled)
            openTimer(name);
    }

    void stopTimer(const char* name)
    {
        if (enabled)
            closeTimer(name);
    }

    // Seconds of the first timer of this name in pre-order; 0.0 while
    // disabled, for running timers and for unknown names.
    double elapsedSeconds(const char* name) const;

    // Appends the report to its file and, when asked, releases the registry:
    // `this` is gone afterwards.
    void writeReport(const ReportRequest& request);

    const TimerTree& timers() const noexcept { return timers_; }
    // How many timers are open, and the name of the innermost (null when
    // none is).
    std::size_t openCount() const noexcept { return openPath_.size(); }
    const char* innermostOpenName() const noexcept
    {
        return openPath_.empty() ? nullptr : openPath_.back().name;
    }

    bool enabled = false;

private:
    TimingAnalysis();
    static void create();
    // Out of line, so that a start or stop while disabled costs only the
    // check of the flag.
    void openTimer(const char* name);
    [[gnu::noinline]] void openTimerSlowly(const char* name, double now);
    void closeTimer(const char* name);
    void growPath();

    static TimingAnalysis* current_;

    TimerTree timers_; // node 0 is the root
    // The path from the root down to the innermost open timer, as node and
    // name pointers: nodes and names never move in the tree's storage, and
    // starts and stops reach them without looking them up.
    struct OpenTimer {
        Timer* node;
        const char* name;
    };
    std::vector<OpenTimer> openPath_;
};

} // namespace kel

#endif
