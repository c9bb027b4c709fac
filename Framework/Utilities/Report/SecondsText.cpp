#include "Report/SecondsText.h"

namespace kel {

char* writeSeconds(char* out, Ticks ticks) noexcept
{
    return secondsDigits::appendSeconds(out, ticks);
}

} // namespace kel
