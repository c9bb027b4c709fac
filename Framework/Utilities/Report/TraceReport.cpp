#include "Report/TraceReport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "Report/JsonText.h"
#include "Report/SecondsText.h"

namespace kel {

std::size_t TraceOutput::pieceSizeFor(std::size_t nodes) noexcept
{
    // A megabyte keeps the writes few and stays in the caches between its
    // filling and its writing; a small trace needs no more than its events,
    // at about a hundred bytes each.
    return std::clamp<std::size_t>(128 * nodes, 4096, 1024 * 1024);
}

void TraceFileStep::writeOut(PieceQueue& pieces) noexcept
{
    platform::replaceFile(fileName_, pieces);
}

// Formats a trace into the pieces of a TraceOutput. Each event is written by a few
// copies of text prepared once: the beginning of its name's events, up to
// the number of "ts", is kept per name, and the end of every event of a
// thread per thread. A trace holds an event per timer, and building each
// event's text afresh would cost several times the rest.
class TraceWriter {
public:
    TraceWriter(TraceOutput& output, std::size_t nodes, Ticks origin, Ticks now, TickScale scale,
                std::uint64_t processId)
        : text_(output), origin_(origin), now_(now), scale_(scale), processId_(processId)
    {
        const std::size_t known = std::clamp<std::size_t>(std::bit_ceil(nodes + 1), 64, 4096);
        knownNames_ = std::make_unique<KnownName[]>(known);
        knownMask_ = known - 1;
    }

    LastPiece write(std::span<const TraceSource> sources);

private:

    // The threads' rows: their join ranks in order, whose places are the
    // tids.
    void collectRanks(std::span<const TraceSource> sources);
    std::uint64_t tidOf(std::uint64_t rank) const noexcept
    {
        return static_cast<std::uint64_t>(std::lower_bound(ranks_.begin(), ranks_.end(), rank) - ranks_.begin()) + 1;
    }

    // The nodes [from, to) of `tree`, one thread's, as the row `rank`:
    // its thread_name and one event per timer. The thread's outermost
    // timers change their parent at each of `resets` (its adoptions).
    void writeRow(const TraceSource& source, TimerStore::Index from, TimerStore::Index to, std::uint64_t rank,
                  bool ended);
    void writeEvent(const TimerStore& tree, const Timer& timer, std::int64_t ts, std::int64_t dur, bool running,
                    const CallStatistics* statistics);
    // The event's text up to the number of "ts", for a name met before or
    // short enough to keep; null otherwise.
    struct KnownName;
    const KnownName* knownName(const TimerStore& tree, const Timer& timer);
    // The same text of any name, into scratch_.
    void namePrefix(const TimerStore& tree, const Timer& timer);

    std::int64_t nanoseconds(Ticks ticks) const noexcept { return ticks > 0 ? scale_.nanoseconds(ticks) : 0; }

    // An event being laid out, and where its next child may begin.
    struct Frame {
        std::int64_t depth; // of its timer; -1 for the row itself
        std::int64_t end;   // in nanoseconds since the origin
        std::int64_t next;  // the earliest start of the next child
        std::int64_t shift; // added to a child's own start
        bool endToEnd;      // an aggregated timer's: children follow one another from its start
    };

    PieceCursor text_; // in the output's pieces
    const Ticks origin_;
    const Ticks now_;
    const TickScale scale_;
    const std::uint64_t processId_;

    bool first_ = true; // no event written yet

    std::vector<std::uint64_t> ranks_;
    std::vector<Frame> frames_;
    std::string scratch_;
    // ",\"pid\":<pid>,\"tid\":<tid>" of the row.
    char rowEnd_[64];
    std::size_t rowEndLength_ = 0;

    static constexpr std::size_t knownRoom = 112;
    struct alignas(64) KnownName {
        std::uint64_t key; // tree's generation << 32 | the name's handle and kind; 0: empty
        std::uint64_t length;
        char prefix[knownRoom];
    };
    std::unique_ptr<KnownName[]> knownNames_;
    std::size_t knownMask_ = 0;
    const TimerStore* knownTree_ = nullptr;
    std::uint64_t knownGeneration_ = 0;
};

// An event's bytes besides its name: the numbers, the row's end and the
// largest args.
constexpr std::size_t eventRoom = 512;
static_assert(eventRoom > 2 + 112 + 8 * 24 + 64 + 80);

namespace {

template <std::size_t N>
char* put(char* out, const char (&text)[N]) noexcept
{
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

// Two decimal digits a step: a trace writes several numbers an event.
constexpr auto digitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

char* putNumber(char* out, std::uint64_t value) noexcept
{
    char* const end = out + (value == 0 ? 1 : secondsDigits::digitCount(value));
    char* at = end;
    while (value >= 100) {
        at -= 2;
        std::memcpy(at, &digitPairs[2 * (value % 100)], 2);
        value /= 100;
    }
    if (value >= 10)
        std::memcpy(at - 2, &digitPairs[2 * value], 2);
    else
        at[-1] = static_cast<char>('0' + value);
    return end;
}

// ".ddd" of each count of thousandths, without its trailing zeros.
struct Fraction {
    char text[4];
    std::uint32_t length;
};
constexpr auto fractions = [] {
    std::array<Fraction, 1000> table{};
    for (unsigned i = 1; i < 1000; ++i) {
        Fraction& f = table[i];
        f.text[0] = '.';
        f.text[1] = static_cast<char>('0' + i / 100);
        f.text[2] = static_cast<char>('0' + i / 10 % 10);
        f.text[3] = static_cast<char>('0' + i % 10);
        f.length = i % 100 == 0 ? 2 : i % 10 == 0 ? 3 : 4;
    }
    return table;
}();

// Nanoseconds as microseconds with as many of three decimals as they need.
char* putMicroseconds(char* out, std::int64_t nanoseconds) noexcept
{
    const auto value = static_cast<std::uint64_t>(std::max<std::int64_t>(nanoseconds, 0));
    out = putNumber(out, value / 1000);
    const Fraction& fraction = fractions[value % 1000];
    std::memcpy(out, fraction.text, 4);
    return out + fraction.length;
}

} // namespace

namespace {

// The end of the run of copies of one thread's timers that begins at `i`.
TimerStore::Index threadEnd(const TimerStore& tree, TimerStore::Index i, TimerStore::Index size) noexcept
{
    const std::size_t thread = tree.threadOf(i);
    TimerStore::Index low = i, high = size;
    while (high - low > 1) {
        const TimerStore::Index middle = low + (high - low) / 2;
        (tree.threadOf(middle) == thread ? low : high) = middle;
    }
    return high;
}

} // namespace

void TraceWriter::collectRanks(std::span<const TraceSource> sources)
{
    for (const TraceSource& source : sources) {
        if (!source.copies) {
            ranks_.push_back(source.rank);
            continue;
        }
        for (TimerStore::Index i = 0; i < source.size; i = threadEnd(*source.tree, i, source.size))
            ranks_.push_back(source.tree->rankOf(i));
    }
    std::sort(ranks_.begin(), ranks_.end());
}

LastPiece TraceWriter::write(std::span<const TraceSource> sources)
{
    collectRanks(sources);
    std::uint32_t maxDepth = 0;
    for (const TraceSource& source : sources)
        maxDepth = std::max(maxDepth, source.tree->maxDepth());
    frames_.reserve(std::size_t{maxDepth} + 2);

    text_.append("{\"traceEvents\": [");
    for (const TraceSource& source : sources) {
        if (!source.copies) {
            writeRow(source, 0, source.size, source.rank, source.ended);
            continue;
        }
        for (TimerStore::Index i = 0; i < source.size;) {
            const TimerStore::Index end = threadEnd(*source.tree, i, source.size);
            writeRow(source, i, end, source.tree->rankOf(i), true);
            i = end;
        }
    }
    text_.append("\n], \"displayTimeUnit\": \"ms\"}\n");
    return text_.last();
}

void TraceWriter::writeRow(const TraceSource& source, TimerStore::Index from, TimerStore::Index to,
                           std::uint64_t rank, bool ended)
{
    const TimerStore& tree = *source.tree;
    if (from < to && tree.node(from).depth == 0)
        ++from; // the root, whose start is the origin, has no event
    if (from == to)
        return;
    const std::uint64_t tid = tidOf(rank);
    char* out = text_.room(eventRoom);
    if (!first_)
        *out++ = ',';
    first_ = false;
    out = put(out, "\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":");
    out = putNumber(out, processId_);
    out = put(out, ",\"tid\":");
    out = putNumber(out, tid);
    out = put(out, ",\"args\":{\"name\":\"Thread ");
    out = putNumber(out, tid);
    if (ended)
        out = put(out, " (ended)");
    out = put(out, "\"}}");
    text_.moveTo(out);

    char* row = put(rowEnd_, ",\"pid\":");
    row = putNumber(row, processId_);
    row = put(row, ",\"tid\":");
    row = putNumber(row, tid);
    rowEndLength_ = static_cast<std::size_t>(row - rowEnd_);

    // The row's outermost events follow one another; a thread adopts a
    // context only with none of its own timers open, so each adoption
    // entry begins outermost events again.
    frames_.assign(1, {-1, std::numeric_limits<std::int64_t>::max(), 0, 0, false});
    std::size_t adoption = 0;
    while (adoption < source.adoptions && tree.adoption(adoption).from <= from)
        ++adoption;
    TimerStore::Index nextReset = adoption < source.adoptions ? tree.adoption(adoption).from : to;
    std::size_t aggregated = tree.aggregatedBefore(from);

    TimerStore::Index index = from;
    while (index < to) {
        TimerStore::Index runEnd;
        const Timer* timer = tree.run(index, to, runEnd);
        for (; index < runEnd; ++index, ++timer) {
            if (index == nextReset) [[unlikely]] {
                frames_.resize(1);
                while (adoption < source.adoptions && tree.adoption(adoption).from <= index)
                    ++adoption;
                nextReset = adoption < source.adoptions ? tree.adoption(adoption).from : to;
            }
            const std::int64_t depth = timer->depth;
            if (depth == 0) [[unlikely]]
                continue;
            while (frames_.back().depth >= depth)
                frames_.pop_back();
            Frame& parent = frames_.back();

            const CallStatistics* statistics = nullptr;
            bool running;
            Ticks ticks;
            if (timer->isAggregated()) [[unlikely]] {
                statistics = &tree.statistics(aggregated++);
                ticks = timer->elapsedTicks();
                // The running call's start: the owner stores it alone.
                const Ticks callStart = std::atomic_ref<Ticks>(const_cast<Ticks&>(statistics->callStart))
                                            .load(std::memory_order_relaxed);
                running = callStart != CallStatistics::notRunning;
                if (running && now_ > callStart)
                    ticks += now_ - callStart;
            } else {
                const Ticks stop = timer->stopReading();
                running = stop == Timer::running;
                ticks = running ? now_ - timer->startTicks : timer->elapsedTicks();
            }
            std::int64_t dur = nanoseconds(ticks);
            const std::int64_t own = nanoseconds(timer->startTicks - origin_);
            std::int64_t ts = parent.endToEnd ? parent.next : std::max(own + parent.shift, parent.next);
            ts = std::min(ts, parent.end);
            if (dur > parent.end - ts) {
                // Only where the layout of aggregated timers, or the rounding
                // of counter ticks, would let an event outgrow its parent.
                ts = std::max(parent.next, parent.end - dur);
                dur = std::min(dur, parent.end - ts);
            }
            parent.next = ts + dur;
            frames_.push_back({depth, ts + dur, ts, ts - own, statistics != nullptr});
            writeEvent(tree, *timer, ts, dur, running, statistics);
        }
    }
}

void TraceWriter::namePrefix(const TimerStore& tree, const Timer& timer)
{
    scratch_.assign("{\"name\":\"");
    appendJsonText(scratch_, tree.name(timer), InvalidUtf8::replaced);
    scratch_ += timer.isAggregated() ? "\",\"cat\":\"aggregated\",\"ph\":\"X\",\"ts\":"
                                     : "\",\"cat\":\"timer\",\"ph\":\"X\",\"ts\":";
}

const TraceWriter::KnownName* TraceWriter::knownName(const TimerStore& tree, const Timer& timer)
{
    if (&tree != knownTree_) {
        knownTree_ = &tree;
        ++knownGeneration_;
    }
    const std::uint32_t name = timer.name & (Timer::handleMask | Timer::aggregated);
    const std::uint64_t key = knownGeneration_ << 32 | name;
    KnownName& known = knownNames_[(name ^ name >> 30) & knownMask_];
    if (known.key == key) [[likely]]
        return &known;
    namePrefix(tree, timer);
    if (scratch_.size() > knownRoom)
        return nullptr;
    std::memcpy(known.prefix, scratch_.data(), scratch_.size());
    known.length = scratch_.size();
    known.key = key;
    return &known;
}

void TraceWriter::writeEvent(const TimerStore& tree, const Timer& timer, std::int64_t ts, std::int64_t dur,
                             bool running, const CallStatistics* statistics)
{
    const KnownName* known = knownName(tree, timer);
    char* out = text_.room(eventRoom + knownRoom);
    *out = ',';
    out += first_ ? 0 : 1;
    first_ = false;
    *out++ = '\n';
    if (known != nullptr) [[likely]] {
        std::memcpy(out, known->prefix, 64);
        if (known->length > 64) [[unlikely]]
            std::memcpy(out + 64, known->prefix + 64, knownRoom - 64);
        out += known->length;
    } else {
        // A long name: scratch_ holds its text.
        text_.moveTo(out);
        text_.append(scratch_);
        out = text_.room(eventRoom);
    }
    out = putMicroseconds(out, ts);
    out = put(out, ",\"dur\":");
    out = putMicroseconds(out, dur);
    std::memcpy(out, rowEnd_, sizeof rowEnd_);
    out += rowEndLength_;
    // Viewers show an event's args beside its name, an empty object too:
    // an event without any leaves them out.
    if (statistics == nullptr && !running) {
        out = put(out, "}");
        text_.moveTo(out);
        return;
    }
    out = put(out, ",\"args\":{");
    if (statistics != nullptr) {
        const std::uint64_t calls = statistics->callsNow();
        out = put(out, "\"calls\":");
        out = putNumber(out, calls);
        out = put(out, ",\"total\":");
        out = putMicroseconds(out, nanoseconds(timer.elapsedTicks()));
        out = put(out, ",\"min\":");
        out = putMicroseconds(out, calls != 0 ? nanoseconds(statistics->shortestNow()) : 0);
        out = put(out, ",\"max\":");
        out = putMicroseconds(out, calls != 0 ? nanoseconds(statistics->longestNow()) : 0);
        if (running)
            out = put(out, ",");
    }
    if (running)
        out = put(out, "\"running\":true");
    out = put(out, "}}");
    text_.moveTo(out);
}

LastPiece writeTrace(TraceOutput& output, std::span<const TraceSource> sources, Ticks origin, Ticks now,
                    TickScale scale, std::uint64_t processId)
{
    std::size_t nodes = 0;
    for (const TraceSource& source : sources)
        nodes += source.size;
    TraceWriter writer(output, nodes, origin, now, scale, processId);
    return writer.write(sources);
}

} // namespace kel
