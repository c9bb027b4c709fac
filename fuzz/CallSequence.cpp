#include "CallSequence.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "DifferentialRun.h"

namespace kel::fuzz {

namespace {

using reliability::Call;
using reliability::DifferentialRun;
using reliability::Operation;

// Long enough to need several 8-byte units of the name store and to end
// in the middle of one.
const std::string longName = [] {
    std::string name;
    for (int i = 0; name.size() < 301; ++i)
        name += static_cast<char>('a' + i % 26);
    return name;
}();

// Names that collide, nest, begin with one or two spaces, name the root,
// and the empty one; then prefixes of one another around the 8-byte units
// names are stored in; then a family of 256, hashed all over the name index,
// so that the index grows several times and any of its slots can be filled.
constexpr unsigned commonNames = 7;
constexpr unsigned prefixNames = 17;
constexpr unsigned familyNames = 256;
const std::vector<std::string> names = [] {
    std::vector<std::string> all = {"", "A", "B", " Lead", "  Two", "__Root__", longName};
    const std::string letters = "abcdefghijklmnopq";
    for (std::size_t length = 1; length <= prefixNames; ++length)
        all.push_back(letters.substr(0, length));
    for (unsigned i = 0; i < familyNames; ++i)
        all.push_back("T" + std::to_string(i));
    return all;
}();
const char* const titles[] = {"", "Run 1", " Lead", longName.c_str()};
// Names that the reports and the statistics data write otherwise than as
// given: line breaks, a backslash, a quote and a tab.
const char* const specialNames[] = {"line\nbreak", "back\\slash", "cr\rand \"quote\"", "\ttab"};
// Values of the aggregating variable, of both meanings.
const char* const aggregatingValues[] = {"1", "on", " Yes ", "TRUE", "0", "off", "", "true\t"};
// Lengths of names given by their length: around the 8-byte words a short
// name is copied in, and around the end of the room kept on the stack.
const std::size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 246, 247, 248, 249, 255, 256, 257, 301};
constexpr reference::Ticks millisecond = reference::ticksPerMillisecond;
const reference::Ticks largeAdvances[] = {100000 * millisecond, 1234567 * millisecond,
                                          99999999 * millisecond, 123456789 * millisecond};

constexpr std::size_t maxCalls = 3000;
constexpr std::size_t contextSlots = 64;

// Reads the input one byte at a time; past its end every byte is 0.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return next_ >= size_; }
    unsigned take() { return next_ < size_ ? data_[next_++] : 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;
};

const char* familyName(unsigned b)
{
    return names[commonNames + prefixNames + b].c_str();
}

// The common names come most often, so that starts and stops meet. A null
// name only now and then: it is one rule, not a state to explore.
const char* takeName(Bytes& bytes)
{
    const unsigned b = bytes.take();
    if (b < 0x80)
        return names[b % commonNames].c_str();
    if (b < 0xC0)
        return names[commonNames + b % prefixNames].c_str();
    if (b < 0xFF)
        return familyName(bytes.take());
    return nullptr;
}

// A report of either kind, to the run's file or to a path or with an
// argument that it refuses.
Call takeReport(Bytes& bytes, Operation operation)
{
    const unsigned b = bytes.take();
    Call call{operation, DifferentialRun::reportFileMarker, titles[(b >> 1) % 4], static_cast<int>(b & 1)};
    switch (b >> 5) {
    case 5:
        call.name = "/nonexistent-kel-directory/report.txt";
        break;
    case 6:
        call.name = (b & 2) != 0 ? nullptr : "";
        break;
    case 7:
        call.title = nullptr;
        break;
    default:
        break;
    }
    return call;
}

// A name given by its length, kept in `text`: a name as it is (or one of the
// special names), a name at the start of a longer text, a name with a NUL
// inside, a stretch of the long name, or a null name.
void takeLengthName(Bytes& bytes, Call& call, std::string& text)
{
    const unsigned b = bytes.take();
    const char* name = takeName(bytes);
    if (name == nullptr) {
        call.name = nullptr;
        call.length = b >> 2;
        return;
    }
    text = name;
    call.length = text.size();
    switch (b & 3) {
    case 0:
        if ((b & 4) != 0) {
            text = specialNames[(b >> 3) % std::size(specialNames)];
            call.length = text.size();
        }
        break;
    case 1:
        text += (b & 4) != 0 ? std::string("\0tail", 5) : std::string("XYZ");
        break;
    case 2:
        text.insert(text.begin() + static_cast<std::ptrdiff_t>((b >> 2) % (text.size() + 1)), '\0');
        call.length = text.size();
        break;
    default:
        text = longName;
        call.length = lengths[(b >> 2) % std::size(lengths)];
        if ((b & 0x40) != 0 && call.length != 0)
            text[(b & 0x80) != 0 ? call.length - 1 : call.length / 2] = '\0';
        break;
    }
    call.name = text.c_str();
}

// Mostly one of the contexts handed out so far, the newest most often; now
// and then none, or a value no timer has, which must be stale.
void takeContext(Bytes& bytes, const DifferentialRun& run, Call& call)
{
    const unsigned b = bytes.take();
    const std::vector<std::uint64_t>& known = run.contexts();
    const std::uint64_t newest = known.empty() ? 0 : known.back();
    if (b >= 0xF0 || known.empty()) {
        // Flipping a bit of a stamp, a slot or a card's number of a real
        // context gives one that no card ever handed out.
        const std::uint64_t values[] = {0,
                                        0,
                                        0,
                                        newest == 0 ? 1 : newest ^ std::uint64_t{1} << 37,
                                        newest == 0 ? 2 : newest ^ std::uint64_t{1} << 38,
                                        ~std::uint64_t{0},
                                        1,
                                        newest == 0 ? 3 : newest ^ std::uint64_t{1} << 63};
        call.context = values[b & 7];
        return;
    }
    const std::size_t k = b & 0x3F;
    call.contextIndex = static_cast<int>(k < known.size() ? known.size() - 1 - k : k % known.size());
}

const std::string& reportFile()
{
    static const std::string path =
        (std::filesystem::temp_directory_path() /
         ("kel-fuzz-report-" + std::to_string(::getpid()) + ".txt"))
            .string();
    return path;
}

// The calls `data` encodes, run, each noted in `log`: "" or the first
// difference.
std::string runCalls(const std::uint8_t* data, std::size_t size, std::string& log)
{
    Bytes bytes(data, size);
    const unsigned setup = bytes.take();
    // A clock that starts at 0 makes "stopped at tick 0" reachable. With
    // bit 2 each call names one of four threads in a byte of its own. With
    // bit 4 the calls are those of the whole interface, the first sixteen
    // as without it.
    DifferentialRun run(reportFile(), (setup & 1) != 0 ? 0 : 1000 * millisecond);
    const bool threaded = (setup & 4) != 0;
    const unsigned operations = (setup & 0x10) != 0 ? 32 : 16;
    std::size_t calls = 0;
    std::string topName; // keeps the name alive during the call
    std::string lengthName;

    auto step = [&](const Call& call) {
        log += std::to_string(++calls) + ". " + reliability::describe(call) + '\n';
        return run.run(call);
    };

    if ((setup & 2) != 0) {
        if (std::string difference = step({Operation::defineVariable}); !difference.empty())
            return difference;
    }

    for (std::size_t n = 0; n < maxCalls && !bytes.empty(); ++n) {
        Call call{Operation::startTiming};
        int thread = 0;
        if (threaded) {
            const unsigned b = bytes.take();
            thread = static_cast<int>(b & 3);
            if (b >= 0xF0 && thread != 0) {
                call = {Operation::endThread};
                call.thread = thread;
                if (std::string difference = step(call); !difference.empty())
                    return difference;
                continue;
            }
        }
        const unsigned op = bytes.take() % operations;
        const auto innermostName = [&]() -> const char* {
            const std::string* top = run.model().topName(thread);
            topName = top != nullptr ? *top : "A";
            return topName.c_str();
        };
        switch (op) {
        case 0:
        case 1:
        case 2:
            call = {Operation::startTimer, takeName(bytes)};
            break;
        case 3:
        case 4:
            call = {Operation::stopTimer, takeName(bytes)};
            break;
        case 5:
        case 6:
        case 7:
            // Most stops name the innermost timer, so that the tree gets deep
            // and wide instead of stopping at the first wrong stop.
            call = {Operation::stopTimer, innermostName()};
            break;
        case 8:
        case 9:
            call = {Operation::elapsedTime, takeName(bytes)};
            break;
        case 10:
            call = {Operation::startTiming};
            break;
        case 11:
            call = {Operation::stopTiming};
            break;
        case 12:
            call = {Operation::clearTiming};
            break;
        case 13:
            call = takeReport(bytes, Operation::report);
            break;
        case 14: {
            const unsigned b = bytes.take();
            // Steps below a millisecond, across its edge, and far beyond.
            const reference::Ticks steps[] = {(b >> 2) * 37'500, millisecond, (2 + (b >> 2)) * millisecond + (b >> 6),
                                              largeAdvances[(b >> 2) % 4]};
            call = {Operation::advanceClock};
            call.ticks = steps[b & 3];
            break;
        }
        case 15: {
            const unsigned b = bytes.take();
            if ((b & 2) == 0)
                call = {(b & 1) != 0 ? Operation::defineVariable : Operation::removeVariable};
            else
                call = {Operation::startTimer, familyName(bytes.take())};
            break;
        }
        case 16:
            call = {Operation::aggregateTiming};
            call.on = static_cast<int>(bytes.take() & 1);
            break;
        case 17:
            call = {Operation::tryStopTimer, takeName(bytes)};
            break;
        case 18:
            call = {Operation::tryStopTimer, innermostName()};
            break;
        case 19:
            call = {Operation::innermostTimer};
            break;
        case 20:
            call = {Operation::startTimerN};
            takeLengthName(bytes, call, lengthName);
            break;
        case 21:
            call = {Operation::tryStopTimerN};
            if ((bytes.take() & 1) != 0) {
                // The innermost name, at the start of a longer text.
                lengthName = std::string(innermostName()) + "XYZ";
                call.name = lengthName.c_str();
                call.length = topName.size();
            } else {
                takeLengthName(bytes, call, lengthName);
            }
            break;
        case 22:
            call = {Operation::summaryData};
            call.buffer = static_cast<reliability::DataBuffer>(bytes.take() & 3);
            break;
        case 23:
            call = takeReport(bytes, Operation::reportSummary);
            break;
        case 25:
            call = takeReport(bytes, Operation::reportTrace);
            break;
        case 24:
            // The library publishes a thread's contexts in slots chosen by
            // the depth of their timers, one slot for depths contextSlots
            // apart, so that a deeper timer's context makes the one above it
            // stale while both run. Until that is mended, contexts are asked
            // for only where no two open timers of the thread share a slot.
            call = {run.model().openCount(thread) <= contextSlots ? Operation::timingContext
                                                                  : Operation::innermostTimer};
            break;
        case 26:
        case 27:
            call = {Operation::adoptContext};
            takeContext(bytes, run, call);
            break;
        case 28: {
            const unsigned b = bytes.take();
            if ((b & 1) != 0)
                call = {Operation::defineAggregating, aggregatingValues[(b >> 1) % std::size(aggregatingValues)]};
            else
                call = {Operation::removeAggregating};
            break;
        }
        case 29:
            call = {Operation::startTimer, takeName(bytes)};
            break;
        case 30:
            call = {Operation::stopTimer, innermostName()};
            break;
        default:
            // The innermost timer's name again, one level down: recursion.
            call = {Operation::startTimer, innermostName()};
            break;
        }
        call.thread = thread;
        if (std::string difference = step(call); !difference.empty())
            return difference;
    }
    // Every name is looked up once more, and the statistics and a final
    // report see the whole tree, including what no query reached.
    for (const std::string& name : names)
        if (std::string difference = step({Operation::elapsedTime, name.c_str()}); !difference.empty())
            return difference;
    for (const char* name : specialNames)
        if (std::string difference = step({Operation::elapsedTime, name}); !difference.empty())
            return difference;
    if (std::string difference = step({Operation::summaryData}); !difference.empty())
        return difference;
    if (std::string difference = step({Operation::reportTrace, DifferentialRun::reportFileMarker});
        !difference.empty())
        return difference;
    if (std::string difference =
            step({Operation::reportSummary, DifferentialRun::reportFileMarker, "Statistics", 0});
        !difference.empty())
        return difference;
    if (std::string difference =
            step({Operation::report, DifferentialRun::reportFileMarker, "Final", 1});
        !difference.empty())
        return difference;
    return "";
}

} // namespace

std::string runCallSequence(const std::uint8_t* data, std::size_t size, std::string* calls)
{
    std::string log;
    const std::string difference = runCalls(data, size, log);
    const std::string result = difference.empty() ? difference : log + difference;
    if (calls != nullptr)
        *calls = std::move(log);
    return result;
}

} // namespace kel::fuzz
