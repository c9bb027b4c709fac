// The text of one report on its way to the report file, a piece at a time.
#ifndef KELTIMING_REPORTOUTPUT_H
#define KELTIMING_REPORTOUTPUT_H

#include <cstddef>

#include "Platform/ReportFile.h"
#include "Report/PieceQueue.h"

namespace kel {

// The file step of a report: appends the pieces to the report file, whole
// or not at all (Platform/ReportFile.h). The file is in flight from the
// step's making, before the text is formatted.
class ReportFileStep : public PieceQueue::FileStep {
protected:
    explicit ReportFileStep(const char* fileName) noexcept : fileName_(fileName) {}
    ~ReportFileStep() = default;

private:
    void writeOut(PieceQueue& pieces) noexcept final;

    const char* fileName_;
    platform::ReportFile file_;
};

// A report to `fileName`, which must stay valid until finish() returns, in
// pieces of `pieceSize` bytes (see PieceQueue: formatting never waits for
// the file). A report abandoned part way leaves nothing in the file.
class ReportOutput final : private ReportFileStep, public PieceQueue {
public:
    // The step first: the queue, made after it and ended before it, waits
    // for its file.
    ReportOutput(const char* fileName, std::size_t pieceSize)
        : ReportFileStep(fileName), PieceQueue(*this, pieceSize)
    {
    }
};

} // namespace kel

#endif
