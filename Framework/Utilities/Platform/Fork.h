// Calls around a fork of the process. Implemented once per platform.
#ifndef KELTIMING_PLATFORM_FORK_H
#define KELTIMING_PLATFORM_FORK_H

namespace kel::platform {

// Has prepare() called before a fork, in the forking thread, and parent()
// or child() after it, in that thread of the parent and of the child; once
// per process, however often called. Nothing where there is no fork.
void callAroundFork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;

} // namespace kel::platform

#endif
