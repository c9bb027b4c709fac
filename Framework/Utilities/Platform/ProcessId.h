// The process's id, as the operating system gives it. Implemented once per
// platform.
#ifndef KELTIMING_PLATFORM_PROCESSID_H
#define KELTIMING_PLATFORM_PROCESSID_H

#include <cstdint>

namespace kel::platform {

// The calling process's id; a forked child has its own.
std::uint64_t processId() noexcept;

} // namespace kel::platform

#endif
