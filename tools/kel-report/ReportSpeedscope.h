// A report in speedscope's own file format, for its viewer's timeline,
// flame and table views.
#ifndef KELREPORT_REPORTSPEEDSCOPE_H
#define KELREPORT_REPORTSPEEDSCOPE_H

#include <ostream>
#include <string_view>

#include "ReportFile.h"

namespace kel {

// `report` as one speedscope file: "$schema", "name" (title and date),
// "exporter" (`exporter`), "activeProfileIndex" 0, "shared": {"frames"}
// with one frame per distinct timer name, and "profiles", in seconds.
//
// An elapsed report is evented profiles, one per thread the report tells
// apart: first the top-level timers laid end to end from 0 with everything
// under them that their own threads ran, then one for each N of the
// " (thread N)" marks, holding the timers so marked with what their threads
// ran under them. Children start where their parent starts and follow one
// another in the order of their lines; the rest of the parent (its
// "Unaccounted" time and the children too short to be listed) is the gap
// at its end. A marked timer ran beside its parent's own children: its
// profile holds it from the moment its parent started, after the timers
// of that thread placed before it. A child is cut where its parent ends,
// which its rounded seconds may pass by a unit in the fifth digit; a timer
// left without time (0 seconds) has no events. Every profile spans from 0
// to the end of the latest event of any, so that their time axes agree.
//
// A timing summary or a job summary is one sampled profile: per path of
// names a sample whose stack is the path's frames from the top, weighted by
// the path's self time (a job summary's mean over the ranks that have the
// path); paths without self time have no sample of their own. A path's
// width in the viewer is thus its self time and its descendants'.
void writeSpeedscope(std::ostream& out, const ReadReport& report, std::string_view exporter);

} // namespace kel

#endif
