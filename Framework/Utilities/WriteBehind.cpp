/*
 * Passes one piece at a time from the caller to a worker thread through state_. The caller moves
 * it from idle to pending or stopping, the worker from pending back to idle, and data_ and size_
 * change only while nothing is pending.
 */
#include "WriteBehind.h"

namespace kel {

bool WriteBehind::start(platform::ReportFile& file) noexcept
{
    if (started())
        return true;
    file_ = &file;
    state_.store(idle, std::memory_order_relaxed);
    return worker_.start(&WriteBehind::run, this);
}

void WriteBehind::waitWhilePending() noexcept
{
    for (std::uint32_t state = state_.load(std::memory_order_acquire); state == pending;
         state = state_.load(std::memory_order_acquire))
        state_.wait(state, std::memory_order_acquire);
}

// Needs a started thread: without one the piece would stay pending and the next call would wait
// forever.
void WriteBehind::write(const char* data, std::size_t size) noexcept
{
    waitWhilePending();
    data_ = data;
    size_ = size;
    state_.store(pending, std::memory_order_release);
    state_.notify_one();
}

void WriteBehind::finish() noexcept
{
    if (!started())
        return;
    // Setting stopping at once could overwrite a pending piece before the worker sees it.
    waitWhilePending();
    state_.store(stopping, std::memory_order_release);
    state_.notify_one();
    worker_.join();
}

void WriteBehind::run(void* self) noexcept
{
    WriteBehind& behind = *static_cast<WriteBehind*>(self);
    for (;;) {
        behind.state_.wait(idle, std::memory_order_acquire);
        const std::uint32_t state = behind.state_.load(std::memory_order_acquire);
        if (state == stopping)
            return;
        if (state == pending) {
            behind.file_->write(behind.data_, behind.size_);
            behind.state_.store(idle, std::memory_order_release);
            behind.state_.notify_one();
        }
    }
}

} // namespace kel
