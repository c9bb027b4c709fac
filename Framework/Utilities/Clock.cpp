#include "Clock.h"

namespace kel {

TickSource tickSourceForTesting = nullptr;
std::int64_t clockOriginNanoseconds = 0;
bool clockStarted = false;

} // namespace kel
