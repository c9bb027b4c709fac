#include "Tree/NameStore.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kel {

std::uint32_t NameStore::addToNewPiece(const char* name, std::size_t length)
{
    const std::uint64_t units = unitsFor(length);
    std::uint64_t start = next_;
    Piece piece = pieceOf(start);
    // A name goes where the free units are, if its piece has a block and
    // room left; else to the start of the next piece without a block.
    const bool fits = piece.index < bases_.size() && start + units <= piece.start + piece.units;
    std::size_t newPieces = 0;
    if (!fits) {
        if (piece.index < bases_.size()) // the rest of a piece with a block stays free
            piece = pieceOf(piece.start + piece.units);
        start = piece.start;
        std::uint64_t covered = piece.units;
        newPieces = 1;
        while (covered < units) {
            covered += pieceOf(start + covered).units;
            ++newPieces;
        }
    }
    if (start + units > (std::uint64_t{1} << 30)) // bit 30 of a timer's handle marks aggregation
        throw std::bad_alloc();

    if (newPieces != 0) {
        // Allocate everything first so that a failure changes nothing.
        std::uint64_t blockUnits = 0;
        for (std::size_t i = 0; i < newPieces; ++i)
            blockUnits += pieceOf(start + blockUnits).units;
        if (blocks_.size() == blocks_.capacity())
            blocks_.reserve(std::max<std::size_t>(8, 2 * blocks_.capacity()));
        const std::size_t pieces = piece.index + newPieces;
        if (bases_.capacity() < pieces)
            bases_.reserve(std::max(pieces, 2 * bases_.capacity()));
        blocks_.emplace_back(new std::uint64_t[blockUnits]);
        std::uint64_t* block = blocks_.back().get();
        // Pieces skipped by a long name before get no block.
        bases_.resize(piece.index, nullptr);
        for (std::uint64_t offset = 0; offset < blockUnits; offset += pieceOf(start + offset).units)
            bases_.push_back(block + offset);
    }

    copy(bases_[piece.index] + (start - piece.start), name, length);
    next_ = start + units;
    // The next name goes after this one while its piece has a block.
    const Piece next = pieceOf(next_);
    const bool covered = next.index < bases_.size() && bases_[next.index] != nullptr;
    free_ = covered ? bases_[next.index] + (next_ - next.start) : nullptr;
    room_ = covered ? next.start + next.units - next_ : 0;
    return static_cast<std::uint32_t>(start);
}

} // namespace kel
