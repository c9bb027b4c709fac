// libFuzzer entry: any difference between the library and the reference
// model is a finding.
#include <cstdio>
#include <cstdlib>

#include "CallSequence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string difference = kel::fuzz::runCallSequence(data, size);
    if (!difference.empty()) {
        std::fprintf(stderr, "library and model differ:\n%s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
