// What a host asks of a report: the file, the title and whether to clear
// after it. Every report form takes one.
#ifndef KELTIMING_REPORTREQUEST_H
#define KELTIMING_REPORTREQUEST_H

#include <string>

namespace kel {

struct ReportRequest {
    std::string fileName; // handed to the platform unchanged
    std::string title;    // opens the header line
    bool clearAfterReport;
};

} // namespace kel

#endif
