#include "Platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string_view>

#include "TimeStampCounter.h"

namespace kel::platform {

namespace detail {
thread_local ThreadTimers* currentThreadTimers [[gnu::tls_model("initial-exec")]] = nullptr;
} // namespace detail

namespace {

// The key's destructor runs when a thread that set a value ends; the
// thread_local pointer alone would not tell.
pthread_key_t threadEndKey;
pthread_once_t threadEndKeyOnce = PTHREAD_ONCE_INIT;
bool threadEndKeyMade = false;
std::atomic<bool> threadEndCallsStopped{false};

void onThreadEnd(void* part)
{
    detail::currentThreadTimers = nullptr;
    if (!threadEndCallsStopped)
        threadEnded(static_cast<ThreadTimers*>(part));
}

} // namespace

bool toLocalTime(std::time_t when, std::tm& local) noexcept
{
    return localtime_r(&when, &local) != nullptr;
}

// Linux names the clocksource it keeps time with in sysfs; elsewhere the
// file is missing and the steady clock is used.
bool timeStampCounterIsTrustworthy() noexcept
{
    if (!timeStampCounterIsInvariant())
        return false;
    const int file = open("/sys/devices/system/clocksource/clocksource0/current_clocksource", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char text[64];
    const ssize_t length = read(file, text, sizeof text);
    close(file);
    return length > 0 && namesTimeStampCounter(std::string_view(text, static_cast<std::size_t>(length)));
}

std::FILE* openForAppend(const char* fileName) noexcept
{
    return std::fopen(fileName, "a");
}

void setThreadTimers(ThreadTimers* part)
{
    pthread_once(&threadEndKeyOnce, [] { threadEndKeyMade = pthread_key_create(&threadEndKey, onThreadEnd) == 0; });
    if (!threadEndKeyMade || pthread_setspecific(threadEndKey, part) != 0)
        throw std::bad_alloc();
    detail::currentThreadTimers = part;
}

void clearThreadTimers() noexcept
{
    if (threadEndKeyMade)
        pthread_setspecific(threadEndKey, nullptr);
    detail::currentThreadTimers = nullptr;
}

void stopThreadEndCalls() noexcept
{
    threadEndCallsStopped = true;
    if (threadEndKeyMade)
        pthread_key_delete(threadEndKey);
    detail::currentThreadTimers = nullptr;
}

} // namespace kel::platform
