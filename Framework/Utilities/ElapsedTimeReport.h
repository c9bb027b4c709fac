// The elapsed-time report: a titled, dated listing of the whole timing tree.
#ifndef KELTIMING_ELAPSEDTIMEREPORT_H
#define KELTIMING_ELAPSEDTIMEREPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform.h"
#include "TimerTree.h"

namespace kel {

struct ReportRequest {
    std::string fileName; // handed to the platform unchanged
    std::string title;    // opens the header line
    bool clearAfterReport;
};

// Builds the text of one report, either whole in memory or streamed to a
// file. A stream is prepared first and then allocates nothing, so running out
// of memory never leaves a partial report behind.
class ReportWriter {
public:
    // The header (title, four spaces, timeText) and the "-" rule as long as
    // the header with its line feed.
    ReportWriter(std::string_view title, std::string_view timeText);

    // Everything streamTo needs for a tree of `nodes` timers: a buffer of its
    // own and room for the open ancestors of nodes up to `maxDepth` deep.
    void prepareToStream(std::uint32_t maxDepth, std::size_t nodes);

    // From now on the text goes to `file` whenever the buffer fills. The
    // writer must have been prepared for the deepest node it will see.
    void streamTo(platform::ReportFile& file) noexcept { sink_ = &file; }

    // One line per timer of the subtree, each followed after its children by
    // an "Unaccounted" line for the time they do not account for. The root
    // (depth 0) has no line of its own.
    void writeSubtree(const TimerTree& tree, TimerTree::Index top, std::uint32_t depth);

    // "<2*depth spaces><label>: <seconds>", or nothing for 0.001 s or less.
    void writeLine(std::uint32_t depth, std::string_view label, double seconds);

    // The closing "=" rule and two empty lines. Returns the whole text, which
    // lives as long as the writer, or, when streaming, sends the rest to the
    // file and returns nothing.
    std::string_view finish();

private:
    // Room for `bytes` more characters at the end of the text; more than the
    // stream's buffer holds only before streaming.
    char* room(std::size_t bytes)
    {
        if (static_cast<std::size_t>(capacityEnd_ - end_) < bytes) [[unlikely]]
            makeRoom(bytes);
        return end_;
    }
    void makeRoom(std::size_t bytes);
    void grow(std::size_t bytes);
    void flush() noexcept;
    void append(std::string_view text);
    void appendRepeated(std::size_t count, char c);
    void endLine() { *room(1) = '\n'; ++end_; }

    // writeLine for a timer whose name comes from the tree's store and whose
    // `seconds` are `milliseconds` / 1000.0, from 2 to 99999 milliseconds.
    [[gnu::always_inline]] void writeTimerLine(std::uint32_t depth, const char* storedName,
                                               std::uint32_t milliseconds, double seconds);

    // The text goes straight into this buffer, which is never filled before.
    std::unique_ptr<char[]> buffer_;
    char* end_ = nullptr;         // end of the text so far
    char* capacityEnd_ = nullptr; // end of the buffer
    platform::ReportFile* sink_ = nullptr; // where a full buffer goes, if anywhere
    std::size_t ruleLength_;

    // The walk's open ancestors that have children, outside the innermost.
    struct Frame {
        std::uint32_t depth; // tree depth of the node
        double own;          // its seconds; 0 for the subtree's top at depth 0
        double sum;          // seconds of the children seen so far
    };
    std::vector<Frame> frames_;
};

// The whole report of `tree` as ReportWriter writes it.
std::string reportText(const TimerTree& tree, std::string_view title, std::string_view timeText);

} // namespace kel

#endif
