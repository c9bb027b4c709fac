// The locks of several threads' timers, taken together for a query or a
// report.
#ifndef KELTIMING_TREE_TREELOCKS_H
#define KELTIMING_TREE_TREELOCKS_H

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "Tree/TimerStore.h"

namespace kel {

// Holds the locks of several trees, and lets them go however it is left.
// They are taken in the order of the trees' addresses, one order for every
// report whatever the order of the registry's list.
class TreeLocks {
public:
    explicit TreeLocks(std::size_t count) { trees_.reserve(count); }
    TreeLocks(const TreeLocks&) = delete;
    TreeLocks& operator=(const TreeLocks&) = delete;
    ~TreeLocks() { unlock(); }

    void add(const TimerStore& tree) noexcept
    {
        trees_.push_back(&tree); // within the reserved room: cannot fail
    }

    void lock()
    {
        std::sort(trees_.begin(), trees_.end(), std::less<const TimerStore*>());
        for (std::size_t i = 0; i < trees_.size(); ++i) {
            trees_[i]->lock();
            locked_ = i + 1;
        }
    }

    void unlock() noexcept
    {
        for (std::size_t i = 0; i < locked_; ++i)
            trees_[i]->unlock();
        locked_ = 0;
    }

private:
    std::vector<const TimerStore*> trees_;
    std::size_t locked_ = 0;
};

} // namespace kel

#endif
