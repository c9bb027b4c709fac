// toLocalTime of LocalTime.h on Windows, in a file of its own so that a
// library beside this one that dates its reports compiles it too.
#include "Platform/LocalTime.h"

namespace kel::platform {

bool toLocalTime(std::time_t when, std::tm& local) noexcept
{
    return localtime_s(&local, &when) == 0;
}

} // namespace kel::platform
