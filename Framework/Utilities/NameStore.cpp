#include "NameStore.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kel {

std::uint32_t NameStore::add(const char* name, std::size_t length)
{
    const std::uint64_t units = length / 8 + 1; // room for the terminating NUL
    std::uint64_t start = next_;
    const std::uint64_t used = start & chunkMask;
    const bool fitsCurrent = start < chunks_.size() * chunkUnits && used + units <= chunkUnits;
    std::size_t newChunks = 0;
    if (!fitsCurrent) {
        start = chunks_.size() * chunkUnits;
        newChunks = static_cast<std::size_t>((units + chunkMask) >> chunkBits);
    }
    if (start + units > (std::uint64_t{1} << 32))
        throw std::bad_alloc();

    if (newChunks != 0) {
        // Allocate everything first so that a failure changes nothing.
        const std::uint64_t size = newChunks == 1 ? chunkUnits : units;
        const std::size_t needed = chunks_.size() + newChunks;
        if (chunks_.capacity() < needed)
            chunks_.reserve(std::max(needed, 2 * chunks_.capacity()));
        std::unique_ptr<std::uint64_t[]> chunk(new std::uint64_t[size]);
        chunks_.push_back(std::move(chunk));
        for (std::size_t i = 1; i < newChunks; ++i)
            chunks_.emplace_back();
    }

    char* bytes = reinterpret_cast<char*>(chunks_[start >> chunkBits].get() + (start & chunkMask));
    std::memcpy(bytes, name, length);
    std::memset(bytes + length, 0, units * 8 - length);
    // After a name of its own chunk, continue at the next chunk's range.
    next_ = newChunks > 1 ? chunks_.size() * chunkUnits : start + units;
    return static_cast<std::uint32_t>(start);
}

} // namespace kel
