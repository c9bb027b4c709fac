// A deliberately plain model of the timing registry and its reports, written
// for comparison with the library: a tree of nodes that own their children,
// a stack of the open calls per thread, recursive walks. It trades every bit
// of speed for being easy to check by eye. Header-only, so that the fuzzer
// and the tests can all use it.
#ifndef KELTIMING_TESTS_RELIABILITY_REFERENCEMODEL_H
#define KELTIMING_TESTS_RELIABILITY_REFERENCEMODEL_H

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TestFiles.h"

namespace kel::reference {

using Ticks = std::int64_t;
constexpr Ticks ticksPerMillisecond = 1'000'000; // nanoseconds

struct Node {
    std::string name;
    std::uint32_t depth = 0;  // 0 for the root, 1 for top-level timers
    std::uint64_t serial = 0; // of the thread that started it
    bool adopted = false;     // started under another thread's timer, through a context
    bool aggregated = false;
    Ticks startTicks = 0; // aggregated: the start of the call it began with
    // A timer per call.
    bool running = true;
    Ticks stopTicks = 0;
    // An aggregated timer: its completed calls, and the one running.
    std::uint64_t calls = 0;
    Ticks total = 0;
    Ticks shortest = 0;
    Ticks longest = 0;
    bool callRunning = false;
    Ticks callStart = 0;
    std::vector<std::pair<Ticks, Ticks>> completed; // each completed call's start and ticks
    const Node* continuation = nullptr; // the timer its running call moved to
    // The child its own thread added last under it.
    const Node* lastChild = nullptr;
    std::vector<std::unique_ptr<Node>> children;

    // A timer per call: its time once stopped. Aggregated: the total of its
    // completed calls.
    Ticks elapsedTicks() const
    {
        if (aggregated)
            return total;
        return !running && stopTicks > startTicks ? stopTicks - startTicks : 0;
    }
    double elapsedSeconds() const { return static_cast<double>(elapsedTicks()) / 1e9; }
    std::uint64_t completedCalls() const { return aggregated ? calls : running ? 0 : 1; }
    bool hasRunningCall() const { return aggregated ? callRunning : running; }
};

// The registry as the library's functions see it, called from numbered
// threads. Time comes from `ticks`, the header's date from `timeText`; the
// library under comparison must be driven by the same readings.
//
// Each thread has its own path of open timers; the one whose call creates
// the registry has the root on it. Top-level timers are the root's children
// in the order of their start readings, ties going to the thread that joined
// the registry first (by creating it, by its first start or stop while on,
// or by adopting a context: its "serial" in this registry).
//
// Aggregated starts reuse the child of the same name that the thread
// started aggregated under the same parent. A reused child that is not the
// last one its parent had added makes its thread continue every open timer
// from there down with a fresh aggregated timer, appended under the same
// parent, when a timer is next added below them: the reports then show that
// path twice.
//
// A thread that adopts another thread's open timer starts its outermost
// timers under that timer; those are listed among its children by start,
// the timer's own thread's first on a tie, count neither in its Unaccounted
// line nor in its self time, and their lines in the elapsed report name
// their thread: threads are numbered by the order in which the report meets
// their first timer. The timers of ended threads that neither gave nor
// adopted contexts (nor created the registry) count as one thread there,
// since the library keeps them together.
class TimingModel {
public:
    static constexpr const char* rootName = "__Root__";
    static constexpr const char* enablingVariable = "KEL_ENABLE_TIMING_ANALYSIS";
    static constexpr const char* aggregatingVariable = "KEL_TIMING_AGGREGATE";

    TimingModel(Ticks (*ticks)(), std::string timeText) : ticks_(ticks), timeText_(std::move(timeText)) {}

    // Starting a report does not depend on whether the file can be written;
    // the caller says what happened to the text.
    struct Report {
        bool written = false; // false: disabled, nothing was produced
        std::string text;
    };

    // What KelGetTimingContext must return: 0, a value known already, or a
    // value not seen before, which noteContext() then records.
    struct ContextExpectation {
        enum class Kind { zero, known, fresh } kind = Kind::zero;
        std::uint64_t value = 0;
    };

    // A line of the statistics, in nanoseconds of the driven clock.
    struct SummaryLine {
        std::size_t depth = 0;
        std::uint64_t calls = 0;
        std::size_t threads = 0;
        std::uint64_t running = 0;
        Ticks total = 0;
        Ticks busiest = 0;
        Ticks shortest = 0; // 0 without completed calls
        Ticks longest = 0;
        Ticks self = 0;
        std::string name;
    };
    struct Summary {
        bool adopted = false;    // some timer stands under another thread's: data of version 2
        Ticks sinceCreation = 0; // what the shares are of
        std::vector<SummaryLine> lines;
    };

    void startTiming(int thread = 0) { instance(thread).enabled = true; }
    void stopTiming(int thread = 0) { instance(thread).enabled = false; }

    void aggregateTiming(bool on, int thread = 0)
    {
        Registry& registry = instance(thread);
        registry.aggregating = on;
        registry.everAggregated = registry.everAggregated || on;
    }

    void startTimer(const char* name, int thread = 0)
    {
        Registry& registry = instance(thread);
        if (!registry.enabled)
            return;
        if (name == nullptr)
            throw std::invalid_argument("null timer name");
        start(registry, join(registry, thread), name);
    }

    void startTimerN(const char* name, std::size_t length, int thread = 0)
    {
        Registry& registry = instance(thread);
        if (!registry.enabled)
            return;
        if (name == nullptr)
            throw std::invalid_argument("null timer name");
        if (std::memchr(name, '\0', length) != nullptr)
            throw std::invalid_argument("timer name holds a NUL");
        start(registry, join(registry, thread), std::string(name, length));
    }

    void stopTimer(const char* name, int thread = 0)
    {
        Registry& registry = instance(thread);
        if (!registry.enabled)
            return;
        if (name == nullptr)
            throw std::invalid_argument("null timer name");
        ThreadState& state = join(registry, thread);
        if (state.open.empty() || state.open.back().node->name != name)
            throw std::invalid_argument(name);
        stop(registry, state);
    }

    // KelTryStopTimer's code.
    int tryStopTimer(const char* name, int thread = 0)
    {
        Registry& registry = instance(thread);
        if (!registry.enabled)
            return 0;
        if (name == nullptr)
            return 3;
        return tryStop(registry, thread, name);
    }

    // KelTryStopTimerN's code.
    int tryStopTimerN(const char* name, std::size_t length, int thread = 0)
    {
        Registry& registry = instance(thread);
        if (!registry.enabled)
            return 0;
        if (name == nullptr)
            return 3;
        if (std::memchr(name, '\0', length) != nullptr)
            return 5;
        return tryStop(registry, thread, std::string(name, length));
    }

    // KelInnermostTimer: the name, or null.
    const std::string* innermostTimer(int thread = 0)
    {
        Registry& registry = instance(thread);
        return registry.enabled ? topName(thread) : nullptr;
    }

    double elapsedTime(const char* name, int thread = 0)
    {
        Registry& registry = instance(thread);
        if (!registry.enabled)
            return 0.0;
        if (name == nullptr)
            throw std::invalid_argument("null timer name");
        const Node* found = firstNamed(registry, name);
        return found == nullptr ? 0.0 : found->elapsedSeconds();
    }

    void clearTiming() { registry_.reset(); }

    Report report(const char* fileName, const char* title, int clearAfterReport, int thread = 0)
    {
        return anyReport(fileName, title, clearAfterReport, thread, [&] { return reportText(title); });
    }

    // The statistics report's text is the library's own: `summary()`, taken
    // before, says what it must show.
    Report reportSummary(const char* fileName, const char* title, int clearAfterReport, int thread = 0)
    {
        return anyReport(fileName, title, clearAfterReport, thread, [] { return std::string(); });
    }

    // KelReportTimingTrace: the trace's rows as traceRows() gives them.
    Report reportTrace(const char* fileName, int clearAfterReport, int thread = 0)
    {
        return anyReport(fileName, "", clearAfterReport, thread, [&] { return traceRows(); });
    }

    // KelGetTimingSummaryData's data; empty while off.
    std::string summaryData(int thread = 0)
    {
        Registry& registry = instance(thread);
        if (!registry.enabled)
            return "";
        const Summary statistics = summary();
        std::string out = statistics.adopted ? "KelTiming summary data 2\n" : "KelTiming summary data 1\n";
        const auto field = [&](auto n) { out += std::to_string(n) + ' '; };
        for (const SummaryLine& line : statistics.lines) {
            field(line.depth);
            field(line.calls);
            field(line.threads);
            field(line.running);
            field(line.total);
            if (statistics.adopted)
                field(line.busiest);
            field(line.shortest);
            field(line.longest);
            field(line.self);
            out += escaped(line.name) + '\n';
        }
        return out;
    }

    ContextExpectation timingContext(int thread = 0)
    {
        ContextExpectation expected;
        if (registry_ == nullptr || !registry_->enabled)
            return expected;
        const auto known = registry_->threads.find(thread);
        if (known == registry_->threads.end())
            return expected;
        // From now on, for the thread's whole life, it gives contexts.
        givers_.insert(thread);
        const ThreadState& state = known->second;
        if (state.open.empty()) {
            // The context it adopted, even one whose timer has stopped since:
            // only its next outermost start looks.
            if (state.adopted.context != 0)
                expected = {ContextExpectation::Kind::known, state.adopted.context};
            return expected;
        }
        const OpenCall& top = state.open.back();
        if (top.node == &registry_->root)
            return expected;
        if (top.context != 0)
            return {ContextExpectation::Kind::known, top.context};
        return {ContextExpectation::Kind::fresh, 0};
    }

    // The library named the thread's innermost open call `context`.
    void noteContext(std::uint64_t context, int thread = 0)
    {
        OpenCall& top = registry_->threads.at(thread).open.back();
        top.context = context;
        registry_->contexts[context] = {top.id, top.node};
    }

    // What the model knows of a context, for messages.
    std::string describeContext(std::uint64_t context) const
    {
        if (registry_ == nullptr || registry_->contexts.count(context) == 0)
            return "a context the model does not know";
        const ContextTarget& target = registry_->contexts.at(context);
        return std::string(runs(*registry_, context) ? "the running " : "the stopped ") + "call of \"" +
               target.node->name.substr(0, 20) + "\" at depth " + std::to_string(target.node->depth) +
               " of the thread that joined as number " + std::to_string(target.node->serial);
    }

    // KelAdoptTimingContext's code.
    int adoptTimingContext(std::uint64_t context, int thread = 0)
    {
        if (registry_ == nullptr)
            return context == 0 ? 0 : 1;
        Registry& registry = *registry_;
        if (registry.threads.count(thread) == 0) {
            // Nothing of this registry open or adopted yet: a context that
            // names a running timer makes the thread join.
            if (context == 0)
                return 0;
            if (!runs(registry, context))
                return 1;
            join(registry, thread);
        }
        ThreadState& state = registry.threads.at(thread);
        if (!state.open.empty() && state.open.back().context == context && context != 0)
            return 0; // its own innermost open timer
        if (ownTimersOpen(registry, state))
            return 2;
        if (context == 0) {
            leaveAdoption(state);
            return 0;
        }
        if (!runs(registry, context)) {
            leaveAdoption(state);
            return 1;
        }
        if (!state.open.empty()) {
            // Only the root is open: it leaves the path while the thread
            // works in the adopted timer.
            state.hiddenRoot = state.open.back();
            state.open.pop_back();
            state.rootHidden = true;
            // The root's last child takes no more timers once the thread
            // may start others in the adopted place: the library looks it
            // up again, and continues it if reused.
            registry.root.lastChild = nullptr;
        }
        const ContextTarget& target = registry.contexts.at(context);
        state.adopted = {context, target.call, target.node};
        state.lastOutermost = nullptr;
        return 0;
    }

    // The thread ends: its open timers stay running (and their contexts
    // with them); a later thread of the same number is a new thread.
    void endThread(int thread)
    {
        if (registry_ != nullptr) {
            const auto known = registry_->threads.find(thread);
            if (known != registry_->threads.end()) {
                const ThreadState& state = known->second;
                if (state.serial != registry_->root.serial && state.started != 0 && givers_.count(thread) == 0 &&
                    !state.startedAdopted)
                    registry_->keptTogether.insert(state.serial);
                registry_->threads.erase(known);
            }
        }
        givers_.erase(thread);
    }

    // The text a report titled `title` would have now; changes nothing.
    std::string reportText(const std::string& title) const
    {
        std::string lines;
        if (registry_ != nullptr) {
            std::map<std::uint64_t, std::size_t> numbers;
            if (registry_->adoptedAny)
                numberThreads(*registry_, registry_->root, numbers);
            writeSubtree(lines, registry_->root, 0, numbers);
        }
        return test::framedReport(flattened(title), timeText_, lines);
    }

    // The statistics now, every path in the reports' order; changes
    // nothing.
    Summary summary() const
    {
        Summary result;
        if (registry_ == nullptr)
            return result;
        const std::vector<Path> paths = pathsOf(*registry_);
        result.adopted = registry_->adoptedAny;
        result.sinceCreation = ticks_() - registry_->root.startTicks;
        forEachPath(paths, [&](const Path& path) {
            result.lines.push_back({path.depth, path.calls, path.threads.size(), path.running, path.total,
                                    path.busiest(), path.calls != 0 ? path.shortest : 0,
                                    path.calls != 0 ? path.longest : 0, selfTicks(paths, path), path.name});
        });
        return result;
    }

    // The rows of the trace now, one line per row and per event: "row
    // <tid>", " ended" for a thread that has ended, then "<name> <ts> <dur>"
    // in microseconds, and " running" for a running timer. Exact only for a
    // tree that never aggregated: the layout of aggregated timers is the
    // trace's own. Changes nothing.
    //
    // A row is a thread's timers in the order started; rows are numbered by
    // the order in which the threads with timers joined, the registry's
    // creator first; the root has no event.
    std::string traceRows() const
    {
        if (registry_ == nullptr)
            return "";
        const Registry& registry = *registry_;
        std::map<std::uint64_t, std::vector<const Node*>> rows;
        for (const Node* node : registry.started)
            rows[node->serial].push_back(node);
        std::set<std::uint64_t> running;
        for (const auto& [thread, state] : registry.threads)
            running.insert(state.serial);
        const Ticks now = ticks_();
        std::string out;
        std::size_t tid = 0;
        for (const auto& [serial, nodes] : rows) {
            ++tid;
            if (nodes.size() == 1 && nodes[0] == &registry.root)
                continue;
            out += "row " + std::to_string(tid) + (running.count(serial) != 0 ? "" : " ended") + '\n';
            for (const Node* node : nodes) {
                if (node == &registry.root)
                    continue;
                const Ticks dur = node->running ? now - node->startTicks : node->elapsedTicks();
                out += jsonText(node->name) + ' ' + microseconds(node->startTicks - registry.root.startTicks) + ' ' +
                       microseconds(dur) + (node->running ? " running" : "") + '\n';
            }
        }
        return out;
    }

    // Nanoseconds as microseconds, with the decimals they need.
    static std::string microseconds(Ticks nanoseconds)
    {
        const Ticks value = std::max<Ticks>(nanoseconds, 0);
        std::string text = std::to_string(value / 1000);
        if (value % 1000 != 0) {
            char fraction[8];
            std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(value % 1000));
            std::string digits(fraction);
            while (digits.back() == '0')
                digits.pop_back();
            text += digits;
        }
        return text;
    }

    // Observations for comparing states; none of them creates a registry.
    bool exists() const { return registry_ != nullptr; }
    bool enabled() const { return registry_ != nullptr && registry_->enabled; }
    std::size_t nodeCount() const { return registry_ == nullptr ? 0 : registry_->nodes; }
    // Whether aggregation was on at some time in this registry: how many
    // timers hold the calls of one path is then the library's own affair.
    bool everAggregated() const { return registry_ != nullptr && registry_->everAggregated; }
    std::size_t openCount(int thread = 0) const
    {
        if (registry_ == nullptr)
            return 0;
        const auto known = registry_->threads.find(thread);
        return known == registry_->threads.end() ? 0 : known->second.open.size();
    }
    // The innermost open timer's name, or null when none is open.
    const std::string* topName(int thread = 0) const
    {
        if (registry_ == nullptr)
            return nullptr;
        const auto known = registry_->threads.find(thread);
        return known == registry_->threads.end() || known->second.open.empty() ? nullptr
                                                                                : &known->second.open.back().node->name;
    }

private:
    struct OpenCall {
        Node* node = nullptr;
        std::uint64_t id = 0;      // this call, among every call of the registry
        std::uint64_t context = 0; // what the library named it; 0: not asked for
    };

    struct ThreadState {
        std::uint64_t serial = 0;
        std::vector<OpenCall> open; // the root included, while it is on the path
        bool rootHidden = false;
        OpenCall hiddenRoot;
        struct Adopted {
            std::uint64_t context = 0; // 0: none
            std::uint64_t call = 0;
            Node* node = nullptr;
        } adopted;
        // The outermost timer added last while nothing of the thread's own
        // was open (the root's children keep theirs in the root); the thread
        // forgets it whenever it adopts a context or returns to its own top
        // level, as the library does, though only starts under an adopted
        // timer would need it.
        const Node* lastOutermost = nullptr;
        std::size_t started = 0;     // timers added in this registry
        bool startedAdopted = false; // an outermost start while it adopted a running timer
        // Aggregated children by parent (null: top-level with nothing open)
        // and name.
        std::map<std::pair<const Node*, std::string>, Node*> aggregatedChildren;
        // Where on `open` the reused timers begin whose parent had added a
        // child since; none while the open path is the newest one.
        static constexpr std::size_t none = ~std::size_t{0};
        std::size_t displaced = none;
    };

    struct ContextTarget {
        std::uint64_t call = 0;
        Node* node = nullptr; // of the call when the context was named
    };

    struct Registry {
        bool enabled = false;
        bool aggregating = false;
        bool everAggregated = false;
        Node root;
        std::map<int, ThreadState> threads; // those that joined this registry
        std::uint64_t lastSerial = 0;
        std::size_t nodes = 1; // the root included
        std::vector<const Node*> started; // every timer in the order started, the root first
        std::uint64_t lastCall = 0;
        std::set<std::uint64_t> runningCalls;
        std::map<std::uint64_t, ContextTarget> contexts;
        bool adoptedAny = false; // some timer was started under an adopted one
        std::set<std::uint64_t> keptTogether; // ended threads whose timers count as one thread's
    };

    // Where a thread's next timer goes: its tree parent, the parent its
    // aggregated children are found by, and what that parent added last.
    struct Level {
        Node* parent;
        const Node* key;
        const Node** last;
        bool adopted;
    };

    Registry& instance(int thread)
    {
        if (registry_ == nullptr) {
            registry_ = std::make_unique<Registry>();
            Registry& registry = *registry_;
            registry.root.name = rootName;
            registry.root.startTicks = ticks_();
            ThreadState& state = join(registry, thread);
            registry.root.serial = state.serial;
            registry.started.push_back(&registry.root);
            state.open.push_back({&registry.root, ++registry.lastCall, 0});
            registry.runningCalls.insert(registry.lastCall);
            registry.enabled = std::getenv(enablingVariable) != nullptr;
            registry.aggregating = aggregationRequested(std::getenv(aggregatingVariable));
            registry.everAggregated = registry.aggregating;
        }
        return *registry_;
    }

    static ThreadState& join(Registry& registry, int thread)
    {
        const auto known = registry.threads.find(thread);
        if (known != registry.threads.end())
            return known->second;
        ThreadState& state = registry.threads[thread];
        state.serial = ++registry.lastSerial;
        return state;
    }

    // 1, on, yes or true, in any case, blanks around ignored.
    static bool aggregationRequested(const char* value)
    {
        if (value == nullptr)
            return false;
        std::string text(value);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.erase(0, 1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.pop_back();
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text == "1" || text == "on" || text == "yes" || text == "true";
    }

    bool ownTimersOpen(const Registry& registry, const ThreadState& state) const
    {
        return !state.open.empty() && (state.open.size() > 1 || state.open[0].node != &registry.root);
    }

    // Whether `context` names a timer still running in this registry.
    static bool runs(const Registry& registry, std::uint64_t context)
    {
        const auto known = registry.contexts.find(context);
        return known != registry.contexts.end() && registry.runningCalls.count(known->second.call) != 0;
    }

    static void leaveAdoption(ThreadState& state)
    {
        if (state.adopted.context == 0)
            return;
        state.adopted = {};
        state.lastOutermost = nullptr;
        if (state.rootHidden) {
            state.open.push_back(state.hiddenRoot);
            state.rootHidden = false;
        }
    }

    // Where the open call at `position` of the path stands (0 and nothing
    // open: the thread's outermost level).
    Level levelOf(Registry& registry, ThreadState& state, std::size_t position)
    {
        if (position != 0) {
            Node* parent = state.open[position - 1].node;
            return {parent, parent, &parent->lastChild, false};
        }
        if (state.adopted.context != 0)
            return {state.adopted.node, state.adopted.node, &state.lastOutermost, true};
        return {&registry.root, nullptr, &state.lastOutermost, false};
    }

    Node* add(Registry& registry, ThreadState& state, const Level& level, const std::string& name, bool aggregated)
    {
        auto node = std::make_unique<Node>();
        node->name = name;
        node->depth = level.parent->depth + 1;
        node->serial = state.serial;
        node->adopted = level.adopted;
        node->aggregated = aggregated;
        node->startTicks = ticks_();
        Node* added = node.get();
        level.parent->children.push_back(std::move(node));
        *level.last = added;
        ++state.started;
        registry.started.push_back(added);
        ++registry.nodes;
        registry.adoptedAny = registry.adoptedAny || level.adopted;
        if (aggregated)
            state.aggregatedChildren[{level.key, name}] = added;
        return added;
    }

    // Every open call from the first displaced one on moves to a fresh
    // aggregated timer at the end of its parent's children.
    void continuePath(Registry& registry, ThreadState& state)
    {
        for (std::size_t i = state.displaced; i < state.open.size(); ++i) {
            OpenCall& call = state.open[i];
            Node* old = call.node;
            Node* fresh = add(registry, state, levelOf(registry, state, i), old->name, true);
            fresh->startTicks = old->callStart;
            fresh->callStart = old->callStart;
            fresh->callRunning = true;
            old->callRunning = false;
            old->continuation = fresh;
            call.node = fresh;
        }
        state.displaced = ThreadState::none;
    }

    void start(Registry& registry, ThreadState& state, const std::string& name)
    {
        // An outermost start checks that the adopted timer still runs.
        if (!ownTimersOpen(registry, state) && state.adopted.context != 0 &&
            registry.runningCalls.count(state.adopted.call) == 0)
            leaveAdoption(state);
        const std::size_t position = state.open.size();
        if (position == 0 && state.adopted.context != 0) {
            state.startedAdopted = true;
        }
        if (registry.aggregating) {
            const Level level = levelOf(registry, state, position);
            const auto known = state.aggregatedChildren.find({level.key, name});
            if (known != state.aggregatedChildren.end()) {
                Node* child = known->second;
                if (child != *level.last && state.displaced == ThreadState::none)
                    state.displaced = position;
                child->callRunning = true;
                child->callStart = ticks_();
                open(registry, state, child);
                return;
            }
        }
        if (state.displaced != ThreadState::none)
            continuePath(registry, state);
        Node* added = add(registry, state, levelOf(registry, state, position), name, registry.aggregating);
        if (added->aggregated) {
            added->callRunning = true;
            added->callStart = added->startTicks;
        }
        open(registry, state, added);
    }

    static void open(Registry& registry, ThreadState& state, Node* node)
    {
        state.open.push_back({node, ++registry.lastCall, 0});
        registry.runningCalls.insert(registry.lastCall);
    }

    void stop(Registry& registry, ThreadState& state)
    {
        const Ticks now = ticks_();
        const OpenCall top = state.open.back();
        Node& node = *top.node;
        if (node.aggregated) {
            const Ticks ticks = now > node.callStart ? now - node.callStart : 0;
            node.shortest = node.calls == 0 ? ticks : std::min(node.shortest, ticks);
            node.longest = node.calls == 0 ? ticks : std::max(node.longest, ticks);
            ++node.calls;
            node.total += ticks;
            node.completed.emplace_back(node.callStart, ticks);
            node.callRunning = false;
        } else {
            node.stopTicks = now;
            node.running = false;
        }
        if (state.displaced == state.open.size() - 1)
            state.displaced = ThreadState::none;
        registry.runningCalls.erase(top.id);
        state.open.pop_back();
    }

    int tryStop(Registry& registry, int thread, const std::string& name)
    {
        ThreadState& state = join(registry, thread);
        if (state.open.empty())
            return 2;
        if (state.open.back().node->name != name)
            return 1;
        stop(registry, state);
        return 0;
    }

    template <class Text>
    Report anyReport(const char* fileName, const char* title, int clearAfterReport, int thread, Text text)
    {
        Registry& registry = instance(thread);
        Report result;
        if (!registry.enabled)
            return result;
        if (fileName == nullptr)
            throw std::invalid_argument("null file name");
        if (title == nullptr)
            throw std::invalid_argument("null title");
        result.text = text();
        result.written = true;
        if (clearAfterReport != 0)
            registry_.reset();
        return result;
    }

    // A query's timer. Each thread's candidate is the first timer of that
    // name it started; the root's thread wins when its candidate comes
    // before any top-level timer of its own, and otherwise the candidate
    // whose top-level timer (the thread's last one started before it, or
    // its first timer when there is none) started first, ties going to the
    // thread that joined first.
    static const Node* firstNamed(const Registry& registry, const std::string& name)
    {
        struct Candidate {
            const Node* node;
            const Node* top;
        };
        std::map<std::uint64_t, const Node*> tops;
        std::map<std::uint64_t, Candidate> candidates;
        for (const Node* node : registry.started) {
            if (node->depth <= 1 || tops.count(node->serial) == 0)
                tops[node->serial] = node;
            if (node->name == name && candidates.count(node->serial) == 0)
                candidates[node->serial] = {node, tops[node->serial]};
        }
        const Candidate* best = nullptr;
        for (const auto& [serial, candidate] : candidates) {
            if (candidate.top == &registry.root)
                return candidate.node;
            if (best == nullptr || candidate.top->startTicks < best->top->startTicks ||
                (candidate.top->startTicks == best->top->startTicks && candidate.top->serial < best->top->serial))
                best = &candidate;
        }
        return best == nullptr ? nullptr : best->node;
    }

    // A node's children in the reports' order. The root's: by start, ties
    // to the thread that joined first. Any other's: its own thread's in the
    // order added, with those of adopting threads placed among them by
    // start (ties to the thread that joined first), after its own thread's
    // children that started no later.
    static std::vector<const Node*> ordered(const Node& node)
    {
        const auto earlier = [](const Node* a, const Node* b) {
            return a->startTicks != b->startTicks ? a->startTicks < b->startTicks : a->serial < b->serial;
        };
        std::vector<const Node*> own;
        std::vector<const Node*> adopted;
        for (const auto& child : node.children)
            (child->adopted ? adopted : own).push_back(child.get());
        if (node.depth == 0) {
            std::stable_sort(own.begin(), own.end(), earlier);
            return own;
        }
        std::stable_sort(adopted.begin(), adopted.end(), earlier);
        std::vector<const Node*> all;
        std::size_t o = 0;
        for (const Node* a : adopted) {
            while (o < own.size() && own[o]->startTicks <= a->startTicks)
                all.push_back(own[o++]);
            all.push_back(a);
        }
        all.insert(all.end(), own.begin() + static_cast<std::ptrdiff_t>(o), own.end());
        return all;
    }

    // A name in the statistics data: whole on its line, its backslashes and
    // line breaks written as two bytes.
    static std::string escaped(const std::string& name)
    {
        std::string out;
        for (const char c : name)
            out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
        return out;
    }

    // A name as a JSON string's text; the fuzzer's names are ASCII.
    static std::string jsonText(const std::string& name)
    {
        std::string out;
        for (const char c : name) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\')
                out += std::string("\\") + c;
            else if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\t')
                out += "\\t";
            else if (byte < 0x20) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", byte);
                out += code;
            } else
                out += c;
        }
        return out;
    }

    // Line breaks in names and titles are written as spaces.
    static std::string flattened(std::string text)
    {
        for (char& c : text)
            if (c == '\n' || c == '\r')
                c = ' ';
        return text;
    }

    static std::string seconds(Ticks ticks)
    {
        char number[64];
        std::snprintf(number, sizeof number, "%.5g", static_cast<double>(ticks > 0 ? ticks : 0) / 1e9);
        return number;
    }

    static void writeLine(std::string& out, std::size_t depth, const std::string& label, Ticks ticks,
                          std::size_t thread = 0)
    {
        if (ticks <= ticksPerMillisecond)
            return;
        out += std::string(depth == 0 ? 1 : 2 * depth, ' ') + flattened(label) + ": " + seconds(ticks);
        if (thread != 0)
            out += " (thread " + std::to_string(thread) + ")";
        out += "\n";
    }

    // Which thread's timers a node counts among in the report.
    static std::uint64_t threadOf(const Registry& registry, const Node& node)
    {
        return registry.keptTogether.count(node.serial) != 0 ? 0 : node.serial;
    }

    // Numbers the threads in the order their first timers come.
    static void numberThreads(const Registry& registry, const Node& node, std::map<std::uint64_t, std::size_t>& numbers)
    {
        numbers.try_emplace(threadOf(registry, node), numbers.size() + 1);
        for (const Node* child : ordered(node))
            numberThreads(registry, *child, numbers);
    }

    void writeSubtree(std::string& out, const Node& node, std::size_t depth,
                      const std::map<std::uint64_t, std::size_t>& numbers) const
    {
        Ticks own = 0;
        if (depth != 0) {
            std::string label = node.name;
            if (!label.empty() && label[0] == ' ') {
                label.erase(0, 1);
                out += "\n";
            }
            own = node.elapsedTicks();
            writeLine(out, depth, label, own, node.adopted ? numbers.at(threadOf(*registry_, node)) : 0);
        }
        const std::vector<const Node*> children = ordered(node);
        if (children.empty())
            return;
        Ticks sum = 0;
        for (const Node* child : children) {
            writeSubtree(out, *child, depth + 1, numbers);
            if (!child->adopted)
                sum += child->elapsedTicks();
        }
        if (sum > ticksPerMillisecond)
            writeLine(out, depth + 1, "Unaccounted", own - sum);
    }

    // One line of the statistics: the timers of every thread under one
    // path of names.
    struct Path {
        std::string name;
        std::size_t depth = 0;
        std::vector<std::size_t> children; // in order of first appearance
        std::set<std::uint64_t> threads;
        std::uint64_t calls = 0;
        std::uint64_t running = 0;
        Ticks total = 0;
        Ticks shortest = 0;
        Ticks longest = 0;
        std::map<std::uint64_t, Ticks> threadTotals;
        Ticks nested = 0; // of the timers whose parent ran on their own thread, in a completed call of it
        Ticks busiest() const
        {
            Ticks most = 0;
            for (const auto& [serial, ticks] : threadTotals)
                most = std::max(most, ticks);
            return most;
        }
    };

    // The paths of the tree, the root's first (it has no line).
    static std::vector<Path> pathsOf(const Registry& registry)
    {
        std::vector<Path> paths(1);
        collectPaths(paths, registry.root, 0);
        return paths;
    }

    // Whether the node has a call running, and its start: an aggregated
    // node's call that moved to a continuation runs while the continuation
    // has not completed it.
    static bool runningCall(const Node& node, Ticks& start)
    {
        if (node.depth == 0)
            return false;
        start = node.aggregated ? node.callStart : node.startTicks;
        if (node.aggregated && !node.callRunning && node.continuation != nullptr) {
            start = node.continuation->callStart;
            return node.continuation->callRunning && node.continuation->calls == 0;
        }
        return node.hasRunningCall();
    }

    // A child timer that started no earlier than the node's running call ran
    // in no completed call of the node.
    static bool startedInRunningCall(const Node& node, const Node& child)
    {
        Ticks start = 0;
        return runningCall(node, start) && child.startTicks >= start;
    }

    // The ticks of an aggregated child's completed calls that started in the
    // running call of `node`.
    static Ticks ticksInRunningCall(const Node& node, const Node& child)
    {
        Ticks start = 0;
        Ticks ticks = 0;
        if (child.aggregated && runningCall(node, start))
            for (const auto& [callStart, duration] : child.completed)
                if (callStart >= start)
                    ticks += duration;
        return ticks;
    }

    static void collectPaths(std::vector<Path>& paths, const Node& node, std::size_t path)
    {
        for (const Node* child : ordered(node)) {
            std::size_t index = 0;
            for (const std::size_t known : paths[path].children)
                if (paths[known].name == child->name)
                    index = known;
            if (index == 0) {
                index = paths.size();
                paths.push_back({});
                paths[index].name = child->name;
                paths[index].depth = child->depth;
                paths[path].children.push_back(index);
            }
            Path& line = paths[index];
            line.threads.insert(child->serial);
            if (child->hasRunningCall())
                ++line.running;
            const std::uint64_t calls = child->completedCalls();
            if (calls != 0) {
                const Ticks ticks = child->elapsedTicks();
                const Ticks shortest = child->aggregated ? child->shortest : ticks;
                const Ticks longest = child->aggregated ? child->longest : ticks;
                line.shortest = line.calls == 0 ? shortest : std::min(line.shortest, shortest);
                line.longest = line.calls == 0 ? longest : std::max(line.longest, longest);
                line.calls += calls;
                line.total += ticks;
                line.threadTotals[child->serial] += ticks;
                if (!child->adopted && !startedInRunningCall(node, *child))
                    line.nested += ticks - ticksInRunningCall(node, *child);
            }
            collectPaths(paths, *child, index);
        }
    }

    // Self time: the path's total less what its children ran on their
    // parents' threads within the parents' completed calls, never below 0.
    static Ticks selfTicks(const std::vector<Path>& paths, const Path& path)
    {
        Ticks children = 0;
        for (const std::size_t child : path.children)
            children += paths[child].nested;
        return std::max<Ticks>(path.total - children, 0);
    }

    // Every path but the root's, in pre-order.
    template <class Visit>
    static void forEachPath(const std::vector<Path>& paths, Visit&& visit, std::size_t from = 0)
    {
        for (const std::size_t child : paths[from].children) {
            visit(paths[child]);
            forEachPath(paths, visit, child);
        }
    }

    Ticks (*ticks_)();
    std::string timeText_;
    std::unique_ptr<Registry> registry_;
    // Threads that asked for a context while they had joined a registry:
    // they keep giving contexts, whatever registry comes, until they end.
    std::set<int> givers_;
};

} // namespace kel::reference

#endif
