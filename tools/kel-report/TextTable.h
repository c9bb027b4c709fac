// Plain text tables with aligned columns, and seconds that line up in them.
#ifndef KELREPORT_TEXTTABLE_H
#define KELREPORT_TEXTTABLE_H

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kel {

// Writes `rows` (the first one the heading), each cell terminal-escaped
// (see terminalEscaped), with columns two spaces apart: every column but the
// last right-aligned in the width of its widest cell, and the last (the
// names) left-aligned after them, so that a name of any length leaves the
// other columns aligned.
void writeTable(std::ostream& out, std::vector<std::vector<std::string>> rows);

// Seconds of one column of a table in fixed notation with one count of
// decimals: the fewest that show each value taken to five significant
// digits, the precision of a report, and at most twelve (picoseconds). The
// points then line up and a column of magnitudes from seconds to
// nanoseconds reads from top to bottom without exponents. Seconds beyond
// any run (a hostile file's) keep their exponent.
class SecondsColumn {
public:
    void take(double seconds);
    void take(const std::optional<double>& seconds)
    {
        if (seconds)
            take(*seconds);
    }
    // `seconds` with the column's decimals; "-" where it is absent.
    std::string text(double seconds) const;
    std::string text(const std::optional<double>& seconds) const
    {
        return seconds ? text(*seconds) : std::string("-");
    }

private:
    int decimals_ = 0;
};

} // namespace kel

#endif
