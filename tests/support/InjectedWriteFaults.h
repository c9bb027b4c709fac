// Report-file writes that fail or fall short as a test plans them, through
// the driven platform of the library's build for tests.
#ifndef KELTIMING_TESTS_INJECTEDWRITEFAULTS_H
#define KELTIMING_TESTS_INJECTEDWRITEFAULTS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "DrivenPlatform.h"

namespace kel::test {

struct WritePlan {
    // The write that would carry a report past this many bytes stops there,
    // and the next one fails with `error`.
    std::uint64_t failAtByte = std::numeric_limits<std::uint64_t>::max();
    // The write of this number (from 1) fails with `error`; 0 for none.
    int failingWrite = 0;
    int error = 0;
    // Every write puts at most this many bytes in the file.
    std::size_t longestWrite = std::numeric_limits<std::size_t>::max();
};

// Holds the plan while it lives; one at a time.
class InjectedWriteFaults {
public:
    explicit InjectedWriteFaults(const WritePlan& plan)
    {
        plan_ = plan;
        writes_ = 0;
        drivenWriteFault = &decide;
    }
    ~InjectedWriteFaults() { drivenWriteFault = nullptr; }
    InjectedWriteFaults(const InjectedWriteFaults&) = delete;
    InjectedWriteFaults& operator=(const InjectedWriteFaults&) = delete;

private:
    static std::size_t decide(std::uint64_t written, std::size_t size, int& error)
    {
        ++writes_;
        if (writes_ == plan_.failingWrite || written >= plan_.failAtByte) {
            error = plan_.error;
            return 0;
        }
        return std::min<std::uint64_t>({size, plan_.longestWrite, plan_.failAtByte - written});
    }

    static inline WritePlan plan_;
    static inline int writes_ = 0;
};

} // namespace kel::test

#endif
