// Paths of names from the top ("Solve/Assemble"), by which timers of
// different reports are matched.
#ifndef KELREPORT_REPORTPATHS_H
#define KELREPORT_REPORTPATHS_H

#include <cstddef>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "ReportFile.h"

namespace kel {

inline constexpr std::size_t noPath = static_cast<std::size_t>(-1);

// Paths interned as small keys: a path is its parent's key plus one
// component, so no full path is ever stored per timer and a tree a million
// levels deep costs linear memory.
class PathKeys {
public:
    // The key of the path `parentKey` (noPath for the top) extended by
    // `name`. An occurrence above 1 tells the occurrence-th sibling of one
    // name apart; it shows as "name#occurrence".
    std::size_t keyOf(std::size_t parentKey, const std::string& name, std::size_t occurrence = 1);

    std::size_t size() const { return paths_.size(); }
    std::size_t parentOf(std::size_t key) const { return paths_[key].parent; }
    // The last component (the timer's name escaped as in text(), with "#k"
    // for the k-th repeat).
    const std::string& nameOf(std::size_t key) const { return paths_[key].component; }

    // The path's components joined by "/", a "/" or "\" inside a name shown
    // as "\/" or "\\"; a path deeper than 16 levels
    // shows as ".../" and its last 16 components.
    std::string text(std::size_t key) const;

private:
    struct Path {
        std::size_t parent;
        std::string component;
    };
    std::map<std::tuple<std::size_t, std::string, std::size_t>, std::size_t> index_;
    std::vector<Path> paths_;
};

// The path key of every timer of `report`, in the order of its timers. With
// `countRepeats`, the k-th sibling of one name gets its own path (shown
// "#k"); without, repeated siblings share one.
std::vector<std::size_t> pathKeysOf(const ReadReport& report, PathKeys& keys, bool countRepeats);

} // namespace kel

#endif
