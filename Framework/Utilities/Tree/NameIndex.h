// The index of a thread's timer names: for each name, the first node of it.
#ifndef KELTIMING_TREE_NAMEINDEX_H
#define KELTIMING_TREE_NAMEINDEX_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kel {

// A hash table in buckets. The leading bits of a name's hash choose its
// bucket through a directory; within the bucket, open addressing with linear
// probing, at most 7/10 full. A bucket grows by 3/2 and 4/3 in turn up to
// a size that fits a core's cache, and then splits in two by the next bit of
// the hash: growing moves the slots of one bucket, in cache, where one table
// would move every slot and be allocated anew each time, faulting in fresh
// memory. A tree of a few names has one small bucket.
//
// Each slot holds 1 + the index of the first node of one name, or 0 when
// empty, and the high half of the name's hash, which places the slot and
// rejects most other names: a probe asks whether a node's name matches only
// when the hashes agree, and growing reads no name.
//
// Readers probe the index while holding the tree's lock. Changes are made
// under that lock too, but for one: the tree's owner thread stores a new
// name's slot without it (add() is atomic), while the tree is small.
class NameIndex {
public:
    struct alignas(8) Slot {
        std::uint32_t first;
        std::uint32_t hash;
    };
    // The slot find() stopped at: the name's, or the empty slot it would
    // take.
    struct Place {
        Slot* slot;
        std::uint32_t bucket;
    };

    NameIndex() = default;
    NameIndex(const NameIndex&) = delete;
    NameIndex& operator=(const NameIndex&) = delete;

    bool empty() const noexcept { return buckets_.empty(); }

    // Whether the index has outgrown a core's cache: each probe for a name
    // never seen then waits for memory.
    bool large() const noexcept { return buckets_.size() >= largeBuckets; }

    // Asks for the memory a probe for `hash` starts at, so that a find()
    // a little later need not wait for it. The index must not be empty.
    void prefetch(std::uint32_t hash) const noexcept
    {
        const Bucket& bucket = buckets_[directory_[std::uint64_t{hash} >> shift_]];
        __builtin_prefetch(bucket.slots.get() + homeOf(bucket.count, hash));
    }

    // The slot of the name of `hash` for which matches(first) holds, or the
    // empty slot where that name would go. The index must not be empty.
    template <class Matches>
    Place find(std::uint32_t hash, Matches&& matches) const noexcept
    {
        const std::uint32_t b = directory_[std::uint64_t{hash} >> shift_];
        const Bucket& bucket = buckets_[b];
        Slot* const slots = bucket.slots.get();
        const std::size_t count = bucket.count;
        for (std::size_t i = homeOf(count, hash);;) {
            const Slot s = load(slots[i]);
            if (s.first == 0 || (s.hash == hash && matches(s.first)))
                return {slots + i, b};
            if (++i == count)
                i = 0;
        }
    }

    // The first node (plus one) in the slot of `place`; 0 when it is empty.
    static std::uint32_t first(Place place) noexcept { return load(*place.slot).first; }
    // Another first node for the name of `place`.
    static void replaceFirst(Place place, std::uint32_t first) noexcept
    {
        std::atomic_ref<std::uint32_t>(place.slot->first).store(first, std::memory_order_release);
    }

    // Whether one more name in the bucket of `place` keeps it within 7/10.
    bool hasRoom(Place place) const noexcept
    {
        const Bucket& bucket = buckets_[place.bucket];
        return 10 * (std::size_t{bucket.used} + 1) <= 7 * std::size_t{bucket.count};
    }

    // Stores a new name at the empty slot of `place`, the last place found:
    // a reader probing meanwhile sees the whole slot or none of it.
    void add(Place place, std::uint32_t first, std::uint32_t hash) noexcept
    {
        std::atomic_ref<Slot>(*place.slot).store({first, hash}, std::memory_order_release);
        Bucket& bucket = buckets_[place.bucket];
        ++bucket.used;
        bucket.upper += nextBit(bucket.depth, hash);
    }

    // Makes room for one more name of `hash`: creates the index, or grows
    // or splits the bucket the name would go to. Places found before are
    // void. On failure (std::bad_alloc) the index is unchanged.
    void makeRoom(std::uint32_t hash);

    // Empties every slot and keeps every bucket: names indexed afresh fit
    // where they fitted before, with no allocation.
    void forgetNames() noexcept;

    // Discards every bucket.
    void clear() noexcept;

private:
    static constexpr std::size_t largeBuckets = 16;

    struct Bucket {
        std::unique_ptr<Slot[]> slots;
        std::uint32_t count = 0; // slots
        std::uint32_t used = 0;  // names
        std::uint32_t depth = 0; // the leading bits of the hash its names share
        std::uint32_t upper = 0; // names whose next bit is set, which a split moves
    };

    // The bit of `hash` after those the names of `bucket` share; 0 when
    // they share all 32.
    static std::uint32_t nextBit(std::uint32_t depth, std::uint32_t hash) noexcept
    {
        return static_cast<std::uint32_t>((std::uint64_t{hash} << depth) >> 31) & 1;
    }

    static Slot load(const Slot& slot) noexcept
    {
        return std::atomic_ref<Slot>(const_cast<Slot&>(slot)).load(std::memory_order_acquire);
    }
    // The slot a hash's probe starts at: the high bits of the product of the
    // slot count with the hash mixed by a multiplication, which spreads
    // hashes that differ only in their low bits (the names of a bucket share
    // their leading bits) and lets the count be other than a power of two.
    static std::size_t homeOf(std::size_t count, std::uint32_t hash) noexcept
    {
        const std::uint32_t mixed = hash * 0x9E3779B9u;
        return static_cast<std::size_t>((std::uint64_t{mixed} * count) >> 32);
    }
    // A bucket of `count` empty slots for names that share `depth` leading
    // bits of their hash; std::bad_alloc beyond 2^32 - 1 slots.
    static Bucket emptyBucket(std::uint64_t count, std::uint32_t depth);
    // Stores a name in a bucket that readers do not see yet.
    static void put(Bucket& to, Slot entry) noexcept;
    void grow(std::uint32_t b);
    // Splits bucket `b`, the bucket of `hash`, by the next bit.
    void split(std::uint32_t b, std::uint32_t hash);

    std::vector<Bucket> buckets_;
    std::vector<std::uint32_t> directory_; // the bucket of each value of the leading bits
    unsigned shift_ = 32;                  // 32 less the number of those bits
};

} // namespace kel

#endif
