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

    // A bound below every handle add() returns from now on.
    std::uint64_t next() const noexcept { return next_; }

    // Whether add() of a name of `length` bytes fills units of a block that
    // exists, which readers of other names never look at.
    bool hasRoomFor(std::size_t length) const noexcept { return unitsFor(length) <= room_; }

    // Copies a name of `length` bytes and returns its handle. On failure
    // (std::bad_alloc) the store is unchanged.
    std::uint32_t add(const char* name, std::size_t length)
    {
        const std::uint64_t units = unitsFor(length);
        if (units > room_) [[unlikely]]
            return addToNewPiece(name, length);
        const auto handle = static_cast<std::uint32_t>(next_);
        copy(free_, name, length);
        free_ += units;
        room_ -= units;
        next_ += units;
        return handle;
    }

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

    // The units a name of `length` bytes takes, with room for its NUL.
    static constexpr std::uint64_t unitsFor(std::size_t length) noexcept { return length / 8 + 1; }
    // A name that needs a piece it has no block for yet.
    std::uint32_t addToNewPiece(const char* name, std::size_t length);
    // Writes whole units: the name's bytes, then NULs.
    static void copy(std::uint64_t* to, const char* name, std::size_t length) noexcept;

    std::vector<std::unique_ptr<std::uint64_t[]>> blocks_;
    std::vector<std::uint64_t*> bases_; // the first unit of each piece
    std::uint64_t next_ = 0;            // the first free unit
    std::uint64_t* free_ = nullptr;     // where it lies, in a block
    std::uint64_t room_ = 0;            // and the units left in its piece
};

// The last `length` (0 to 7) bytes of a name as the low bytes of a word, the
// rest zero. Read a few bytes at a time into registers: bytes copied to
// memory and read back as a word would wait for the copy to drain.
inline std::uint64_t tailWord(const char* name, std::size_t length) noexcept
{
    if (length >= 4) {
        std::uint32_t low;
        std::uint32_t high;
        std::memcpy(&low, name, 4);
        std::memcpy(&high, name + length - 4, 4);
        return low | (std::uint64_t{high} >> (8 * (8 - length))) << 32;
    }
    if (length == 0)
        return 0;
    const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i); };
    return byte(0) | byte(length / 2) | byte(length - 1);
}

inline void NameStore::copy(std::uint64_t* to, const char* name, std::size_t length) noexcept
{
    for (; length >= 8; name += 8, length -= 8)
        std::memcpy(to++, name, 8);
    *to = tailWord(name, length);
}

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
