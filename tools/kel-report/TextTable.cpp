/*
 * Prints rows of cells as aligned text in three passes: escape, measure, write. Widths are taken
 * over all rows, heading included, so nothing is printed until the whole table is known.
 */
#include "TextTable.h"

#include <algorithm>

#include "TextEscaping.h"

namespace kel {

// Takes the rows by value because the cells are escaped in place; callers that move them in avoid
// a copy.
void writeTable(std::ostream& out, std::vector<std::vector<std::string>> rows,
                std::size_t widestFirstColumn)
{
    // Names are arbitrary bytes: escaped before they are measured.
    std::vector<std::vector<std::string>>& shown = rows;
    for (std::vector<std::string>& row : shown)
        for (std::string& cell : row)
            cell = terminalEscaped(cell);
    std::vector<std::size_t> widths;
    for (const std::vector<std::string>& row : shown) {
        // Rows may differ in length; widths grows to the longest one.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], c == 0 ? std::min(row[c].size(), widestFirstColumn)
                                                   : row[c].size());
    }
    for (const std::vector<std::string>& row : shown) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            // An overlong first cell exceeds its capped width, and the unsigned subtraction would
            // wrap around. With a cap of 60, a cell of 70 gets no fill and shifts the rest of its
            // row by 10.
            const std::size_t fill = widths[c] > row[c].size() ? widths[c] - row[c].size() : 0;
            if (c == 0) {
                line += row[c];
                // Fill is needed only when a column follows, so a one-column row has no trailing
                // spaces.
                if (c + 1 < row.size())
                    line.append(fill, ' ');
            } else {
                line += "  ";
                line.append(fill, ' ');
                line += row[c];
            }
        }
        out << line << '\n';
    }
}

} // namespace kel
