#include "NameStore.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kel {

std::uint32_t NameStore::add(const char* name, std::size_t length)
{
    const std::size_t units = length / 8 + 1; // room for the terminating NUL
    if (texts_.size() == std::size_t{UINT32_MAX})
        throw std::bad_alloc();
    // Allocate everything first so that a failure changes nothing.
    if (texts_.size() == texts_.capacity())
        texts_.reserve(std::max<std::size_t>(16, 2 * texts_.capacity()));
    std::uint64_t* target = free_;
    if (units > freeUnits_) {
        const std::size_t regular =
            std::min(firstChunkUnits << std::min<std::size_t>(chunks_.size(), 16), largestChunkUnits);
        // A name longer than a regular chunk gets a chunk of its own, and the
        // free units of the newest regular one stay for the names after it.
        const bool own = units > regular;
        if (chunks_.size() == chunks_.capacity())
            chunks_.reserve(std::max<std::size_t>(8, 2 * chunks_.capacity()));
        chunks_.emplace_back(new std::uint64_t[own ? units : regular]);
        target = chunks_.back().get();
        if (!own) {
            free_ = target;
            freeUnits_ = regular;
        }
    }
    char* bytes = reinterpret_cast<char*>(target);
    std::memcpy(bytes, name, length);
    std::memset(bytes + length, 0, units * 8 - length);
    if (target == free_) {
        free_ += units;
        freeUnits_ -= units;
    }
    texts_.push_back(bytes);
    return static_cast<std::uint32_t>(texts_.size() - 1);
}

} // namespace kel
