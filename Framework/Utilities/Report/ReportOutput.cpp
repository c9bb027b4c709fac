#include "Report/ReportOutput.h"

#include <string_view>

namespace kel {

void ReportFileStep::writeOut(PieceQueue& pieces) noexcept
{
    if (!file_.open(fileName_))
        return;
    bool abandoned = false;
    for (std::string_view piece = pieces.next(abandoned); !piece.empty(); piece = pieces.next(abandoned))
        file_.write(piece.data(), piece.size());
    if (abandoned)
        file_.abandon();
    file_.close(); // cuts back a report that did not go out whole
}

} // namespace kel
