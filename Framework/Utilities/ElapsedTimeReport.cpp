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

// "00" to "99", and how many trailing zeros each pair has.
constexpr auto digitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();
constexpr auto pairTrailingZeros = [] {
    std::array<std::uint8_t, 100> zeros{};
    for (int i = 0; i < 100; ++i)
        zeros[i] = static_cast<std::uint8_t>(i == 0 ? 2 : i % 10 == 0 ? 1 : 0);
    return zeros;
}();

constexpr auto inversePowersOfTen = [] {
    std::array<double, 20> inverses{};
    double inverse = 1;
    for (double& i : inverses) {
        i = inverse;
        inverse /= 10;
    }
    return inverses;
}();

} // namespace

// Ticks are whole nanoseconds: "%.5g" of ticks / 1e9 keeps five significant
// digits of an integer, which integer arithmetic rounds exactly. The double
// that printf sees differs from the exact quotient by less than half a
// nanosecond below 2^53 ticks, and a rounding boundary of five digits of a
// second or more of nanoseconds lies on a whole nanosecond, so both round
// alike except on the boundary itself, where the double decides: those
// cases, and tick counts beyond 2^53, go to to_chars, which prints the
// double as printf does (and ignores the host's locale). Durations are as
// good as random, so the common path has no branch on their digits that
// could often be mispredicted.
char* writeSeconds(char* out, Ticks ticks) noexcept
{
    constexpr Ticks exactLimit = Ticks{1} << 53;
    if (ticks <= 0 || ticks >= exactLimit) [[unlikely]]
        return std::to_chars(out, out + 32, tickSeconds(ticks), std::chars_format::general, 5).ptr;
    const auto n = static_cast<std::uint64_t>(ticks);
    const unsigned digits = digitCount(n);
    int exponent = static_cast<int>(digits) - 10; // of the first digit, in seconds
    std::uint64_t kept;                           // the five significant digits
    if (digits > 5) {
        // The quotient by a power of ten through a double, then corrected:
        // a division by a divisor that varies would cost more than the rest.
        const std::uint64_t unit = powersOfTen[digits - 5];
        kept = static_cast<std::uint64_t>(static_cast<double>(n) * inversePowersOfTen[digits - 5]);
        std::uint64_t low = kept * unit;
        if (low > n) [[unlikely]] {
            --kept;
            low -= unit;
        } else if (n - low >= unit) [[unlikely]] {
            ++kept;
            low += unit;
        }
        const std::uint64_t rest = n - low;
        if (2 * rest == unit) [[unlikely]]
            return std::to_chars(out, out + 32, tickSeconds(ticks), std::chars_format::general, 5).ptr;
        kept += 2 * rest > unit ? 1 : 0;
        if (kept == 100'000) [[unlikely]] {
            kept = 10'000;
            ++exponent;
        }
    } else {
        kept = n * powersOfTen[5 - digits];
    }
    // The five digits, and how many of them count.
    const auto first = static_cast<unsigned>(kept / 10'000);
    const auto high = static_cast<unsigned>(kept / 100 % 100);
    const auto low = static_cast<unsigned>(kept % 100);
    char digit[12] = {static_cast<char>('0' + first), digitPairs[2 * high], digitPairs[2 * high + 1],
                      digitPairs[2 * low], digitPairs[2 * low + 1]};
    const int significant = 5 - (low != 0 ? pairTrailingZeros[low] : 2 + pairTrailingZeros[high]);

    if (exponent >= 0 && exponent < 5) [[likely]] {
        // The whole seconds, a point, and the fraction's digits; the point
        // and the digits after it are written whether they count or not.
        const int whole = exponent + 1;
        std::memcpy(out, digit, 8);
        out[whole] = '.';
        std::memcpy(out + whole + 1, digit + whole, 4);
        return out + (significant > whole ? significant + 1 : whole);
    }
    if (exponent < 0 && exponent >= -4) {
        const int zeros = -exponent - 1;
        std::memcpy(out, "0.000000", 8);
        std::memcpy(out + 2 + zeros, digit, 8);
        return out + 2 + zeros + significant;
    }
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
    sink_->write(buffer_.get(), static_cast<std::size_t>(end_ - buffer_.get()));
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

void ReportWriter::writeLine(std::uint32_t depth, std::string_view label, Ticks ticks) noexcept
{
    if (ticks <= ticksPerMillisecond)
        return;
    // A single space right-aligned in a field of 2 * depth.
    appendRepeated(depth == 0 ? 1 : 2 * std::size_t{depth}, ' ');
    appendText(label);
    char* out = room(2 + 32 + 1);
    *out++ = ':';
    *out++ = ' ';
    out = writeSeconds(out, ticks);
    *out++ = '\n';
    end_ = out;
}

void ReportWriter::writeTimerLine(std::uint32_t depth, const char* storedName, Ticks ticks) noexcept
{
    if (ticks <= ticksPerMillisecond)
        return;
    // Short indentation and the name copied a unit at a time; anything else
    // (deep lines, long names, line breaks) takes writeLine.
    constexpr std::size_t maxIndentation = 64;
    constexpr std::size_t numberRoom = 32 + 3; // ": ", the number, the line feed
    const std::size_t indentation = 2 * std::size_t{depth};
    if (std::endian::native != std::endian::little || indentation > maxIndentation)
        return writeLine(depth, storedName, ticks);
    char* out = room(maxIndentation + 8 + numberRoom);
    for (std::size_t i = 0; i < indentation; i += 8)
        std::memcpy(out + i, "        ", 8);
    out += indentation;
    for (const char* unit = storedName;; unit += 8, out += 8) {
        std::uint64_t word;
        std::memcpy(&word, unit, 8);
        if (hasZeroByte(word ^ ('\n' * lowBytes)) | hasZeroByte(word ^ ('\r' * lowBytes)) ||
            static_cast<std::size_t>(capacityEnd_ - out) < 8 + numberRoom) [[unlikely]]
            return writeLine(depth, storedName, ticks);
        std::memcpy(out, &word, 8);
        // The lowest byte of the word that is 0, if any, marks the NUL.
        if (const std::uint64_t nul = hasZeroByte(word)) {
            out += std::countr_zero(nul) / 8;
            break;
        }
    }
    *out++ = ':';
    *out++ = ' ';
    out = writeSeconds(out, ticks);
    *out++ = '\n';
    end_ = out;
}

void ReportWriter::write(platform::ReportFile& file, std::string_view title, std::string_view timeText,
                         TimerWalk& walk) noexcept
{
    sink_ = &file;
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
    Ticks previousOwn = 0;           // what its frame would hold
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
            const Ticks ticks = timer->elapsedTicks();
            if (timer->depth != 0) {
                const char* name = tree.name(*timer);
                if (name[0] == ' ') {
                    endLine();
                    writeLine(timer->depth, name + 1, ticks);
                } else {
                    writeTimerLine(timer->depth, name, ticks);
                }
            }
            if (open)
                inner.sum += ticks;
            previousDepth = timer->depth;
            previousOwn = timer->depth != 0 ? ticks : 0;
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
