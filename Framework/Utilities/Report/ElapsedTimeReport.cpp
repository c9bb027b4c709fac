#include "Report/ElapsedTimeReport.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "Report/ReportColumns.h"
#include "Report/SecondsText.h"

namespace kel {

namespace {

constexpr bool isLineBreak(char c) noexcept
{
    return c == '\n' || c == '\r';
}

} // namespace

ReportWriter::ReportWriter(const TimerWalk& walk)
{
    frames_.reserve(std::size_t{walk.maxDepth()} + 1);
    const std::size_t known = std::clamp<std::size_t>(std::bit_ceil(walk.nodes()), 64, 4096);
    knownLines_ = std::make_unique<KnownLine[]>(known);
    knownMask_ = known - 1;
}

std::size_t ReportWriter::pieceSize(const TimerWalk& walk) noexcept
{
    // Large pieces keep the writes few; a small tree needs no more than its
    // lines, at a few dozen bytes each.
    return std::clamp<std::size_t>(64 * walk.nodes(), 4096, 1024 * 1024);
}

void ReportWriter::appendText(std::string_view text, bool keepLineBreaks)
{
    if (keepLineBreaks)
        text_.append(text);
    else
        text_.append(text, [](char c) { return isLineBreak(c) ? ' ' : c; });
}

void ReportWriter::writeLine(std::uint32_t depth, std::string_view label, Ticks ticks)
{
    if (ticks <= ticksPerMillisecond)
        return;
    // A single space right-aligned in a field of 2 * depth.
    text_.appendRepeated(depth == 0 ? 1 : 2 * std::size_t{depth}, ' ');
    appendText(label);
    char* out = text_.room(2 + 32 + threadRoom + 1);
    *out++ = ':';
    *out++ = ' ';
    out = writeSeconds(out, ticks);
    if (lineThread_ != 0)
        out = appendThread(out, lineThread_);
    *out++ = '\n';
    text_.moveTo(out);
}

char* ReportWriter::appendThread(char* out, std::uint32_t number) noexcept
{
    std::memcpy(out, " (thread ", 9);
    out = std::to_chars(out + 9, out + threadRoom, number).ptr;
    *out++ = ')';
    return out;
}

std::uint32_t ReportWriter::threadNumber(const TimerStore& tree)
{
    const auto known = std::find(threads_.begin(), threads_.end(), &tree);
    if (known != threads_.end())
        return static_cast<std::uint32_t>(known - threads_.begin()) + 1;
    threads_.push_back(&tree);
    return static_cast<std::uint32_t>(threads_.size());
}

bool ReportWriter::learn(KnownLine& line, std::uint64_t key, const TimerStore& tree, const Timer& timer) noexcept
{
    const char* name = tree.name(timer);
    if (name[0] == ' ' || (timer.name & Timer::lineBreak) != 0)
        return false;
    const std::size_t indentation = 2 * std::size_t{timer.depth};
    const std::size_t nameLength = std::strlen(name);
    if (indentation + nameLength + 2 > knownRoom)
        return false;
    std::memset(line.prefix, ' ', indentation);
    std::memcpy(line.prefix + indentation, name, nameLength);
    std::memcpy(line.prefix + indentation + nameLength, ": ", 2);
    line.key = key;
    line.length = indentation + nameLength + 2;
    return true;
}

void ReportWriter::otherLine(std::uint32_t depth, const char* storedName, Ticks ticks)
{
    if (storedName[0] == ' ') {
        // A section: an empty line before it, and no space of its own.
        endLine();
        writeLine(depth, storedName + 1, ticks);
    } else {
        writeLine(depth, storedName, ticks);
    }
}

ReportWriter::Frame ReportWriter::close(Frame frame)
{
    if (frame.sum > ticksPerMillisecond)
        writeLine(static_cast<std::uint32_t>(frame.depth) + 1, "Unaccounted", frame.own - frame.sum);
    const Frame outer = frames_.back();
    frames_.pop_back();
    return outer;
}

ReportWriter::Frame ReportWriter::enter(Frame inner, std::uint32_t previousDepth, Ticks previousTicks,
                                        std::uint32_t depth)
{
    if (depth > previousDepth) {
        // The node before is this one's parent.
        frames_.push_back(inner);
        return {previousDepth, previousDepth != 0 ? previousTicks : 0, 0};
    }
    while (inner.depth >= depth)
        inner = close(inner);
    return inner;
}

ReportWriter::Cursor ReportWriter::writeRuns(Cursor cursor, TickScale scale, const TimerStore& tree,
                                             TimerWalk::RunList& runs)
{
    // The state in locals and the text's end in a register for the runs;
    // members are written back only around the calls that use them, so the
    // compiler need not store and load them again for every node. The
    // copies of ended threads come as many short runs, so one call takes all
    // the runs of a tree that the walk has in a row.
    Frame inner = cursor.inner;
    std::uint32_t previousDepth = cursor.previousDepth;
    Ticks previousTicks = cursor.previousTicks;
    char* out = text_.end();
    char* limit = text_.capacityEnd() - lineRoom;
    if (&tree != knownTree_) {
        knownTree_ = &tree;
        if (++knownGeneration_ == std::uint64_t{1} << 27) { // after 2^27 changes of tree
            std::fill_n(knownLines_.get(), knownMask_ + 1, KnownLine{});
            knownGeneration_ = 1;
        }
    }
    KnownLine* const knownLines = knownLines_.get();
    const std::size_t knownMask = knownMask_;
    const std::uint64_t generation = knownGeneration_ << 37;
    const std::uint32_t adoptedDepth = runs.adoptedDepth();
    const std::uint32_t thread = grafted_ ? threadNumber(tree) : 0;
    const Timer* timer;
    const Timer* last;
    TimerStore::Index index;
    while (runs.next(timer, last, index)) {
        for (; timer != last; ++timer) {
            const std::uint32_t depth = timer->depth;
            const std::int64_t ticks = scale.nanoseconds(timer->elapsedTicks()); // nanoseconds from here on
            if (depth != previousDepth) [[unlikely]] {
                text_.moveTo(out);
                inner = enter(inner, previousDepth, previousTicks, depth);
                // An "Unaccounted" line may have begun a new piece.
                out = text_.end();
                limit = text_.capacityEnd() - lineRoom;
            }
            // A timer of another thread under its adopted parent ran beside
            // the parent's own children, not within its thread's time.
            if (depth != adoptedDepth) [[likely]]
                inner.sum += ticks;
            previousDepth = depth;
            previousTicks = ticks;
            if (depth == 0)
                continue; // the root has no line
            // Known lines are at most 22 deep, and the handles of their names
            // below 2^31: a key has 6 bits for the depth, and deeper lines one
            // that matches no entry. The depth in the index keeps apart the
            // depths of a name.
            const std::uint32_t handle = timer->name;
            const std::uint64_t key = generation | std::uint64_t{std::min(depth, 63u)} << 31 | handle;
            KnownLine& known = knownLines[(handle ^ depth) & knownMask];
            if (known.key != key && !learn(known, key, tree, *timer)) [[unlikely]] {
                text_.moveTo(out);
                lineThread_ = depth == adoptedDepth ? thread : 0;
                otherLine(depth, tree.name(*timer), ticks);
                lineThread_ = 0;
                // A long line may have begun a new piece.
                out = text_.end();
                limit = text_.capacityEnd() - lineRoom;
                continue;
            }
            if (ticks <= ticksPerMillisecond)
                continue;
            if (out > limit) [[unlikely]] {
                text_.moveTo(out);
                text_.handOver();
                out = text_.end();
                limit = text_.capacityEnd() - lineRoom;
            }
            std::memcpy(out, known.prefix, 32);
            if (known.length > 32) [[unlikely]]
                std::memcpy(out + 32, known.prefix + 32, knownRoom - 32);
            out = secondsDigits::appendSeconds(out + known.length, ticks);
            if (depth == adoptedDepth) [[unlikely]]
                out = appendThread(out, thread);
            *out++ = '\n';
        }
    }
    text_.moveTo(out);
    return {inner, previousDepth, previousTicks};
}

LastPiece ReportWriter::write(ReportOutput& output, std::string_view title,
                                            std::string_view timeText, TimerWalk& walk, TickScale scale)
{
    text_ = PieceCursor(output);
    appendText(title);
    appendText(titleGap);
    appendText(timeText, true);
    const std::size_t ruleLength = headerRuleLength(title, timeText);
    text_.appendRepeated(ruleLength, '-');
    endLine();

    // The nodes come in pre-order, each with its depth, so one pass with a
    // stack of the open ancestors replaces the recursion a deep tree could
    // not afford. Only nodes with children get a frame, and the innermost
    // one is kept out of the stack, so that a run of siblings adds up in a
    // local.
    frames_.clear();
    grafted_ = walk.grafted();
    threads_.clear();
    Cursor cursor{{noFrame, 0, 0}, ~std::uint32_t{0}, 0};
    walk.forEachRunList([&](const TimerStore& tree, TimerWalk::RunList& runs) {
        cursor = writeRuns(cursor, scale, tree, runs);
    });
    while (cursor.inner.depth != noFrame)
        cursor.inner = close(cursor.inner);

    text_.appendRepeated(ruleLength, '=');
    endLine();
    endLine();
    endLine();
    return text_.last();
}

} // namespace kel
