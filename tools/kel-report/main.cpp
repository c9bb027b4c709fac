// kel-report: lists, draws, exports and compares the timing reports in a
// report file.
#include <charconv>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "FlameChart.h"
#include "ReportDiff.h"
#include "ReportFile.h"
#include "ReportJson.h"
#include "ReportList.h"

namespace {

const char usageText[] =
    R"usage(Usage: kel-report COMMAND FILE... [OPTIONS]

Reads the timing reports appended to a report file and shows them.

Commands:
  list FILE                 one line per report: number, title, date, number
                            of timer lines, sum of the top-level seconds
  svg FILE [-r N] [-o OUT]  report N (default: the last) as an SVG flame
                            chart, to open in a web browser
  json FILE [-r N] [-o OUT] all reports as a JSON array, or report N as one
                            JSON object
  diff FILE [-r A] [-r B]   compares two reports of one file, by default the
                            last two (one -r: that report against the last)
  diff FILE_A FILE_B [-r A] [-r B]
                            compares the last report of FILE_A (or its report
                            A) with the last of FILE_B (or its report B)
  help                      this text

Options:
  -r, --report N   a report by its number in the file, counted from 1;
                   negative numbers count from the end (-1 is the last)
  -o, --output OUT write to the file OUT instead of the standard output
  -h, --help       this text

How reports are read:
  A report starts at a line "TITLE    Www Mmm dd hh:mm:ss yyyy" followed by a
  rule of '-' one character longer, and ends at a rule of '=' as long. Text
  outside reports is skipped; LF and CRLF line ends are both read.
  Each timer line is "NAME: SECONDS", indented by two spaces per level; the
  seconds follow the last ": ", so names may hold ": " themselves. An empty
  line before a timer line stands for the leading space that the writer took
  from the name; it is given back. A timer without a line of its own (still
  running, or too short to be listed) whose children are listed gets the
  name "(not listed)" and the sum of its children's seconds.
  "Unaccounted: S" as the last line under a listed parent that has listed
  children is read as the parent's remainder when S equals the parent's
  seconds less its children's within the rounding of five significant
  digits; otherwise it is read as a timer named "Unaccounted" (so is such a
  line after an empty line, at the top level, or under "(not listed)").
  The writer leaves some cases truly ambiguous: the empty line of a timer too
  short to be listed whose name began with a space gives that space to the
  next timer line; a remainder beside children too short to be listed does
  not match, and so reads as a timer; a name with three or more leading
  spaces reads one level deeper for each further pair of them.
  A report cut short, a line without "NAME: SECONDS" and a value that is not
  a number are errors naming the line.

Exit status: 0 on success, 1 when a file cannot be read or holds no readable
report, 2 for a wrong command line.
)usage";

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Invocation {
    std::string command;
    std::vector<std::string> files;
    std::vector<long> reports; // as given with -r, 1-based or negative
    std::string output;        // empty: standard output
};

long reportNumber(std::string_view text)
{
    long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || end != text.data() + text.size() || number == 0)
        throw UsageError("-r takes a report number (1, 2, ... or -1 for the last), not '" +
                         std::string(text) + "'");
    return number;
}

Invocation parse(const std::vector<std::string_view>& args)
{
    Invocation invocation;
    if (args.empty())
        throw UsageError("a command is missing");
    invocation.command = std::string(args[0]);
    if (invocation.command == "-h" || invocation.command == "--help")
        invocation.command = "help";
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const auto value = [&]() -> std::string_view {
            if (i + 1 == args.size())
                throw UsageError(std::string(arg) + " needs a value");
            return args[++i];
        };
        if (arg == "-h" || arg == "--help")
            invocation.command = "help";
        else if (arg == "-r" || arg == "--report")
            invocation.reports.push_back(reportNumber(value()));
        else if (arg == "-o" || arg == "--output")
            invocation.output = std::string(value());
        else if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9'))
            throw UsageError("unknown option " + std::string(arg));
        else
            invocation.files.emplace_back(arg);
    }
    if (invocation.command == "help")
        return invocation;

    const bool known = invocation.command == "list" || invocation.command == "svg" ||
                       invocation.command == "json" || invocation.command == "diff";
    if (!known)
        throw UsageError("unknown command '" + invocation.command + "'");
    const std::size_t mostFiles = invocation.command == "diff" ? 2 : 1;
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

struct ReportSource {
    std::string file;
    std::vector<kel::ReadReport> reports;
};

ReportSource load(const std::string& file)
{
    ReportSource source{file, {}};
    try {
        source.reports = kel::readReports(kel::readWholeFile(file));
    } catch (const kel::ReportFormatError& error) {
        throw InputError(file + ", " + error.what());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::runtime_error& error) {
        throw InputError(error.what());
    }
    if (source.reports.empty())
        throw InputError(file + " holds no report (a title line with a date, under it a rule "
                                "of '-' one longer)");
    return source;
}

// The index of report `number` (1-based, or negative from the end).
std::size_t select(const ReportSource& source, long number)
{
    const auto count = static_cast<long>(source.reports.size());
    const long index = number > 0 ? number - 1 : count + number;
    if (index < 0 || index >= count)
        throw InputError(source.file + " holds " + std::to_string(count) +
                         (count == 1 ? " report" : " reports") + "; there is no report " +
                         std::to_string(number));
    return static_cast<std::size_t>(index);
}

std::string describe(const ReportSource& source, std::size_t index)
{
    const kel::ReadReport& report = source.reports[index];
    return source.file + ", report " + std::to_string(index + 1) + " of " +
           std::to_string(source.reports.size()) + ": '" + report.title + "' (" + report.date + ")";
}

void diff(const Invocation& invocation, std::ostream& out)
{
    const ReportSource first = load(invocation.files[0]);
    std::size_t indexA = 0;
    std::size_t indexB = 0;
    if (invocation.files.size() == 2) {
        const ReportSource second = load(invocation.files[1]);
        indexA = select(first, invocation.reports.size() > 0 ? invocation.reports[0] : -1);
        indexB = select(second, invocation.reports.size() > 1 ? invocation.reports[1] : -1);
        kel::writeDiffTable(out, kel::diffReports(first.reports[indexA], second.reports[indexB]),
                            describe(first, indexA), describe(second, indexB));
        return;
    }
    if (invocation.reports.empty() && first.reports.size() < 2)
        throw InputError(first.file + " holds one report; diff needs two (name a second file)");
    indexA = select(first, invocation.reports.size() > 0 ? invocation.reports[0] : -2);
    indexB = select(first, invocation.reports.size() > 1 ? invocation.reports[1] : -1);
    kel::writeDiffTable(out, kel::diffReports(first.reports[indexA], first.reports[indexB]),
                        describe(first, indexA), describe(first, indexB));
}

void run(const Invocation& invocation, std::ostream& out)
{
    if (invocation.command == "diff")
        return diff(invocation, out);
    const ReportSource source = load(invocation.files[0]);
    if (invocation.command == "list") {
        kel::writeReportList(out, source.reports);
    } else if (invocation.command == "json") {
        if (invocation.reports.empty())
            kel::writeReportsJson(out, source.reports);
        else
            kel::writeReportJson(out, source.reports[select(source, invocation.reports[0])]);
    } else {
        const long number = invocation.reports.empty() ? -1 : invocation.reports[0];
        kel::writeFlameChart(out, source.reports[select(source, number)]);
    }
}

void writeOutput(const std::string& path, const std::string& text)
{
    if (path.empty() || path == "-") {
        std::cout << text << std::flush;
        if (!std::cout)
            throw InputError("cannot write to the standard output");
        return;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file)
        throw InputError("cannot write " + path);
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        const Invocation invocation = parse(args);
        if (invocation.command == "help") {
            std::cout << usageText;
            return 0;
        }
        std::ostringstream out;
        run(invocation, out);
        writeOutput(invocation.output, out.str());
        return 0;
    } catch (const UsageError& error) {
        std::cerr << "kel-report: " << error.what() << "\nTry 'kel-report --help'.\n";
        return 2;
    } catch (const std::bad_alloc&) {
        std::cerr << "kel-report: out of memory\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "kel-report: " << error.what() << '\n';
        return 1;
    }
}
