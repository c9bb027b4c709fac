#include "TimerTree.h"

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
    if (length != 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, name, length);
        hash = (hash ^ word) * 0xC4CEB9FE1A85EC53ull;
    }
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    return hash;
}

} // namespace

TimerTree::TimerTree(const char* rootName)
{
    growSlots();
    addNode(0, rootName, clockTicks());
}

TimerTree::Index TimerTree::addNode(std::uint32_t depth, const char* name, double startTicks)
{
    // Everything that can fail comes before the first change, so a failed
    // start leaves no trace.
    if (size_ == none - 1)
        throw std::bad_alloc();
    if ((size_ >> chunkBits) == chunks_.size()) {
        if (chunks_.size() == chunks_.capacity())
            chunks_.reserve(std::max<std::size_t>(16, 2 * chunks_.capacity()));
        chunks_.push_back(std::make_unique_for_overwrite<Timer[]>(std::size_t{1} << chunkBits));
    }

    std::uint32_t handle = lastName_;
    std::size_t slot = 0;
    bool newName = false;
    if (size_ == 0 || !sameName(lastNameText_, name)) {
        const std::size_t length = std::strlen(name);
        const std::uint64_t hash = hashName(name, length);
        if (2 * (std::size_t{slotCount_} + 1) > slots_.size())
            growSlots();
        slot = findSlot(name, hash);
        if (slots_[slot] != 0) {
            handle = node(slots_[slot] - 1).name;
        } else {
            handle = names_.add(name, length);
            newName = true;
        }
    }

    Timer& timer = node(size_);
    timer.startTicks = startTicks;
    timer.stopTicks = 0;
    timer.name = handle;
    timer.depth = depth;
    if (newName) {
        slots_[slot] = size_ + 1;
        ++slotCount_;
    }
    lastName_ = handle;
    lastNameText_ = names_.text(handle);
    // The inline path of addChildAt may fill the rest of this block, but
    // never the last index the tree allows.
    const std::uint64_t blockStart = size_ & ~chunkMask;
    free_ = &timer + 1;
    freeEnd_ = chunks_[size_ >> chunkBits].get() +
               std::min<std::uint64_t>(chunkMask + 1, std::uint64_t{none} - 1 - blockStart);
    return size_++;
}

std::size_t TimerTree::findSlot(const char* name, std::uint64_t hash) const noexcept
{
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash >> slotShift_;; slot = (slot + 1) & mask) {
        const Index entry = slots_[slot];
        if (entry == 0 || sameName(this->name(node(entry - 1)), name))
            return slot;
    }
}

void TimerTree::growSlots()
{
    const std::size_t count = slots_.empty() ? 16 : 2 * slots_.size();
    std::vector<Index> grown(count, 0);
    const unsigned shift = 64 - static_cast<unsigned>(std::countr_zero(count));
    for (Index entry : slots_) {
        if (entry == 0)
            continue;
        const char* text = name(node(entry - 1));
        std::size_t slot = hashName(text, std::strlen(text)) >> shift;
        while (grown[slot] != 0)
            slot = (slot + 1) & (count - 1);
        grown[slot] = entry;
    }
    slots_.swap(grown);
    slotShift_ = shift;
}

TimerTree::Index TimerTree::findByName(const char* name) const noexcept
{
    const Index entry = slots_[findSlot(name, hashName(name, std::strlen(name)))];
    return entry == 0 ? none : entry - 1;
}

TimerTree::Index TimerTree::findByName(Index top, const char* name) const noexcept
{
    const Index end = subtreeEnd(top);
    for (Index i = top; i < end; ++i)
        if (sameName(this->name(node(i)), name))
            return i;
    return none;
}

TimerTree::Index TimerTree::subtreeEnd(Index top) const noexcept
{
    if (top == 0)
        return size_; // every other node is deeper than the root
    const std::uint32_t depth = node(top).depth;
    Index end = top + 1;
    while (end < size_ && node(end).depth > depth)
        ++end;
    return end;
}

} // namespace kel
