#include "Report/ReportOutput.h"

#include <mutex>
#include <new>

namespace kel {

ReportOutput::ReportOutput(const char* fileName, std::size_t pieceSize)
    : fileName_(fileName), pieceSize_(pieceSize), first_(allocate())
{
}

ReportOutput::~ReportOutput()
{
    if (!done_) {
        abandon();
        finish(nullptr, 0);
    }
    // A piece never handed over (the last, when finish() got none).
    release(first_);
}

ReportOutput::Piece* ReportOutput::allocate() const
{
    Piece* piece = static_cast<Piece*>(::operator new(sizeof(Piece) + pieceSize_));
    piece->next = nullptr;
    piece->size = 0;
    return piece;
}

void ReportOutput::release(Piece* piece) noexcept
{
    ::operator delete(piece);
}

void ReportOutput::queue(Piece* piece) noexcept
{
    (tail_ != nullptr ? tail_->next : head_) = piece;
    tail_ = piece;
}

ReportOutput::Piece* ReportOutput::take() noexcept
{
    Piece* piece = head_;
    if (piece != nullptr) {
        head_ = piece->next;
        if (head_ == nullptr)
            tail_ = nullptr;
    }
    return piece;
}

char* ReportOutput::hand(char* bytes, std::size_t size)
{
    Piece* piece = Piece::of(bytes);
    piece->size = size;
    const bool outgrown = piece == first_;
    if (outgrown)
        first_ = nullptr;
    {
        // Queued first: should no fresh piece be had, the abandoned report
        // frees it with the others.
        std::lock_guard<Mutex> guard(lock_);
        queue(piece);
    }
    if (outgrown) {
        // The text has outgrown its first piece: from here on a thread
        // writes while the calling thread formats.
        worker_.start(&ReportOutput::run, this);
    }
    if (worker_.started()) {
        signal_.fetch_add(1, std::memory_order_release);
        signal_.notify_one();
    }
    return allocate()->bytes();
}

void ReportOutput::finish(char* bytes, std::size_t size) noexcept
{
    if (done_)
        return;
    done_ = true;
    {
        std::lock_guard<Mutex> guard(lock_);
        if (bytes != nullptr) {
            Piece* piece = Piece::of(bytes);
            piece->size = size;
            if (piece == first_)
                first_ = nullptr;
            queue(piece);
        }
        finished_ = true;
    }
    if (worker_.started()) {
        signal_.fetch_add(1, std::memory_order_release);
        signal_.notify_one();
        worker_.join();
        return;
    }
    if (!abandoned_.load(std::memory_order_relaxed) && file_.open(fileName_)) {
        writeQueued();
        file_.close(); // cuts back a report that did not go out whole
    }
    while (Piece* piece = take())
        release(piece);
}

void ReportOutput::writeQueued() noexcept
{
    while (Piece* piece = take()) {
        file_.write(piece->bytes(), piece->size);
        release(piece);
    }
}

void ReportOutput::run(void* self) noexcept
{
    ReportOutput& output = *static_cast<ReportOutput*>(self);
    const bool opened = output.file_.open(output.fileName_);
    for (;;) {
        const std::uint32_t seen = output.signal_.load(std::memory_order_acquire);
        Piece* piece = nullptr;
        bool finished = false;
        {
            std::lock_guard<Mutex> guard(output.lock_);
            piece = output.take();
            finished = output.finished_;
        }
        if (piece != nullptr) {
            if (opened && !output.abandoned_.load(std::memory_order_relaxed))
                output.file_.write(piece->bytes(), piece->size);
            release(piece);
            continue;
        }
        if (finished)
            break;
        output.signal_.wait(seen, std::memory_order_acquire);
    }
    if (opened) {
        if (output.abandoned_.load(std::memory_order_relaxed))
            output.file_.abandon();
        output.file_.close(); // cuts back a report that did not go out whole
    }
}

} // namespace kel
