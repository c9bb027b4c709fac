// Storage for timer names, each kept once.
#ifndef KELTIMING_NAMESTORE_H
#define KELTIMING_NAMESTORE_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kel {

// Names are stored NUL-terminated (names come from C strings, so they hold no
// NUL) and padded with NULs to whole 8-byte units, in blocks that never move:
// a reader may read a stored name a unit at a time, up to the unit that holds
// its NUL, and may keep pointers to it. A handle is the offset of a name's
// first unit in one range of units, so 30 bits address 8 GiB of names and a
// name costs no pointer of its own. The range is cut into pieces that double
// from 256 bytes to 64 KiB (a thread that times a few names costs a few
// hundred bytes) and then stay that size; each piece lies in one block, and a
// name longer than a piece gets a block of its own spanning several.
class NameStore {
public:
    const char* text(std::uint32_t handle) const noexcept
    {
        const Piece piece = pieceOf(handle);
        return reinterpret_cast<const char*>(bases_[piece.index] + (handle - piece.start));
    }

    // Copies a name of `length` bytes and returns its handle. On failure
    // (std::bad_alloc) the store is unchanged.
    std::uint32_t add(const char* name, std::size_t length);

private:
    static constexpr unsigned firstPieceBits = 5;   // 32 units, 256 bytes
    static constexpr unsigned largestPieceBits = 13; // 8192 units, 64 KiB
    static constexpr std::uint64_t growingUnits =
        (std::uint64_t{1} << firstPieceBits) * ((std::uint64_t{1} << (largestPieceBits - firstPieceBits + 1)) - 1);
    static constexpr std::size_t growingPieces = largestPieceBits - firstPieceBits + 1;

    struct Piece {
        std::size_t index;
        std::uint64_t start; // first unit
        std::uint64_t units;
    };
    static Piece pieceOf(std::uint64_t unit) noexcept
    {
        if (unit < growingUnits) {
            const auto index = static_cast<std::size_t>(std::bit_width((unit >> firstPieceBits) + 1)) - 1;
            return {index, (std::uint64_t{1} << firstPieceBits) * ((std::uint64_t{1} << index) - 1),
                    std::uint64_t{1} << (firstPieceBits + index)};
        }
        const std::uint64_t beyond = (unit - growingUnits) >> largestPieceBits;
        return {growingPieces + static_cast<std::size_t>(beyond), growingUnits + (beyond << largestPieceBits),
                std::uint64_t{1} << largestPieceBits};
    }

    std::vector<std::unique_ptr<std::uint64_t[]>> blocks_;
    std::vector<std::uint64_t*> bases_; // the first unit of each piece
    std::uint64_t next_ = 0;            // the first free unit
};

// Whether a stored name equals `name`, byte for byte. Hosts mostly use short
// names, which the loop compares for less than a call of strcmp costs; the
// rest of a long name goes to strcmp, which compares many bytes at a time.
// Reads no byte past either NUL.
inline bool sameName(const char* stored, const char* name) noexcept
{
    for (int i = 0; i < 8; ++i, ++stored, ++name) {
        if (*stored != *name)
            return false;
        if (*stored == '\0')
            return true;
    }
    return std::strcmp(stored, name) == 0;
}

} // namespace kel

#endif
