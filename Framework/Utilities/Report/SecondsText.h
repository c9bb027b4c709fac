// Seconds as report lines show them: "%.5g" of a tick count of
// nanoseconds, as printf would print it in the C locale.
#ifndef KELTIMING_REPORT_SECONDSTEXT_H
#define KELTIMING_REPORT_SECONDSTEXT_H

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "Clock/Clock.h"

namespace kel {

// Writes ticks / 1e9 seconds as printf's "%.5g" prints that double, in the
// C locale, into at least 32 bytes; returns the end.
char* writeSeconds(char* out, Ticks ticks) noexcept;

namespace secondsDigits {

inline constexpr auto powersOfTen = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t power = 1;
    for (std::uint64_t& p : powers) {
        p = power;
        power *= 10;
    }
    return powers;
}();

// Decimal digits of n > 0, from its highest bit: numbers of b bits have one
// count of digits, or that and one more from a power of ten on: a table
// lookup in place of the usual estimate b * log10(2) and its correction.
struct BitsDigits {
    std::uint64_t power; // the first number of these bits with one digit more
    std::size_t digits;  // of the smallest number of these bits
};
inline constexpr auto digitsOfBits = [] {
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

inline std::size_t digitCount(std::uint64_t n) noexcept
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
inline constexpr std::uint64_t quickFirst = 1'000'000;                     // 1 ms
inline constexpr std::uint64_t quickEnd = 100'000'000'000'000 - 500'000'000; // rounds to 1e5 s from here on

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
inline constexpr auto decades = [] {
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
// for 000, so that the larger of the two is the count less one. Counts come
// from the tables, and the text's length from the decade's, so the digits of
// the text are never counted.
inline constexpr auto pairDigits = [] {
    std::array<std::uint32_t, 100> pairs{};
    for (unsigned i = 0; i < 100; ++i)
        pairs[i] = i / 10 | (i % 10) << 8 | (i % 10 != 0 ? 1 : 0) << 12;
    return pairs;
}();
inline constexpr auto tripleDigits = [] {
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
        // The decade is kept by pointer, so the common path selects no
        // decade by index.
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

} // namespace secondsDigits

} // namespace kel

#endif
