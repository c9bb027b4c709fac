// A C++ host of the MSVC ABI (clang for the MSVC target, lld-link, the MSVC
// runtime DLLs: Wine's vcruntime140 and ucrtbase), built without Microsoft's
// headers: it catches the library's errors as its own std::invalid_argument,
// std::exception and std::bad_alloc, and gets codes from KelTryStopTimer. It prints every failed check and exits
// with their number.
#include "KelTiming.h"
#include "MsvcStd.h"
#include "LibraryAllocations.h"

extern "C" int _fltused = 0; // the C runtime would define it

// type_info's vtable, which the RTTI records clang writes point at. Catching
// and typeid never call through it.
extern "C" const void* const typeInfoVtable[2] __asm__("??_7type_info@@6B@") = {};

namespace {

int failures = 0;

void check(bool ok, const char* what, const char* detail = "")
{
    if (ok)
        return;
    ++failures;
    fputs("FAILED: ", stdout());
    fputs(what, stdout());
    if (detail[0] != '\0') {
        fputs(": ", stdout());
        fputs(detail, stdout());
    }
    fputs("\n", stdout());
}

bool same(const char* a, const char* b) { return strcmp(a, b) == 0; }

// How a call left: the message of the exception caught as `Caught`, or one of
// the markers below.
const char* const noException = "(no exception)";
const char* const otherException = "(another exception)";

// The messages are copied out of the catch, which ends the exception's life.
struct Outcome {
    char text[512];
    bool is(const char* expected) const { return same(text, expected); }
};

void keep(Outcome& out, const char* text)
{
    const size_t length = strlen(text) < sizeof out.text - 1 ? strlen(text) : sizeof out.text - 1;
    memcpy(out.text, text, length);
    out.text[length] = '\0';
}

template <class Caught, class Call>
Outcome caughtAs(Call call)
{
    Outcome out;
    try {
        call();
        keep(out, noException);
    } catch (const Caught& error) {
        keep(out, error.what());
    } catch (...) {
        keep(out, otherException);
    }
    return out;
}

char longName[301];

void wrongStopsAreCaughtWithThePassedName()
{
    memset(longName, 'L', 300);
    const char* const names[] = {"Inner", "outer", "", longName};
    KelStartTimer("Outer");
    for (const char* name : names) {
        const auto stop = [name] { KelStopTimer(name); };
        check(caughtAs<std::invalid_argument>(stop).is(name), "wrong stop as const invalid_argument&", name);
        check(caughtAs<std::logic_error>(stop).is(name), "wrong stop as const logic_error&", name);
        check(caughtAs<std::exception>(stop).is(name), "wrong stop as const exception&", name);
    }
    // By value: the runtime copies the object, and the host's destructor
    // frees the copy's message.
    Outcome byValue;
    try {
        KelStopTimer("Inner");
        keep(byValue, noException);
    } catch (std::exception copy) {
        keep(byValue, copy.what());
    }
    check(byValue.is("Inner"), "wrong stop caught by value", byValue.text);

    check(caughtAs<std::exception>([] { KelStopTimer("Outer"); }).is(noException),
          "the right stop after the refused ones");
    check(KelGetElapsedTime("Outer") >= 0.0, "the stopped timer is known");
    check(caughtAs<std::invalid_argument>([] { KelStopTimer("Outer"); }).is("Outer"),
          "a stop with nothing open");
}

void nullArgumentsAreCaught()
{
    check(caughtAs<std::invalid_argument>([] { KelStartTimer(nullptr); }).is("null timer name"), "null start");
    check(caughtAs<std::invalid_argument>([] { KelStopTimer(nullptr); }).is("null timer name"), "null stop");
    check(caughtAs<std::invalid_argument>([] { KelGetElapsedTime(nullptr); }).is("null timer name"),
          "null query");
    check(caughtAs<std::invalid_argument>([] { KelReportElapsedTime(nullptr, "Title", 0); }).is("null file name"),
          "null file name");
    check(caughtAs<std::invalid_argument>([] { KelReportElapsedTime("kel-never-written.txt", nullptr, 0); })
              .is("null title"),
          "null title");
}

// The exception's dynamic type is visible: typeid, dynamic_cast, and a
// rethrow from the host's own catch.
void theTypeIsTheHostsOwn()
{
    KelStartTimer("Open");
    try {
        KelStopTimer("Closed");
        check(false, "a wrong stop raised nothing");
    } catch (const std::exception& error) {
        check(same(typeid(error).name(), "class std::invalid_argument"), "typeid of the caught exception",
              typeid(error).name());
        check(dynamic_cast<const std::invalid_argument*>(&error) != nullptr, "dynamic_cast to invalid_argument");
        check(dynamic_cast<const std::bad_alloc*>(&error) == nullptr, "dynamic_cast to bad_alloc");
    }
    const Outcome rethrown = caughtAs<std::invalid_argument>([] {
        try {
            KelStopTimer("Closed");
        } catch (const std::exception&) {
            throw;
        }
    });
    check(rethrown.is("Closed"), "rethrown by the host", rethrown.text);
    KelStopTimer("Open");
}

// Frames between the host's catch and the library that are not C++: one whose
// exception handler is linked into this program (as MSVC's /GS variants of its
// frame handler are), one with __try/__except that passes the exception on.
extern "C" void callWithLocalHandler(void (*function)()); // LocalHandler.s

int filterCalls = 0;
int passOn()
{
    ++filterCalls;
    return 0; // EXCEPTION_CONTINUE_SEARCH
}

void callUnderSeh(void (*function)())
{
    __try {
        function();
    } __except (passOn()) {
    }
}

void framesWithoutCxxHandlersArePassedOver()
{
    KelStartTimer("Open");
    check(caughtAs<std::invalid_argument>([] { callWithLocalHandler([] { KelStopTimer("Closed"); }); })
              .is("Closed"),
          "through a frame with a handler of this program");
    check(caughtAs<std::invalid_argument>([] { callUnderSeh([] { KelStopTimer("Closed"); }); }).is("Closed"),
          "through a __try/__except frame");
    check(filterCalls == 1, "the __except filter was asked once");
    KelStopTimer("Open");
}

char nestedNames[4096][8];

void outOfMemoryIsBadAlloc()
{
    KelClearTiming();
    allocations::failNext = true; // creating the registry allocates
    const Outcome creation = caughtAs<std::bad_alloc>([] { KelStartTiming(); });
    check(creation.is("std::bad_alloc"), "out of memory as const bad_alloc&", creation.text);
    check(!allocations::failNext, "the library's allocation failed");
    KelStartTiming();

    // Nested starts until one needs memory: it fails and opens nothing.
    int started = 0;
    Outcome failedStart;
    keep(failedStart, noException);
    for (; started < 4096 && failedStart.is(noException); ++started) {
        char* name = nestedNames[started];
        name[0] = 'T';
        for (int rest = started, at = 1; at < 7; rest /= 10, ++at)
            name[at] = static_cast<char>('0' + rest % 10);
        allocations::failNext = true;
        failedStart = caughtAs<std::exception>([name] { KelStartTimer(name); });
    }
    allocations::failNext = false;
    check(failedStart.is("std::bad_alloc"), "out of memory in a start as const exception&", failedStart.text);
    int stopped = 0;
    for (int i = started - 2; i >= 0; --i) {
        const char* name = nestedNames[i];
        stopped += caughtAs<std::exception>([name] { KelStopTimer(name); }).is(noException);
    }
    check(stopped == started - 1, "the timers opened before the failed start close in order");
}

void refusedStopsLeaveNothingBehind()
{
    KelStartTimer("Outer");
    for (int i = 0; i < 10; ++i) // first use of everything a refusal touches
        caughtAs<std::invalid_argument>([] { KelStopTimer(longName); });
    const long before = allocations::live;
    const long heapBefore = allocations::liveHeap;
    int caught = 0;
    for (int i = 0; i < 1000; ++i)
        caught += caughtAs<std::invalid_argument>([] { KelStopTimer(longName); }).is(longName);
    check(caught == 1000, "every refused stop was caught");
    check(allocations::live == before, "the library's malloc blocks did not grow");
    check(allocations::liveHeap == heapBefore, "the library's heap blocks did not grow");
    KelStopTimer("Outer");
}

// The status channel raises nothing, even where the throwing functions'
// exceptions would reach this host: every refusal is a code.
void refusedTryStopsAreCodes()
{
    KelClearTiming();
    allocations::failNext = true; // the stop creates the registry
    int code = -1;
    check(caughtAs<std::exception>([&code] { code = KelTryStopTimer("Any"); }).is(noException),
          "a try-stop out of memory raises nothing");
    check(code == KEL_STOP_OUT_OF_MEMORY, "a try-stop out of memory says so");
    check(!allocations::failNext, "the registry's creation failed");
    KelClearTiming();
    allocations::failNext = true;
    check(KelInnermostTimer() == nullptr, "no innermost timer without memory for the registry");
    allocations::failNext = false;

    KelStartTiming();
    KelStartTimer("Outer");
    const auto tryStop = [&code](const char* name) {
        return caughtAs<std::exception>([&code, name] { code = KelTryStopTimer(name); }).is(noException);
    };
    check(tryStop("Inner") && code == KEL_STOP_WRONG_NAME, "a wrong try-stop");
    check(KelInnermostTimer() != nullptr && same(KelInnermostTimer(), "Outer"), "the innermost timer after it");
    check(tryStop(nullptr) && code == KEL_STOP_NULL_NAME, "a null try-stop");
    const long before = allocations::live;
    int refused = 0;
    for (int i = 0; i < 1000; ++i)
        refused += tryStop(longName) && code == KEL_STOP_WRONG_NAME;
    check(refused == 1000 && allocations::live == before, "refused try-stops leave nothing behind");
    check(tryStop("Outer") && code == KEL_STOP_OK, "the right try-stop");
    check(tryStop("__Root__") && code == KEL_STOP_OK, "the root's try-stop");
    check(tryStop("Outer") && code == KEL_STOP_NOTHING_OPEN, "a try-stop with nothing open");
    KelClearTiming();
}

} // namespace

int main()
{
    if (!allocations::install()) {
        fputs("FAILED: could not hook the library's allocation functions\n", stdout());
        return 100;
    }
    KelClearTiming();
    KelStartTiming();
    wrongStopsAreCaughtWithThePassedName();
    nullArgumentsAreCaught();
    theTypeIsTheHostsOwn();
    framesWithoutCxxHandlersArePassedOver();
    outOfMemoryIsBadAlloc();
    refusedStopsLeaveNothingBehind();
    refusedTryStopsAreCodes();
    KelClearTiming();
    fputs(failures == 0 ? "all checks passed\n" : "some checks failed\n", stdout());
    fflush(stdout());
    return failures;
}
