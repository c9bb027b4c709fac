// Looks inside the registry without changing it, for tests that check the
// tree's shape and the open path instead of only what the exported functions
// return: the library's own read-only view.
#ifndef KELTIMING_TESTS_REGISTRYPROBE_H
#define KELTIMING_TESTS_REGISTRYPROBE_H

#include "RegistryView.h"

namespace kel::test {

using RegistryProbe = RegistryView;

} // namespace kel::test

#endif
