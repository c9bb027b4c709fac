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

// The half of a name's hash that the index keeps.
std::uint32_t slotHashOf(const char* name, std::size_t length) noexcept
{
    return static_cast<std::uint32_t>(hashName(name, length) >> 32);
}

std::uint32_t slotHashOf(const char* name) noexcept
{
    return slotHashOf(name, std::strlen(name));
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

    // A name of the newest timer or of a recent one whose copy may not be
    // the one the index keeps is indexed first: every timer of a name must
    // share one handle.
    Recent& recent = recent_[recentOf(name)];
    const bool isNewest = !notNewest && newestName_ != nullptr && sameName(newestName_, name);
    const bool isRecent = !isNewest && recent.caller == name && sameName(recent.stored, name);
    if ((isNewest || isRecent) && ((isNewest ? newestHandle_ : recent.handle) & Timer::handleMask) >= copiesFrom()) {
        changing();
        indexNames();
    }
    std::uint32_t handle = isNewest ? newestHandle_ : recent.handle;
    const char* stored = isNewest ? newestName_ : recent.stored;
    bool reserved = false; // the statistics of an aggregated timer
    bool newName = false;
    bool waits = false;
    NameIndex::Place newPlace{};
    std::uint32_t newHash = 0;
    if (!isNewest && !isRecent) {
        const std::size_t length = std::strlen(name);
        const std::uint32_t hash = slotHashOf(name, length);
        if (kind == 0 && deferring_) {
            std::uint64_t k = waitingCount_.load(std::memory_order_relaxed);
            if (k % waitingPerBlock == 0) {
                changing();
                // Names that readers have indexed all of take no more room.
                if (k != 0 && indexedWaiting_ == k) {
                    indexNames();
                    k = 0;
                }
                if (k / waitingPerBlock == waiting_.size()) {
                    if (waiting_.size() == waiting_.capacity())
                        waiting_.reserve(std::max<std::size_t>(4, 2 * waiting_.size()));
                    waiting_.push_back(std::make_unique_for_overwrite<Waiting[]>(waitingPerBlock));
                }
            }
            if (!names_.hasRoomFor(length))
                changing();
            if (copiesFrom() == noCopies)
                copiesFrom_.store(names_.next(), std::memory_order_relaxed);
            waits = true;
            newHash = hash;
        } else {
            // Readers may index waiting names once the owner defers them:
            // from then on the owner looks under the lock too. An
            // aggregated timer looks for a timer of its name among all.
            if (deferring_ || index_.empty())
                changing();
            if (index_.empty()) [[unlikely]]
                index_.makeRoom(0);
            if (waitingCount_.load(std::memory_order_relaxed) != 0)
                indexNames();
            NameIndex::Place place = findName(name, hash);
            if (const Index first = NameIndex::first(place); first != 0) {
                handle = node(first - 1).name & ~Timer::aggregated;
                stored = names_.text(handle & Timer::handleMask);
            } else {
                // A new name that fits in the index and the name store as
                // they are takes no lock either: readers find it only
                // through its slot, stored last.
                const bool growing = !index_.hasRoom(place);
                if (growing || kind != 0 || !names_.hasRoomFor(length))
                    changing();
                if (growing) {
                    index_.makeRoom(hash);
                    place = findName(name, hash);
                    // From now on readers may index names too: the owner
                    // changes the index only under the lock.
                    deferring_ = index_.large();
                }
                newName = true;
                newPlace = place;
                newHash = hash;
            }
        }
        if (newName || waits) {
            if (kind != 0)
                reserveStatistics(); // before the name, which cannot be taken back
            reserved = true;
            handle = names_.add(name, length);
            stored = names_.text(handle);
            if (std::find_if(name, name + length, [](char c) { return c == '\r' || c == '\n'; }) != name + length)
                handle |= Timer::lineBreak;
        }
        recent = {name, stored, handle};
    }
    if (kind != 0 && !reserved) {
        changing();
        reserveStatistics();
    }

    timer->name = handle | kind;
    timer->depth = depth;
    if (newName)
        index_.add(newPlace, size_ + 1, newHash); // after the node's name, which a reader's probe reads
    if (waits) {
        const std::uint64_t k = waitingCount_.load(std::memory_order_relaxed);
        waitingAt(k) = {size_, newHash};
        waitingCount_.store(k + 1, std::memory_order_release);
    }
    if (kind != 0) {
        const std::size_t k = aggregatedNodes_.size();
        statistics_[k / statisticsPerBlock][k % statisticsPerBlock] = {};
        aggregatedNodes_.push_back(size_); // within the room reserved
    }
    newestHandle_ = handle;
    newestName_ = stored;
    free_ = timer + 1;
    // The next start of this name indexes it first: it takes the slow path.
    freeEnd_ = waits ? free_ : timer + room;
    return *timer;
}

void TimerStore::indexNames()
{
    indexWaiting();
    if (sharedCopies_)
        shareFirstCopies(copiesFrom());
    forgetWaiting();
    if (waiting_.size() > 1)
        waiting_.resize(1);
}

void TimerStore::forgetWaiting() noexcept
{
    waitingCount_.store(0, std::memory_order_relaxed);
    indexedWaiting_ = 0;
    sharedCopies_ = false;
    copiesFrom_.store(noCopies, std::memory_order_relaxed);
}

void TimerStore::indexWaiting()
{
    // Indexed in start order, so that each name's first timer is indexed
    // first; the slots a few names ahead are asked for meanwhile.
    constexpr std::uint64_t ahead = 16;
    const Index published = size();
    std::uint64_t end = waitingCount_.load(std::memory_order_acquire);
    while (end > indexedWaiting_ && waitingAt(end - 1).node >= published)
        --end;
    for (std::uint64_t k = indexedWaiting_; k < std::min(end, indexedWaiting_ + ahead); ++k)
        index_.prefetch(waitingAt(k).hash);
    for (; indexedWaiting_ < end; ++indexedWaiting_) {
        if (indexedWaiting_ + ahead < end)
            index_.prefetch(waitingAt(indexedWaiting_ + ahead).hash);
        const Waiting waiting = waitingAt(indexedWaiting_);
        Timer& timer = const_cast<Timer&>(node(waiting.node));
        const char* text = names_.text(timer.name & Timer::handleMask);
        NameIndex::Place place = findName(text, waiting.hash);
        if (const Index first = NameIndex::first(place); first != 0) {
            timer.name = node(first - 1).name & ~Timer::aggregated;
            sharedCopies_ = true;
            continue;
        }
        if (!index_.hasRoom(place)) {
            index_.makeRoom(waiting.hash);
            place = findName(text, waiting.hash);
        }
        index_.add(place, waiting.node + 1, waiting.hash);
    }
}

void TimerStore::shareFirstCopies(std::uint64_t copiesFrom) noexcept
{
    const auto shared = [&](std::uint32_t& handle, const char*& stored) {
        if (stored == nullptr || (handle & Timer::handleMask) < copiesFrom)
            return;
        handle = node(findIndexed(stored)).name & ~Timer::aggregated;
        stored = names_.text(handle & Timer::handleMask);
    };
    shared(newestHandle_, newestName_);
    for (Recent& recent : recent_)
        shared(recent.handle, recent.stored);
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
    index_.clear();
    std::vector<std::unique_ptr<Waiting[]>>().swap(waiting_);
    forgetWaiting();
    adoptionCount_.store(0, std::memory_order_relaxed);
    std::vector<std::unique_ptr<Adoption[]>>().swap(adoptions_);
    deferring_ = false;
    recent_ = {};
    size_ = 0;
    newestHandle_ = 0;
    newestName_ = nullptr;
    free_ = nullptr;
    freeEnd_ = nullptr;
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
    adoptions_[k / adoptionsPerBlock][k % adoptionsPerBlock] = {size_, anchor};
    adoptionCount_.store(k + 1, std::memory_order_release);
}

TimerStore::Index TimerStore::indexOf(const Timer& timer) const noexcept
{
    Index first = 0;
    for (std::size_t chunk = 0; chunk < chunks_.size(); ++chunk) {
        const Place place = placeOf(first);
        const Timer* begin = chunks_[chunk].get();
        if (&timer >= begin && &timer < begin + place.left)
            return first + static_cast<Index>(&timer - begin);
        first += static_cast<Index>(place.left);
    }
    return none;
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
        std::lock_guard<std::mutex> guard(lock_);
        indexNames();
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
        const NameIndex::Place place = findName(text, slotHashOf(text));
        const Index first = NameIndex::first(place);
        if (first - 1 < before && startsEarlier(i, first - 1))
            NameIndex::replaceFirst(place, i + 1);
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
    index_.forgetNames();
    forgetWaiting();
    recent_ = {};
    for (Index i = 0; i < size_; ++i) {
        const char* text = name(node(i));
        const std::uint32_t hash = slotHashOf(text);
        const NameIndex::Place place = findName(text, hash);
        if (const Index first = NameIndex::first(place); first == 0)
            index_.add(place, i + 1, hash);
        else if (startsEarlier(i, first - 1))
            NameIndex::replaceFirst(place, i + 1);
    }
}

TimerStore::Index TimerStore::findByName(const char* name) const
{
    if (indexedWaiting_ != waitingCount_.load(std::memory_order_acquire))
        const_cast<TimerStore*>(this)->indexWaiting();
    return findIndexed(name);
}

TimerStore::Index TimerStore::findIndexed(const char* name) const noexcept
{
    if (index_.empty())
        return none;
    const Index first = NameIndex::first(findName(name, slotHashOf(name)));
    // A name's first node is indexed when it is placed, and published only
    // once its start is read: until then the name has no timer.
    if (first != 0)
        return first > size() ? none : first - 1;
    return firstWaiting(name);
}

TimerStore::Index TimerStore::firstWaiting(const char* name) const noexcept
{
    const std::uint64_t count = waitingCount_.load(std::memory_order_acquire);
    const Index published = size();
    for (std::uint64_t k = indexedWaiting_; k < count && waitingAt(k).node < published; ++k)
        if (sameName(this->name(node(waitingAt(k).node)), name))
            return waitingAt(k).node;
    return none;
}

std::uint32_t TimerStore::sharedHandle(std::uint32_t handle) const
{
    const Index first = findByName(names_.text(handle));
    return first == none ? handle : node(first).name & Timer::handleMask;
}

} // namespace kel
