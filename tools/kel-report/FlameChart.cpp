#include "FlameChart.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "TextEscaping.h"

namespace kel {

namespace {

constexpr double chartWidth = 1200;
constexpr double margin = 12;
constexpr double chartTop = 70;
constexpr double rowHeight = 22;
constexpr double boxHeight = 20;
constexpr std::uint32_t deepestRowDrawn = 64;
constexpr double narrowestBox = 1.0 / 3;
// An outline in the background colour keeps neighbouring boxes apart
// without changing their geometry.
constexpr const char* separated = " stroke=\"#fdfbf7\" stroke-width=\"1\"";
// A generous estimate for 12px sans-serif text, so that labels stay inside.
constexpr double characterWidth = 7;

std::string pixels(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    std::string out(text, result.ptr);
    while (out.back() == '0')
        out.pop_back();
    if (out.back() == '.')
        out.pop_back();
    return out;
}

std::string percentOf(double part, double whole)
{
    if (!(whole > 0))
        return "-";
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, 100 * part / whole,
                                      std::chars_format::fixed, 1);
    return std::string(text, result.ptr) + "%";
}

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t characterCount(const std::string& text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !isContinuationByte(c); }));
}

// The label that fits `width` pixels: the name with its seconds, the name
// alone, the name cut short with an ellipsis, or nothing.
std::string labelFor(const std::string& name, double seconds, double width)
{
    const double room = width - 8;
    if (room <= 0)
        return {};
    const auto fits = [&](std::size_t characters) { return characters * characterWidth <= room; };
    const std::string full = name + " (" + secondsText(seconds) + " s)";
    if (fits(characterCount(full)))
        return full;
    if (fits(characterCount(name)))
        return name;
    const auto characters = static_cast<std::size_t>(room / characterWidth);
    if (characters < 4)
        return {};
    std::string cut;
    std::size_t kept = 0;
    for (char c : name) {
        if (!isContinuationByte(c) && ++kept > characters - 1)
            break;
        cut += c;
    }
    while (!cut.empty() && cut.back() == ' ')
        cut.pop_back();
    return cut + "\xE2\x80\xA6"; // an ellipsis
}

std::uint32_t nameHash(const std::string& name)
{
    std::uint32_t hash = 2166136261u;
    for (char c : name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

// Warm colours, stable for a name across reports so that runs compare by
// eye; the depth shifts them a little so that a child stands out from its
// parent of the same name.
std::string warmColour(const std::string& name, std::uint32_t depth)
{
    const std::uint32_t hash = nameHash(name);
    const std::uint32_t hue = 6 + (hash + depth * 7) % 44;
    const std::uint32_t saturation = 72 + (hash >> 8) % 18;
    const std::uint32_t lightness = 58 + (hash >> 16) % 14;
    return "hsl(" + std::to_string(hue) + "," + std::to_string(saturation) + "%," +
           std::to_string(lightness) + "%)";
}

class ChartWriter {
public:
    ChartWriter(std::ostream& out, const ReadReport& report)
        : out_(out), report_(report), total_(report.topLevelSeconds())
    {
    }

    void write()
    {
        const double total = total_;
        std::uint32_t rows = 0;
        for (const ReadTimer& timer : report_.timers)
            rows = std::max(rows, std::min(timer.depth, deepestRowDrawn));
        const double legendTop = chartTop + std::max<std::uint32_t>(rows, 1) * rowHeight + 10;
        const double height = legendTop + 28;

        out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << pixels(chartWidth)
             << "\" height=\"" << pixels(height) << "\" viewBox=\"0 0 " << pixels(chartWidth) << ' '
             << pixels(height) << "\">\n"
             << "<style>\n"
             << "text { font-family: system-ui, -apple-system, \"Segoe UI\", Roboto, "
                "\"Helvetica Neue\", Arial, sans-serif; font-size: 12px; fill: #222; }\n"
             << "text.heading { font-size: 18px; font-weight: 600; }\n"
             << "text.subheading, text.legend { font-size: 12px; fill: #555; }\n"
             << "text.unaccounted { fill: #555; }\n"
             << "g.box text { pointer-events: none; }\n"
             << "g.box:hover rect { stroke: #222; stroke-width: 1.5; }\n"
             << "</style>\n"
             << "<defs><pattern id=\"running\" width=\"6\" height=\"6\" "
                "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\">"
                "<rect width=\"6\" height=\"6\" fill=\"#f6ead8\"/>"
                "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#d9b98f\" "
                "stroke-width=\"2\"/></pattern></defs>\n"
             << "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#fdfbf7\"/>\n";

        const std::string title = report_.title.empty() ? "(no title)" : report_.title;
        out_ << "<text class=\"heading\" x=\"" << pixels(margin) << "\" y=\"30\">"
             << xmlEscaped(title) << "</text>\n"
             << "<text class=\"subheading\" x=\"" << pixels(margin) << "\" y=\"52\">"
             << xmlEscaped(report_.date) << "  \xC2\xB7  " << secondsText(total)
             << " s in top-level timers  \xC2\xB7  " << report_.timerLineCount()
             << " timer lines</text>\n";

        if (!(total > 0)) {
            out_ << "<text x=\"" << pixels(margin) << "\" y=\"" << pixels(chartTop + 15)
                 << "\">This report lists no timers.</text>\n";
        } else {
            boxes((chartWidth - 2 * margin) / total);
        }

        out_ << "<text class=\"legend\" x=\"" << pixels(margin) << "\" y=\"" << pixels(legendTop + 14)
             << "\">Width is time. Grey: time a timer's children do not account for. "
                "Hatched: a timer still running when the report was taken, without a line "
                "of its own, spanning its children.</text>\n"
             << "</svg>\n";
    }

private:
    void boxes(double pixelsPerSecond)
    {
        const std::vector<ReadTimer>& timers = report_.timers;
        // nextX[d]: where the next box at depth d begins; set to the parent's
        // left edge when the parent is drawn, advanced by each sibling.
        // endX[d]: the right edge of the parent of the boxes at depth d, which
        // none of them may cross even where a report's seconds do not add up.
        std::vector<double> nextX(2, margin);
        std::vector<double> endX(2, chartWidth - margin);
        for (std::size_t i = 0; i < timers.size();) {
            const ReadTimer& timer = timers[i];
            if (nextX.size() < timer.depth + 2) {
                nextX.resize(timer.depth + 2, margin);
                endX.resize(timer.depth + 2, margin);
            }
            const double x = nextX[timer.depth];
            const double width = std::min(timer.seconds * pixelsPerSecond, endX[timer.depth] - x);
            nextX[timer.depth] += width;
            nextX[timer.depth + 1] = x;
            endX[timer.depth + 1] = x + width;
            if (width < narrowestBox || timer.depth > deepestRowDrawn) {
                i = report_.subtreeEnd(i); // its descendants are no wider
                continue;
            }
            timerBox(timer, x, width);
            if (timer.unaccounted) {
                const double remainderWidth =
                    std::min(*timer.unaccounted * pixelsPerSecond, width);
                if (remainderWidth >= narrowestBox && timer.depth < deepestRowDrawn)
                    remainderBox(timer, x + width - remainderWidth, remainderWidth);
            }
            ++i;
        }
    }

    double parentSeconds(const ReadTimer& timer) const
    {
        return timer.parent == noParent ? total_
                                        : report_.timers[timer.parent].seconds;
    }

    std::string parentName(const ReadTimer& timer) const
    {
        return timer.parent == noParent ? "the report" : report_.timers[timer.parent].name;
    }

    void timerBox(const ReadTimer& timer, double x, double width)
    {
        std::string tooltip = timer.name + "\n" + secondsText(timer.seconds) + " s, " +
                              percentOf(timer.seconds, parentSeconds(timer)) + " of " +
                              parentName(timer);
        if (timer.running)
            tooltip += "\nStill running when the report was taken, so without a line of its "
                       "own: the seconds are its children's";
        const char* extra = timer.running
                                ? " stroke=\"#9a6a3a\" stroke-width=\"1\" stroke-dasharray=\"4 3\""
                                : separated;
        box(timer.running ? "box running" : "box", tooltip,
            timer.running ? "url(#running)" : warmColour(timer.name, timer.depth), extra, x,
            width, timer.depth, labelFor(timer.name, timer.seconds, width), "");
    }

    void remainderBox(const ReadTimer& parent, double x, double width)
    {
        const double seconds = *parent.unaccounted;
        const std::string tooltip = "Unaccounted in " + parent.name + "\n" + secondsText(seconds) +
                                    " s, " + percentOf(seconds, parent.seconds) + " of " +
                                    parent.name;
        box("box remainder", tooltip, "#d9d6d1", separated, x, width, parent.depth + 1,
            labelFor("Unaccounted", seconds, width), " class=\"unaccounted\"");
    }

    void box(const char* kind, const std::string& tooltip, const std::string& fill,
             const char* extra, double x, double width, std::uint32_t depth,
             const std::string& label, const char* labelClass)
    {
        const double y = chartTop + (depth - 1) * rowHeight;
        out_ << "<g class=\"" << kind << "\"><title>" << xmlEscaped(tooltip) << "</title><rect x=\""
             << pixels(x) << "\" y=\"" << pixels(y) << "\" width=\"" << pixels(width)
             << "\" height=\"" << pixels(boxHeight) << "\" rx=\"2\" fill=\"" << fill << "\"" << extra
             << "/>";
        if (!label.empty())
            out_ << "<text" << labelClass << " x=\"" << pixels(x + 4) << "\" y=\""
                 << pixels(y + 14.5) << "\">" << xmlEscaped(label) << "</text>";
        out_ << "</g>\n";
    }

    std::ostream& out_;
    const ReadReport& report_;
    double total_; // seconds of all top-level timers: the chart's full width
};

} // namespace

void writeFlameChart(std::ostream& out, const ReadReport& report)
{
    ChartWriter(out, report).write();
}

} // namespace kel
