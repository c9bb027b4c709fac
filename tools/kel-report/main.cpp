// kel-report: lists, draws, exports and compares the timing reports in a
// report file.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FlameChart.h"
#include "MemoryBudget.h"
#include "ReportCaliper.h"
#include "ReportDiff.h"
#include "ReportFile.h"
#include "ReportJson.h"
#include "ReportList.h"
#include "ReportSpeedscope.h"
#include "ReportSummary.h"
#include "TextEscaping.h"

namespace {

// The details (how reports are read, each command's columns) are in the
// manual page, which help2man makes from this text; it fits a terminal.
const char usageText[] =
    R"usage(Usage: kel-report COMMAND FILE... [OPTIONS]
Shows the timing reports (elapsed reports, timing summaries and MPI job
summaries) in a report file. FILE may be - for the standard input.

Commands:
  list FILE                   one line per report: number, kind, title, date,
                              calls, top-level seconds
  summary FILE [-r N] [--sort tree|total] [--json]  one row per path of
                              names, repeats merged, in tree order
  merge FILE... [-r N] [--json]  one file per rank: per path its spread
                              over the files, min, mean, max and imbalance
  svg FILE [-r N] [--merge] [--by mean|max] [-o OUT]  a flame chart for
                              a web browser
  json FILE [-r N] [--pretty] [-o OUT]  all reports, or report N, as JSON
  diff FILE [FILE_B] [-r A] [-r B]  compares two reports, by default the last
                              two of FILE, or the last of each file
  speedscope FILE [-r N] [-o OUT]  a profile for the speedscope viewer:
                              timelines per thread, or a summary's self times
  caliper FILE [-r N] [--meta KEY=VALUE]... [-o OUT]  a json-split profile
                              for Hatchet and Thicket

Options (--opt=value works too):
  -r, --report N    report N of the file, from 1; -1 is the last (default)
  -o, --output OUT  write to OUT instead of the standard output
  --json            summary and merge as JSON
  --sort tree|total  summary rows in tree order (default) or the largest
                    total first
  --pretty          json indented
  --merge           svg: one box per path, repeated timers merged
  --by mean|max     svg of a job summary: box widths by the mean total over
                    the ranks (default) or by the max total
  --meta KEY=VALUE  caliper: run metadata beside the title and date
  -h, --help        this text
  --version         the version

Paths show as Solve/Step; a "/" or "\" inside a name as "\/" or "\\", control
bytes as \xNN. A damaged report is skipped with a warning naming the line.
Exit status: 0 success, 1 unreadable file or no readable report, 2 wrong
command line. Details: the manual page kel-report(1) (man kel-report).
)usage";

// A wrong command line. main answers it with exit status 2 and a pointer to --help.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be read, written or used as asked. It has a type of its own so that merge can
// skip such a file; elsewhere it ends the program with status 1.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Invocation {
    std::string command;
    std::vector<std::string> files;
    std::vector<long> reports; // as given with -r, 1-based or negative
    std::string output;        // empty: standard output
    bool json = false;         // summary and merge
    bool pretty = false;       // json
    bool merge = false;        // svg
    std::optional<kel::JobBoxWidth> jobWidth; // svg --by
    std::optional<kel::SummaryOrder> order;   // summary --sort
    std::vector<std::pair<std::string, std::string>> metadata; // caliper --meta, in order
};

// The whole text has to be a number: "2x" stops before its end and is refused, as is a value too
// large for long. 0 is refused because counting starts at 1 from the front and at -1 from the
// back. Whether the file has such a report is left to select.
long reportNumber(std::string_view text)
{
    long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || end != text.data() + text.size() || number == 0)
        throw UsageError("-r takes a report number (1, 2, ... or -1 for the last), not '" +
                         std::string(text) + "'");
    return number;
}

kel::JobBoxWidth jobBoxWidth(std::string_view text)
{
    if (text == "mean")
        return kel::JobBoxWidth::meanTotal;
    if (text == "max")
        return kel::JobBoxWidth::maxTotal;
    throw UsageError("--by takes mean or max, not '" + std::string(text) + "'");
}

kel::SummaryOrder summaryOrder(std::string_view text)
{
    if (text == "tree")
        return kel::SummaryOrder::tree;
    if (text == "total")
        return kel::SummaryOrder::total;
    throw UsageError("--sort takes tree or total, not '" + std::string(text) + "'");
}

// One --meta KEY=VALUE; the value may hold '=' and be empty.
std::pair<std::string, std::string> metadataEntry(
    std::string_view text, const std::vector<std::pair<std::string, std::string>>& earlier)
{
    const std::size_t equals = text.find('=');
    if (equals == text.npos || equals == 0)
        throw UsageError("--meta takes KEY=VALUE, not '" + std::string(text) + "'");
    const std::string key(text.substr(0, equals));
    for (const std::string_view section : kel::caliperSections)
        if (key == section)
            throw UsageError("--meta cannot set '" + key + "', which holds the profile itself");
    for (const auto& entry : earlier)
        if (entry.first == key)
            throw UsageError("--meta gives '" + key + "' twice");
    return {key, std::string(text.substr(equals + 1))};
}

Invocation parse(const std::vector<std::string_view>& args)
{
    Invocation invocation;
    if (args.empty())
        throw UsageError("a command is missing");
    invocation.command = std::string(args[0]);
    if (invocation.command == "-h" || invocation.command == "--help")
        invocation.command = "help";
    if (invocation.command == "--version")
        invocation.command = "version";
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // "--output=chart.svg" is "--output chart.svg".
        std::optional<std::string_view> attached;
        if (const std::size_t equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
            attached = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        }
        const auto value = [&]() -> std::string_view {
            if (attached && !attached->empty())
                return *attached;
            if (attached || i + 1 == args.size())
                throw UsageError(std::string(arg) + " needs a value");
            return args[++i];
        };
        const bool isFlag = arg == "--json" || arg == "--pretty" || arg == "--merge" ||
                            arg == "--help" || arg == "--version";
        if (attached && isFlag)
            throw UsageError(std::string(arg) + " takes no value");
        if (arg == "-h" || arg == "--help")
            invocation.command = "help";
        else if (arg == "--version")
            invocation.command = "version";
        else if (arg == "-r" || arg == "--report")
            invocation.reports.push_back(reportNumber(value()));
        else if (arg == "-o" || arg == "--output")
            invocation.output = std::string(value());
        else if (arg == "--json")
            invocation.json = true;
        else if (arg == "--pretty")
            invocation.pretty = true;
        else if (arg == "--merge")
            invocation.merge = true;
        else if (arg == "--by")
            invocation.jobWidth = jobBoxWidth(value());
        else if (arg == "--sort")
            invocation.order = summaryOrder(value());
        else if (arg == "--meta")
            invocation.metadata.push_back(metadataEntry(value(), invocation.metadata));
        else if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9'))
            throw UsageError("unknown option " + std::string(arg));
        else
            invocation.files.emplace_back(arg);
    }
    if (invocation.command == "help" || invocation.command == "version")
        return invocation;

    const std::string& command = invocation.command;
    const bool known = command == "list" || command == "svg" || command == "json" ||
                       command == "diff" || command == "summary" || command == "merge" ||
                       command == "speedscope" || command == "caliper";
    if (!known)
        throw UsageError("unknown command '" + command + "'");
    if (invocation.json && command != "summary" && command != "merge")
        throw UsageError("--json is for summary and merge; json writes JSON itself");
    if (invocation.pretty && command != "json")
        throw UsageError("--pretty is for json");
    if (invocation.order && command != "summary")
        throw UsageError("--sort is for summary");
    if (invocation.jobWidth && command != "svg")
        throw UsageError("--by is for svg");
    if (invocation.merge && command != "svg")
        throw UsageError("--merge is for svg; the merge command reads several files");
    if (!invocation.metadata.empty() && command != "caliper")
        throw UsageError("--meta is for caliper");
    const std::size_t mostFiles = command == "diff"    ? 2
                                  : command == "merge" ? invocation.files.size()
                                                       : 1;
    const std::size_t mostReports = invocation.command == "diff" ? 2
                                    : invocation.command == "list" ? 0
                                                                   : 1;
    if (invocation.files.empty())
        throw UsageError(invocation.command + " needs a report file");
    if (invocation.files.size() > mostFiles)
        throw UsageError(invocation.command + " takes " +
                         (mostFiles == 1 ? "one report file" : "one or two report files"));
    if (invocation.reports.size() > mostReports)
        throw UsageError(mostReports == 0 ? invocation.command + " takes no -r"
                                          : invocation.command + " takes -r at most " +
                                                std::to_string(mostReports) +
                                                (mostReports == 1 ? " time" : " times"));
    return invocation;
}

// One file and the reports read from it. load does not return one without reports, so the default
// of the last report always exists.
struct ReportSource {
    std::string file;
    std::vector<kel::ReadReport> reports;
};

// The file's readable reports; a damaged one is skipped with a warning.
// Throws InputError when the file cannot be read or holds no readable report.
ReportSource load(const std::string& file)
{
    // The name for messages and output; reading below still uses `file`, where "-" keeps its
    // meaning.
    ReportSource source{file == "-" ? "(standard input)" : file, {}};
    kel::ReportFileContents contents;
    try {
        std::string text;
        {
            // The inner block limits the lifetime of this object to the read, so it is gone before
            // allowHeapFor is called and the reports are parsed.
            const kel::UnlimitedHeap reading;
            text = kel::readWholeFile(file);
        }
        // Has to wait for the read, as the size of the text is not known earlier, and has to come
        // before readReports, which does the parsing.
        kel::allowHeapFor(text.size());
        contents = kel::readReports(text);
    } catch (const std::bad_alloc&) {
        // Passed on unchanged: as an InputError it would make merge skip the file and carry on
        // after memory ran out.
        throw;
    } catch (const std::runtime_error& error) {
        // Gives reading and parsing failures the type that merge catches.
        throw InputError(error.what());
    }
    // Warnings go to the standard error, so they do not mix with a table or JSON on the standard
    // output.
    for (const kel::ReportFormatError& error : contents.skipped)
        std::cerr << "kel-report: warning: " << kel::terminalEscaped(source.file) << ", "
                  << kel::terminalEscaped(error.what())
                  << "; the report is skipped\n";
    source.reports = std::move(contents.reports);
    // Damaged reports and no reports at all get different messages; the second tells what a report
    // looks like, in case the wrong file was named.
    if (source.reports.empty() && !contents.skipped.empty())
        throw InputError(source.file + " holds no readable report");
    if (source.reports.empty())
        throw InputError(source.file + " holds no report (a title line with a date, under it a rule "
                                "of '-' one longer)");
    return source;
}

// The index of report `number` (1-based, or negative from the end).
std::size_t select(const ReportSource& source, long number)
{
    const auto count = static_cast<long>(source.reports.size());
    // With three reports, 1 gives index 0, -1 gives 2 and -3 gives 0; 4 and -4 fall outside and
    // are refused below.
    const long index = number > 0 ? number - 1 : count + number;
    if (index < 0 || index >= count)
        throw InputError(source.file + " holds " + std::to_string(count) +
                         (count == 1 ? " report" : " reports") + "; there is no report " +
                         std::to_string(number));
    return static_cast<std::size_t>(index);
}

// The report number is counted from 1, as -r takes it. Names and titles stay unescaped here, so
// whoever prints the text has to escape it.
std::string describe(const ReportSource& source, std::size_t index)
{
    const kel::ReadReport& report = source.reports[index];
    return source.file + ", report " + std::to_string(index + 1) + " of " +
           std::to_string(source.reports.size()) + ": '" + report.title + "' (" + report.date + ")";
}

// Where the output goes: the standard output, or a file that is created
// only once there is something to write, so that a failed command leaves an
// earlier file of that name alone. Written as it is produced, so that large
// output never sits in memory.
class Output {
public:
    // Opens nothing yet; the file is touched at the first call of stream().
    explicit Output(std::string path) : path_(std::move(path)) {}

    // The first call for a named file creates it or empties an existing one; later calls return
    // the same open stream. Call it when the output is about to be written, not earlier.
    std::ostream& stream()
    {
        if (path_.empty() || path_ == "-")
            return std::cout;
        if (!file_.is_open()) {
            // Cleared first so that reason() does not report an error left over from an earlier
            // call.
            errno = 0;
            file_.open(path_, std::ios::binary | std::ios::trunc);
            if (!file_)
                throw InputError("cannot write " + path_ + reason());
        }
        return file_;
    }

    // To be called once after the command has succeeded. Write errors are not checked along the
    // way but stay recorded in the stream, so a full disk shows up here. As it goes through
    // stream(), a command that wrote nothing still creates its file.
    void finish()
    {
        std::ostream& out = stream();
        out.flush();
        // Closing may fail as well; `out` refers to file_ in this case, so the test below sees
        // that failure too.
        if (file_.is_open())
            file_.close();
        if (!out)
            throw InputError(path_.empty() || path_ == "-" ? "cannot write to the standard output"
                                                           : "cannot write " + path_);
    }

private:
    // The system's reason for the last failure, where it gave one.
    static std::string reason()
    {
        // Reads errno as it stands, so it is of use only right after the failed call.
        return errno != 0 ? std::string(": ") + std::strerror(errno) : std::string();
    }

    // Empty or "-" means the standard output.
    std::string path_;
    std::ofstream file_;
};

void diff(const Invocation& invocation, Output& output)
{
    const ReportSource first = load(invocation.files[0]);
    std::size_t indexA = 0;
    std::size_t indexB = 0;
    if (invocation.files.size() == 2) {
        const ReportSource second = load(invocation.files[1]);
        indexA = select(first, invocation.reports.size() > 0 ? invocation.reports[0] : -1);
        indexB = select(second, invocation.reports.size() > 1 ? invocation.reports[1] : -1);
        const kel::ReadReport& a = first.reports[indexA];
        const kel::ReadReport& b = second.reports[indexB];
        kel::writeDiffTable(output.stream(), kel::diffReports(a, b), describe(first, indexA),
                            describe(second, indexB), a.busiest || b.busiest);
        return;
    }
    if (invocation.reports.empty() && first.reports.size() < 2)
        throw InputError(first.file + " holds one report; diff needs two (name a second file)");
    indexA = select(first, invocation.reports.size() > 0 ? invocation.reports[0] : -2);
    indexB = select(first, invocation.reports.size() > 1 ? invocation.reports[1] : -1);
    const kel::ReadReport& a = first.reports[indexA];
    const kel::ReadReport& b = first.reports[indexB];
    kel::writeDiffTable(output.stream(), kel::diffReports(a, b), describe(first, indexA),
                        describe(first, indexB), a.busiest || b.busiest);
}

void merge(const Invocation& invocation, Output& output)
{
    // A rank that crashed leaves a file without a whole report; the others
    // still say where the time went.
    std::vector<ReportSource> sources;
    for (const std::string& file : invocation.files) {
        try {
            sources.push_back(load(file));
        } catch (const InputError& error) {
            std::cerr << "kel-report: warning: " << kel::terminalEscaped(error.what())
                      << "; the file is skipped\n";
        }
    }
    if (sources.empty())
        throw InputError("none of the files holds a readable report");
    const long number = invocation.reports.empty() ? -1 : invocation.reports[0];
    std::vector<const kel::ReadReport*> reports;
    std::vector<std::string> descriptions;
    std::vector<std::string> files;
    bool busiest = false;
    for (const ReportSource& source : sources) {
        const std::size_t index = select(source, number);
        reports.push_back(&source.reports[index]);
        descriptions.push_back(describe(source, index));
        files.push_back(source.file);
        busiest = busiest || source.reports[index].busiest;
    }
    const std::vector<kel::MergedPath> rows = kel::mergeReports(reports);
    if (invocation.json)
        kel::writeMergeJson(output.stream(), rows, files, busiest);
    else
        kel::writeMergeTable(output.stream(), rows, descriptions, busiest);
}

void run(const Invocation& invocation, Output& output)
{
    if (invocation.command == "diff")
        return diff(invocation, output);
    if (invocation.command == "merge")
        return merge(invocation, output);
    const ReportSource source = load(invocation.files[0]);
    if (invocation.command == "list")
        return kel::writeReportList(output.stream(), source.reports);
    if (invocation.command == "json" && invocation.reports.empty())
        return kel::writeReportsJson(output.stream(), source.reports, invocation.pretty);
    const kel::ReadReport& report =
        source.reports[select(source, invocation.reports.empty() ? -1 : invocation.reports[0])];
    // Only a job summary has a max total per path to draw by.
    const kel::JobBoxWidth jobWidth = invocation.jobWidth.value_or(kel::JobBoxWidth::meanTotal);
    if (jobWidth == kel::JobBoxWidth::maxTotal && report.kind != kel::ReportKind::job)
        throw UsageError("--by max is for job summaries; the report chosen is not one");
    if (invocation.command == "json") {
        kel::writeReportJson(output.stream(), report, invocation.pretty);
    } else if (invocation.command == "speedscope") {
        kel::writeSpeedscope(output.stream(), report, "kel-report " KELREPORT_VERSION);
    } else if (invocation.command == "caliper") {
        kel::writeCaliper(output.stream(), report, invocation.metadata);
    } else if (invocation.command == "summary" && report.kind == kel::ReportKind::job) {
        const std::vector<kel::JobPathSummary> rows =
            kel::summarizeJob(report, invocation.order.value_or(kel::SummaryOrder::tree));
        if (invocation.json)
            kel::writeJobSummaryJson(output.stream(), rows, report.busiest);
        else
            kel::writeJobSummaryTable(output.stream(), rows, report.busiest);
    } else if (invocation.command == "summary") {
        const std::vector<kel::PathSummary> rows =
            kel::summarizeReport(report, invocation.order.value_or(kel::SummaryOrder::tree));
        if (invocation.json)
            kel::writeSummaryJson(output.stream(), rows, kel::summaryColumnsOf(report));
        else
            kel::writeSummaryTable(output.stream(), rows, kel::summaryColumnsOf(report));
    } else if (invocation.merge) {
        kel::writeFlameChart(output.stream(), kel::mergeRepeatedTimers(report), jobWidth);
    } else if (const std::size_t narrow =
                   kel::writeFlameChart(output.stream(), report, jobWidth)) {
        std::cerr << "kel-report: " << narrow << (narrow == 1 ? " timer is" : " timers are")
                  << " too narrow to draw (under a third of a pixel); --merge draws the "
                     "repeated timers of a path as one box\n";
    }
}

} // namespace

// Turns each outcome into an exit status: 0 for success, 2 for a wrong command line, 1 for other
// failures. The handlers are tried in order, so the special ones stand before the general
// std::exception.
int main(int argc, char** argv)
{
    try {
        // Skips the program name, and with an argc of 0 makes an empty list, which parse reports
        // as a missing command.
        const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        const Invocation invocation = parse(args);
        if (invocation.command == "help") {
            std::cout << usageText;
            return 0;
        }
        if (invocation.command == "version") {
            std::cout << "kel-report " << KELREPORT_VERSION << '\n';
            return 0;
        }
        Output output(invocation.output);
        run(invocation, output);
        // Inside the try block and before the return, so that output which could not be written
        // gives status 1 instead of 0.
        output.finish();
        return 0;
    } catch (const UsageError& error) {
        // The message may quote arguments, which can hold control bytes.
        std::cerr << "kel-report: " << kel::terminalEscaped(error.what())
                  << "\nTry 'kel-report --help'.\n";
        return 2;
    } catch (const kel::HeapCeilingReached& error) {
        std::cerr << "kel-report: " << error.what() << '\n';
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "kel-report: out of memory\n";
        return 1;
    } catch (const std::exception& error) {
        // InputError arrives here, with file names and report details in its text that need
        // escaping as well.
        std::cerr << "kel-report: " << kel::terminalEscaped(error.what()) << '\n';
        return 1;
    }
}
