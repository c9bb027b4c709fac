// Plain text tables with aligned columns.
#ifndef KELREPORT_TEXTTABLE_H
#define KELREPORT_TEXTTABLE_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace kel {

// Writes `rows` (the first one the heading), each cell terminal-escaped
// (see terminalEscaped), with columns two spaces apart:
// the first column left-aligned and at most `widestFirstColumn` wide (longer
// cells overflow it), the others right-aligned.
void writeTable(std::ostream& out, std::vector<std::vector<std::string>> rows,
                std::size_t widestFirstColumn = 60);

} // namespace kel

#endif
