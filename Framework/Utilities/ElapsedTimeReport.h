// The elapsed-time report: a titled, dated listing of the whole timing tree.
#ifndef KELTIMING_ELAPSEDTIMEREPORT_H
#define KELTIMING_ELAPSEDTIMEREPORT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "TimerTree.h"

namespace kel {

struct ReportRequest {
    std::string fileName; // handed to the platform unchanged
    std::string title;    // opens the header line
    bool clearAfterReport;
};

// Builds the text of one report. The whole text is built before the file is
// touched, so running out of memory never leaves a partial report behind.
class ReportWriter {
public:
    // The header (title, four spaces, timeText) and the "-" rule as long as
    // the header with its line feed.
    ReportWriter(std::string_view title, std::string_view timeText);

    // One line per timer of the subtree, each followed after its children by
    // an "Unaccounted" line for the time they do not account for. The root
    // (depth 0) has no line of its own.
    void writeSubtree(const TimerTree& tree, TimerTree::Index top, std::uint32_t depth);

    // "<2*depth spaces><label>: <seconds>", or nothing for 0.001 s or less.
    void writeLine(std::uint32_t depth, std::string_view label, double seconds);

    // The closing "=" rule and two empty lines; returns the whole text.
    std::string finish();

private:
    void endLine() { text_ += '\n'; }

    std::string text_;
    std::size_t ruleLength_;
};

// The whole report of `tree` as ReportWriter writes it.
std::string reportText(const TimerTree& tree, std::string_view title, std::string_view timeText);

} // namespace kel

#endif
