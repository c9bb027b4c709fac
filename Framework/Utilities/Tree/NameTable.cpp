#include "Tree/NameTable.h"

#include <algorithm>
#include <cstring>

namespace kel {

void NameTable::indexNames()
{
    indexWaiting();
    if (sharedCopies_)
        shareFirstCopies(copiesFrom());
    forgetWaiting();
    if (waiting_.size() > 1)
        waiting_.resize(1);
}

void NameTable::forgetWaiting() noexcept
{
    waitingCount_.store(0, std::memory_order_relaxed);
    indexedWaiting_ = 0;
    sharedCopies_ = false;
    copiesFrom_.store(noCopies, std::memory_order_relaxed);
}

void NameTable::indexWaiting()
{
    // Indexed in start order, so that each name's first node is indexed
    // first; the slots a few names ahead are asked for meanwhile.
    constexpr std::uint64_t ahead = 16;
    const Index published = nodes_.size();
    std::uint64_t end = waitingCount_.load(std::memory_order_acquire);
    while (end > indexedWaiting_ && waitingAt(end - 1).node >= published)
        --end;
    for (std::uint64_t k = indexedWaiting_; k < std::min(end, indexedWaiting_ + ahead); ++k)
        index_.prefetch(waitingAt(k).hash);
    for (; indexedWaiting_ < end; ++indexedWaiting_) {
        if (indexedWaiting_ + ahead < end)
            index_.prefetch(waitingAt(indexedWaiting_ + ahead).hash);
        const Waiting waiting = waitingAt(indexedWaiting_);
        Timer& timer = nodes_.node(waiting.node);
        const char* name = text(timer);
        NameIndex::Place place = findName(name, waiting.hash);
        if (const Index first = NameIndex::first(place); first != 0) {
            timer.name = nodes_.node(first - 1).name & ~Timer::aggregated;
            sharedCopies_ = true;
            continue;
        }
        if (!index_.hasRoom(place)) {
            index_.makeRoom(waiting.hash);
            place = findName(name, waiting.hash);
        }
        index_.add(place, waiting.node + 1, waiting.hash);
    }
}

void NameTable::shareFirstCopies(std::uint64_t copiesFrom) noexcept
{
    const auto shared = [&](std::uint32_t& handle, const char*& stored) {
        if (stored == nullptr || (handle & Timer::handleMask) < copiesFrom)
            return;
        handle = nodes_.node(findIndexed(stored)).name & ~Timer::aggregated;
        stored = names_.text(handle & Timer::handleMask);
    };
    shared(newestHandle_, newestName_);
    for (Recent& recent : recent_)
        shared(recent.handle, recent.stored);
}

void NameTable::clear() noexcept
{
    names_ = NameStore();
    index_.clear();
    std::vector<std::unique_ptr<Waiting[]>>().swap(waiting_);
    forgetWaiting();
    deferring_ = false;
    recent_ = {};
    newestHandle_ = 0;
    newestName_ = nullptr;
}

NameTable::Index NameTable::find(const char* name) const
{
    if (indexedWaiting_ != waitingCount_.load(std::memory_order_acquire))
        const_cast<NameTable*>(this)->indexWaiting();
    return findIndexed(name);
}

NameTable::Index NameTable::findIndexed(const char* name) const noexcept
{
    if (index_.empty())
        return none;
    const Index first = NameIndex::first(findName(name, hashOf(name)));
    // A name's first node is indexed when it is placed, and published only
    // once its start is read: until then the name has no timer.
    if (first != 0)
        return first > nodes_.size() ? none : first - 1;
    return firstWaiting(name);
}

NameTable::Index NameTable::firstWaiting(const char* name) const noexcept
{
    const std::uint64_t count = waitingCount_.load(std::memory_order_acquire);
    const Index published = nodes_.size();
    for (std::uint64_t k = indexedWaiting_; k < count && waitingAt(k).node < published; ++k)
        if (sameName(text(nodes_.node(waitingAt(k).node)), name))
            return waitingAt(k).node;
    return none;
}

std::uint32_t NameTable::lookUpShared(std::uint32_t handle) const
{
    const Index first = find(names_.text(handle));
    return first == none ? handle : nodes_.node(first).name & Timer::handleMask;
}

} // namespace kel
