#include "Clock.h"

namespace kel {

TickSource tickSourceForTesting = nullptr;
std::int64_t clockOriginNanoseconds = 0;
bool clockStarted = false;

void startClock() noexcept
{
    if (!clockStarted) {
        clockOriginNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
        clockStarted = true;
    }
}

} // namespace kel
