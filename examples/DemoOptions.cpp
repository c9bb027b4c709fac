/*
 * Turns the heat demo's arguments into options or an error message, and builds the help text. A
 * table gives each whole-number flag its range and target field; parseDemoOptions walks the
 * arguments once, looks flags up there and passes their values to parseWholeNumber. Reading stops
 * at the first bad argument, which can leave the options half filled, so callers check the error
 * first.
 */
#include "DemoOptions.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>

namespace kel::demo {
namespace {

// The member pointer lets one loop check and store all the numbers. A new row also needs its line
// in demoUsage, which spells out ranges and defaults by hand.
struct WholeNumberOption {
    const char* flag;
    int minimum;
    int maximum;
    int DemoOptions::*field;
};

// The upper limits keep a run within memory (two 2048^2 fields are 64 MiB)
// and within minutes.
const WholeNumberOption wholeNumberOptions[] = {
    {"--grid", 3, 2048, &DemoOptions::cellsPerSide},
    {"--steps", 1, 1000000, &DemoOptions::steps},
    {"--blocks", 1, 1000, &DemoOptions::blocks},
};

bool parseWholeNumber(const std::string& text, int& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars accepts no leading space or plus sign and stops at the first character that does
    // not fit. For "12x" it reads 12 and leaves ptr at the x, so the test against last rejects it;
    // a number too large for int sets ec.
    const auto result = std::from_chars(first, last, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == last;
}

} // namespace

ParsedOptions parseDemoOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    DemoOptions& options = parsed.options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.showHelp = true;
            // Later arguments go unchecked, but a mistake before the help flag has already
            // returned its error.
            return parsed;
        }
        if (argument == "--timing") {
            options.timing = true;
            continue;
        }
        const bool takesValue = argument == "--report" ||
            std::any_of(std::begin(wholeNumberOptions), std::end(wholeNumberOptions),
                        [&](const WholeNumberOption& o) { return argument == o.flag; });
        if (!takesValue) {
            parsed.error = "unknown option '" + argument + "'";
            return parsed;
        }
        if (i + 1 == arguments.size()) {
            parsed.error = "option " + argument + " needs a value";
            return parsed;
        }
        // Taken as it stands, even when it looks like a flag: "--report --timing" makes "--timing"
        // the path.
        const std::string& value = arguments[++i];
        if (argument == "--report") {
            options.reportPath = value;
            continue;
        }
        for (const WholeNumberOption& o : wholeNumberOptions) {
            if (argument != o.flag) {
                continue;
            }
            int number = 0;
            if (!parseWholeNumber(value, number) || number < o.minimum || number > o.maximum) {
                parsed.error = "option " + argument + " needs a whole number from " +
                    std::to_string(o.minimum) + " to " + std::to_string(o.maximum) +
                    ", not '" + value + "'";
                return parsed;
            }
            options.*o.field = number;
        }
    }
    return parsed;
}

std::string demoUsage(const std::string& program) {
    return "Usage: " + program + " [options]\n"
        "Solves the heat equation on a square plate and times its phases and steps.\n"
        "\n"
        "  --timing         time the run (also on when KEL_ENABLE_TIMING_ANALYSIS\n"
        "                   is defined)\n"
        "  --report PATH    append the elapsed report and the timing summary to\n"
        "                   PATH and print them (default: heat-demo.kelreport.txt\n"
        "                   in the current directory)\n"
        "  --grid N         cells per side of the plate, 3 to 2048 (default: 256)\n"
        "  --steps N        time steps, 1 to 1000000 (default: 15000)\n"
        "  --blocks N       timed blocks the steps are split into (default: 6)\n"
        "  --help           print this text\n"
        "\n"
        "Exit status: 0 on success, 1 when the run fails, 2 for bad options or an\n"
        "unwritable report path.\n";
}

} // namespace kel::demo
