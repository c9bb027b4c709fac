#include "Platform.h"

namespace kel::platform {

bool toLocalTime(std::time_t when, std::tm& local) noexcept
{
    return localtime_s(&local, &when) == 0;
}

std::FILE* openForAppend(const char* fileName) noexcept
{
    // "t" keeps text mode even when the host has made binary the default.
    return std::fopen(fileName, "at");
}

} // namespace kel::platform
