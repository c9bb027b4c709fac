// The queue of a report's pieces: the file step gets every piece, in order,
// however slowly it takes them, and an abandoned report reaches it as such.
#include "Report/PieceQueue.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kel {
namespace {

// Takes the pieces into `text`, starting only once `open` is set, so that
// pieces wait in the queue as they do behind a slow file.
class RecordingStep final : public PieceQueue::FileStep {
public:
    void writeOut(PieceQueue& pieces) noexcept override
    {
        ++runs;
        runs.notify_all();
        open.wait(false);
        for (std::string_view piece = pieces.next(abandoned); !piece.empty(); piece = pieces.next(abandoned))
            text += piece;
    }

    std::atomic<bool> open{true};
    // Read once finish() has returned, which joins the queue's thread.
    std::string text;
    bool abandoned = false;
    std::atomic<int> runs{0};
};

// Windows starts no thread for a report (see Worker): its file step runs in
// finish().
#if defined(_WIN32)
constexpr bool queueHasThread = false;
#else
constexpr bool queueHasThread = true;
#endif

constexpr std::size_t pieceSize = 16;

// Fills the pieces of `queue` with `count` pieces of text, each of a length
// of its own and some empty; returns the piece being filled and appends
// what was handed over to `expected`.
char* handOver(PieceQueue& queue, int count, std::string& expected)
{
    char* piece = queue.firstPiece();
    for (int i = 0; i < count; ++i) {
        const std::size_t size = static_cast<std::size_t>(i * 7) % (pieceSize + 1);
        std::memset(piece, 'a' + i % 26, size);
        expected.append(piece, size);
        piece = queue.hand(piece, size);
    }
    return piece;
}

TEST(PieceQueue, EveryPieceReachesTheFileStepWholeAndInOrderWhileItIsSlow)
{
    RecordingStep step;
    step.open = false;
    std::string expected;
    {
        PieceQueue queue(step, pieceSize);
        // The queue's thread, where it starts, waits for `open` while these
        // are handed over.
        char* last = handOver(queue, 200, expected);
        std::memcpy(last, "end", 3);
        expected += "end";
        step.open = true;
        step.open.notify_all();
        queue.finish(last, 3);
    }
    EXPECT_EQ(step.runs, 1);
    EXPECT_FALSE(step.abandoned);
    EXPECT_EQ(step.text, expected);
}

TEST(PieceQueue, AnAbandonedReportNeverEndsAsAWholeOne)
{
    struct Case {
        const char* what;
        int handOvers;
        bool finished; // else left by an exception while a piece is filled
    };
    const Case cases[] = {
        {"abandoned in its first piece", 0, true},
        {"abandoned while the file step takes pieces", 5, true},
        {"left while filling a piece", 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingStep step;
        step.open = false;
        {
            PieceQueue queue(step, pieceSize);
            std::string expected;
            char* piece = handOver(queue, c.handOvers, expected);
            const bool stepRuns = queueHasThread && c.handOvers != 0;
            if (stepRuns)
                step.runs.wait(0);
            if (c.finished)
                queue.abandon();
            step.open = true;
            step.open.notify_all();
            if (c.finished)
                queue.finish(piece, 0);
            EXPECT_EQ(step.runs, stepRuns ? 1 : 0);
        }
        EXPECT_EQ(step.abandoned, step.runs != 0);
    }
}

} // namespace
} // namespace kel
