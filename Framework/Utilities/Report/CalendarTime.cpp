#include "Report/CalendarTime.h"

#include "Platform/LocalTime.h"

namespace kel {

namespace {

const char* const weekdayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* nameAt(const char* const* names, int count, int index)
{
    return index >= 0 && index < count ? names[index] : "???";
}

void appendTwoDigits(std::string& out, int value)
{
    if (value >= 0 && value < 10)
        out += '0';
    out += std::to_string(value);
}

} // namespace

std::string timeText(const std::tm& local)
{
    std::string text;
    text += nameAt(weekdayNames, 7, local.tm_wday);
    text += ' ';
    text += nameAt(monthNames, 12, local.tm_mon);
    text += ' ';
    appendTwoDigits(text, local.tm_mday);
    text += ' ';
    appendTwoDigits(text, local.tm_hour);
    text += ':';
    appendTwoDigits(text, local.tm_min);
    text += ':';
    appendTwoDigits(text, local.tm_sec);
    text += ' ';
    text += std::to_string(local.tm_year + 1900LL);
    text += '\n';
    return text;
}

std::string currentTimeText()
{
    std::tm local{};
    if (!platform::localTimeNow(local)) {
        local = std::tm{};
        local.tm_wday = -1;
        local.tm_mon = -1;
    }
    return timeText(local);
}

} // namespace kel
