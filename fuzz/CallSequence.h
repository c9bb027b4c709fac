// Turns arbitrary bytes into a sequence of calls of the library's functions
// and runs it on the library and on the reference model side by side.
#ifndef KELTIMING_FUZZ_CALLSEQUENCE_H
#define KELTIMING_FUZZ_CALLSEQUENCE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kel::fuzz {

// Runs the calls that `data` encodes; "" when library and model agree on
// every call, otherwise the numbered call sequence up to the first
// difference, and the difference. Reports go to a file of this process in
// the temporary directory, removed afterwards. `calls`, when given, gets
// the numbered calls that ran, whatever the outcome.
std::string runCallSequence(const std::uint8_t* data, std::size_t size, std::string* calls = nullptr);

} // namespace kel::fuzz

#endif
