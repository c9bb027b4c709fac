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

// "00" to "99".
constexpr auto digitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();
// Division of numbers below 2^63 by 10^k as one multiplication, keeping the
// high 64 bits of the product, and a shift: with l bits in 10^k, the
// multiplier ceil(2^(63 + l) / 10^k) fits 64 bits and the quotient is exact
// for every such number (the method compilers use for division by a
// constant).
__extension__ using Wide = unsigned __int128; // GCC and Clang, on 64-bit targets

struct Reciprocal {
    std::uint64_t multiplier;
    unsigned shift; // applied to the high half of the product
};
constexpr auto reciprocalsOfTen = [] {
    std::array<Reciprocal, 17> reciprocals{};
    std::uint64_t power = 1;
    for (Reciprocal& r : reciprocals) {
        const auto bits = static_cast<unsigned>(std::bit_width(power));
        const Wide scale = static_cast<Wide>(1) << (63 + bits);
        r = {static_cast<std::uint64_t>((scale + power - 1) / power), bits - 1};
        power *= 10;
    }
    return reciprocals;
}();

std::uint64_t dividedByPowerOfTen(std::uint64_t n, unsigned k) noexcept
{
    const Reciprocal& r = reciprocalsOfTen[k];
    return static_cast<std::uint64_t>((static_cast<Wide>(n) * r.multiplier) >> 64) >> r.shift;
}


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
struct FiveDigits {
    std::uint64_t text; // the digits as characters, the first in the lowest byte, then "000"
    int significant;    // how many count: up to the last that is not '0'
    int exponent;       // of the first, in seconds
};

// False when to_chars must print the number.
bool fiveDigitsOf(Ticks ticks, FiveDigits& five) noexcept
{
    constexpr Ticks exactLimit = Ticks{1} << 53;
    if (ticks <= 0 || ticks >= exactLimit || std::endian::native != std::endian::little) [[unlikely]]
        return false;
    const auto n = static_cast<std::uint64_t>(ticks);
    const unsigned digits = digitCount(n);
    five.exponent = static_cast<int>(digits) - 10;
    std::uint64_t kept = n;
    if (digits > 5) {
        // A division by a divisor that varies would cost more than the rest.
        const std::uint64_t unit = powersOfTen[digits - 5];
        kept = dividedByPowerOfTen(n, digits - 5);
        const std::uint64_t rest = n - kept * unit;
        if (2 * rest == unit) [[unlikely]]
            return false;
        kept += 2 * rest > unit ? 1 : 0;
        if (kept == 100'000) [[unlikely]] {
            kept = 10'000;
            ++five.exponent;
        }
    } else {
        kept *= powersOfTen[5 - digits];
    }
    const auto k = static_cast<std::uint32_t>(kept);
    const std::uint32_t first = k / 10'000;
    const std::uint32_t rest4 = k - first * 10'000;
    const std::uint32_t high = rest4 / 100;
    const std::uint32_t low = rest4 - high * 100;
    std::uint16_t highPair;
    std::uint16_t lowPair;
    std::memcpy(&highPair, &digitPairs[2 * high], 2);
    std::memcpy(&lowPair, &digitPairs[2 * low], 2);
    constexpr std::uint64_t zeros8 = 0x3030303030303030ull; // "00000000"
    five.text = ('0' + std::uint64_t{first}) | std::uint64_t{highPair} << 8 | std::uint64_t{lowPair} << 24 |
                (zeros8 & ~((std::uint64_t{1} << 40) - 1));
    five.significant = (static_cast<int>(std::bit_width(five.text ^ zeros8)) + 7) / 8;
    return true;
}

// The usual number, from 0.1 ms to 99999.5 s, as up to 16 characters in two
// words (first character in the lowest byte), built in registers: bytes
// assembled in memory and read back as words would wait for store
// forwarding. Returns its length, or 0 for every other number.
unsigned shortSeconds(Ticks ticks, std::uint64_t& first8, std::uint64_t& next8) noexcept
{
    FiveDigits five;
    if (!fiveDigitsOf(ticks, five) || five.exponent < -4 || five.exponent >= 5) [[unlikely]]
        return 0;
    if (five.exponent >= 0) {
        // The whole seconds, a point, and the fraction's digits; the point
        // and the digits after it are there whether they count or not.
        const int whole = five.exponent + 1;
        const unsigned shift = 8 * static_cast<unsigned>(whole);
        const std::uint64_t wholeMask = (std::uint64_t{1} << shift) - 1;
        first8 = (five.text & wholeMask) | std::uint64_t{'.'} << shift | (five.text & ~wholeMask) << 8;
        next8 = 0;
        return static_cast<unsigned>(five.significant > whole ? five.significant + 1 : whole);
    }
    // "0.", the zeros after the point, then the digits.
    const unsigned prefix = 2 + static_cast<unsigned>(-five.exponent - 1);
    constexpr std::uint64_t pointAndZeros = 0x3030303030302E30ull; // "0.000000"
    const unsigned shift = 8 * prefix;
    first8 = (pointAndZeros & ((std::uint64_t{1} << shift) - 1)) | five.text << shift;
    next8 = five.text >> (64 - shift);
    return prefix + static_cast<unsigned>(five.significant);
}

} // namespace

char* writeSeconds(char* out, Ticks ticks) noexcept
{
    std::uint64_t first8;
    std::uint64_t next8;
    if (const unsigned length = shortSeconds(ticks, first8, next8)) [[likely]] {
        std::memcpy(out, &first8, 8);
        std::memcpy(out + 8, &next8, 8);
        return out + length;
    }
    FiveDigits five;
    if (!fiveDigitsOf(ticks, five))
        return std::to_chars(out, out + 32, tickSeconds(ticks), std::chars_format::general, 5).ptr;
    // The exponent form: from 1e5 seconds on, or below 0.1 ms.
    char digit[8];
    std::memcpy(digit, &five.text, 8);
    *out++ = digit[0];
    if (five.significant > 1) {
        *out++ = '.';
        std::memcpy(out, digit + 1, static_cast<std::size_t>(five.significant - 1));
        out += five.significant - 1;
    }
    *out++ = 'e';
    *out++ = five.exponent < 0 ? '-' : '+';
    const int magnitude = five.exponent < 0 ? -five.exponent : five.exponent;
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

inline void ReportWriter::writeTimerLine(std::uint32_t depth, const char* storedName, Ticks ticks) noexcept
{
    if (ticks <= ticksPerMillisecond)
        return;
    // Short indentation and the name copied a unit at a time; anything else
    // (deep lines, long names) takes writeLine.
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
        if (static_cast<std::size_t>(capacityEnd_ - out) < 8 + numberRoom) [[unlikely]]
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
                         TimerWalk& walk, TickScale scale) noexcept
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
            const std::int64_t ticks = scale.nanoseconds(timer->elapsedTicks()); // now nanoseconds
            if (timer->depth != 0) {
                const char* name = tree.name(*timer);
                if (name[0] == ' ') {
                    endLine();
                    writeLine(timer->depth, name + 1, ticks);
                } else if ((timer->name & Timer::lineBreak) != 0) [[unlikely]] {
                    writeLine(timer->depth, name, ticks);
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
