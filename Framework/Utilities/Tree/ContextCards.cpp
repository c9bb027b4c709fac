#include "Tree/ContextCards.h"

#include <chrono>
#include <memory>
#include <new>

namespace kel {

namespace {

constexpr std::uint32_t cardsPerBlock = 256;
constexpr std::uint32_t blockCount = (ContextCard::maxCards + cardsPerBlock) / cardsPerBlock;

// Never freed: a context may be checked at any time, also after the
// library's own static destructors have run.
constinit std::atomic<ContextCard*> blocks[blockCount]{};
constinit std::uint32_t cardsMade = 0;
constinit ContextCard* firstFree = nullptr;

std::uint64_t mixed(std::uint64_t x) noexcept
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

void ContextCard::write(unsigned slot, std::uint64_t stamp, std::uint64_t place) noexcept
{
    // Sequentially consistent, for the reader's check in read(): a place
    // read between two loads of the same stamp was written before it.
    Slot& s = slots_[slot];
    s.stamp.store(0);
    s.place.store(place);
    s.stamp.store(stamp);
}

std::uint64_t ContextCard::publish(unsigned slot, std::uint64_t place) noexcept
{
    lastStamp_ = (lastStamp_ + 1) & stampMask;
    if (lastStamp_ == 0)
        lastStamp_ = 1;
    write(slot, lastStamp_, place);
    return std::uint64_t{index_} << (64 - indexBits) | std::uint64_t{slot} << stampBits | lastStamp_;
}

void ContextCard::clearSlots() noexcept
{
    for (Slot& slot : slots_)
        slot.stamp.store(0, std::memory_order_release);
}

bool ContextCard::read(std::uint64_t context, std::uint64_t generation, ContextPlace& place) const noexcept
{
    const std::uint64_t stamp = context & stampMask;
    if (stamp == 0 || generation_.load(std::memory_order_acquire) != generation)
        return false;
    const Slot& slot = slots_[slotOf(context)];
    if (slot.stamp.load() != stamp)
        return false;
    const std::uint64_t value = slot.place.load();
    if (slot.stamp.load() != stamp || generation_.load() != generation)
        return false;
    place = {index_, static_cast<std::uint32_t>(value >> 32), static_cast<std::uint32_t>(value)};
    return true;
}

ContextCard* ContextCards::take()
{
    ContextCard* card = firstFree;
    if (card != nullptr) {
        firstFree = card->nextFree_;
    } else {
        if (cardsMade == ContextCard::maxCards)
            return nullptr;
        const std::uint32_t block = cardsMade / cardsPerBlock;
        if (blocks[block].load(std::memory_order_relaxed) == nullptr) {
            auto fresh = std::make_unique<ContextCard[]>(cardsPerBlock);
            // Stamps begin at a value of this process's own, so that a
            // context from another process is almost surely stale here.
            const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            for (std::uint32_t i = 0; i < cardsPerBlock; ++i) {
                fresh[i].index_ = block * cardsPerBlock + i + 1;
                fresh[i].lastStamp_ = mixed(now ^ reinterpret_cast<std::uintptr_t>(&fresh[i])) & ContextCard::stampMask;
            }
            blocks[block].store(fresh.release(), std::memory_order_release);
        }
        card = &blocks[block].load(std::memory_order_relaxed)[cardsMade % cardsPerBlock];
        ++cardsMade;
    }
    card->nextFree_ = nullptr;
    return card;
}

void ContextCards::giveBack(ContextCard* card) noexcept
{
    card->setGeneration(0);
    card->clearSlots();
    card->nextFree_ = firstFree;
    firstFree = card;
}

ContextCard* ContextCards::at(std::uint32_t index) noexcept
{
    if (index == 0 || index > ContextCard::maxCards)
        return nullptr;
    const std::uint32_t i = index - 1;
    ContextCard* block = blocks[i / cardsPerBlock].load(std::memory_order_acquire);
    return block == nullptr ? nullptr : &block[i % cardsPerBlock];
}

} // namespace kel
