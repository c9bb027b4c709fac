// The elapsed-time report: a titled, dated listing of the whole timing tree.
#ifndef KELTIMING_ELAPSEDTIMEREPORT_H
#define KELTIMING_ELAPSEDTIMEREPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Clock.h"
#include "Platform.h"
#include "TimerWalk.h"
#include "WriteBehind.h"

namespace kel {

struct ReportRequest {
    std::string fileName; // handed to the platform unchanged
    std::string title;    // opens the header line
    bool clearAfterReport;
};

// Writes the text of one report to a file, a buffer at a time. The writer is
// prepared first and then allocates nothing, so running out of memory never
// leaves a partial report behind. When the text outgrows its buffer, a thread
// of its own writes each full buffer while the other one is filled; where no
// thread can be started, the calling thread writes them.
class ReportWriter {
public:
    // Everything the report of `walk` needs: two buffers, and room for the
    // open ancestors of its deepest node.
    explicit ReportWriter(const TimerWalk& walk);

    // Writes the whole report to `file`: the header (title, four spaces,
    // timeText), a "-" rule as long as the header with its line feed, one
    // line per timer of the walk, each parent's lines followed by an
    // "Unaccounted" line for the time its children do not account for, the
    // closing "=" rule and two empty lines. Each timer's ticks become whole
    // nanoseconds through `scale`, and the rules and sums work on those.
    void write(platform::ReportFile& file, std::string_view title, std::string_view timeText, TimerWalk& walk,
               TickScale scale) noexcept;

private:
    // Room for `bytes` more characters; pieces of a few dozen bytes at most.
    char* room(std::size_t bytes) noexcept
    {
        if (static_cast<std::size_t>(capacityEnd_ - end_) < bytes) [[unlikely]]
            flush();
        return end_;
    }
    // Writes the text so far, or hands it to the write-behind thread and
    // goes on in the other buffer. `more`: the text goes on; the first
    // time it does, the write-behind thread is started.
    void flush(bool more = true) noexcept;
    // Text of any length, with each CR or LF written as a space unless
    // kept, so that no name or title can change the report's structure.
    void appendText(std::string_view text, bool keepLineBreaks = false) noexcept;
    void appendRepeated(std::size_t count, char c) noexcept;
    void endLine() noexcept { *room(1) = '\n'; ++end_; }

    // "<2*depth spaces><label>: <seconds>", for more than 1 ms only.
    void writeLine(std::uint32_t depth, std::string_view label, Ticks ticks) noexcept;

    // The innermost open ancestor with children of the walk's next node,
    // or noFrame.
    struct Frame {
        std::int64_t depth; // tree depth of the node
        Ticks own;          // its ticks; 0 for the root and running timers
        Ticks sum;          // ticks of the children seen so far
    };
    static constexpr std::int64_t noFrame = -1; // below every node's depth
    // Where the walk stands between runs of nodes.
    struct Cursor {
        Frame inner;
        std::uint32_t previousDepth; // of the node before; ~0 before the first
        Ticks previousTicks;
    };
    // Writes the lines of the nodes [first, last) of `tree`, a run of the
    // walk, from where `cursor` stands; returns where the walk stands after.
    Cursor writeRun(Cursor cursor, TickScale scale, const TimerTree& tree, const Timer* first,
                    const Timer* last) noexcept;
    // The frame for a node at `depth`, after the node before at
    // previousDepth: a new one when that node is its parent, else `inner`
    // or an outer frame, the frames closed on the way with their
    // "Unaccounted" lines.
    Frame enter(Frame inner, std::uint32_t previousDepth, Ticks previousTicks, std::uint32_t depth) noexcept;
    // Writes the frame's "Unaccounted" line and returns the frame outside it.
    Frame close(Frame frame) noexcept;

    // The line of any node whose text before the number is not known: a
    // section (a name that starts with a space) after an empty line, names
    // with line breaks, lines too long to keep.
    void otherLine(std::uint32_t depth, const char* storedName, Ticks ticks) noexcept;

    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<char[]> spare_; // the other buffer, for the write-behind thread
    std::size_t bufferSize_ = 0;    // of each
    char* end_ = nullptr;         // end of the text so far
    char* capacityEnd_ = nullptr; // end of the buffer
    platform::ReportFile* sink_ = nullptr;
    WriteBehind writeBehind_;
    bool outgrown_ = false; // the text has filled a buffer
    // The open frames outside the innermost, noFrame at the bottom.
    std::vector<Frame> frames_;

    // The text of a line before its number (indentation, name and ": "),
    // for the names and depths met before in the tree of the run: a report
    // prints few names many times, and building that text for each line
    // from the tree's store cost 1.7 ms of a report of a million lines. An
    // entry holds the text of the handle and depth in its key when the key
    // is knownGeneration_ << 37 | depth << 31 | the handle; the generation
    // changes with the tree.
    static constexpr std::size_t knownRoom = 48;
    struct alignas(64) KnownLine {
        char prefix[knownRoom]; // copied 32 bytes, then the other 16 if needed
        std::uint64_t key;
        std::uint64_t length; // of the prefix
    };
    // Makes `line` the entry of the name of `timer` at its depth; false when
    // that name is a section, holds a line break, or its text is too long.
    static bool learn(KnownLine& line, std::uint64_t key, const TimerTree& tree, const Timer& timer) noexcept;
    // Room for a line with a known prefix: the prefix's copies, a number
    // (writeSeconds) and the line feed.
    static constexpr std::size_t lineRoom = knownRoom + 32 + 1;

    std::unique_ptr<KnownLine[]> knownLines_; // a power of two of them
    std::size_t knownMask_ = 0;
    const TimerTree* knownTree_ = nullptr;
    std::uint64_t knownGeneration_ = 0; // below 2^27
};

// Writes ticks / 1e9 seconds as printf's "%.5g" prints that double, in the
// C locale, into at least 32 bytes; returns the end.
char* writeSeconds(char* out, Ticks ticks) noexcept;

} // namespace kel

#endif
