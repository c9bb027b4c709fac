#include "ElapsedTimeReport.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "CalendarTime.h"
#include "KelTiming.h"
#include "Platform.h"
#include "TimingAnalysis.h"

namespace kel {

namespace {

// Writes the whole text, or as much as the file takes: a report to a file
// that cannot be opened, written or closed is skipped without a word.
void appendToFile(const std::string& fileName, const std::string& text) noexcept
{
    std::FILE* file = platform::openForAppend(fileName.c_str());
    if (file == nullptr)
        return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

} // namespace

ReportWriter::ReportWriter(std::string_view title, std::string_view timeText)
{
    text_.append(title);
    text_.append("    ");
    text_.append(timeText);
    ruleLength_ = text_.size();
    text_.append(ruleLength_, '-');
    endLine();
}

void ReportWriter::writeSubtree(const TimerTree& tree, TimerTree::Index top, std::uint32_t depth)
{
    // The nodes of a subtree follow it in pre-order, each with its depth, so
    // one pass with a stack of the open ancestors replaces the recursion a
    // deep tree could not afford.
    struct Frame {
        std::uint32_t depth; // tree depth of the node
        double own;          // its seconds; 0 for the subtree's top at depth 0
        double sum;          // seconds of the children seen so far
    };
    std::vector<Frame> open;
    auto close = [&] {
        const Frame frame = open.back();
        open.pop_back();
        if (frame.sum > 0.001)
            writeLine(depth + (frame.depth - tree.node(top).depth) + 1, "Unaccounted",
                      frame.own - frame.sum);
    };

    const std::uint32_t topDepth = tree.node(top).depth;
    const TimerTree::Index end = tree.subtreeEnd(top);
    for (TimerTree::Index i = top; i < end; ++i) {
        const Timer& timer = tree.node(i);
        while (!open.empty() && open.back().depth >= timer.depth)
            close();
        const std::uint32_t lineDepth = depth + (timer.depth - topDepth);
        double own = 0;
        if (lineDepth != 0) {
            std::string_view label = tree.name(timer);
            if (!label.empty() && label.front() == ' ') {
                label.remove_prefix(1);
                endLine();
            }
            own = timer.elapsedSeconds();
            writeLine(lineDepth, label, own);
        }
        if (!open.empty())
            open.back().sum += timer.elapsedSeconds();
        open.push_back({timer.depth, own, 0.0});
    }
    while (!open.empty())
        close();
}

void ReportWriter::writeLine(std::uint32_t depth, std::string_view label, double seconds)
{
    if (!(seconds > 0.001))
        return;
    // A single space right-aligned in a field of 2 * depth.
    text_.append(depth == 0 ? 1 : 2 * std::size_t{depth}, ' ');
    text_.append(label);
    text_.append(": ");
    // to_chars, unlike the stream or printf, ignores the host's locale: the
    // decimal point is always ".".
    char number[32];
    const auto result = std::to_chars(number, number + sizeof number, seconds,
                                      std::chars_format::general, 5);
    text_.append(number, result.ptr);
    endLine();
}

std::string ReportWriter::finish()
{
    text_.append(ruleLength_, '=');
    endLine();
    endLine();
    endLine();
    return std::move(text_);
}

std::string reportText(const TimerTree& tree, std::string_view title, std::string_view timeText)
{
    ReportWriter writer(title, timeText);
    writer.writeSubtree(tree, 0, 0);
    return writer.finish();
}

void TimingAnalysis::writeReport(const ReportRequest& request)
{
    if (!enabled)
        return;
    appendToFile(request.fileName, reportText(timers_, request.title, currentTimeText()));
    if (request.clearAfterReport)
        release(); // destroys *this; nothing may touch it afterwards
}

} // namespace kel

extern "C" KEL_API void KEL_CALL KelReportElapsedTime(const char* fileName, const char* title,
                                                      int clearAfterReport)
{
    kel::TimingAnalysis& registry = kel::TimingAnalysis::instance();
    if (!registry.enabled)
        return;
    if (fileName == nullptr)
        throw std::invalid_argument("null file name");
    if (title == nullptr)
        throw std::invalid_argument("null title");
    registry.writeReport({fileName, title, clearAfterReport != 0});
}
