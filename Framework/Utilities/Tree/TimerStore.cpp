#include "Tree/TimerStore.h"

#include <algorithm>

#include "Tree/ChangeLock.h"

namespace kel {

Timer& TimerStore::placeSlowly(std::uint32_t depth, const char* name, std::uint32_t kind, bool notNewest)
{
    // Readers hold the lock; only what they look at changes under it: the
    // list of blocks, the index's slots but a new name's, the name store's
    // blocks, the statistics. A start of a name the tree holds, in a block
    // it has, takes none, nor does a new name with room for it.
    ChangeLock lock(lock_);
    // Everything that can fail comes before the first change, so a failed
    // start leaves no trace.
    const NodeBlocks::Room room = nodes_.room(lock);
    NameTable::Choice choice = names_.choose(name, kind == 0, notNewest, lock);
    if (kind != 0) {
        lock.changing();
        statistics_.reserve(); // before the name, which cannot be taken back
    }
    names_.store(choice, lock);

    Timer& timer = *room.node;
    timer.name = choice.handle() | kind;
    timer.depth = depth;
    const Index index = nodes_.next();
    names_.note(choice, index);
    if (kind != 0)
        statistics_.add(index);
    // The next start of a waiting name indexes it first: it takes the slow
    // way.
    nodes_.take(room, !choice.waits());
    return timer;
}

void TimerStore::clear() noexcept
{
    std::lock_guard<std::mutex> guard(lock_);
    nodes_.clear();
    names_.clear();
    statistics_.clear();
    threads_.clear();
    adoptionCount_.store(0, std::memory_order_relaxed);
    std::vector<std::unique_ptr<Adoption[]>>().swap(adoptions_);
}

void TimerStore::noteAdoption(ContextPlace anchor)
{
    const std::size_t k = adoptionCount_.load(std::memory_order_relaxed);
    if (k == adoptions_.size() * adoptionsPerBlock) {
        std::lock_guard<std::mutex> guard(lock_);
        if (adoptions_.size() == adoptions_.capacity())
            adoptions_.reserve(std::max<std::size_t>(4, 2 * adoptions_.capacity()));
        adoptions_.push_back(std::make_unique<Adoption[]>(adoptionsPerBlock));
    }
    adoptions_[k / adoptionsPerBlock][k % adoptionsPerBlock] = {nodes_.next(), anchor};
    adoptionCount_.store(k + 1, std::memory_order_release);
}

} // namespace kel
