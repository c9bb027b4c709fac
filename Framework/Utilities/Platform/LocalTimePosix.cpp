// toLocalTime of LocalTime.h on POSIX systems, in a file of its own so that a
// library beside this one that dates its reports compiles it too.
#include "Platform/LocalTime.h"

namespace kel::platform {

bool toLocalTime(std::time_t when, std::tm& local) noexcept
{
    return localtime_r(&when, &local) != nullptr;
}

} // namespace kel::platform
