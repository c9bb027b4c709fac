// The date and time text of a report header.
#ifndef KELTIMING_CALENDARTIME_H
#define KELTIMING_CALENDARTIME_H

#include <ctime>
#include <string>

namespace kel {

// "Www Mmm dd hh:mm:ss yyyy\n" with English names and a zero-padded day,
// whatever the host's locale: report readers parse this text.
std::string timeText(const std::tm& local);

// The current local time as timeText(). Out-of-range fields degrade to "?"
// or to their digits rather than failing.
std::string currentTimeText();

} // namespace kel

#endif
