#include "ElapsedTimeReport.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

namespace kel {

namespace {

constexpr std::uint64_t lowBytes = 0x0101010101010101ull;
constexpr std::uint64_t highBits = 0x8080808080808080ull;

// Whether any byte of `word` is zero.
constexpr std::uint64_t hasZeroByte(std::uint64_t word) noexcept
{
    return (word - lowBytes) & ~word & highBits;
}

constexpr bool isLineBreak(char c) noexcept
{
    return c == '\n' || c == '\r';
}

constexpr auto powersOfTen = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t power = 1;
    for (std::uint64_t& p : powers) {
        p = power;
        power *= 10;
    }
    return powers;
}();

// Decimal digits of n > 0.
unsigned digitCount(std::uint64_t n) noexcept
{
    const unsigned guess = (static_cast<unsigned>(std::bit_width(n)) * 1233) >> 12; // log10(2) ~ 1233/4096
    return guess + 1 - (n < powersOfTen[guess] ? 1 : 0);
}

} // namespace

// The count is of whole nanoseconds: "%.5g" of it / 1e9 keeps five significant
// digits of an integer, which integer arithmetic rounds exactly. The double
// that printf sees differs from the exact quotient by less than half a
// nanosecond below 2^53 nanoseconds, and a rounding boundary of five digits of a
// second or more of nanoseconds lies on a whole nanosecond, so both round
// alike except on the boundary itself, where the double decides: those
// cases, and tick counts beyond 2^53, go to to_chars, which prints the
// double as printf does (and ignores the host's locale).
char* writeSeconds(char* out, std::int64_t nanoseconds) noexcept
{
    constexpr std::int64_t exactLimit = std::int64_t{1} << 53;
    if (nanoseconds <= 0 || nanoseconds >= exactLimit) [[unlikely]]
        return std::to_chars(out, out + 32, tickSeconds(nanoseconds), std::chars_format::general, 5).ptr;
    const auto n = static_cast<std::uint64_t>(nanoseconds);
    const unsigned digits = digitCount(n);
    int exponent = static_cast<int>(digits) - 10; // of the first digit, in seconds
    std::uint64_t kept = n;                       // the five significant digits
    if (digits > 5) {
        const std::uint64_t unit = powersOfTen[digits - 5];
        kept = n / unit;
        const std::uint64_t rest = n % unit;
        if (rest == unit / 2) [[unlikely]]
            return std::to_chars(out, out + 32, tickSeconds(nanoseconds), std::chars_format::general, 5).ptr;
        if (rest > unit / 2 && ++kept == 100'000) {
            kept = 10'000;
            ++exponent;
        }
    } else {
        kept *= powersOfTen[5 - digits];
    }
    char digit[5];
    for (int i = 4; i >= 0; --i, kept /= 10)
        digit[i] = static_cast<char>('0' + kept % 10);
    int significant = 5;
    while (significant > 1 && digit[significant - 1] == '0')
        --significant;

    if (exponent < -4 || exponent >= 5) {
        *out++ = digit[0];
        if (significant > 1) {
            *out++ = '.';
            std::memcpy(out, digit + 1, static_cast<std::size_t>(significant - 1));
            out += significant - 1;
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        *out++ = static_cast<char>('0' + magnitude / 10);
        *out++ = static_cast<char>('0' + magnitude % 10);
        return out;
    }
    if (exponent >= 0) {
        const int whole = exponent + 1;
        std::memcpy(out, digit, static_cast<std::size_t>(whole));
        out += whole;
        if (significant > whole) {
            *out++ = '.';
            std::memcpy(out, digit + whole, static_cast<std::size_t>(significant - whole));
            out += significant - whole;
        }
        return out;
    }
    *out++ = '0';
    *out++ = '.';
    for (int i = exponent + 1; i < 0; ++i)
        *out++ = '0';
    std::memcpy(out, digit, static_cast<std::size_t>(significant));
    return out + significant;
}

ReportWriter::ReportWriter(const TimerWalk& walk)
{
    // Large pieces keep the writes few; a small tree needs no more than its
    // lines, at a few dozen bytes each.
    const std::size_t size = std::clamp<std::size_t>(64 * walk.nodes(), 4096, 1024 * 1024);
    buffer_ = std::make_unique_for_overwrite<char[]>(size);
    end_ = buffer_.get();
    capacityEnd_ = end_ + size;
    frames_.reserve(std::size_t{walk.maxDepth()} + 1);
}

void ReportWriter::flush() noexcept
{
    // A file that cannot be written is skipped without a word.
    std::fwrite(buffer_.get(), 1, static_cast<std::size_t>(end_ - buffer_.get()), sink_);
    end_ = buffer_.get();
}

void ReportWriter::appendText(std::string_view text, bool keepLineBreaks) noexcept
{
    while (!text.empty()) {
        if (end_ == capacityEnd_)
            flush();
        const std::size_t part = std::min(text.size(), static_cast<std::size_t>(capacityEnd_ - end_));
        std::transform(text.data(), text.data() + part, end_,
                       [=](char c) { return isLineBreak(c) && !keepLineBreaks ? ' ' : c; });
        end_ += part;
        text.remove_prefix(part);
    }
}

void ReportWriter::appendRepeated(std::size_t count, char c) noexcept
{
    while (count != 0) {
        if (end_ == capacityEnd_)
            flush();
        const std::size_t part = std::min(count, static_cast<std::size_t>(capacityEnd_ - end_));
        std::memset(end_, c, part);
        end_ += part;
        count -= part;
    }
}

void ReportWriter::writeLine(std::uint32_t depth, std::string_view label, std::int64_t nanoseconds) noexcept
{
    if (nanoseconds <= ticksPerMillisecond)
        return;
    // A single space right-aligned in a field of 2 * depth.
    appendRepeated(depth == 0 ? 1 : 2 * std::size_t{depth}, ' ');
    appendText(label);
    char* out = room(2 + 32 + 1);
    *out++ = ':';
    *out++ = ' ';
    out = writeSeconds(out, nanoseconds);
    *out++ = '\n';
    end_ = out;
}

void ReportWriter::writeTimerLine(std::uint32_t depth, const char* storedName, std::int64_t nanoseconds) noexcept
{
    if (nanoseconds <= ticksPerMillisecond)
        return;
    // Short indentation and the name copied a unit at a time; anything else
    // (deep lines, long names, line breaks) takes writeLine.
    constexpr std::size_t maxIndentation = 64;
    constexpr std::size_t numberRoom = 32 + 3; // ": ", the number, the line feed
    const std::size_t indentation = 2 * std::size_t{depth};
    if (std::endian::native != std::endian::little || indentation > maxIndentation)
        return writeLine(depth, storedName, nanoseconds);
    char* out = room(maxIndentation + 8 + numberRoom);
    for (std::size_t i = 0; i < indentation; i += 8)
        std::memcpy(out + i, "        ", 8);
    out += indentation;
    for (const char* unit = storedName;; unit += 8, out += 8) {
        std::uint64_t word;
        std::memcpy(&word, unit, 8);
        if (hasZeroByte(word ^ ('\n' * lowBytes)) | hasZeroByte(word ^ ('\r' * lowBytes)) ||
            static_cast<std::size_t>(capacityEnd_ - out) < 8 + numberRoom) [[unlikely]]
            return writeLine(depth, storedName, nanoseconds);
        std::memcpy(out, &word, 8);
        // The lowest byte of the word that is 0, if any, marks the NUL.
        if (const std::uint64_t nul = hasZeroByte(word)) {
            out += std::countr_zero(nul) / 8;
            break;
        }
    }
    *out++ = ':';
    *out++ = ' ';
    out = writeSeconds(out, nanoseconds);
    *out++ = '\n';
    end_ = out;
}

void ReportWriter::write(std::FILE* file, std::string_view title, std::string_view timeText,
                         TimerWalk& walk, TickScale scale) noexcept
{
    sink_ = file;
    appendText(title);
    appendText("    ");
    appendText(timeText, true);
    const std::size_t ruleLength = title.size() + 4 + timeText.size();
    appendRepeated(ruleLength, '-');
    endLine();

    // The nodes come in pre-order, each with its depth, so one pass with a
    // stack of the open ancestors replaces the recursion a deep tree could
    // not afford. Only nodes with children get a frame, and the innermost
    // one is kept out of the stack, so that a run of siblings adds up in a
    // local.
    frames_.clear();
    Frame inner{};
    bool open = false; // whether `inner` is a frame
    auto close = [&] {
        if (inner.sum > ticksPerMillisecond)
            writeLine(inner.depth + 1, "Unaccounted", inner.own - inner.sum);
        open = !frames_.empty();
        if (open) {
            inner = frames_.back();
            frames_.pop_back();
        }
    };
    bool first = true;
    std::uint32_t previousDepth = 0; // of the node before, and
    std::int64_t previousOwn = 0;    // what its frame would hold
    walk.forEachRun([&](const TimerTree& tree, const Timer* timer, const Timer* last) {
        for (; timer != last; ++timer) {
            if (!first && timer->depth > previousDepth) {
                // The node before is this one's parent.
                if (open)
                    frames_.push_back(inner);
                inner = {previousDepth, previousOwn, 0};
                open = true;
            } else {
                while (open && inner.depth >= timer->depth)
                    close();
            }
            first = false;
            const std::int64_t nanoseconds = scale.nanoseconds(timer->elapsedTicks());
            if (timer->depth != 0) {
                const char* name = tree.name(*timer);
                if (name[0] == ' ') {
                    endLine();
                    writeLine(timer->depth, name + 1, nanoseconds);
                } else {
                    writeTimerLine(timer->depth, name, nanoseconds);
                }
            }
            if (open)
                inner.sum += nanoseconds;
            previousDepth = timer->depth;
            previousOwn = timer->depth != 0 ? nanoseconds : 0;
        }
    });
    while (open)
        close();

    appendRepeated(ruleLength, '=');
    endLine();
    endLine();
    endLine();
    flush();
}

} // namespace kel
