// A report drawn as a self-contained SVG flame chart.
#ifndef KELREPORT_FLAMECHART_H
#define KELREPORT_FLAMECHART_H

#include <cstddef>
#include <ostream>

#include "ReportFile.h"

namespace kel {

// An icicle chart of `report`: the top-level timers in the first row, each
// timer's children in the row below it from left to right, every box as
// wide as its seconds, its parent's "Unaccounted" time as a grey box at the
// right end of the parent, a timer still running at report time as a hatched
// box spanning its children. No box is wider than its parent. Each box is a
// <g> holding a <title> tooltip (name, seconds, share of the parent), a
// <rect> and, where it fits, a <text> label. Levels below the 64th and boxes
// narrower than a third of a pixel are left out.
// Where a timer's "Unaccounted" line is too small to be the remainder of
// its listed children, the time they leave over is its children's that were
// too short to be listed: an outlined box at the right end of the row. The legend explains only what the chart holds, and says how
// many timers were too narrow to draw. Returns that number.
// A timing summary draws a box per path, its total as its width, its self
// time as the grey box, and its statistics in the tooltip; no path is left
// out for being narrow. Its top-level paths that more than one thread ran
// each start a band of rows of their own at the left, below the main
// thread's, and the axis is the longest band, not the sum. A summary with
// the busiest column (threads adopted timers) draws each path as wide as its
// busiest thread's total instead, so that a path that threads ran side by
// side within its parent is no wider than the parent; its grey box is its
// self time as far as its children leave room.
// A job summary draws a box per path too, its statistics over the ranks in
// the tooltip. By its mean total, each box is as wide as the path's mean
// total and its grey box is the mean self time. By its max total, each box
// is as wide as the path's greatest total on any rank, and there is no grey
// box (the summary has no greatest self time); siblings whose greatest
// totals fall on different ranks may add up to more than their parent, and
// end at its right edge. A job summary with the busiest columns draws the
// mean (by mean) or the greatest (by max) of its ranks' busiest threads
// instead of their totals, its grey box as far as the children leave room.
// `jobWidth` matters only for a job summary.
enum class JobBoxWidth {
    meanTotal,
    maxTotal,
};
std::size_t writeFlameChart(std::ostream& out, const ReadReport& report,
                            JobBoxWidth jobWidth = JobBoxWidth::meanTotal);

} // namespace kel

#endif
