// KelTiming for C++ hosts: a scope timer over the functions of KelTiming.h.
// Header-only, C++17.
//
//     void solve() {
//         KEL_FUNCTION_TIMER();                 // a timer named "solve"
//         {
//             KEL_SCOPED_TIMER("Assemble");     // stopped at the closing brace,
//             assemble();                       // also when assemble() throws
//         }
//         iterate();
//     }
//
// A scope timer's destructor stops its timer and never throws. A stop the
// library refuses (the start was ignored because timing was off, and timing
// was switched on inside the scope; or the registry was cleared in between)
// is swallowed, as is any other exception from the stop. Swallowing needs a
// host whose C++ runtime can catch the library's exceptions, that is, one
// built with the library's compiler family (see KelTiming.h); in any other
// host a refused stop still ends the process, so such hosts switch timing on
// and clear only while no scope timer is open.
//
// Define KELTIMING_DISABLE before including this header to compile the two
// macros to nothing: their names are not even evaluated, and a program that
// times itself only through them needs neither the library nor its
// functions. kel::ScopedTimer then does nothing either. The functions of
// KelTiming.h stay declared; calling them still needs the library.
#ifndef KELTIMING_KELTIMING_HPP
#define KELTIMING_KELTIMING_HPP

#include "KelTiming.h"

#include <string>

#define KELTIMING_DETAIL_CONCAT2(a, b) a##b
#define KELTIMING_DETAIL_CONCAT(a, b) KELTIMING_DETAIL_CONCAT2(a, b)
// __COUNTER__ lets two timers stand on one line; every compiler that builds
// against the library has it.
#if defined(__COUNTER__)
#  define KELTIMING_DETAIL_UNIQUE(prefix) KELTIMING_DETAIL_CONCAT(prefix, __COUNTER__)
#else
#  define KELTIMING_DETAIL_UNIQUE(prefix) KELTIMING_DETAIL_CONCAT(prefix, __LINE__)
#endif

namespace kel {

#if !defined(KELTIMING_DISABLE)

// Starts a timer when constructed and stops it when destroyed, however the
// scope is left. The name is copied, so a temporary string may name it.
// Construction raises what KelStartTimer raises (std::invalid_argument for a
// null name while timing is on, std::bad_alloc); no timer is open then.
class ScopedTimer {
public:
    explicit ScopedTimer(const char* name)
        : name_(name != nullptr ? name : ""), named_(name != nullptr) {
        KelStartTimer(name);
    }

    explicit ScopedTimer(const std::string& name) : name_(name), named_(true) {
        KelStartTimer(name_.c_str());
    }

    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

    ~ScopedTimer() {
        // A null name's start either raised (timing on) or was ignored, so
        // there is nothing to stop.
        if (!named_) {
            return;
        }
        try {
            KelStopTimer(name_.c_str());
        } catch (...) {
            // The timer is not the innermost open one: nothing of ours to
            // stop, and a destructor must not end the host.
        }
    }

private:
    std::string name_;
    bool named_;
};

#else

class ScopedTimer {
public:
    explicit ScopedTimer(const char*) {}
    explicit ScopedTimer(const std::string&) {}
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;
};

#endif

} // namespace kel

#if !defined(KELTIMING_DISABLE)
// A scope timer named `name` (a const char* or a std::string) with a
// variable name of its own, so that several can stand in one scope; each
// later one is a child of the one before.
#  define KEL_SCOPED_TIMER(name) \
      const ::kel::ScopedTimer KELTIMING_DETAIL_UNIQUE(kelScopedTimer_){name}
// A scope timer named after the enclosing function (its __func__).
#  define KEL_FUNCTION_TIMER() KEL_SCOPED_TIMER(__func__)
#else
// sizeof keeps the name unevaluated while still counting as a use of it, so
// that a variable that only names a timer draws no unused-variable warning.
#  define KEL_SCOPED_TIMER(name) static_cast<void>(sizeof(name))
#  define KEL_FUNCTION_TIMER() static_cast<void>(0)
#endif

#endif // KELTIMING_KELTIMING_HPP
