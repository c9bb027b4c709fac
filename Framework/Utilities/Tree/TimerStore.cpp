#include "Tree/TimerStore.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kel {

namespace {

std::uint64_t hashName(const char* name, std::size_t length) noexcept
{
    std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ length;
    for (; length >= 8; name += 8, length -= 8) {
        std::uint64_t word;
        std::memcpy(&word, name, 8);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    if (length != 0)
        hash = (hash ^ tailWord(name, length)) * 0xC4CEB9FE1A85EC53ull;
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    return hash;
}

} // namespace

Timer& TimerStore::placeNode(std::uint32_t depth, const char* name, std::uint32_t kind, bool notNewest)
{
    // Readers hold the lock; only what they look at changes under it: the
    // list of blocks, the index's slots but a new name's, the name store's
    // blocks, the statistics. A start of a name the tree holds, in a block
    // it has, takes none, nor does a new name with room for it.
    std::unique_lock<std::mutex> guard(lock_, std::defer_lock);
    const auto changing = [&] {
        if (!guard.owns_lock())
            guard.lock();
    };
    // Everything that can fail comes before the first change, so a failed
    // start leaves no trace.
    Timer* timer = free_;
    std::size_t room = static_cast<std::size_t>(freeEnd_ - free_);
    if (room == 0) {
        if (size_ == none - 1)
            throw std::bad_alloc();
        const Place place = placeOf(size_);
        if (place.chunk == chunks_.size()) {
            changing();
            if (chunks_.size() == chunks_.capacity())
                chunks_.reserve(std::max<std::size_t>(16, 2 * chunks_.capacity()));
            // No huge pages are asked for: the stall of a huge page's fault
            // (compaction) varied the parent's time by tens of percent, where
            // 4 KiB faults cost the same every run.
            chunks_.push_back(std::make_unique_for_overwrite<Timer[]>(place.left));
        }
        timer = &chunks_[place.chunk][place.offset];
        // The inline path of place() may fill the rest of this block, but
        // never the last index the tree allows.
        room = static_cast<std::size_t>(std::min<std::uint64_t>(place.left, std::uint64_t{none} - 1 - size_));
    }

    std::uint32_t handle = newestHandle_;
    const char* stored = newestName_;
    bool reserved = false; // the statistics of an aggregated timer
    bool newName = false;
    std::size_t newSlot = 0;
    std::uint32_t newHash = 0;
    if (notNewest || stored == nullptr || !sameName(stored, name)) {
        // Hosts pass the same string for a name again and again: a name
        // seen lately at this address is compared, not looked up.
        Recent& recent = recent_[recentOf(name)];
        if (recent.caller == name && sameName(recent.stored, name)) {
            handle = recent.handle;
            stored = recent.stored;
        } else {
            if (slots_.empty()) [[unlikely]] {
                changing();
                growSlots();
            }
            const std::size_t length = std::strlen(name);
            const std::uint32_t hash = slotHash(hashName(name, length));
            std::size_t slot = findSlot(name, hash);
            if (const Index first = slotAt(slot).first; first != 0) {
                handle = node(first - 1).name & ~Timer::aggregated;
                stored = names_.text(handle & Timer::handleMask);
            } else {
                // A new name that fits in the index and the name store as they
                // are takes no lock either: readers find it only through its
                // slot, stored last.
                const bool growing = 10 * (std::size_t{slotCount_} + 1) > 7 * slots_.size();
                if (growing || kind != 0 || !names_.hasRoomFor(length))
                    changing();
                if (growing) {
                    growSlots();
                    slot = findSlot(name, hash);
                }
                if (kind != 0)
                    reserveStatistics(); // before the name, which cannot be taken back
                reserved = true;
                handle = names_.add(name, length);
                stored = names_.text(handle);
                if (std::find_if(name, name + length, [](char c) { return c == '\r' || c == '\n'; }) != name + length)
                    handle |= Timer::lineBreak;
                newName = true;
                newSlot = slot;
                newHash = hash;
            }
            recent = {name, stored, handle};
        }
    }
    if (kind != 0 && !reserved) {
        changing();
        reserveStatistics();
    }

    timer->name = handle | kind;
    timer->depth = depth;
    if (newName) {
        // After the node's name, which a reader's probe reads.
        std::atomic_ref<Slot>(slots_[newSlot]).store({size_ + 1, newHash}, std::memory_order_release);
        ++slotCount_;
    }
    if (kind != 0) {
        const std::size_t k = aggregatedNodes_.size();
        statistics_[k / statisticsPerBlock][k % statisticsPerBlock] = {};
        aggregatedNodes_.push_back(size_); // within the room reserved
    }
    newestHandle_ = handle;
    newestName_ = stored;
    free_ = timer + 1;
    freeEnd_ = timer + room;
    return *timer;
}

void TimerStore::reserveStatistics()
{
    if (aggregatedNodes_.size() == aggregatedNodes_.capacity())
        aggregatedNodes_.reserve(std::max<std::size_t>(16, 2 * aggregatedNodes_.capacity()));
    if (aggregatedNodes_.size() / statisticsPerBlock < statistics_.size())
        return;
    if (statistics_.size() == statistics_.capacity())
        statistics_.reserve(std::max<std::size_t>(4, 2 * statistics_.capacity()));
    statistics_.push_back(std::make_unique<CallStatistics[]>(statisticsPerBlock));
}

void TimerStore::clear() noexcept
{
    std::lock_guard<std::mutex> guard(lock_);
    published_.store(0, std::memory_order_release);
    maxDepth_.store(0, std::memory_order_relaxed);
    std::vector<std::unique_ptr<Timer[]>>().swap(chunks_);
    names_ = NameStore();
    std::vector<std::unique_ptr<CallStatistics[]>>().swap(statistics_);
    std::vector<Index>().swap(aggregatedNodes_);
    std::vector<Index>().swap(threadStarts_);
    std::vector<std::uint64_t>().swap(threadRanks_);
    std::vector<Slot>().swap(slots_);
    slotCount_ = 0;
    recent_ = {};
    size_ = 0;
    newestHandle_ = 0;
    newestName_ = nullptr;
    free_ = nullptr;
    freeEnd_ = nullptr;
}

std::size_t TimerStore::findSlot(const char* name, std::uint32_t hash) const noexcept
{
    const std::size_t count = slots_.size();
    for (std::size_t slot = homeOf(hash);;) {
        const Slot s = slotAt(slot);
        if (s.first == 0 || (s.hash == hash && sameName(this->name(node(s.first - 1)), name)))
            return slot;
        if (++slot == count)
            slot = 0;
    }
}

void TimerStore::growSlots()
{
    const std::size_t size = slots_.size();
    const std::size_t count = size == 0 ? 16 : std::has_single_bit(size) ? size / 2 * 3 : size / 3 * 4;
    if (count > (std::size_t{1} << 32))
        throw std::bad_alloc();
    std::vector<Slot> grown(count, Slot{0, 0});
    grown.swap(slots_);
    // Homes keep the order of the hashes at every size, so the slots move
    // to places in nearly the order they are read.
    for (const Slot& entry : grown) {
        if (entry.first == 0)
            continue;
        std::size_t slot = homeOf(entry.hash);
        while (slots_[slot].first != 0)
            if (++slot == count)
                slot = 0;
        slots_[slot] = entry;
    }
}

void TimerStore::appendCopies(const TimerStore& from, std::uint64_t rank)
{
    const Index before = size_;
    const std::size_t aggregatedBefore = aggregatedNodes_.size();
    threadStarts_.reserve(threadStarts_.size() + 1);
    threadRanks_.reserve(threadRanks_.size() + 1);
    try {
        std::size_t k = 0;
        for (Index i = 0; i < from.size(); ++i) {
            const Timer& source = from.node(i);
            Timer& copy = placeNode(source.depth, from.name(source), source.name & Timer::aggregated, false);
            copy.startTicks = source.startTicks;
            copy.stopTicks = source.stopReading();
            if (source.isAggregated()) {
                CallStatistics& statistics = const_cast<CallStatistics&>(this->statistics(aggregatedNodes_.size() - 1));
                statistics = from.statistics(k++);
                statistics.lastChild = nullptr; // no owner starts here
                statistics.lastChildStatistics = nullptr;
            }
            noteAdded(source.depth);
        }
    } catch (...) {
        truncate(before);
        aggregatedNodes_.resize(aggregatedBefore);
        throw;
    }
    threadStarts_.push_back(before);
    threadRanks_.push_back(rank);
    // Names met before keep their first node unless a copy's top-level
    // timer started earlier.
    for (Index i = before; i < size_; ++i) {
        const char* text = name(node(i));
        Index& first = slots_[findSlot(text, slotHash(hashName(text, std::strlen(text))))].first;
        if (first - 1 < before && startsEarlier(i, first - 1))
            first = i + 1;
    }
}

void TimerStore::truncate(Index size) noexcept
{
    std::lock_guard<std::mutex> guard(lock_);
    size_ = size;
    published_.store(size, std::memory_order_release);
    free_ = freeEnd_ = nullptr;
    newestHandle_ = size == 0 ? 0 : node(size - 1).name & ~Timer::aggregated;
    newestName_ = size == 0 ? nullptr : names_.text(newestHandle_ & Timer::handleMask);
    std::fill(slots_.begin(), slots_.end(), Slot{0, 0});
    recent_ = {};
    slotCount_ = 0;
    for (Index i = 0; i < size_; ++i) {
        const char* text = name(node(i));
        const std::uint32_t hash = slotHash(hashName(text, std::strlen(text)));
        Slot& slot = slots_[findSlot(text, hash)];
        if (slot.first == 0) {
            slot = {i + 1, hash};
            ++slotCount_;
        } else if (startsEarlier(i, slot.first - 1)) {
            slot.first = i + 1;
        }
    }
}

TimerStore::Index TimerStore::findByName(const char* name) const noexcept
{
    if (slots_.empty())
        return none;
    const Index first = slotAt(findSlot(name, slotHash(hashName(name, std::strlen(name))))).first;
    // A name's first node is indexed when it is placed, and published only
    // once its start is read: until then the name has no timer.
    return first == 0 || first > size() ? none : first - 1;
}

} // namespace kel
