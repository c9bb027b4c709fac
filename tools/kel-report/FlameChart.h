// A report drawn as a self-contained SVG flame chart.
#ifndef KELREPORT_FLAMECHART_H
#define KELREPORT_FLAMECHART_H

#include <ostream>

#include "ReportFile.h"

namespace kel {

// An icicle chart of `report`: the top-level timers in the first row, each
// timer's children in the row below it from left to right, every box as
// wide as its seconds, its parent's "Unaccounted" time as a grey box at the
// right end of the parent, a timer still running at report time as a hatched
// box spanning its children. No box is wider than its parent. Each box is a <g> holding a <title> tooltip (name,
// seconds, share of the parent), a <rect> and, where it fits, a <text>
// label. Levels below the 64th and boxes narrower than a third of a pixel
// are left out.
void writeFlameChart(std::ostream& out, const ReadReport& report);

} // namespace kel

#endif
