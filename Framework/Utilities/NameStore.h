// Storage for timer names, each kept once.
#ifndef KELTIMING_NAMESTORE_H
#define KELTIMING_NAMESTORE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kel {

// Names are stored NUL-terminated (names come from C strings, so they hold no
// NUL) and padded with NULs to whole 8-byte units, in chunks that never move:
// a reader may read a stored name a unit at a time, up to the unit that holds
// its NUL, and may keep pointers to it. A handle counts
// units, so 32 bits address 32 GiB of names.
class NameStore {
public:
    const char* text(std::uint32_t handle) const noexcept
    {
        return reinterpret_cast<const char*>(chunks_[handle >> chunkBits].get() +
                                             (handle & chunkMask));
    }

    // Copies a name of `length` bytes and returns its handle. On failure
    // (std::bad_alloc) the store is unchanged.
    std::uint32_t add(const char* name, std::size_t length);

private:
    static constexpr unsigned chunkBits = 13; // 8192 units, 64 KiB a chunk
    static constexpr std::uint64_t chunkUnits = std::uint64_t{1} << chunkBits;
    static constexpr std::uint64_t chunkMask = chunkUnits - 1;

    // Chunk i holds handles [i * chunkUnits, (i + 1) * chunkUnits). A name
    // longer than a chunk gets a chunk of its own, followed by null entries
    // for the handle ranges it spans.
    std::vector<std::unique_ptr<std::uint64_t[]>> chunks_;
    std::uint64_t next_ = 0; // first free handle
};

// Whether a stored name equals `name`, byte for byte. Hosts mostly use short
// names, which this loop compares for less than a call of strcmp costs; it
// reads no byte past either NUL.
inline bool sameName(const char* stored, const char* name) noexcept
{
    for (;; ++stored, ++name) {
        if (*stored != *name)
            return false;
        if (*stored == '\0')
            return true;
    }
}

} // namespace kel

#endif
