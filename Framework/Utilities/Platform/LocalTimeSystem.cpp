#include "Platform/LocalTime.h"

namespace kel::platform {

bool localTimeNow(std::tm& local) noexcept
{
    return toLocalTime(std::time(nullptr), local);
}

} // namespace kel::platform
