#include "Clock/TimeStampCounter.h"

namespace kel {

std::int64_t readTimeStampCounterInOrder() noexcept
{
#if defined(__x86_64__)
    _mm_lfence();
    const std::int64_t value = readTimeStampCounter();
    _mm_lfence();
    return value;
#else
    return 0;
#endif
}

} // namespace kel
