// The elapsed-time report: a titled, dated listing of the whole timing tree.
#ifndef KELTIMING_ELAPSEDTIMEREPORT_H
#define KELTIMING_ELAPSEDTIMEREPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Clock/Clock.h"

#include "Tree/TimerWalk.h"
#include "Report/ReportOutput.h"

namespace kel {

// Formats the text of one report into the pieces of a ReportOutput, which
// takes them to the file (see there: formatting never waits for the file).
class ReportWriter {
public:
    // Room for the open ancestors of the walk's deepest node, and for the
    // text before the numbers of the lines met most.
    explicit ReportWriter(const TimerWalk& walk);

    // The size of the pieces for the report of `walk`.
    static std::size_t pieceSize(const TimerWalk& walk) noexcept;

    // Formats the whole report into `output`: the header (title, four
    // spaces, timeText), a "-" rule as long as the header with its line
    // feed, one line per timer of the walk, each parent's lines followed by
    // an "Unaccounted" line for the time its children do not account for,
    // the closing "=" rule and two empty lines. Each timer's ticks become
    // whole nanoseconds through `scale`, and the rules and sums work on
    // those. Throws std::bad_alloc when the output has no more room.
    LastPiece write(ReportOutput& output, std::string_view title, std::string_view timeText, TimerWalk& walk,
                    TickScale scale);

private:
    // Text of any length, with each CR or LF written as a space unless
    // kept, so that no name or title can change the report's structure.
    void appendText(std::string_view text, bool keepLineBreaks = false);
    void endLine() { text_.appendRepeated(1, '\n'); }

    // "<2*depth spaces><label>: <seconds>", for more than 1 ms only; with
    // " (thread <lineThread_>)" after the seconds while lineThread_ is set.
    void writeLine(std::uint32_t depth, std::string_view label, Ticks ticks);
    // " (thread <number>)": the mark of a line whose parent's line is another
    // thread's, which it was started under by adoption. Its seconds ran
    // beside the parent's own children, so readers do not count them among
    // the children that fit within the parent.
    static char* appendThread(char* out, std::uint32_t number) noexcept;
    static constexpr std::size_t threadRoom = 20;
    // The number of a thread in the report: its tree's order of first
    // appearance, 1 for the root's.
    std::uint32_t threadNumber(const TimerStore& tree);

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
    // Writes the lines of the nodes of `runs`, runs of the walk in `tree`,
    // from where `cursor` stands; returns where the walk stands after.
    Cursor writeRuns(Cursor cursor, TickScale scale, const TimerStore& tree, TimerWalk::RunList& runs);
    // The frame for a node at `depth`, after the node before at
    // previousDepth: a new one when that node is its parent, else `inner`
    // or an outer frame, the frames closed on the way with their
    // "Unaccounted" lines.
    Frame enter(Frame inner, std::uint32_t previousDepth, Ticks previousTicks, std::uint32_t depth);
    // Writes the frame's "Unaccounted" line and returns the frame outside it.
    Frame close(Frame frame);

    // The line of any node whose text before the number is not known: a
    // section (a name that starts with a space) after an empty line, names
    // with line breaks, lines too long to keep.
    void otherLine(std::uint32_t depth, const char* storedName, Ticks ticks);

    PieceCursor text_; // in the output's pieces
    // The open frames outside the innermost, noFrame at the bottom.
    std::vector<Frame> frames_;

    // The text of a line before its number (indentation, name and ": "),
    // for the names and depths met before in the tree of the run: a report
    // prints few names many times, and the line's text need not be built
    // from the tree's store each time. An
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
    static bool learn(KnownLine& line, std::uint64_t key, const TimerStore& tree, const Timer& timer) noexcept;
    // Room for a line with a known prefix: the prefix's copies, a number
    // (writeSeconds) and the line feed.
    static constexpr std::size_t lineRoom = knownRoom + 32 + threadRoom + 1;

    std::unique_ptr<KnownLine[]> knownLines_; // a power of two of them
    std::size_t knownMask_ = 0;
    const TimerStore* knownTree_ = nullptr;
    std::uint32_t lineThread_ = 0;
    bool grafted_ = false;
    std::vector<const TimerStore*> threads_; // by number - 1, when the walk has adopted timers
    std::uint64_t knownGeneration_ = 0; // below 2^27
};

} // namespace kel

#endif
