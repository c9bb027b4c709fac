// The order in which the table reports list their paths: the tree's
// pre-order, children in order of first appearance.
#ifndef KELTIMING_REPORT_PATHTREEORDER_H
#define KELTIMING_REPORT_PATHTREEORDER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kel {

// Calls visit(path) for every path of `paths` but the root, paths[0], in
// tree order. A path names its first child and its next sibling by index,
// 0 for none. Iterative: a path may be as deep as a host's timers nest.
template <class Path, class Visit>
void forEachPathInTreeOrder(const std::vector<Path>& paths, Visit&& visit)
{
    std::vector<std::uint32_t> pending;
    for (std::uint32_t child = paths[0].firstChild; child != 0; child = paths[child].nextSibling)
        pending.push_back(child);
    std::reverse(pending.begin(), pending.end());
    while (!pending.empty()) {
        const Path& path = paths[pending.back()];
        pending.pop_back();
        const std::size_t before = pending.size();
        for (std::uint32_t child = path.firstChild; child != 0; child = paths[child].nextSibling)
            pending.push_back(child);
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(before), pending.end());
        visit(path);
    }
}

} // namespace kel

#endif
