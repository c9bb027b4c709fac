#include "Report/ReportAtExit.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "KelTiming.h"
#include "Platform/ProcessId.h"

namespace {

constexpr const char* reportVariable = "KEL_TIMING_REPORT_AT_EXIT";
constexpr const char* traceVariable = "KEL_TIMING_TRACE_AT_EXIT";
constexpr const char* reportTitle = "Report at exit";

// Where launchers of parallel jobs give each process its rank, in the order
// they are asked.
constexpr const char* rankVariables[] = {"OMPI_COMM_WORLD_RANK", "PMI_RANK", "PMIX_RANK", "SLURM_PROCID"};

// The first rank variable set to a decimal number; "0" when none is. Other
// values are passed over, so that no variable can put a separator or a
// parent directory into a file name.
std::string jobRank()
{
    for (const char* variable : rankVariables) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0' &&
            std::string_view(value).find_first_not_of("0123456789") == std::string_view::npos)
            return value;
    }
    return "0";
}

// `pattern` with %p as the process's id, %r as its job rank and %% as a
// percent sign; any other percent sign stays as it is.
std::string expandedFileName(std::string_view pattern)
{
    std::string name;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (pattern[i] != '%' || (next != 'p' && next != 'r' && next != '%')) {
            name += pattern[i];
            continue;
        }
        ++i;
        if (next == 'p')
            name += std::to_string(kel::platform::processId());
        else if (next == 'r')
            name += jobRank();
        else
            name += '%';
    }
    return name;
}

// The variable's file name, a relative one made absolute against the
// working directory now, so that a host that changes directory later still
// writes where it was started; as given when the directory cannot be had.
// Empty when the variable asks for nothing.
std::string fileAtLoad(const char* variable)
{
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0')
        return {};
    std::error_code error;
    const std::filesystem::path file(value);
    if (file.is_absolute())
        return value;
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    return error ? std::string(value) : absolute.string();
}

} // namespace

namespace kel {

ReportAtExit::ReportAtExit() noexcept
{
    try {
        report_ = fileAtLoad(reportVariable);
        trace_ = fileAtLoad(traceVariable);
    } catch (...) {
    }
}

// The names are expanded now, so that a forked child's %p is its own. At
// the end there is nobody left to tell of a failure, and the trace goes out
// whatever became of the reports.
void ReportAtExit::write() noexcept
{
    if (!report_.empty()) {
        try {
            const std::string file = expandedFileName(report_);
            KelReportElapsedTime(file.c_str(), reportTitle, 0);
            KelReportTimingSummary(file.c_str(), reportTitle, 0);
        } catch (...) {
        }
    }
    if (!trace_.empty()) {
        try {
            KelReportTimingTrace(expandedFileName(trace_).c_str(), 0);
        } catch (...) {
        }
    }
}

} // namespace kel
