// kel-heat-demo: a host that times the phases of a small heat-equation solver
// with KelTiming's scope timers, its steps aggregated, prints a few phases'
// seconds and the two reports it appended: the elapsed report and the timing
// summary.

#include "DemoOptions.h"
#include "HeatPlate.h"

#include <KelTiming.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

using kel::demo::DemoOptions;
using kel::demo::HeatPlate;

const char* const programName = "kel-heat-demo";

// The report file's size, or -1 when it cannot be opened for appending.
// Opening it here, before any work, turns a bad path into an error up front:
// the library itself skips a file it cannot open without a word.
long appendableSize(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        return -1;
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
    }
    std::fclose(file);
    return size;
}

// Everything in the file from byte `offset` on, read in text mode so that the
// platform's line ends come back as '\n'.
bool readFrom(const std::string& path, long offset, std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fseek(file, offset, SEEK_SET) == 0;
    char buffer[4096];
    std::size_t count = 0;
    while (ok && (count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, count);
    }
    ok = ok && !std::ferror(file);
    std::fclose(file);
    return ok;
}

std::string stepsLabel(int first, int last) {
    return "Steps " + std::to_string(first) + "-" + std::to_string(last);
}

HeatPlate setUp(const DemoOptions& options) {
    KEL_SCOPED_TIMER("Setup");
    return HeatPlate(options.cellsPerSide);
}

// The solver run, each phase timed by a scope. Solve's children are the
// blocks of steps, so the report shows how the time spreads over the run;
// each block times every one of its steps as "Step", which aggregation
// keeps as one timer per block.
void solve(const DemoOptions& options) {
    KEL_SCOPED_TIMER("Heat demo");
    HeatPlate plate = setUp(options);
    {
        KEL_SCOPED_TIMER("Assemble");
        plate.assemble();
    }
    {
        KEL_SCOPED_TIMER("Solve");
        const int blocks = std::min(options.blocks, options.steps);
        int done = 0;
        for (int block = 1; block <= blocks; ++block) {
            const int until =
                static_cast<int>(static_cast<long long>(options.steps) * block / blocks);
            KEL_SCOPED_TIMER(stepsLabel(done + 1, until));
            for (; done < until; ++done) {
                KEL_SCOPED_TIMER("Step");
                plate.advance(1);
            }
        }
    }
    {
        KEL_SCOPED_TIMER("Output");
        std::printf("Plate of %dx%d cells after %d steps (t = %.4g):\n", options.cellsPerSide,
                    options.cellsPerSide, options.steps, plate.time());
        std::printf("  total heat %.6g, hottest cell %.6g degrees\n", plate.totalHeat(),
                    plate.hottest());
        std::fputs(plate.picture(12, 36).c_str(), stdout);
    }
}

int run(const DemoOptions& options) {
    const long sizeBefore = appendableSize(options.reportPath);
    if (sizeBefore < 0) {
        std::fprintf(stderr, "%s: cannot open report file '%s' for appending\n", programName,
                     options.reportPath.c_str());
        return 2;
    }

    try {
        if (options.timing) {
            KelStartTiming();
        }
        // Repeated starts of one name under one parent count calls on one
        // timer, so the steps cost memory per block, not per step.
        KelAggregateTiming(1);
        solve(options);

        std::printf("\nPhases (seconds):");
        for (const char* phase : {"Setup", "Assemble", "Solve", "Output"}) {
            std::printf(" %s %.3f", phase, KelGetElapsedTime(phase));
        }
        std::printf("\n");

        const std::string title = std::string(programName) + " " +
            std::to_string(options.cellsPerSide) + "x" + std::to_string(options.cellsPerSide) +
            ", " + std::to_string(options.steps) + " steps";
        // Both reports of the one tree: the elapsed report keeps it, the
        // summary (calls, mean, min and max per path) then discards it.
        KelReportElapsedTime(options.reportPath.c_str(), title.c_str(), 0);
        KelReportTimingSummary(options.reportPath.c_str(), title.c_str(), 1);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: run failed: %s\n", programName, error.what());
        return 1;
    }

    std::string report;
    if (!readFrom(options.reportPath, sizeBefore, report)) {
        std::fprintf(stderr, "%s: cannot read report file '%s' back\n", programName,
                     options.reportPath.c_str());
        return 1;
    }
    if (report.empty()) {
        std::printf("Timing is off, so no reports were written: pass --timing or define "
                    "KEL_ENABLE_TIMING_ANALYSIS.\n");
    } else {
        std::printf("\nReports appended to %s:\n\n%s", options.reportPath.c_str(),
                    report.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    try {
        const kel::demo::ParsedOptions parsed = kel::demo::parseDemoOptions(arguments);
        if (!parsed.error.empty()) {
            std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", programName,
                         parsed.error.c_str(), programName);
            return 2;
        }
        if (parsed.options.showHelp) {
            std::fputs(kel::demo::demoUsage(programName).c_str(), stdout);
            return 0;
        }
        return run(parsed.options);
    } catch (const std::exception& error) {
        // Out of memory for the fields, most likely.
        std::fprintf(stderr, "%s: %s\n", programName, error.what());
        return 1;
    }
}
