#include "TextTable.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "TextEscaping.h"

namespace kel {

namespace {

// Seconds that no run lasts, written with an exponent rather than in
// hundreds of digits: the number a damaged or hostile file may hold.
constexpr double beyondClocks = 1e15;

} // namespace

void writeTable(std::ostream& out, std::vector<std::vector<std::string>> rows)
{
    // Names are arbitrary bytes: escaped before they are measured.
    for (std::vector<std::string>& row : rows)
        for (std::string& cell : row)
            cell = terminalEscaped(cell);
    std::vector<std::size_t> widths;
    for (const std::vector<std::string>& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    for (const std::vector<std::string>& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c != 0)
                line += "  ";
            if (c + 1 < row.size())
                line.append(widths[c] - row[c].size(), ' ');
            line += row[c];
        }
        out << line << '\n';
    }
}

void SecondsColumn::take(double seconds)
{
    constexpr int mostDecimals = 12;
    if (!std::isfinite(seconds) || seconds == 0 || std::fabs(seconds) >= beyondClocks)
        return;
    // "d.dddde-XX": the digits that count, and where the first one stands.
    char text[32];
    const char* end =
        std::to_chars(text, text + sizeof text, std::fabs(seconds), std::chars_format::scientific, 4).ptr;
    const char* exponent = std::find(static_cast<const char*>(text), end, 'e');
    int power = 0;
    std::from_chars(exponent + 1 + (exponent[1] == '+' ? 1 : 0), end, power);
    const char* last = exponent;
    while (last[-1] == '0')
        --last;
    const int after = last[-1] == '.' ? 0 : static_cast<int>(last - (text + 2)); // digits after the first
    decimals_ = std::max(decimals_, std::clamp(after - power, 0, mostDecimals));
}

std::string SecondsColumn::text(double seconds) const
{
    if (!std::isfinite(seconds))
        return "-";
    if (std::fabs(seconds) >= beyondClocks)
        return secondsText(seconds);
    // The shortest digits that read back as the value, so that a number
    // read from a report shows as the report gave it rather than with the
    // binary noise of its double, padded with zeros to the decimals.
    std::string shown(400, '\0');
    const auto fixed = [&](auto... decimals) {
        shown.resize(static_cast<std::size_t>(
            std::to_chars(shown.data(), shown.data() + shown.size(), seconds, std::chars_format::fixed, decimals...)
                .ptr -
            shown.data()));
    };
    fixed();
    const std::size_t point = shown.find('.');
    const int given = point == std::string::npos ? 0 : static_cast<int>(shown.size() - point - 1);
    if (given > decimals_) {
        shown.resize(400);
        fixed(decimals_);
        return shown;
    }
    if (given == 0 && decimals_ > 0)
        shown += '.';
    shown.append(static_cast<std::size_t>(decimals_ - given), '0');
    return shown;
}

} // namespace kel
