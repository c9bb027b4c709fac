#include "ReportPaths.h"

namespace kel {

namespace {

constexpr std::size_t deepestPathShown = 16;

} // namespace

std::size_t PathKeys::keyOf(std::size_t parentKey, const std::string& name, std::size_t occurrence)
{
    const auto [at, added] = index_.try_emplace({parentKey, name, occurrence}, paths_.size());
    if (added) {
        // A "/" inside a name is not a step down the tree: "A\/B" is one
        // name, "A/B" is B under A. The backslash is escaped for the same
        // reason.
        std::string component;
        for (const char c : name) {
            if (c == '/' || c == '\\')
                component += '\\';
            component += c;
        }
        if (occurrence > 1) {
            // Appended piece by piece: GCC 12 at -O3 warns of an overlapping
            // copy (-Wrestrict) in "#" + std::string.
            component += '#';
            component += std::to_string(occurrence);
        }
        paths_.push_back({parentKey, std::move(component)});
    }
    return at->second;
}

std::string PathKeys::text(std::size_t key) const
{
    std::vector<const std::string*> components;
    for (; key != noPath && components.size() < deepestPathShown; key = paths_[key].parent)
        components.push_back(&paths_[key].component);
    std::string out = key != noPath ? ".../" : "";
    for (auto it = components.rbegin(); it != components.rend(); ++it) {
        out += **it;
        if (it + 1 != components.rend())
            out += '/';
    }
    return out;
}

std::vector<std::size_t> pathKeysOf(const ReadReport& report, PathKeys& keys, bool countRepeats)
{
    std::vector<std::size_t> timerKeys(report.timers.size());
    std::map<std::pair<std::size_t, std::string>, std::size_t> seen;
    for (std::size_t i = 0; i < report.timers.size(); ++i) {
        const ReadTimer& timer = report.timers[i];
        const std::size_t parentKey = timer.parent == noParent ? noPath : timerKeys[timer.parent];
        const std::string name(timer.matchedName());
        const std::size_t occurrence = countRepeats ? ++seen[{parentKey, name}] : 1;
        timerKeys[i] = keys.keyOf(parentKey, name, occurrence);
    }
    return timerKeys;
}

} // namespace kel
