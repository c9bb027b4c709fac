#include "ElapsedTimeReport.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "CalendarTime.h"
#include "KelTiming.h"
#include "Platform.h"
#include "TimingAnalysis.h"

namespace kel {

namespace {

// The digits of 0 to 99 whole seconds, and of 0 to 999 milliseconds as a
// fraction (".25" for 250): stored in full, with the length that counts.
struct Digits {
    char text[4];
    std::uint32_t length;
};
constexpr auto wholeDigits = [] {
    std::array<Digits, 100> table{};
    for (std::uint32_t n = 0; n < 100; ++n)
        table[n] = n < 10 ? Digits{{static_cast<char>('0' + n)}, 1}
                          : Digits{{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)}, 2};
    return table;
}();
constexpr auto fractionDigits = [] {
    std::array<Digits, 1000> table{};
    for (std::uint32_t n = 0; n < 1000; ++n) {
        table[n] = {{'.', static_cast<char>('0' + n / 100), static_cast<char>('0' + n / 10 % 10),
                     static_cast<char>('0' + n % 10)},
                    n == 0 ? 0u : n % 100 == 0 ? 2u : n % 10 == 0 ? 3u : 4u};
    }
    return table;
}();

// Seconds of timer lines are whole milliseconds / 1000.0 (the clock counts
// whole milliseconds). From 0.001 s to below 100 s such a value has at most
// five significant digits, and the double nearest to it is far closer to it
// than to any other number of five significant digits. So "%.5g", and
// to_chars with precision 5, print exactly its decimal digits: the whole
// seconds, then the milliseconds without their trailing zeros. This writes
// those digits for 1 to 99999 milliseconds, into at least 8 bytes.
char* writeMilliseconds(char* out, std::uint32_t milliseconds) noexcept
{
    // All four characters of each part are written, and the end moved past
    // those that count: durations are as good as random, so a branch on
    // their digits would often be mispredicted.
    const Digits& whole = wholeDigits[milliseconds / 1000];
    std::memcpy(out, whole.text, 4);
    out += whole.length;
    const Digits& fraction = fractionDigits[milliseconds % 1000];
    std::memcpy(out, fraction.text, 4);
    return out + fraction.length;
}

// Writes seconds as "%.5g" in the C locale would, into at least 32 bytes.
char* writeSeconds(char* out, double seconds) noexcept
{
    if (seconds > 0.0 && seconds < 100.0) {
        const auto milliseconds = static_cast<std::uint32_t>(seconds * 1000.0 + 0.5);
        if (milliseconds / 1000.0 == seconds)
            return writeMilliseconds(out, milliseconds);
    }
    // to_chars, unlike the stream or printf, ignores the host's locale: the
    // decimal point is always ".".
    return std::to_chars(out, out + 32, seconds, std::chars_format::general, 5).ptr;
}

} // namespace

ReportWriter::ReportWriter(std::string_view title, std::string_view timeText)
{
    append(title);
    append("    ");
    append(timeText);
    ruleLength_ = static_cast<std::size_t>(end_ - buffer_.get());
    appendRepeated(ruleLength_, '-');
    endLine();
}

void ReportWriter::prepareToStream(std::uint32_t maxDepth, std::size_t nodes)
{
    // Large pieces keep the writes few; a small tree needs no more than its
    // lines, at a few dozen bytes each.
    const std::size_t streamBuffer = std::clamp<std::size_t>(64 * std::size_t{nodes}, 4096, 1024 * 1024);
    if (static_cast<std::size_t>(capacityEnd_ - end_) < streamBuffer)
        grow(streamBuffer);
    frames_.reserve(std::size_t{maxDepth} + 1);
}

void ReportWriter::makeRoom(std::size_t bytes)
{
    if (sink_ != nullptr) {
        flush();
        // Only pieces of a few dozen bytes ask; a prepared buffer has them.
        if (static_cast<std::size_t>(capacityEnd_ - end_) >= bytes)
            return;
    }
    grow(bytes);
}

void ReportWriter::grow(std::size_t bytes)
{
    const std::size_t length = static_cast<std::size_t>(end_ - buffer_.get());
    const std::size_t capacity = static_cast<std::size_t>(capacityEnd_ - buffer_.get());
    if (bytes > std::size_t(-1) / 2 - length)
        throw std::bad_alloc();
    const std::size_t grown = std::max({2 * capacity, length + bytes, std::size_t{4096}});
    auto buffer = std::make_unique_for_overwrite<char[]>(grown);
    if (length != 0)
        std::memcpy(buffer.get(), buffer_.get(), length);
    buffer_ = std::move(buffer);
    end_ = buffer_.get() + length;
    capacityEnd_ = buffer_.get() + grown;
}

void ReportWriter::flush() noexcept
{
    // A file that cannot be written is skipped without a word.
    sink_->write(buffer_.get(), static_cast<std::size_t>(end_ - buffer_.get()));
    end_ = buffer_.get();
}

// Long pieces (names, deep indentation) go to a stream a buffer at a time.
void ReportWriter::append(std::string_view text)
{
    if (text.empty())
        return; // an empty title, before the buffer exists
    while (sink_ != nullptr && static_cast<std::size_t>(capacityEnd_ - end_) < text.size()) {
        const std::size_t part = static_cast<std::size_t>(capacityEnd_ - end_);
        std::memcpy(end_, text.data(), part);
        end_ += part;
        text.remove_prefix(part);
        flush();
    }
    std::memcpy(room(text.size()), text.data(), text.size());
    end_ += text.size();
}

void ReportWriter::appendRepeated(std::size_t count, char c)
{
    if (count == 0)
        return;
    while (sink_ != nullptr && static_cast<std::size_t>(capacityEnd_ - end_) < count) {
        const std::size_t part = static_cast<std::size_t>(capacityEnd_ - end_);
        std::memset(end_, c, part);
        end_ += part;
        count -= part;
        flush();
    }
    std::memset(room(count), c, count);
    end_ += count;
}

inline void ReportWriter::writeTimerLine(std::uint32_t depth, const char* storedName,
                                  std::uint32_t milliseconds, double seconds)
{
    // Short indentation, the name copied a unit at a time (stored names are
    // padded with NULs to whole 8-byte units), and the seconds printed from
    // whole milliseconds; anything else takes writeLine.
    constexpr std::size_t maxIndentation = 64;
    constexpr std::size_t numberRoom = 32; // ": ", the number, the line feed
    const std::size_t indentation = 2 * std::size_t{depth};
    if (std::endian::native != std::endian::little || indentation > maxIndentation) {
        writeLine(depth, storedName, seconds);
        return;
    }
    char* out = room(maxIndentation + 8 + numberRoom);
    for (std::size_t i = 0; i < indentation; i += 8)
        std::memcpy(out + i, "        ", 8);
    out += indentation;
    for (const char* unit = storedName;; unit += 8, out += 8) {
        if (static_cast<std::size_t>(capacityEnd_ - out) < 8 + numberRoom) {
            writeLine(depth, storedName, seconds); // a long name
            return;
        }
        std::uint64_t word;
        std::memcpy(&word, unit, 8);
        std::memcpy(out, &word, 8);
        // The lowest byte of the word that is 0, if any, marks the NUL.
        const std::uint64_t nul = (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
        if (nul != 0) {
            out += std::countr_zero(nul) / 8;
            break;
        }
    }
    *out++ = ':';
    *out++ = ' ';
    out = writeMilliseconds(out, milliseconds);
    *out++ = '\n';
    end_ = out;
}

void ReportWriter::writeSubtree(const TimerTree& tree, TimerTree::Index top, std::uint32_t depth)
{
    const std::uint32_t topDepth = tree.node(top).depth;
    const TimerTree::Index end = tree.subtreeEnd(top);
    // The nodes of a subtree follow it in pre-order, each with its depth, so
    // one pass with a stack of the open ancestors replaces the recursion a
    // deep tree could not afford. Only nodes with children get a frame, and
    // the innermost one is kept out of the stack, so that a run of siblings
    // adds up in a local.
    frames_.clear();
    Frame inner{};
    bool open = false; // whether `inner` is a frame
    auto close = [&] {
        if (inner.sum > 0.001)
            writeLine(depth + (inner.depth - topDepth) + 1, "Unaccounted", inner.own - inner.sum);
        open = !frames_.empty();
        if (open) {
            inner = frames_.back();
            frames_.pop_back();
        }
    };

    std::uint32_t previousDepth = topDepth; // of the node before, and
    double previousOwn = 0.0;               // what its frame would hold
    for (TimerTree::Index i = top; i < end;) {
        // Nodes are stored in blocks: walk each run of them by pointer.
        const Timer* timer = &tree.node(i);
        const TimerTree::Index runEnd = std::min(end, TimerTree::blockEnd(i));
        for (; i < runEnd; ++i, ++timer) {
            if (i != top && timer->depth > previousDepth) {
                // The node before is this one's parent.
                if (open)
                    frames_.push_back(inner);
                inner = {previousDepth, previousOwn, 0.0};
                open = true;
            } else {
                while (open && inner.depth >= timer->depth)
                    close();
            }
            const std::uint32_t lineDepth = depth + (timer->depth - topDepth);
            const double seconds = timer->elapsedSeconds();
            if (lineDepth != 0) {
                const char* name = tree.name(*timer);
                // Whole milliseconds from 2 on, the usual case, have a line
                // (1 ms is 0.001 s): deciding that from the ticks keeps the
                // division for the seconds out of the way.
                const double ticks = timer->stopTicks - timer->startTicks;
                const auto milliseconds =
                    static_cast<std::uint32_t>(ticks >= 2.0 && ticks < 100000.0 ? ticks : 0.0);
                if (name[0] == ' ') {
                    endLine();
                    writeLine(lineDepth, name + 1, seconds);
                } else if (milliseconds != 0 && milliseconds == ticks && timer->stopTicks > 0) {
                    writeTimerLine(lineDepth, name, milliseconds, seconds);
                } else if (seconds > 0.001) {
                    writeLine(lineDepth, name, seconds);
                }
            }
            if (open)
                inner.sum += seconds;
            previousDepth = timer->depth;
            previousOwn = lineDepth != 0 ? seconds : 0.0;
        }
    }
    while (open)
        close();
}

void ReportWriter::writeLine(std::uint32_t depth, std::string_view label, double seconds)
{
    if (!(seconds > 0.001))
        return;
    // A single space right-aligned in a field of 2 * depth.
    appendRepeated(depth == 0 ? 1 : 2 * std::size_t{depth}, ' ');
    append(label);
    char* out = room(2 + 32 + 1);
    *out++ = ':';
    *out++ = ' ';
    out = writeSeconds(out, seconds);
    *out++ = '\n';
    end_ = out;
}

std::string_view ReportWriter::finish()
{
    appendRepeated(ruleLength_, '=');
    endLine();
    endLine();
    endLine();
    if (sink_ != nullptr) {
        flush();
        return {};
    }
    return {buffer_.get(), static_cast<std::size_t>(end_ - buffer_.get())};
}

std::string reportText(const TimerTree& tree, std::string_view title, std::string_view timeText)
{
    ReportWriter writer(title, timeText);
    writer.writeSubtree(tree, 0, 0);
    return std::string(writer.finish());
}

void TimingAnalysis::writeReport(const ReportRequest& request)
{
    if (!enabled)
        return;
    ReportWriter writer(request.title, currentTimeText());
    // A node is never deeper than the open path was long with it on it, and
    // that path never outgrows its capacity: a frame for every level fits.
    writer.prepareToStream(static_cast<std::uint32_t>(openPath_.capacity()), timers_.size());
    if (platform::ReportFile file; file.open(request.fileName.c_str())) {
        writer.streamTo(file);
        writer.writeSubtree(timers_, 0, 0);
        writer.finish();
        file.close(); // cuts back a report that did not go out whole
    }
    if (request.clearAfterReport)
        release(); // destroys *this; nothing may touch it afterwards
}

} // namespace kel

extern "C" KEL_API void KEL_CALL KelReportElapsedTime(const char* fileName, const char* title,
                                                      int clearAfterReport)
{
    kel::TimingAnalysis& registry = kel::TimingAnalysis::instance();
    if (!registry.enabled)
        return;
    if (fileName == nullptr)
        throw std::invalid_argument("null file name");
    if (title == nullptr)
        throw std::invalid_argument("null title");
    registry.writeReport({fileName, title, clearAfterReport != 0});
}
