// A deliberately plain model of the timing registry and its report, written
// for comparison with the library: a tree of nodes that own their children,
// a stack of pointers to the open ones, recursive walks. It trades every bit
// of speed for being easy to check by eye. Header-only, so that the fuzzer
// and the tests can both use it.
#ifndef KELTIMING_TESTS_RELIABILITY_REFERENCEMODEL_H
#define KELTIMING_TESTS_RELIABILITY_REFERENCEMODEL_H

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kel::reference {

struct Node {
    std::string name;
    double startTicks = 0; // ms
    double stopTicks = 0;  // ms; 0 while running
    std::vector<Node> children;

    double elapsedSeconds() const
    {
        if (stopTicks > 0 && stopTicks > startTicks)
            return (stopTicks - startTicks) / 1000.0;
        return 0.0;
    }

    // Pre-order: the node itself, then each child's subtree in turn.
    const Node* findByName(const std::string& wanted) const
    {
        if (name == wanted)
            return this;
        for (const Node& child : children)
            if (const Node* found = child.findByName(wanted))
                return found;
        return nullptr;
    }
};

// The registry as the seven functions see it. Time comes from `ticks` (ms),
// the header's date from `timeText`; the library under comparison must be
// driven by the same readings.
class TimingModel {
public:
    static constexpr const char* rootName = "__Root__";
    static constexpr const char* enablingVariable = "KEL_ENABLE_TIMING_ANALYSIS";

    TimingModel(double (*ticks)(), std::string timeText) : ticks_(ticks), timeText_(std::move(timeText)) {}

    // Starting a report does not depend on whether the file can be written;
    // the caller says what happened to the text.
    struct Report {
        bool written = false; // false: disabled, nothing was produced
        std::string text;
    };

    void startTiming() { instance().enabled = true; }
    void stopTiming() { instance().enabled = false; }

    void startTimer(const char* name)
    {
        Registry& registry = instance();
        if (!registry.enabled)
            return;
        if (name == nullptr)
            throw std::invalid_argument("null timer name");
        Node* parent = registry.open.empty() ? &registry.root : registry.open.back();
        parent->children.push_back(Node{name, ticks_(), 0, {}});
        registry.open.push_back(&parent->children.back());
        ++registry.nodes;
    }

    void stopTimer(const char* name)
    {
        Registry& registry = instance();
        if (!registry.enabled)
            return;
        if (name == nullptr)
            throw std::invalid_argument("null timer name");
        if (registry.open.empty() || registry.open.back()->name != name)
            throw std::invalid_argument(name);
        registry.open.back()->stopTicks = ticks_();
        registry.open.pop_back();
    }

    double elapsedTime(const char* name)
    {
        Registry& registry = instance();
        if (!registry.enabled)
            return 0.0;
        if (name == nullptr)
            throw std::invalid_argument("null timer name");
        const Node* found = registry.root.findByName(name);
        return found == nullptr ? 0.0 : found->elapsedSeconds();
    }

    void clearTiming()
    {
        instance();
        registry_.reset();
    }

    Report report(const char* fileName, const char* title, int clearAfterReport)
    {
        Registry& registry = instance();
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

    // The text a report titled `title` would have now; changes nothing.
    std::string reportText(const std::string& title) const
    {
        const std::string header = title + "    " + timeText_;
        std::string text = header + std::string(header.size(), '-') + "\n";
        if (registry_ != nullptr)
            writeSubtree(text, registry_->root, 0);
        text += std::string(header.size(), '=') + "\n\n\n";
        return text;
    }

    // Observations for comparing states; none of them creates a registry.
    bool exists() const { return registry_ != nullptr; }
    bool enabled() const { return registry_ != nullptr && registry_->enabled; }
    std::size_t openCount() const { return registry_ == nullptr ? 0 : registry_->open.size(); }
    std::size_t nodeCount() const { return registry_ == nullptr ? 0 : registry_->nodes; }
    // The innermost open timer's name, or null when none is open.
    const std::string* topName() const
    {
        if (registry_ == nullptr || registry_->open.empty())
            return nullptr;
        return &registry_->open.back()->name;
    }

private:
    struct Registry {
        bool enabled = false;
        Node root;
        // Pointers stay valid: children are only appended to the innermost
        // open node, none of whose children is open then.
        std::vector<Node*> open;
        std::size_t nodes = 1; // the root included
    };

    Registry& instance()
    {
        if (registry_ == nullptr) {
            registry_ = std::make_unique<Registry>();
            registry_->root = Node{rootName, ticks_(), 0, {}};
            registry_->open.push_back(&registry_->root);
            if (std::getenv(enablingVariable) != nullptr)
                registry_->enabled = true;
        }
        return *registry_;
    }

    static void writeLine(std::string& out, std::size_t depth, const std::string& label, double seconds)
    {
        if (!(seconds > 0.001))
            return;
        char number[64];
        std::snprintf(number, sizeof number, "%.5g", seconds);
        out += std::string(depth == 0 ? 1 : 2 * depth, ' ') + label + ": " + number + "\n";
    }

    static void writeSubtree(std::string& out, const Node& node, std::size_t depth)
    {
        double own = 0;
        if (depth != 0) {
            std::string label = node.name;
            if (!label.empty() && label[0] == ' ') {
                label.erase(0, 1);
                out += "\n";
            }
            own = node.elapsedSeconds();
            writeLine(out, depth, label, own);
        }
        if (node.children.empty())
            return;
        double sum = 0;
        for (const Node& child : node.children) {
            writeSubtree(out, child, depth + 1);
            sum += child.elapsedSeconds();
        }
        if (sum > 0.001)
            writeLine(out, depth + 1, "Unaccounted", own - sum);
    }

    double (*ticks_)();
    std::string timeText_;
    std::unique_ptr<Registry> registry_;
};

} // namespace kel::reference

#endif
