#include "Tree/NameIndex.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>

namespace kel {

namespace {

constexpr std::uint32_t firstBucketSlots = 16;
// Buckets of this size split rather than grow: the slots they move fit in a
// core's own cache.
constexpr std::uint32_t splittingSlots = 8192;

// The sizes a bucket takes: 16, 24, 32, 48, 64, ...
std::uint64_t nextSize(std::uint64_t count) noexcept
{
    return std::has_single_bit(count) ? count / 2 * 3 : count / 3 * 4;
}

// The smallest size that leaves `names` at most half full.
std::uint64_t sizeFor(std::uint64_t names) noexcept
{
    std::uint64_t count = firstBucketSlots;
    while (count < 2 * names)
        count = nextSize(count);
    return count;
}

} // namespace

NameIndex::Bucket NameIndex::emptyBucket(std::uint64_t count, std::uint32_t depth)
{
    if (count > std::numeric_limits<std::uint32_t>::max())
        throw std::bad_alloc();
    Bucket bucket;
    bucket.slots = std::make_unique<Slot[]>(count);
    bucket.count = static_cast<std::uint32_t>(count);
    bucket.depth = depth;
    return bucket;
}

void NameIndex::put(Bucket& to, Slot entry) noexcept
{
    std::size_t slot = homeOf(to.count, entry.hash);
    while (to.slots[slot].first != 0)
        if (++slot == to.count)
            slot = 0;
    to.slots[slot] = entry;
}

void NameIndex::makeRoom(std::uint32_t hash)
{
    if (buckets_.empty()) {
        std::vector<std::uint32_t> directory(1, 0);
        Bucket bucket = emptyBucket(firstBucketSlots, 0);
        buckets_.reserve(1);
        buckets_.push_back(std::move(bucket));
        directory_.swap(directory);
        shift_ = 32;
        return;
    }
    const std::uint32_t b = directory_[std::uint64_t{hash} >> shift_];
    const Bucket& bucket = buckets_[b];
    if (bucket.count < splittingSlots || bucket.depth == 32)
        return grow(b);
    // A split that would leave nearly every name on one side (hashes that
    // share more leading bits than chance gives) grows the bucket instead,
    // so that such names cannot make the directory double again and again.
    if (4 * std::min(bucket.upper, bucket.used - bucket.upper) < bucket.used)
        return grow(b);
    split(b, hash);
}

void NameIndex::grow(std::uint32_t b)
{
    Bucket& bucket = buckets_[b];
    Bucket grown = emptyBucket(nextSize(bucket.count), bucket.depth);
    grown.used = bucket.used;
    grown.upper = bucket.upper;
    for (std::size_t i = 0; i < bucket.count; ++i)
        if (bucket.slots[i].first != 0)
            put(grown, bucket.slots[i]);
    bucket = std::move(grown);
}

void NameIndex::split(std::uint32_t b, std::uint32_t hash)
{
    // Everything that can fail first.
    if (buckets_.size() == buckets_.capacity())
        buckets_.reserve(2 * buckets_.size());
    const Bucket& bucket = buckets_[b];
    Bucket halves[2] = {emptyBucket(sizeFor(bucket.used - bucket.upper), bucket.depth + 1),
                        emptyBucket(sizeFor(bucket.upper), bucket.depth + 1)};
    const bool deepens = bucket.depth == 32 - shift_;
    std::vector<std::uint32_t> directory;
    if (deepens)
        directory.resize(2 * directory_.size());

    for (std::size_t i = 0; i < bucket.count; ++i) {
        if (const Slot entry = bucket.slots[i]; entry.first != 0) {
            Bucket& half = halves[nextBit(bucket.depth, entry.hash)];
            put(half, entry);
            ++half.used;
            half.upper += nextBit(half.depth, entry.hash);
        }
    }
    if (deepens) {
        for (std::size_t i = 0; i < directory.size(); ++i)
            directory[i] = directory_[i / 2];
        directory_.swap(directory);
        --shift_;
    }
    // The directory's entries for the bucket: a run of a power of two,
    // whose upper half now goes to the new bucket.
    const std::size_t span = std::size_t{1} << (32 - shift_ - bucket.depth);
    const std::size_t start = (std::uint64_t{hash} >> shift_) & ~(span - 1);
    const auto added = static_cast<std::uint32_t>(buckets_.size());
    std::fill(directory_.begin() + start + span / 2, directory_.begin() + start + span, added);
    buckets_[b] = std::move(halves[0]);
    buckets_.push_back(std::move(halves[1]));
}

void NameIndex::forgetNames() noexcept
{
    for (Bucket& bucket : buckets_) {
        std::fill(bucket.slots.get(), bucket.slots.get() + bucket.count, Slot{0, 0});
        bucket.used = 0;
        bucket.upper = 0;
    }
}

void NameIndex::clear() noexcept
{
    std::vector<Bucket>().swap(buckets_);
    std::vector<std::uint32_t>().swap(directory_);
    shift_ = 32;
}

} // namespace kel
