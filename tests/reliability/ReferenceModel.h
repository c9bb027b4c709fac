// A deliberately plain model of the timing registry and its report, written
// for comparison with the library: a tree of nodes that own their children,
// a stack of pointers to the open ones per thread, recursive walks. It trades
// every bit of speed for being easy to check by eye. Header-only, so that the
// fuzzer and the tests can all use it.
#ifndef KELTIMING_TESTS_RELIABILITY_REFERENCEMODEL_H
#define KELTIMING_TESTS_RELIABILITY_REFERENCEMODEL_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace kel::reference {

using Ticks = std::int64_t;
constexpr Ticks ticksPerMillisecond = 1'000'000; // nanoseconds

struct Node {
    std::string name;
    Ticks startTicks = 0;
    bool running = true;
    Ticks stopTicks = 0;
    std::uint64_t serial = 0; // of the thread that started it
    std::vector<std::unique_ptr<Node>> children;

    Ticks elapsedTicks() const { return !running && stopTicks > startTicks ? stopTicks - startTicks : 0; }
    double elapsedSeconds() const { return static_cast<double>(elapsedTicks()) / 1e9; }

    // Pre-order: the node itself, then each child's subtree in turn.
    const Node* findByName(const std::string& wanted) const
    {
        if (name == wanted)
            return this;
        for (const auto& child : children)
            if (const Node* found = child->findByName(wanted))
                return found;
        return nullptr;
    }
};

// The registry as the seven functions see it, called from numbered threads.
// Time comes from `ticks`, the header's date from `timeText`; the library
// under comparison must be driven by the same readings.
//
// Each thread has its own path of open timers; the one whose call creates
// the registry has the root on it. Top-level timers are the root's children
// in the order of their start readings, ties going to the thread that joined
// the registry first (by creating it, or by its first start or stop while
// on: its "serial" in this registry).
class TimingModel {
public:
    static constexpr const char* rootName = "__Root__";
    static constexpr const char* enablingVariable = "KEL_ENABLE_TIMING_ANALYSIS";

    TimingModel(Ticks (*ticks)(), std::string timeText) : ticks_(ticks), timeText_(std::move(timeText)) {}

    // Starting a report does not depend on whether the file can be written;
    // the caller says what happened to the text.
    struct Report {
        bool written = false; // false: disabled, nothing was produced
        std::string text;
    };

    void startTiming(int thread = 0) { instance(thread).enabled = true; }
    void stopTiming(int thread = 0) { instance(thread).enabled = false; }

    void startTimer(const char* name, int thread = 0)
    {
        Registry& registry = instance(thread);
        if (!registry.enabled)
            return;
        if (name == nullptr)
            throw std::invalid_argument("null timer name");
        const std::uint64_t serial = join(registry, thread);
        std::vector<Node*>& open = registry.open[thread];
        auto node = std::make_unique<Node>(Node{name, ticks_(), true, 0, serial, {}});
        Node* added = node.get();
        Node* parent = open.empty() ? &registry.root : open.back();
        if (parent != &registry.root) {
            parent->children.push_back(std::move(node));
        } else {
            auto& top = registry.root.children;
            auto at = top.end();
            while (at != top.begin() && ((*(at - 1))->startTicks > added->startTicks ||
                                         ((*(at - 1))->startTicks == added->startTicks &&
                                          (*(at - 1))->serial > serial)))
                --at;
            top.insert(at, std::move(node));
        }
        open.push_back(added);
        ++registry.nodes;
    }

    void stopTimer(const char* name, int thread = 0)
    {
        Registry& registry = instance(thread);
        if (!registry.enabled)
            return;
        if (name == nullptr)
            throw std::invalid_argument("null timer name");
        join(registry, thread);
        std::vector<Node*>& open = registry.open[thread];
        if (open.empty() || open.back()->name != name)
            throw std::invalid_argument(name);
        open.back()->stopTicks = ticks_();
        open.back()->running = false;
        open.pop_back();
    }

    double elapsedTime(const char* name, int thread = 0)
    {
        Registry& registry = instance(thread);
        if (!registry.enabled)
            return 0.0;
        if (name == nullptr)
            throw std::invalid_argument("null timer name");
        const Node* found = registry.root.findByName(name);
        return found == nullptr ? 0.0 : found->elapsedSeconds();
    }

    void clearTiming() { registry_.reset(); }

    Report report(const char* fileName, const char* title, int clearAfterReport, int thread = 0)
    {
        Registry& registry = instance(thread);
        Report result;
        if (!registry.enabled)
            return result;
        if (fileName == nullptr)
            throw std::invalid_argument("null file name");
        if (title == nullptr)
            throw std::invalid_argument("null title");
        result.text = reportText(title);
        result.written = true;
        if (clearAfterReport != 0)
            registry_.reset();
        return result;
    }

    // The thread ends: its open timers stay running; a later thread of the
    // same number is a new thread.
    void endThread(int thread)
    {
        if (registry_ != nullptr) {
            registry_->serials.erase(thread);
            registry_->open.erase(thread);
        }
    }

    // The text a report titled `title` would have now; changes nothing.
    std::string reportText(const std::string& title) const
    {
        std::string lines;
        if (registry_ != nullptr)
            writeSubtree(lines, registry_->root, 0);
        return test::framedReport(flattened(title), timeText_, lines);
    }

    // Observations for comparing states; none of them creates a registry.
    bool exists() const { return registry_ != nullptr; }
    bool enabled() const { return registry_ != nullptr && registry_->enabled; }
    std::size_t nodeCount() const { return registry_ == nullptr ? 0 : registry_->nodes; }
    std::size_t openCount(int thread = 0) const
    {
        if (registry_ == nullptr)
            return 0;
        const auto open = registry_->open.find(thread);
        return open == registry_->open.end() ? 0 : open->second.size();
    }
    // The innermost open timer's name, or null when none is open.
    const std::string* topName(int thread = 0) const
    {
        if (registry_ == nullptr)
            return nullptr;
        const auto open = registry_->open.find(thread);
        return open == registry_->open.end() || open->second.empty() ? nullptr : &open->second.back()->name;
    }

private:
    struct Registry {
        bool enabled = false;
        Node root;
        // Pointers stay valid: nodes are held by unique_ptr.
        std::map<int, std::vector<Node*>> open;
        std::map<int, std::uint64_t> serials;
        std::uint64_t lastSerial = 0;
        std::size_t nodes = 1; // the root included
    };

    Registry& instance(int thread)
    {
        if (registry_ == nullptr) {
            registry_ = std::make_unique<Registry>();
            registry_->root.name = rootName;
            registry_->root.startTicks = ticks_();
            registry_->root.serial = join(*registry_, thread);
            registry_->open[thread].push_back(&registry_->root);
            if (std::getenv(enablingVariable) != nullptr)
                registry_->enabled = true;
        }
        return *registry_;
    }

    static std::uint64_t join(Registry& registry, int thread)
    {
        const auto known = registry.serials.find(thread);
        if (known != registry.serials.end())
            return known->second;
        return registry.serials[thread] = ++registry.lastSerial;
    }

    // Line breaks in names and titles are written as spaces.
    static std::string flattened(std::string text)
    {
        for (char& c : text)
            if (c == '\n' || c == '\r')
                c = ' ';
        return text;
    }

    static void writeLine(std::string& out, std::size_t depth, const std::string& label, Ticks ticks)
    {
        if (ticks <= ticksPerMillisecond)
            return;
        char number[64];
        std::snprintf(number, sizeof number, "%.5g", static_cast<double>(ticks) / 1e9);
        out += std::string(depth == 0 ? 1 : 2 * depth, ' ') + flattened(label) + ": " + number + "\n";
    }

    static void writeSubtree(std::string& out, const Node& node, std::size_t depth)
    {
        Ticks own = 0;
        if (depth != 0) {
            std::string label = node.name;
            if (!label.empty() && label[0] == ' ') {
                label.erase(0, 1);
                out += "\n";
            }
            own = node.elapsedTicks();
            writeLine(out, depth, label, own);
        }
        if (node.children.empty())
            return;
        Ticks sum = 0;
        for (const auto& child : node.children) {
            writeSubtree(out, *child, depth + 1);
            sum += child->elapsedTicks();
        }
        if (sum > ticksPerMillisecond)
            writeLine(out, depth + 1, "Unaccounted", own - sum);
    }

    Ticks (*ticks_)();
    std::string timeText_;
    std::unique_ptr<Registry> registry_;
};

} // namespace kel::reference

#endif
