#include "Report/PieceQueue.h"

#include <mutex>
#include <new>

namespace kel {

PieceQueue::PieceQueue(FileStep& step, std::size_t pieceSize)
    : step_(step), pieceSize_(pieceSize), filling_(allocate())
{
}

PieceQueue::~PieceQueue()
{
    if (!done_) {
        abandon();
        finish(nullptr, 0);
    }
    // A piece never handed over: formatting failed while filling it, or
    // finish() got none.
    release(filling_);
}

PieceQueue::Piece* PieceQueue::allocate() const
{
    Piece* piece = static_cast<Piece*>(::operator new(sizeof(Piece) + pieceSize_));
    piece->next = nullptr;
    piece->size = 0;
    return piece;
}

void PieceQueue::release(Piece* piece) noexcept
{
    ::operator delete(piece);
}

void PieceQueue::queue(char* bytes, std::size_t size) noexcept
{
    Piece* piece = Piece::of(bytes);
    piece->size = size;
    if (piece == filling_)
        filling_ = nullptr;
    (tail_ != nullptr ? tail_->next : head_) = piece;
    tail_ = piece;
}

PieceQueue::Piece* PieceQueue::take() noexcept
{
    for (;;) {
        const std::uint32_t seen = signal_.load(std::memory_order_acquire);
        {
            std::lock_guard<Mutex> guard(lock_);
            if (Piece* piece = head_; piece != nullptr) {
                head_ = piece->next;
                if (head_ == nullptr)
                    tail_ = nullptr;
                return piece;
            }
            if (finished_)
                return nullptr;
        }
        signal_.wait(seen, std::memory_order_acquire);
    }
}

char* PieceQueue::hand(char* bytes, std::size_t size)
{
    {
        // Queued first: should no fresh piece be had, the abandoned report
        // frees it with the others.
        std::lock_guard<Mutex> guard(lock_);
        queue(bytes, size);
    }
    if (!outgrown_) {
        // The text has outgrown its first piece: from here on a thread
        // writes while the calling thread formats.
        outgrown_ = true;
        worker_.start(&PieceQueue::run, this);
    }
    if (worker_.started()) {
        signal_.fetch_add(1, std::memory_order_release);
        signal_.notify_one();
    }
    filling_ = allocate();
    return filling_->bytes();
}

void PieceQueue::finish(char* bytes, std::size_t size) noexcept
{
    if (done_)
        return;
    done_ = true;
    {
        std::lock_guard<Mutex> guard(lock_);
        if (bytes != nullptr)
            queue(bytes, size);
        finished_ = true;
    }
    if (worker_.started()) {
        signal_.fetch_add(1, std::memory_order_release);
        signal_.notify_one();
        worker_.join();
        return;
    }
    takeToFile();
}

std::string_view PieceQueue::next(bool& abandoned) noexcept
{
    release(writing_);
    writing_ = nullptr;
    for (;;) {
        Piece* piece = take();
        const bool givenUp = abandoned_.load(std::memory_order_relaxed);
        if (piece == nullptr || givenUp) {
            release(piece);
            abandoned = givenUp;
            return {};
        }
        // An empty piece would read as the end.
        if (piece->size != 0) {
            writing_ = piece;
            return {piece->bytes(), piece->size};
        }
        release(piece);
    }
}

void PieceQueue::takeToFile() noexcept
{
    if (!abandoned_.load(std::memory_order_relaxed))
        step_.writeOut(*this);
    // What the file step did not take: it stops at a failed write, and on
    // the queue's thread formatting may still be handing pieces over.
    release(writing_);
    writing_ = nullptr;
    while (Piece* piece = take())
        release(piece);
}

void PieceQueue::run(void* self) noexcept
{
    static_cast<PieceQueue*>(self)->takeToFile();
}

} // namespace kel
