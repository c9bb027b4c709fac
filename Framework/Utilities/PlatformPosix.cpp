#include "Platform.h"

namespace kel::platform {

bool toLocalTime(std::time_t when, std::tm& local) noexcept
{
    return localtime_r(&when, &local) != nullptr;
}

std::FILE* openForAppend(const char* fileName) noexcept
{
    return std::fopen(fileName, "a");
}

} // namespace kel::platform
