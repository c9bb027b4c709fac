#include "ElapsedTimeReport.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

namespace kel {

namespace {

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

// Decimal digits of n > 0, from its highest bit: numbers of b bits have one
// count of digits, or that and one more from a power of ten on. A table
// instead of the usual estimate b * log10(2) costs 0.6 ns a number less.
struct BitsDigits {
    std::uint64_t power; // the first number of these bits with one digit more
    std::size_t digits;  // of the smallest number of these bits
};
constexpr auto digitsOfBits = [] {
    std::array<BitsDigits, 64> table{}; // by the highest bit set
    for (unsigned bits = 1; bits <= 64; ++bits) {
        const std::uint64_t smallest = std::uint64_t{1} << (bits - 1);
        std::size_t digits = 1;
        while (digits < 20 && powersOfTen[digits] <= smallest)
            ++digits;
        const std::uint64_t largest = smallest + (smallest - 1);
        table[bits - 1] = {digits < 20 && powersOfTen[digits] <= largest ? powersOfTen[digits] : ~std::uint64_t{0},
                       digits};
    }
    return table;
}();

std::size_t digitCount(std::uint64_t n) noexcept
{
    const BitsDigits& b = digitsOfBits[static_cast<std::size_t>(63 - std::countl_zero(n))];
    return b.digits + (n >= b.power ? 1 : 0);
}

// Ticks are whole nanoseconds: "%.5g" of ticks / 1e9 keeps five significant
// digits of an integer, which integer arithmetic rounds exactly. The double
// that printf sees differs from the exact quotient by less than half a
// nanosecond below 2^53 ticks, and a rounding boundary of five digits of a
// second or more of nanoseconds lies on a whole nanosecond, so both round
// alike except on the boundary itself, where the double decides: those
// cases go to to_chars, which prints the double as printf does (and ignores
// the host's locale), like every number outside the quick range.
//
// The quick range is that of report lines, from 1 ms to just under 1e5 s:
// tick counts of 7 to 14 digits, whose "%.5g" has no exponent, at most 5
// digits before the point and at most 7 after it, so that it fits two
// overlapping 8-byte stores. Durations are as good as random, so nothing on
// the way branches on their digits: what depends on the count of digits
// comes from a table.
constexpr std::uint64_t quickFirst = 1'000'000;                     // 1 ms
constexpr std::uint64_t quickEnd = 100'000'000'000'000 - 500'000'000; // rounds to 1e5 s from here on

// Division of numbers below 2^63 by 10^k as one multiplication, keeping the
// high 64 bits of the product, and a shift: with l bits in 10^k, the
// multiplier ceil(2^(63 + l) / 10^k) fits 64 bits and the quotient is exact
// for every such number (the method compilers use for division by a
// constant).
__extension__ using Wide = unsigned __int128; // GCC and Clang, on 64-bit targets

// What a count of `digits` digits needs, 7 <= digits <= 14, in 32 bytes.
struct Decade {
    std::uint64_t half;       // half the unit of the fifth significant digit
    std::uint64_t unit;       // 10^(digits - 5), that unit
    std::uint64_t multiplier; // and the division by it
    std::uint8_t shift;
    // The five digits are formatted as "000ddddd"; seconds below 1 show
    // 3 - drop of those zeros after "0.".
    std::uint8_t dropBits; // 8 * drop
    std::uint8_t whole;    // characters before the point
    // The length of the text when 1 to 5 of the five digits count (up to
    // the last that is not 0), with its point if any.
    std::array<std::uint8_t, 5> lengths;
};
static_assert(sizeof(Decade) == 32);
constexpr auto decades = [] {
    std::array<Decade, 15> table{};
    for (unsigned digits = 7; digits < table.size(); ++digits) {
        Decade& d = table[digits];
        d.unit = powersOfTen[digits - 5];
        d.half = d.unit / 2;
        const auto bits = static_cast<unsigned>(std::bit_width(d.unit));
        const Wide scale = static_cast<Wide>(1) << (63 + bits);
        d.multiplier = static_cast<std::uint64_t>((scale + d.unit - 1) / d.unit);
        d.shift = static_cast<std::uint8_t>(bits - 1);
        const int exponent = static_cast<int>(digits) - 10; // of the first digit, in seconds
        const int zeros = std::max(-exponent, 0);           // after "0."
        d.dropBits = static_cast<std::uint8_t>(8 * (3 - zeros));
        d.whole = static_cast<std::uint8_t>(std::max(exponent, 0) + 1);
        for (int counted = 1; counted <= 5; ++counted) {
            const int shown = counted + zeros;
            d.lengths[static_cast<std::size_t>(counted - 1)] =
                static_cast<std::uint8_t>(shown > d.whole ? shown + 1 : d.whole);
        }
    }
    return table;
}();

// Digit values (not characters), the first in the lowest byte, with how
// many of the five digits count (up to the last that is not 0), less one:
// of 10 to 99, in bit 4 of the second byte, which becomes part of '0'
// (0x30) in the text; of 000 to 999 after two digits, in the top byte, or 0
// for 000, so that the larger of the two is the count less one. Counts from
// the tables, and the text's length from the decade's, cost 1.8 ns a number
// less than counting the digits of the text.
constexpr auto pairDigits = [] {
    std::array<std::uint32_t, 100> pairs{};
    for (unsigned i = 0; i < 100; ++i)
        pairs[i] = i / 10 | (i % 10) << 8 | (i % 10 != 0 ? 1 : 0) << 12;
    return pairs;
}();
constexpr auto tripleDigits = [] {
    std::array<std::uint32_t, 1000> triples{};
    for (unsigned i = 0; i < 1000; ++i) {
        const unsigned counted = i == 0 ? 0 : i % 100 == 0 ? 3 : i % 10 == 0 ? 4 : 5;
        triples[i] = i / 100 | (i / 10 % 10) << 8 | (i % 10) << 16 | (counted != 0 ? counted - 1 : 0) << 24;
    }
    return triples;
}();

// "%.5g" of n / 1e9 seconds for n in the quick range, built in registers
// (bytes assembled in memory and read back as words would wait for store
// forwarding): `length` characters, the first `whole` of them from `text`
// (first character in the lowest byte), the rest from `fraction` (a point
// and the digits after it), each word as long as the text may be from where
// it goes. False for a number left to to_chars.
struct QuickText {
    std::uint64_t text;
    std::uint64_t fraction;
    unsigned whole;
    unsigned length;
};

[[gnu::always_inline]] inline bool quickText(std::uint64_t n, QuickText& q) noexcept
{
    if (n - quickFirst >= quickEnd - quickFirst || std::endian::native != std::endian::little) [[unlikely]]
        return false;
    const Decade* decade = &decades[digitCount(n)];
    const std::uint64_t rounded = n + decade->half;
    std::uint32_t kept = static_cast<std::uint32_t>(
        static_cast<std::uint64_t>((static_cast<Wide>(rounded) * decade->multiplier) >> 64) >> decade->shift);
    if (std::uint64_t{kept} * decade->unit == rounded) [[unlikely]]
        return false; // exactly halfway
    if (kept == 100'000) [[unlikely]] {
        // Rounding up carried into one digit more: 9999.95 s reads 10000.
        // This rare branch and the decade by pointer cost 0.5 ns a number
        // less than selecting the decade by index.
        kept = 10'000;
        ++decade;
    }
    const std::uint32_t high = kept / 1000;
    const std::uint32_t low = kept - high * 1000;
    const std::uint32_t pair = pairDigits[high];
    const std::uint32_t triple = tripleDigits[low];
    const std::uint64_t values = std::uint64_t{pair} << 24 | std::uint64_t{triple} << 40;
    constexpr std::uint64_t zeros8 = 0x3030303030303030ull; // "00000000"
    q.text = (values | zeros8) >> decade->dropBits;
    q.whole = decade->whole;
    q.fraction = (q.text >> (8 * q.whole)) << 8 | '.';
    q.length = decade->lengths[std::max(triple >> 24, pair >> 12)];
    return true;
}

// writeSeconds, for the report's loop to inline.
[[gnu::always_inline]] inline char* appendSeconds(char* out, Ticks ticks) noexcept
{
    if (QuickText q; ticks > 0 && quickText(static_cast<std::uint64_t>(ticks), q)) [[likely]] {
        std::memcpy(out, &q.text, 8);
        std::memcpy(out + q.whole, &q.fraction, 8);
        return out + q.length;
    }
    return std::to_chars(out, out + 32, tickSeconds(ticks), std::chars_format::general, 5).ptr;
}

} // namespace

char* writeSeconds(char* out, Ticks ticks) noexcept
{
    return appendSeconds(out, ticks);
}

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

void ReportWriter::flush()
{
    piece_ = end_ = output_->hand(piece_, static_cast<std::size_t>(end_ - piece_));
    capacityEnd_ = piece_ + output_->pieceSize();
}

void ReportWriter::appendText(std::string_view text, bool keepLineBreaks)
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

void ReportWriter::appendRepeated(std::size_t count, char c)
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

void ReportWriter::writeLine(std::uint32_t depth, std::string_view label, Ticks ticks)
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

bool ReportWriter::learn(KnownLine& line, std::uint64_t key, const TimerTree& tree, const Timer& timer) noexcept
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

ReportWriter::Cursor ReportWriter::writeRun(Cursor cursor, TickScale scale, const TimerTree& tree,
                                            const Timer* timer, const Timer* last)
{
    // The state in locals and the text's end in a register for the run;
    // members are written back only around the calls that use them. Kept in
    // members and the lambda's captures, it was stored and loaded again for
    // every node: the walk alone took 5.5 ms for a million nodes, of which
    // reading them takes 1.2 ms.
    Frame inner = cursor.inner;
    std::uint32_t previousDepth = cursor.previousDepth;
    Ticks previousTicks = cursor.previousTicks;
    char* out = end_;
    char* limit = capacityEnd_ - lineRoom;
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
    for (; timer != last; ++timer) {
        const std::uint32_t depth = timer->depth;
        const std::int64_t ticks = scale.nanoseconds(timer->elapsedTicks()); // nanoseconds from here on
        if (depth != previousDepth) [[unlikely]] {
            end_ = out;
            inner = enter(inner, previousDepth, previousTicks, depth);
            out = end_;
        }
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
            end_ = out;
            otherLine(depth, tree.name(*timer), ticks);
            out = end_;
            continue;
        }
        if (ticks <= ticksPerMillisecond)
            continue;
        if (out > limit) [[unlikely]] {
            end_ = out;
            flush();
            out = end_;
            limit = capacityEnd_ - lineRoom;
        }
        std::memcpy(out, known.prefix, 32);
        if (known.length > 32) [[unlikely]]
            std::memcpy(out + 32, known.prefix + 32, knownRoom - 32);
        out = appendSeconds(out + known.length, ticks);
        *out++ = '\n';
    }
    end_ = out;
    return {inner, previousDepth, previousTicks};
}

ReportWriter::LastPiece ReportWriter::write(ReportOutput& output, std::string_view title,
                                            std::string_view timeText, TimerWalk& walk, TickScale scale)
{
    output_ = &output;
    piece_ = end_ = output.firstPiece();
    capacityEnd_ = piece_ + output.pieceSize();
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
    Cursor cursor{{noFrame, 0, 0}, ~std::uint32_t{0}, 0};
    walk.forEachRun([&](const TimerTree& tree, const Timer* first, const Timer* last, TimerTree::Index) {
        cursor = writeRun(cursor, scale, tree, first, last);
    });
    while (cursor.inner.depth != noFrame)
        cursor.inner = close(cursor.inner);

    appendRepeated(ruleLength, '=');
    endLine();
    endLine();
    endLine();
    return {piece_, static_cast<std::size_t>(end_ - piece_)};
}

} // namespace kel
