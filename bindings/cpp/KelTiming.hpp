// KelTiming for C++ hosts: the functions of KelTiming.h in namespace kel,
// and scope timers. Header-only, C++17.
//
//     void Solver::solve() {
//         KEL_FUNCTION_TIMER();                 // a timer named "Solver::solve"
//         {
//             KEL_SCOPED_TIMER("Assemble");     // stopped at the closing brace,
//             assemble();                       // also when assemble() throws
//         }
//         iterate();
//     }
//
//     kel::start_timing();
//     solver.solve();
//     std::printf("%g s\n", kel::elapsed("Assemble"));
//     kel::report("timing.txt", "Run 1", true);   // append, then clear
//
// A scope timer's destructor stops its timer and never raises: a stop the
// library refuses (the start was ignored because timing was off, and timing
// was switched on inside the scope; or the registry was cleared in between)
// changes nothing and is passed over, in every host, whatever its compiler.
//
// Define KELTIMING_DISABLE before including this header to compile timing
// out: the two macros compile to nothing (their names are not even
// evaluated), kel::ScopedTimer does nothing, and every function below does
// nothing or returns a constant (kel::elapsed returns 0.0). A program that
// times itself only through this header then needs neither the library nor
// its functions. The functions of KelTiming.h stay declared; calling them
// still needs the library.
#ifndef KELTIMING_KELTIMING_HPP
#define KELTIMING_KELTIMING_HPP

#include "KelTiming.h"

#include <cstddef>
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

// A NUL-terminated string argument, given as a const char* or a std::string;
// only read during the call.
class StringRef {
public:
    StringRef(const char* text) noexcept : text_(text) {}
    StringRef(const std::string& text) noexcept : text_(text.c_str()) {}
    const char* c_str() const noexcept { return text_; }

private:
    const char* text_;
};

#if !defined(KELTIMING_DISABLE)

// Each does what the function of KelTiming.h it calls does, with the same
// outcomes and exceptions.

// Switches timing on (KelStartTiming).
inline void start_timing() { KelStartTiming(); }
// Switches timing off; open timers stay open (KelStopTiming).
inline void stop_timing() { KelStopTiming(); }
// Opens a timer under the innermost open one (KelStartTimer).
inline void start_timer(StringRef name) { KelStartTimer(name.c_str()); }
// Stops the innermost open timer, which must carry name; raises
// std::invalid_argument otherwise (KelStopTimer).
inline void stop_timer(StringRef name) { KelStopTimer(name.c_str()); }
// Seconds of the first timer named name; 0.0 while it runs, for an unknown
// name and while timing is off (KelGetElapsedTime).
inline double elapsed(StringRef name) { return KelGetElapsedTime(name.c_str()); }
// Discards all timers and the on/off switch (KelClearTiming).
inline void clear_timing() { KelClearTiming(); }
// Appends the report to file; with clear, then discards everything
// (KelReportElapsedTime).
inline void report(StringRef file, StringRef title, bool clear = false)
{
    KelReportElapsedTime(file.c_str(), title.c_str(), clear ? 1 : 0);
}
// Appends the statistics report to file; with clear, then discards
// everything (KelReportTimingSummary).
inline void report_summary(StringRef file, StringRef title, bool clear = false)
{
    KelReportTimingSummary(file.c_str(), title.c_str(), clear ? 1 : 0);
}
// Replaces file with a trace of the whole tree for trace viewers; with
// clear, then discards everything (KelReportTimingTrace).
inline void report_trace(StringRef file, bool clear = false) { KelReportTimingTrace(file.c_str(), clear ? 1 : 0); }
// Whether later starts reuse a child of the same name (KelAggregateTiming).
inline void aggregate_timing(bool on) { KelAggregateTiming(on ? 1 : 0); }

// Starts a timer when constructed and stops it when destroyed, however the
// scope is left. Construction raises what KelStartTimer raises
// (std::invalid_argument for a null name while timing is on,
// std::bad_alloc); no timer is open then.
class ScopedTimer {
public:
    // Keeps the pointer, copying nothing: the text must stay unchanged until
    // the scope ends (a literal, or a string that outlives the timer).
    explicit ScopedTimer(const char* name) : name_(name) { KelStartTimer(name_); }

    // Copies the name, so a temporary string may name the timer.
    explicit ScopedTimer(const std::string& name) : copy_(name), name_(copy_.c_str())
    {
        KelStartTimer(name_);
    }

    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

    // A refused stop is not ours to report: the timer is not the innermost
    // open one (or a null name's start was ignored), and nothing changes.
    ~ScopedTimer() { static_cast<void>(KelTryStopTimer(name_)); }

private:
    std::string copy_; // the name when it was given as a std::string
    const char* name_;
};

// A place in the timing tree for the workers of a parallel region or a pool
// (KelTimingContext); 0 names none.
using TimingContext = KelTimingContext;

// The calling thread's innermost open timer, or the context it adopted
// (KelGetTimingContext).
inline TimingContext timing_context() noexcept { return KelGetTimingContext(); }

// Makes the calling thread's outermost timers children of the context's
// timer; a KEL_ADOPT_ code (KelAdoptTimingContext).
inline int adopt_timing_context(TimingContext context) noexcept { return KelAdoptTimingContext(context); }

// Adopts a context for a scope, and at its end returns the thread to the
// place it had before (its own top level, or what it adopted earlier), so
// that a pool's task may use it on a thread that runs many tasks:
//
//     const kel::TimingContext context = kel::timing_context();   // inside "Solve"
//     pool.submit([context] {
//         kel::AdoptedContext adopted(context);
//         KEL_SCOPED_TIMER("Task");                                // Solve/Task
//         work();
//     });
//
// Never raises. A context that is stale adopts nothing (status() says why)
// and the end of the scope then changes nothing.
class AdoptedContext {
public:
    explicit AdoptedContext(TimingContext context) noexcept
        : earlier_(KelGetTimingContext()), status_(KelAdoptTimingContext(context))
    {
    }
    AdoptedContext(const AdoptedContext&) = delete;
    AdoptedContext& operator=(const AdoptedContext&) = delete;
    ~AdoptedContext() { if (status_ == KEL_ADOPT_OK) static_cast<void>(KelAdoptTimingContext(earlier_)); }

    // KEL_ADOPT_OK when the context was adopted, else why not.
    int status() const noexcept { return status_; }

private:
    TimingContext earlier_;
    int status_;
};

#else

inline void start_timing() {}
inline void stop_timing() {}
inline void start_timer(StringRef) {}
inline void stop_timer(StringRef) {}
inline double elapsed(StringRef) { return 0.0; }
inline void clear_timing() {}
inline void report(StringRef, StringRef, bool = false) {}
inline void report_summary(StringRef, StringRef, bool = false) {}
inline void report_trace(StringRef, bool = false) {}
inline void aggregate_timing(bool) {}

class ScopedTimer {
public:
    explicit ScopedTimer(const char*) {}
    explicit ScopedTimer(const std::string&) {}
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;
};

using TimingContext = KelTimingContext;
inline TimingContext timing_context() noexcept { return 0; }
inline int adopt_timing_context(TimingContext) noexcept { return 0; }

class AdoptedContext {
public:
    explicit AdoptedContext(TimingContext) noexcept {}
    AdoptedContext(const AdoptedContext&) = delete;
    AdoptedContext& operator=(const AdoptedContext&) = delete;
    int status() const noexcept { return 0; }
};

#endif

namespace detail {

// A function's qualified name, as KEL_FUNCTION_TIMER names its timer: in an
// array of the signature's size, filled at compile time.
template <std::size_t N>
struct FunctionName {
    char text[N] = {};
};

constexpr bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '~' || c == '$';
}

constexpr bool isOperatorChar(char c)
{
    for (const char* symbol = "+-*/%^&|~!=<>,"; *symbol != '\0'; ++symbol)
        if (c == *symbol)
            return true;
    return false;
}

// Whether `word` stands in `text` (of `size` characters) at `at`.
constexpr bool standsAt(const char* text, std::size_t size, std::size_t at, const char* word)
{
    for (; *word != '\0'; ++word, ++at)
        if (at >= size || text[at] != *word)
            return false;
    return true;
}

constexpr std::size_t lengthOf(const char* word)
{
    std::size_t length = 0;
    while (word[length] != '\0')
        ++length;
    return length;
}

// Whether `word` stands at `at` as a whole word.
constexpr bool wordAt(const char* text, std::size_t size, std::size_t at, const char* word)
{
    const std::size_t end = at + lengthOf(word);
    return standsAt(text, size, at, word) && (at == 0 || !isNameChar(text[at - 1])) &&
           (end >= size || !isNameChar(text[end]));
}

// The position after the bracket that closes the one at `at`, counting
// nested brackets of every kind.
constexpr std::size_t skipBracketed(const char* text, std::size_t size, std::size_t at)
{
    int depth = 0;
    for (; at < size; ++at) {
        const char c = text[at];
        if (c == '(' || c == '<' || c == '[' || c == '{')
            ++depth;
        else if ((c == ')' || c == '>' || c == ']' || c == '}') && --depth == 0)
            return at + 1;
    }
    return size;
}

// The end of an operator's name that begins after "operator" at `at`: its
// symbol, or the words of a conversion, new or delete up to the parameters.
constexpr std::size_t operatorEnd(const char* text, std::size_t size, std::size_t at)
{
    if (standsAt(text, size, at, "()") || standsAt(text, size, at, "[]"))
        return at + 2;
    if (at < size && isOperatorChar(text[at])) {
        while (at < size && isOperatorChar(text[at]))
            ++at;
        return at;
    }
    while (at < size && text[at] != '(')
        at = text[at] == '<' ? skipBracketed(text, size, at) : at + 1;
    return at;
}

// The position after the qualifiers (const, volatile, noexcept, & and &&)
// and blanks that follow a parameter list ending before `at`.
constexpr std::size_t qualifiersEnd(const char* text, std::size_t size, std::size_t at)
{
    const char* const qualifiers[] = {"const", "volatile", "noexcept", "&&", "&"};
    for (bool found = true; found;) {
        found = false;
        while (at < size && text[at] == ' ')
            ++at;
        for (const char* qualifier : qualifiers) {
            const bool word = isNameChar(qualifier[0]);
            if (!found && (word ? wordAt(text, size, at, qualifier) : standsAt(text, size, at, qualifier))) {
                at += lengthOf(qualifier);
                found = true;
            }
        }
    }
    return at;
}

// Writes a qualified name into an array of N characters, one segment (a
// namespace, class or function) after another.
template <std::size_t N>
class NameWriter {
public:
    constexpr void put(char c)
    {
        if (segmentEmpty_ && separator_ && length_ + 2 < N) {
            name_.text[length_++] = ':';
            name_.text[length_++] = ':';
        }
        separator_ = false;
        segmentEmpty_ = false;
        if (length_ + 1 < N)
            name_.text[length_++] = c;
    }

    constexpr void put(const char* word)
    {
        for (; *word != '\0'; ++word)
            put(*word);
    }

    constexpr void putLambda()
    {
        put("lambda");
        lambda_ = true;
    }

    // "::": what follows is a segment of its own.
    constexpr void nextSegment()
    {
        separator_ = separator_ || length_ > 0;
        afterLambda_ = lambda_;
        lambda_ = false;
        segmentEmpty_ = true;
    }

    // What was written was a return type, a specifier or a calling
    // convention: the name begins anew.
    constexpr void restart() { *this = NameWriter(); }

    // At the start of the segment after a lambda's, where Clang puts the
    // lambda's operator().
    constexpr bool inLambdaScope() const { return afterLambda_ && segmentEmpty_; }

    constexpr bool empty() const { return length_ == 0; }

    constexpr FunctionName<N> name() const { return name_; }

private:
    FunctionName<N> name_;
    std::size_t length_ = 0;    // characters written
    bool separator_ = false;    // "::" is due before the next character
    bool segmentEmpty_ = true;  // nothing of the current segment written yet
    bool lambda_ = false;       // the current segment is a lambda
    bool afterLambda_ = false;  // the one before it was
};

// The qualified name of a function, from the signature the compiler gives
// it (__PRETTY_FUNCTION__ of GCC and Clang, __FUNCSIG__ of MSVC), without
// return type, calling convention, parameters, qualifiers and template
// arguments: "ns::Solver::step", "A::run::lambda", "operator<<". Anonymous
// namespaces are left out. A signature of a form this does not know (a
// function returning a function pointer) is kept whole.
template <std::size_t N>
constexpr FunctionName<N> functionName(const char (&signature)[N])
{
    constexpr std::size_t size = N - 1; // without the NUL
    NameWriter<N> name;
    std::size_t at = 0;
    while (at < size) {
        const char c = signature[at];
        if (wordAt(signature, size, at, "operator")) {
            std::size_t symbol = at + 8;
            while (symbol < size && signature[symbol] == ' ')
                ++symbol; // MSVC writes "operator ()"
            const std::size_t end = operatorEnd(signature, size, symbol);
            // Clang's lambda is a class whose call operator is the function.
            if (!(name.inLambdaScope() && standsAt(signature, size, symbol, "()"))) {
                name.put("operator");
                if (!isOperatorChar(signature[symbol]) && signature[symbol] != '(' && signature[symbol] != '[')
                    name.put(' ');
                for (std::size_t i = symbol; i < end; ++i)
                    if (signature[i] != ' ' || (i + 1 < end && signature[i + 1] != ' '))
                        name.put(signature[i]);
            }
            at = end;
        } else if (isNameChar(c)) {
            name.put(c);
            ++at;
        } else if (standsAt(signature, size, at, "::")) {
            name.nextSegment();
            at += 2;
        } else if (c == '<') {
            // GCC's and MSVC's lambdas, GCC's unnamed classes, else template
            // arguments, which are left out.
            const bool lambda = standsAt(signature, size, at, "<lambda");
            if (lambda)
                name.putLambda();
            else if (standsAt(signature, size, at, "<unnamed"))
                name.put("unnamed");
            at = skipBracketed(signature, size, at);
            // GCC's lambda holds its parameter list: the name ends after it
            // unless a scope of the lambda's own follows.
            if (lambda && !standsAt(signature, size, at, "::"))
                break;
        } else if (standsAt(signature, size, at, "(anonymous namespace)")) {
            at += lengthOf("(anonymous namespace)");
        } else if (standsAt(signature, size, at, "{anonymous}")) {
            at += lengthOf("{anonymous}");
        } else if (c == '`') {
            // MSVC's `anonymous-namespace'.
            while (at < size && signature[at] != '\'')
                ++at;
            ++at;
        } else if (standsAt(signature, size, at, "(anonymous class)") || standsAt(signature, size, at, "(lambda")) {
            name.putLambda(); // Clang's
            at = skipBracketed(signature, size, at);
        } else if (standsAt(signature, size, at, "(anonymous") || standsAt(signature, size, at, "(unnamed")) {
            name.put("unnamed");
            at = skipBracketed(signature, size, at);
        } else if (c == '(') {
            // A parameter list and its qualifiers, after which the signature
            // ends or a scope of the function's own follows; unless a name
            // follows, as after decltype(auto) in a return type.
            const std::size_t next = qualifiersEnd(signature, size, skipBracketed(signature, size, at));
            if (standsAt(signature, size, next, "::")) {
                at = next;
            } else if (next < size && isNameChar(signature[next])) {
                name.restart();
                at = next;
            } else {
                break;
            }
        } else if (c == ' ') {
            name.restart();
            ++at;
        } else {
            ++at; // '*' and '&' of a return type
        }
    }
    if (name.empty()) {
        FunctionName<N> whole;
        for (std::size_t i = 0; i < size; ++i)
            whole.text[i] = signature[i];
        return whole;
    }
    return name.name();
}

} // namespace detail

} // namespace kel

#if defined(_MSC_VER) && !defined(__clang__)
#  define KELTIMING_DETAIL_SIGNATURE __FUNCSIG__
#else
#  define KELTIMING_DETAIL_SIGNATURE __PRETTY_FUNCTION__
#endif

#if !defined(KELTIMING_DISABLE)
// A scope timer named `name` (a const char*, kept, or a std::string, copied)
// with a variable name of its own, so that several can stand in one scope;
// each later one is a child of the one before.
#  define KEL_SCOPED_TIMER(name) \
      const ::kel::ScopedTimer KELTIMING_DETAIL_UNIQUE(kelScopedTimer_){name}
// A scope timer named after the enclosing function, qualified by its
// namespaces and classes, without return type or parameters:
// "ns::Solver::step", "A::run::lambda" for a lambda in A::run. The name is
// made at compile time.
#  define KEL_FUNCTION_TIMER() KELTIMING_DETAIL_FUNCTION_TIMER(KELTIMING_DETAIL_UNIQUE(kelFunctionName_))
#  define KELTIMING_DETAIL_FUNCTION_TIMER(variable) \
      static constexpr auto variable = ::kel::detail::functionName(KELTIMING_DETAIL_SIGNATURE); \
      KEL_SCOPED_TIMER(variable.text)
#else
// sizeof keeps the name unevaluated while still counting as a use of it, so
// that a variable that only names a timer draws no unused-variable warning.
#  define KEL_SCOPED_TIMER(name) static_cast<void>(sizeof(name))
#  define KEL_FUNCTION_TIMER() static_cast<void>(0)
#endif

#endif // KELTIMING_KELTIMING_HPP
