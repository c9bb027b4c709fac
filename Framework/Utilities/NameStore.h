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
// its NUL, and may keep pointers to it. A handle numbers the names in the
// order they were added. Chunks start small and double up to 64 KiB, so a
// thread that times a few names costs a few hundred bytes.
class NameStore {
public:
    const char* text(std::uint32_t handle) const noexcept { return texts_[handle]; }

    // Copies a name of `length` bytes and returns its handle. On failure
    // (std::bad_alloc) the store is unchanged.
    std::uint32_t add(const char* name, std::size_t length);

private:
    static constexpr std::size_t firstChunkUnits = 32;     // 256 bytes
    static constexpr std::size_t largestChunkUnits = 8192; // 64 KiB

    std::vector<std::unique_ptr<std::uint64_t[]>> chunks_;
    std::vector<const char*> texts_; // by handle
    std::uint64_t* free_ = nullptr;  // the newest chunk's free units
    std::size_t freeUnits_ = 0;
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
