#include "ReportOutput.h"

#include <algorithm>
#include <mutex>

namespace kel {

ReportOutput::ReportOutput(const char* fileName, std::size_t pieceSize) : fileName_(fileName), pieceSize_(pieceSize)
{
    owned_.reserve(4);
    free_.reserve(4);
    owned_.push_back(std::make_unique_for_overwrite<char[]>(pieceSize));
    ring_.resize(1);
}

void ReportOutput::queue(Piece piece) noexcept
{
    ring_[(head_ + queued_) % ring_.size()] = piece;
    ++queued_;
}

char* ReportOutput::hand(char* piece, std::size_t size)
{
    if (owned_.size() == 1 && !worker_.started()) {
        // The text has outgrown its first piece: from here on a thread
        // writes while the calling thread formats.
        worker_.start(&ReportOutput::run, this);
    }
    char* fresh = nullptr;
    {
        std::lock_guard<Mutex> guard(lock_);
        if (!free_.empty()) {
            fresh = free_.back();
            free_.pop_back();
            queue({piece, size});
        }
    }
    if (fresh == nullptr) {
        // No piece is free: the file is slower than the formatting, or no
        // thread writes. Everything that can fail comes first.
        auto grown = std::make_unique_for_overwrite<char[]>(pieceSize_);
        std::lock_guard<Mutex> guard(lock_);
        std::vector<Piece> ring(owned_.size() + 1);
        free_.reserve(owned_.size() + 1);
        owned_.reserve(owned_.size() + 1);
        for (std::size_t i = 0; i < queued_; ++i)
            ring[i] = ring_[(head_ + i) % ring_.size()];
        ring_.swap(ring);
        head_ = 0;
        owned_.push_back(std::move(grown));
        fresh = owned_.back().get();
        queue({piece, size});
    }
    if (worker_.started()) {
        signal_.fetch_add(1, std::memory_order_release);
        signal_.notify_one();
    }
    return fresh;
}

void ReportOutput::finish(char* piece, std::size_t size) noexcept
{
    if (done_)
        return;
    done_ = true;
    {
        std::lock_guard<Mutex> guard(lock_);
        if (piece != nullptr && size != 0)
            queue({piece, size}); // its place in the ring is free: it is neither queued nor free
        finished_ = true;
    }
    if (worker_.started()) {
        signal_.fetch_add(1, std::memory_order_release);
        signal_.notify_one();
        worker_.join();
        return;
    }
    if (abandoned_.load(std::memory_order_relaxed) || !file_.open(fileName_))
        return;
    writeQueued();
    file_.close(); // cuts back a report that did not go out whole
}

void ReportOutput::writeQueued() noexcept
{
    for (; queued_ != 0; --queued_, head_ = (head_ + 1) % ring_.size())
        file_.write(ring_[head_].data, ring_[head_].size);
}

void ReportOutput::run(void* self) noexcept
{
    ReportOutput& output = *static_cast<ReportOutput*>(self);
    const bool opened = output.file_.open(output.fileName_);
    for (;;) {
        const std::uint32_t seen = output.signal_.load(std::memory_order_acquire);
        Piece piece{nullptr, 0};
        bool finished = false;
        {
            std::lock_guard<Mutex> guard(output.lock_);
            if (output.queued_ != 0) {
                piece = output.ring_[output.head_];
                output.head_ = (output.head_ + 1) % output.ring_.size();
                --output.queued_;
            }
            finished = output.finished_;
        }
        if (piece.data != nullptr) {
            if (opened && !output.abandoned_.load(std::memory_order_relaxed))
                output.file_.write(piece.data, piece.size);
            std::lock_guard<Mutex> guard(output.lock_);
            output.free_.push_back(piece.data); // within the room reserved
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
