// The lock a start takes on its tree only once it changes what readers look
// at.
#ifndef KELTIMING_TREE_CHANGELOCK_H
#define KELTIMING_TREE_CHANGELOCK_H

#include <mutex>

namespace kel {

// Most starts change nothing that readers look at before they publish the
// node, and take no lock; a start that needs a new block, a larger index or
// the waiting names indexed takes the tree's lock once, before its first
// such change, and holds it to its end.
class ChangeLock {
public:
    explicit ChangeLock(std::mutex& lock) noexcept : guard_(lock, std::defer_lock) {}
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;

    // Called before each change that readers may see.
    void changing()
    {
        if (!guard_.owns_lock())
            guard_.lock();
    }

private:
    std::unique_lock<std::mutex> guard_;
};

} // namespace kel

#endif
