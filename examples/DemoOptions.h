#ifndef KELTIMING_EXAMPLES_DEMOOPTIONS_H
#define KELTIMING_EXAMPLES_DEMOOPTIONS_H

#include <string>
#include <vector>

namespace kel::demo {

// What the heat demo was asked to do, from its command line.
struct DemoOptions {
    bool showHelp = false;
    bool timing = false;          // switch timing on even without the variable
    std::string reportPath = "heat-demo.kelreport.txt";
    int cellsPerSide = 256;
    int steps = 15000;
    int blocks = 6;               // timed blocks of steps within Solve
};

// The outcome of reading a command line: options, or a message saying what is
// wrong with it.
struct ParsedOptions {
    DemoOptions options;
    std::string error; // empty when the command line is valid
};

// Reads the arguments after the program name. Never throws for bad input;
// the error names the offending argument.
ParsedOptions parseDemoOptions(const std::vector<std::string>& arguments);

// The --help text.
std::string demoUsage(const std::string& program);

} // namespace kel::demo

#endif
