// How much of a write of a file the library writes (a report appended, a
// file replaced whole) reaches the system. Platform/WriteAllowanceSystem.cpp
// lets every byte through; a build may link its own rule in its place, to
// see how the library meets failed and short writes.
#ifndef KELTIMING_PLATFORM_WRITEALLOWANCE_H
#define KELTIMING_PLATFORM_WRITEALLOWANCE_H

#include <cstddef>
#include <cstdint>

namespace kel::platform {

// Asked before each write of `size` bytes, `written` having gone into the
// file so far: how many of them this write gives the system (at most
// `size`; fewer make a short write, which the writer then continues), or 0
// to fail the write with the error stored in `error` (an errno value; on
// Windows any failure).
std::size_t writeAllowance(std::uint64_t written, std::size_t size, int& error) noexcept;

} // namespace kel::platform

#endif
