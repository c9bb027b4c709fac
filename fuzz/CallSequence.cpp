#include "CallSequence.h"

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
constexpr reference::Ticks millisecond = reference::ticksPerMillisecond;
const reference::Ticks largeAdvances[] = {100000 * millisecond, 1234567 * millisecond,
                                          99999999 * millisecond, 123456789 * millisecond};

constexpr std::size_t maxCalls = 3000;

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

const std::string& reportFile()
{
    static const std::string path =
        (std::filesystem::temp_directory_path() /
         ("kel-fuzz-report-" + std::to_string(::getpid()) + ".txt"))
            .string();
    return path;
}

} // namespace

std::string runCallSequence(const std::uint8_t* data, std::size_t size)
{
    Bytes bytes(data, size);
    const unsigned setup = bytes.take();
    // A clock that starts at 0 makes "stopped at tick 0" reachable. With
    // bit 2 each call names one of four threads in a byte of its own.
    DifferentialRun run(reportFile(), (setup & 1) != 0 ? 0 : 1000 * millisecond);
    const bool threaded = (setup & 4) != 0;
    std::string log;
    std::size_t calls = 0;
    std::string topName; // keeps the name alive during the call

    auto step = [&](const Call& call) {
        log += std::to_string(++calls) + ". " + reliability::describe(call) + '\n';
        return run.run(call);
    };

    if ((setup & 2) != 0) {
        if (std::string difference = step({Operation::defineVariable}); !difference.empty())
            return log + difference;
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
                    return log + difference;
                continue;
            }
        }
        const unsigned op = bytes.take() % 16;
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
            topName = run.model().topName(thread) != nullptr ? *run.model().topName(thread) : "A";
            call = {Operation::stopTimer, topName.c_str()};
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
        case 13: {
            const unsigned b = bytes.take();
            call = {Operation::report, DifferentialRun::reportFileMarker, titles[(b >> 1) % 4],
                    static_cast<int>(b & 1)};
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
            break;
        }
        case 14: {
            const unsigned b = bytes.take();
            // Steps below a millisecond, across its edge, and far beyond.
            const reference::Ticks steps[] = {(b >> 2) * 37'500, millisecond, (2 + (b >> 2)) * millisecond + (b >> 6),
                                              largeAdvances[(b >> 2) % 4]};
            call = {Operation::advanceClock};
            call.ticks = steps[b & 3];
            break;
        }
        default: {
            const unsigned b = bytes.take();
            if ((b & 2) == 0)
                call = {(b & 1) != 0 ? Operation::defineVariable : Operation::removeVariable};
            else
                call = {Operation::startTimer, familyName(bytes.take())};
            break;
        }
        }
        call.thread = thread;
        if (std::string difference = step(call); !difference.empty())
            return log + difference;
    }
    // Every name is looked up once more, and a final report sees the whole
    // tree, including what no query reached.
    for (const std::string& name : names)
        if (std::string difference = step({Operation::elapsedTime, name.c_str()}); !difference.empty())
            return log + difference;
    if (std::string difference =
            step({Operation::report, DifferentialRun::reportFileMarker, "Final", 1});
        !difference.empty())
        return log + difference;
    return "";
}

} // namespace kel::fuzz
