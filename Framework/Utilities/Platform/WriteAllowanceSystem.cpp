#include "Platform/WriteAllowance.h"

namespace kel::platform {

std::size_t writeAllowance(std::uint64_t, std::size_t size, int&) noexcept
{
    return size;
}

} // namespace kel::platform
