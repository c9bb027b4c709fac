// The job summary over MPI, on the driven clock: every rank builds a known
// tree, and the root's summary is read back by the parse rule its header
// documents. Runs under mpirun on any number of ranks.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <numeric>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <mpi.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KelTestSupport.h"
#include "KelTimingMPI.h"

namespace kel {
namespace {

using test::DrivenClock;
using test::timed;

const std::string heading = "     ranks        calls   total-min min-rank  total-mean   total-max max-rank imbalance "
                            "  self-mean  depth    total-sd  name";
// Where some rank's threads adopted another thread's timers.
const std::string busiestHeading = "     ranks        calls  threads   total-min min-rank  total-mean   total-max max-rank "
                                   "imbalance busiest-mean busiest-max   self-mean  depth    total-sd  name";

// Valid only between `MPI_Init` and `MPI_Finalize`. `main` calls it too, to choose which rank
// prints in full.
int worldRank()
{
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

// Expected values are computed from this count, which lets the same tests run on any number of
// ranks.
int worldSize()
{
    int size = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    return size;
}

// "%.5g" of `milliseconds` as seconds.
std::string seconds(double milliseconds)
{
    // Tests think in milliseconds of the driven clock while the summary prints seconds:
    // `seconds(3.5)` gives "0.0035". Comparing the formatted text avoids a tolerance but ties
    // every expectation to five significant digits.
    char text[40];
    std::snprintf(text, sizeof text, "%.5g", milliseconds / 1000);
    return text;
}

// Formats the imbalance column, the largest total divided by the mean: totals of at most 5 ms with
// a mean of 3.5 ms give "1.43".
std::string twoDecimals(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// One path's line, by the parse rule: eleven fields separated by blanks (14
// under the busiest heading), then two spaces, two more a level below the
// top, and the name.
struct Row {
    // Numbers stay as the text that was printed, so a change of format or rounding fails the
    // comparison. Only `depth` is converted, because `parse` computes the indentation from it.
    std::string ranks, calls, totalMin, minRank, totalMean, totalMax, maxRank, imbalance, selfMean;
    int depth = 0;
    std::string name;
    bool operator==(const Row&) const = default;
};

// A line's columns of the busiest threads, under that heading.
struct BusiestColumns {
    std::string threads, busiestMean, busiestMax;
    bool operator==(const BusiestColumns&) const = default;
};

std::ostream& operator<<(std::ostream& out, const BusiestColumns& columns)
{
    return out << columns.threads << '|' << columns.busiestMean << '|' << columns.busiestMax;
}

// Lets GoogleTest print a readable row when a comparison fails. The quotes round the name make
// stray blanks visible, such as indentation left over in front of it.
std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.ranks << '|' << row.calls << '|' << row.totalMin << '|' << row.minRank << '|'
               << row.totalMean << '|' << row.totalMax << '|' << row.maxRank << '|' << row.imbalance << '|'
               << row.selfMean << '|' << row.depth << "|'" << row.name << "'";
}

struct JobText {
    std::string title;
    std::string ranksLine;
    std::vector<Row> rows;
    std::vector<BusiestColumns> busiest; // one per row, under the busiest heading
    std::vector<std::string> totalSds;   // one per row
    std::string overheadLine;
};

// The summary in `text`, which must be one whole job summary, with the
// columns of the busiest threads or without.
::testing::AssertionResult parse(const std::string& text, JobText& job, bool busiest = false)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    if (lines.size() < 7)
        return ::testing::AssertionFailure() << "too short: " << text;
    std::smatch header;
    if (!std::regex_match(lines[0], header,
                          std::regex("(.*)    [A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}")))
        return ::testing::AssertionFailure() << "header: " << lines[0];
    job.title = header[1];
    if (lines[1] != std::string(lines[0].size() + 1, '-'))
        return ::testing::AssertionFailure() << "rule: " << lines[1];
    job.ranksLine = lines[2];
    if (lines[3] != (busiest ? busiestHeading : heading))
        return ::testing::AssertionFailure() << "heading: " << lines[3];
    std::size_t at = 4;
    for (; at + 1 < lines.size() && !lines[at].starts_with("Timing overhead: "); ++at) {
        std::istringstream fields(lines[at]);
        Row row;
        BusiestColumns extra;
        fields >> row.ranks >> row.calls;
        if (busiest)
            fields >> extra.threads;
        fields >> row.totalMin >> row.minRank >> row.totalMean >> row.totalMax >> row.maxRank >> row.imbalance;
        if (busiest)
            fields >> extra.busiestMean >> extra.busiestMax;
        std::string totalSd;
        fields >> row.selfMean >> row.depth >> totalSd;
        const auto end = fields.tellg();
        if (!fields || end < 0)
            return ::testing::AssertionFailure() << "fields: " << lines[at];
        const std::string indent(2 + 2 * std::size_t(row.depth - 1), ' ');
        const std::string rest = lines[at].substr(static_cast<std::size_t>(end));
        if (rest.compare(0, indent.size(), indent) != 0)
            return ::testing::AssertionFailure() << "indent: " << lines[at];
        row.name = rest.substr(indent.size());
        job.rows.push_back(row);
        if (busiest)
            job.busiest.push_back(extra);
        job.totalSds.push_back(totalSd);
    }
    job.overheadLine = lines[at++];
    if (at + 3 != lines.size() || lines[at] != std::string(lines[1].size(), '=') || !lines[at + 1].empty() ||
        !lines[at + 2].empty() || text.back() != '\n')
        return ::testing::AssertionFailure() << "closing: " << text;
    return ::testing::AssertionSuccess();
}

// Runs `work` on a thread of its own that adopts `context`, one thread at a
// time so that the driven clock's readings are exact.
void onWorker(KelTimingContext context, const std::function<void()>& work)
{
    std::thread([&] {
        EXPECT_EQ(KelAdoptTimingContext(context), KEL_ADOPT_OK);
        work();
    }).join();
}

// The least, mean and greatest of one value per rank (milliseconds), as a
// Row's fields give them.
struct Spread {
    std::string min, minRank, mean, max, maxRank, imbalance;
};

// The standard deviation of one value per rank (milliseconds) over the
// ranks, as the total-sd column gives it.
std::string deviationOf(const std::vector<double>& perRank)
{
    const double mean = std::accumulate(perRank.begin(), perRank.end(), 0.0) / double(perRank.size());
    double squares = 0;
    for (const double value : perRank)
        squares += (value - mean) * (value - mean);
    return seconds(std::sqrt(squares / double(perRank.size())));
}

Spread spreadOf(const std::vector<double>& perRank)
{
    std::size_t least = 0;
    std::size_t greatest = 0;
    for (std::size_t r = 1; r < perRank.size(); ++r) {
        least = perRank[r] < perRank[least] ? r : least;
        greatest = perRank[r] > perRank[greatest] ? r : greatest;
    }
    const double mean = std::accumulate(perRank.begin(), perRank.end(), 0.0) / double(perRank.size());
    return {seconds(perRank[least]),     std::to_string(least),         seconds(mean),
            seconds(perRank[greatest]), std::to_string(greatest), twoDecimals(perRank[greatest] / mean)};
}

class JobSummaryTest : public test::TimingTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first. The aggregating variable is then unset so that a
        // setting from the caller's shell can't alter the results; tests that want aggregation
        // switch it on themselves.
        test::TimingTest::SetUp();
        test::unsetEnvironment(TimingAnalysis::aggregatingVariable);
        file_ = test::scratchFile("job.txt");
    }

    // Reports on `comm` to `root`, every rank checking that all got the
    // same code; the text on root, empty elsewhere.
    std::string report(MPI_Comm comm, int root, int clear = 0, const char* title = "Job")
    {
        // This is a collective call: every rank of `comm` has to reach it, so tests return early
        // on the other ranks only afterwards. Tests that expect an error code call the library
        // directly, as this helper demands success.
        const int code = KelReportTimingSummaryMPI(comm, root, file_.c_str(), title, clear);
        EXPECT_EQ(code, MPI_SUCCESS);
        // The rank within `comm`, not the world rank, because `root` is counted in the same
        // communicator.
        int rank = -1;
        MPI_Comm_rank(comm, &rank);
        return rank == root ? test::readText(file_) : std::string();
    }

    // Every rank has a name here, but only the root's file is read back. Tests that report twice
    // remove it in between when they need a single summary.
    std::string file_;
};

TEST_F(JobSummaryTest, GivesTheRanksStatisticsAsData)
{
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(KelGetTimingSummaryData(buffer, sizeof buffer), 0u) << "timing is off";
    KelStartTiming();
    timed("Solve", 1, [] {
        timed("Step", 2);
        timed("Step", 3);
    });
    timed("line\nbreak", 4);
    timed("C:\\dir\r\n", 1);
    KelStartTimer("Open");
    // A name is whole: its line breaks and backslashes escaped.
    const std::string expected = "KelTiming summary data 1\n"
                                 "1 1 1 0 6000000 6000000 6000000 1000000 Solve\n"
                                 "2 2 1 0 5000000 2000000 3000000 5000000 Step\n"
                                 "1 1 1 0 4000000 4000000 4000000 4000000 line\\nbreak\n"
                                 "1 1 1 0 1000000 1000000 1000000 1000000 C:\\\\dir\\r\\n\n"
                                 "1 0 1 1 0 0 0 0 Open\n";
    EXPECT_EQ(KelGetTimingSummaryData(nullptr, 0), expected.size());
    EXPECT_EQ(KelGetTimingSummaryData(buffer, sizeof buffer), expected.size());
    EXPECT_EQ(std::string(buffer, 4), "xxxx") << "a short buffer is left alone";
    std::string data(expected.size(), '\0');
    EXPECT_EQ(KelGetTimingSummaryData(data.data(), data.size()), expected.size());
    EXPECT_EQ(data, expected);
    KelStopTimer("Open");
}

// Two workers adopt Solve: the data's second form, with each path's busiest
// thread's total after its total, and Solve's self time less only its own
// thread's Compute.
TEST_F(JobSummaryTest, GivesTheBusiestThreadAsDataWhereThreadsAdopted)
{
    KelStartTiming();
    KelAggregateTiming(1);
    KelStartTimer("Solve");
    const KelTimingContext solve = KelGetTimingContext();
    timed("Compute", 1);
    onWorker(solve, [] { timed("Compute", 3); });
    onWorker(solve, [] { timed("Compute", 2); });
    KelStopTimer("Solve");
    const std::string expected = "KelTiming summary data 2\n"
                                 "1 1 1 0 6000000 6000000 6000000 6000000 5000000 Solve\n"
                                 "2 3 3 0 6000000 3000000 1000000 3000000 6000000 Compute\n";
    std::string data(KelGetTimingSummaryData(nullptr, 0), '\0');
    EXPECT_EQ(KelGetTimingSummaryData(data.data(), data.size()), expected.size());
    EXPECT_EQ(data, expected);
}

// Even ranks, rank 0 among them, run Compute on two workers that adopt
// Solve, rank + 2 ms each, beside 1 ms on their own thread; odd ranks run it
// twice for 1 ms on their own thread, and their data has no busiest thread,
// so their totals count as their busiest. Reported to rank 0 and to the
// last rank, which on an even number of ranks has no busiest thread of its
// own and learns of them from the messages it receives.
TEST_F(JobSummaryTest, ShowsThreadsAndTheBusiestThreadWhereSomeRankAdopted)
{
    const int rank = worldRank();
    const int ranks = worldSize();
    KelStartTiming();
    KelAggregateTiming(1);
    KelStartTimer("Solve");
    timed("Compute", 1);
    if (rank % 2 == 0) {
        const KelTimingContext solve = KelGetTimingContext();
        for (int worker = 0; worker < 2; ++worker)
            onWorker(solve, [&] { timed("Compute", rank + 2); });
    } else {
        timed("Compute", 1);
    }
    KelStopTimer("Solve");

    std::vector<double> solveTotals, solveSelf, computeTotals, computeBusiest;
    int computeCalls = 0;
    int computeThreads = 0;
    for (int r = 0; r < ranks; ++r) {
        const bool adopted = r % 2 == 0;
        const double total = adopted ? 1 + 2 * (r + 2) : 2;
        solveTotals.push_back(total);
        solveSelf.push_back(total - (adopted ? 1 : 2));
        computeTotals.push_back(total);
        computeBusiest.push_back(adopted ? r + 2 : 2);
        computeCalls += adopted ? 3 : 2;
        computeThreads += adopted ? 3 : 1;
    }
    const auto mean = [](const std::vector<double>& values) {
        return seconds(std::accumulate(values.begin(), values.end(), 0.0) / double(values.size()));
    };
    const auto greatest = [](const std::vector<double>& values) {
        return seconds(*std::max_element(values.begin(), values.end()));
    };
    const Spread solve = spreadOf(solveTotals);
    const Spread compute = spreadOf(computeTotals);
    const std::vector<Row> expected = {
        {std::to_string(ranks), std::to_string(ranks), solve.min, solve.minRank, solve.mean, solve.max,
         solve.maxRank, solve.imbalance, mean(solveSelf), 1, "Solve"},
        {std::to_string(ranks), std::to_string(computeCalls), compute.min, compute.minRank, compute.mean,
         compute.max, compute.maxRank, compute.imbalance, compute.mean, 2, "Compute"}};
    // Solve ran on one thread a rank: its busiest is its total.
    const std::vector<BusiestColumns> expectedBusiest = {
        {std::to_string(ranks), solve.mean, solve.max},
        {std::to_string(computeThreads), mean(computeBusiest), greatest(computeBusiest)}};
    for (const int root : {0, ranks - 1}) {
        SCOPED_TRACE("root " + std::to_string(root));
        std::remove(file_.c_str());
        const std::string text = report(MPI_COMM_WORLD, root);
        if (rank != root)
            continue;
        JobText job;
        ASSERT_TRUE(parse(text, job, true));
        EXPECT_EQ(job.rows, expected);
        EXPECT_EQ(job.busiest, expectedBusiest);
    }
}

// Rank r: Solve of r + 2 ms holding r + 1 aggregated calls of Step of 1 ms;
// odd ranks also Halo exchange of 2 ms.
TEST_F(JobSummaryTest, ReducesEveryRanksStatisticsExactly)
{
    const int rank = worldRank();
    const int ranks = worldSize();
    KelStartTiming();
    KelAggregateTiming(1);
    timed("Solve", 1, [&] {
        for (int i = 0; i <= rank; ++i)
            timed("Step", 1);
    });
    if (rank % 2 == 1)
        timed("Halo exchange", 2);
    const std::string text = report(MPI_COMM_WORLD, 0);
    if (rank != 0)
        return;
    JobText job;
    ASSERT_TRUE(parse(text, job));
    EXPECT_EQ(job.title, "Job");
    EXPECT_EQ(job.ranksLine, std::to_string(ranks) + " ranks, " + std::to_string(ranks) + " with timing on");
    const double p = ranks;
    const std::string last = std::to_string(ranks - 1);
    std::vector<Row> expected = {
        {std::to_string(ranks), std::to_string(ranks), seconds(2), "0", seconds((p + 3) / 2), seconds(p + 1),
         last, twoDecimals(2 * (p + 1) / (p + 3)), seconds(1), 1, "Solve"},
        {std::to_string(ranks), std::to_string(ranks * (ranks + 1) / 2), seconds(1), "0", seconds((p + 1) / 2),
         seconds(p), last, twoDecimals(2 * p / (p + 1)), seconds((p + 1) / 2), 2, "Step"}};
    if (ranks > 1)
        expected.push_back({std::to_string(ranks / 2), std::to_string(ranks / 2), seconds(2), "1", seconds(2),
                            seconds(2), "1", "1.00", seconds(2), 1, "Halo exchange"});
    EXPECT_EQ(job.rows, expected);
    // Solve of r + 2 ms and Step of r + 1 ms on rank r; Halo exchange of
    // 2 ms everywhere.
    std::vector<double> solve, step;
    int pairs = 0;
    for (int r = 0; r < ranks; ++r) {
        solve.push_back(r + 2);
        step.push_back(r + 1);
        pairs += 1 + (r + 1) + r % 2;
    }
    std::vector<std::string> expectedSds = {deviationOf(solve), deviationOf(step)};
    if (ranks > 1)
        expectedSds.push_back("0");
    EXPECT_EQ(job.totalSds, expectedSds);
    EXPECT_EQ(job.overheadLine,
              "Timing overhead: " + std::to_string(pairs) + " starts, " + std::to_string(pairs) + " stops");
}

// Each rank has a path of its own: the tree order takes the ranks from the
// root onwards, while the ranks printed are those of the communicator.
TEST_F(JobSummaryTest, TakesTheRanksInOrderFromARootOtherThanZero)
{
    const int rank = worldRank();
    const int ranks = worldSize();
    // With 4 ranks the root is 2, and the children of Shared come out as Rank 2, Rank 3, Rank 0,
    // Rank 1.
    const int root = ranks / 2;
    KelStartTiming();
    timed("Shared", rank + 1, [&] { timed(("Rank " + std::to_string(rank)).c_str(), 0.5); });
    const std::string text = report(MPI_COMM_WORLD, root, 0, "Job from the middle");
    if (rank != root)
        return;
    JobText job;
    ASSERT_TRUE(parse(text, job));
    EXPECT_EQ(job.title, "Job from the middle");
    ASSERT_EQ(job.rows.size(), std::size_t(ranks) + 1);
    EXPECT_EQ(job.rows[0].name, "Shared");
    EXPECT_EQ(job.rows[0].minRank, "0");
    EXPECT_EQ(job.rows[0].maxRank, std::to_string(ranks - 1));
    // The last rank spends `ranks` ms in Shared itself plus 0.5 ms in its child.
    EXPECT_EQ(job.rows[0].totalMax, seconds(ranks + 0.5));
    for (int i = 0; i < ranks; ++i) {
        const int from = (root + i) % ranks;
        const Row& row = job.rows[std::size_t(i) + 1];
        EXPECT_EQ(row.name, "Rank " + std::to_string(from));
        EXPECT_EQ(row.depth, 2);
        EXPECT_EQ(row.minRank, std::to_string(from));
        EXPECT_EQ(row.maxRank, std::to_string(from));
        EXPECT_EQ(row.ranks, "1");
    }
}

// Even and odd world ranks report apart, each half to its own first rank.
TEST_F(JobSummaryTest, ReducesOverASplitCommunicator)
{
    const int rank = worldRank();
    const int ranks = worldSize();
    MPI_Comm half = MPI_COMM_NULL;
    // Using the world rank as key keeps the order within each half, so world ranks 0 and 1 become
    // rank 0 of theirs.
    MPI_Comm_split(MPI_COMM_WORLD, rank % 2, rank, &half);
    int size = 0;
    MPI_Comm_size(half, &size);
    KelStartTiming();
    timed(rank % 2 == 0 ? "Even" : "Odd", rank + 1);
    const std::string text = report(half, 0);
    // Freeing is collective too, so it comes before the early return.
    MPI_Comm_free(&half);
    if (rank > 1)
        return;
    JobText job;
    ASSERT_TRUE(parse(text, job));
    EXPECT_EQ(job.ranksLine, std::to_string(size) + " ranks, " + std::to_string(size) + " with timing on");
    ASSERT_EQ(size, rank == 0 ? (ranks + 1) / 2 : ranks / 2);
    // With 5 ranks the even half is world ranks 0, 2 and 4, with totals of 1, 3 and 5 ms: mean 3,
    // imbalance 1.67. The ranks printed are those of the half, hence "0" and `size - 1`.
    const int lastWorld = rank + 2 * (size - 1);
    const double mean = rank + 1 + (size - 1); // world ranks rank, rank + 2, ...
    const std::vector<Row> expected = {{std::to_string(size), std::to_string(size), seconds(rank + 1), "0",
                                        seconds(mean), seconds(lastWorld + 1), std::to_string(size - 1),
                                        twoDecimals((lastWorld + 1) / mean), seconds(mean), 1,
                                        rank == 0 ? "Even" : "Odd"}};
    EXPECT_EQ(job.rows, expected);
}

// Odd ranks still have Outer running: its calls are the even ranks', its
// path is every rank's.
TEST_F(JobSummaryTest, CountsCompletedCallsOfRanksWithOpenTimers)
{
    const int rank = worldRank();
    const int ranks = worldSize();
    KelStartTiming();
    KelStartTimer("Outer");
    timed("Inner", 1);
    DrivenClock::advance(1);
    if (rank % 2 == 0)
        KelStopTimer("Outer");
    const std::string text = report(MPI_COMM_WORLD, 0);
    if (rank % 2 == 1)
        KelStopTimer("Outer");
    if (rank != 0)
        return;
    JobText job;
    ASSERT_TRUE(parse(text, job));
    const int even = (ranks + 1) / 2;
    const double mean = 2.0 * even / ranks;
    const std::vector<Row> expected = {
        {std::to_string(ranks), std::to_string(even), seconds(ranks > 1 ? 0 : 2), ranks > 1 ? "1" : "0",
         seconds(mean), seconds(2), "0", twoDecimals(2 / mean), seconds(1.0 * even / ranks), 1, "Outer"},
        {std::to_string(ranks), std::to_string(ranks), seconds(1), "0", seconds(1), seconds(1), "0", "1.00",
         seconds(1), 2, "Inner"}};
    EXPECT_EQ(job.rows, expected);
    // A running call was started and not yet stopped.
    EXPECT_EQ(job.overheadLine, "Timing overhead: " + std::to_string(2 * ranks) + " starts, " +
                                    std::to_string(2 * ranks - ranks / 2) + " stops");
}

TEST_F(JobSummaryTest, LeavesOutRanksWhoseTimingIsOff)
{
    const int rank = worldRank();
    const int ranks = worldSize();
    // Odd ranks record nothing, yet must still join the report because it is collective.
    if (rank % 2 == 0)
        KelStartTiming();
    timed("Even", 1);
    const std::string text = report(MPI_COMM_WORLD, 0);
    if (rank == 0) {
        JobText job;
        ASSERT_TRUE(parse(text, job));
        const int even = (ranks + 1) / 2;
        EXPECT_EQ(job.ranksLine, std::to_string(ranks) + " ranks, " + std::to_string(even) + " with timing on");
        ASSERT_EQ(job.rows.size(), 1u);
        EXPECT_EQ(job.rows[0].ranks, std::to_string(even));
    }
    // With timing off everywhere there is nothing to write.
    KelStopTiming();
    // Without this the root would read the first report again and the check for empty text would
    // fail.
    std::remove(file_.c_str());
    EXPECT_EQ(report(MPI_COMM_WORLD, 0), "");
}

TEST_F(JobSummaryTest, ClearsEveryTimingRankAfterTheReportWhenAsked)
{
    const int rank = worldRank();
    KelStartTiming();
    timed("First", 1);
    report(MPI_COMM_WORLD, 0);
    EXPECT_NE(KelGetTimingSummaryData(nullptr, 0), 0u) << "kept without the clear";
    report(MPI_COMM_WORLD, 0, 1);
    // Checked on every rank, since the clear has to reach each rank's own registry and not just
    // the root's.
    EXPECT_EQ(KelGetTimingSummaryData(nullptr, 0), 0u) << "a fresh registry is off";
    KelStartTiming();
    timed("Second", 1);
    // The file still holds the earlier reports, and `parse` accepts only one summary.
    std::remove(file_.c_str());
    const std::string text = report(MPI_COMM_WORLD, 0);
    if (rank != 0)
        return;
    JobText job;
    ASSERT_TRUE(parse(text, job));
    ASSERT_EQ(job.rows.size(), 1u);
    EXPECT_EQ(job.rows[0].name, "Second");
}

// Each case's arguments on every rank; all ranks return the case's code and
// nothing is written or cleared.
TEST_F(JobSummaryTest, RefusesBadArgumentsOnEveryRank)
{
    const int rank = worldRank();
    const int ranks = worldSize();
    struct Case {
        const char* what;
        MPI_Comm comm;
        int root;
        bool nullFileName;
        bool nullTitle;
        int code;
    };
    // The null cases pass null on the root alone, so the other ranks can learn of the error only
    // from it. In the last case each root is valid by itself and only comparing them reveals the
    // mismatch; on a single rank nothing differs and the report succeeds.
    const Case cases[] = {
        {"no communicator", MPI_COMM_NULL, 0, false, false, MPI_ERR_COMM},
        {"negative root", MPI_COMM_WORLD, -1, false, false, MPI_ERR_ROOT},
        {"root past the last rank", MPI_COMM_WORLD, ranks, false, false, MPI_ERR_ROOT},
        {"null file name on root", MPI_COMM_WORLD, ranks - 1, rank == ranks - 1, false, MPI_ERR_ARG},
        {"null title on root", MPI_COMM_WORLD, 0, false, rank == 0, MPI_ERR_ARG},
        {"roots that differ", MPI_COMM_WORLD, rank == 0 ? 0 : 1, false, false,
         ranks > 1 ? MPI_ERR_ROOT : MPI_SUCCESS},
    };
    KelStartTiming();
    timed("Kept", 1);
    const std::size_t before = KelGetTimingSummaryData(nullptr, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(file_.c_str());
        // The clear is requested each time, so a refused call that cleared anyway would change the
        // data size compared below.
        const int code = KelReportTimingSummaryMPI(c.comm, c.root, c.nullFileName ? nullptr : file_.c_str(),
                                                   c.nullTitle ? nullptr : "Job", 1);
        EXPECT_EQ(code, c.code);
        if (c.code != MPI_SUCCESS) {
            EXPECT_EQ(test::readText(file_), "");
            EXPECT_EQ(KelGetTimingSummaryData(nullptr, 0), before);
        } else {
            // The successful report cleared the registry, so the timer is recorded again to
            // restore the state the checks rely on.
            KelStartTiming();
            timed("Kept", 1);
        }
    }
    // Only root reads the file name and title.
    EXPECT_EQ(KelReportTimingSummaryMPI(MPI_COMM_WORLD, 0, rank == 0 ? file_.c_str() : nullptr,
                                        rank == 0 ? "Job" : nullptr, 0),
              MPI_SUCCESS);
}

TEST_F(JobSummaryTest, TellsEveryRankThatRootCouldNotWrite)
{
    KelStartTiming();
    timed("Kept", 1);
    // The parent directories don't exist, so opening the file fails. Only the root writes, yet
    // each rank expects the I/O error, which means the outcome has to be sent back to all.
    const std::string directory = file_ + ".d/missing/job.txt";
    EXPECT_EQ(KelReportTimingSummaryMPI(MPI_COMM_WORLD, 0, directory.c_str(), "Job", 0), MPI_ERR_IO);
}

// Names that the data of an older library made alike (a line break read as
// a space) and names that hold what looks like an escape are paths of
// their own, each counted once on every rank; the summary writes their
// line breaks as spaces, as every report does.
TEST_F(JobSummaryTest, KeepsEveryNameWholeAcrossTheRanks)
{
    const int rank = worldRank();
    const std::string ranks = std::to_string(worldSize());
    struct Case {
        const char* name;
        const char* shown;
    };
    const Case cases[] = {{"a\nb", "a b"}, {"a b", "a b"}, {"a\\nb", "a\\nb"}, {"a\r\nb", "a  b"},
                          {"a\\\\b", "a\\\\b"}, {"a\\", "a\\"}};
    KelStartTiming();
    for (const Case& c : cases)
        timed(c.name, 1, [&] { timed("inner", 1); });
    const std::string text = report(MPI_COMM_WORLD, 0);
    if (rank != 0)
        return;
    JobText job;
    ASSERT_TRUE(parse(text, job));
    ASSERT_EQ(job.rows.size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].shown);
        const Row& row = job.rows[2 * i];
        EXPECT_EQ(row.name, cases[i].shown);
        EXPECT_EQ(row.ranks, ranks);
        EXPECT_EQ(row.calls, ranks);
        EXPECT_EQ(row.totalMax, seconds(2));
        EXPECT_EQ(job.rows[2 * i + 1].ranks, ranks);
        EXPECT_EQ(job.rows[2 * i + 1].name, "inner");
    }
}

// A thread that reads `bytes` bytes of a FIFO's read end and closes it.
class LeavingReader {
public:
    LeavingReader(const std::string& fifo, std::size_t bytes)
        : readEnd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK)), thread_([this, bytes] {
              std::size_t read = 0;
              while (readEnd_ != -1 && read < bytes) {
                  // Bounded, for a writer that never comes.
                  pollfd ready{readEnd_, POLLIN, 0};
                  if (::poll(&ready, 1, 30'000) == 0)
                      break;
                  char buffer[64];
                  const ssize_t n = ::read(readEnd_, buffer, std::min(sizeof buffer, bytes - read));
                  if (n > 0)
                      read += static_cast<std::size_t>(n);
                  else if (n == 0 || errno != EAGAIN)
                      break;
              }
              ::close(readEnd_);
          })
    {
    }
    ~LeavingReader() { thread_.join(); }

private:
    int readEnd_;
    std::thread thread_;
};

// Root appends as the library's own reports do: a file that ends in a torn
// line gets the summary on a line of its own; a summary past the file-size
// limit, or into a FIFO without a reader or whose reader goes away, ends no
// rank and leaves the file's earlier bytes as they were; every rank returns
// root's code. The summary is larger than a pipe holds.
TEST_F(JobSummaryTest, AppendsAsTheLibrarysReportsDo)
{
    const int rank = worldRank();
    KelStartTiming();
    KelAggregateTiming(1);
    for (int i = 0; i < 1500; ++i)
        timed(("Path " + std::to_string(i) + " of a job whose summary a pipe cannot hold at once").c_str(), 1);
    const std::string earlier = "An earlier report\n";
    const std::string fifo = file_ + ".fifo";
    struct Case {
        const char* what;
        std::string fileName;
        std::string before;        // the file's bytes before the summary
        rlim_t limit;              // root's RLIMIT_FSIZE during the summary, or RLIM_INFINITY
        std::size_t readerLeaves;  // bytes a reader of the FIFO takes, or 0: no reader
        int code;
    };
    const Case cases[] = {
        {"a torn last line", file_, "no line feed", RLIM_INFINITY, 0, MPI_SUCCESS},
        {"the file-size limit", file_, earlier, earlier.size() + 100, 0, MPI_ERR_IO},
        {"a FIFO without a reader", fifo, "", RLIM_INFINITY, 0, MPI_ERR_IO},
        {"a FIFO whose reader leaves", fifo, "", RLIM_INFINITY, 16, MPI_ERR_IO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool isFifo = c.fileName == fifo;
        rlimit before{};
        sigset_t maskBefore;
        pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);
        std::optional<LeavingReader> reader;
        if (rank == 0) {
            std::remove(c.fileName.c_str());
            // Root goes on whatever fails here: the others wait for it in
            // the summary.
            if (isFifo) {
                EXPECT_EQ(::mkfifo(c.fileName.c_str(), 0600), 0);
            } else if (FILE* out = std::fopen(c.fileName.c_str(), "wb"); out != nullptr) {
                std::fwrite(c.before.data(), 1, c.before.size(), out);
                std::fclose(out);
            }
            if (c.readerLeaves != 0)
                reader.emplace(c.fileName, c.readerLeaves);
            ::getrlimit(RLIMIT_FSIZE, &before);
            rlimit limited = before;
            limited.rlim_cur = c.limit;
            if (c.limit != RLIM_INFINITY) {
                EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
            }
        }
        const int code = KelReportTimingSummaryMPI(MPI_COMM_WORLD, 0, c.fileName.c_str(), "Job", 0);
        EXPECT_EQ(code, c.code);
        if (rank != 0)
            continue;
        ::setrlimit(RLIMIT_FSIZE, &before);
        reader.reset();
        sigset_t maskAfter;
        pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
        sigset_t pending;
        sigpending(&pending);
        for (const int signal : {SIGPIPE, SIGXFSZ}) {
            EXPECT_EQ(sigismember(&maskAfter, signal), sigismember(&maskBefore, signal)) << signal;
            EXPECT_EQ(sigismember(&pending, signal), 0) << signal;
        }
        if (isFifo)
            continue;
        const std::string text = test::readText(c.fileName, std::ios::binary);
        if (c.code != MPI_SUCCESS) {
            EXPECT_TRUE(test::sameText(text, c.before));
            continue;
        }
        EXPECT_EQ(text.substr(0, c.before.size() + 1), c.before + "\n");
        JobText job;
        EXPECT_TRUE(parse(text.substr(std::min(text.size(), c.before.size() + 1)), job));
        EXPECT_EQ(job.rows.size(), 1500u);
    }
}

// A summary travels on a duplicate of the host's communicator, made once
// and kept with it: the host's own messages, even of the summary's tag,
// never meet it; the duplicate goes when its communicator is freed, so
// that communicators made in its place, and one the host duplicates from a
// communicator with a summary's duplicate, have summaries of their own.
TEST_F(JobSummaryTest, KeepsADuplicateWithEachCommunicatorUntilItIsFreed)
{
    const int rank = worldRank();
    constexpr int summaryTag = 0x4b454c;
    KelStartTiming();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        MPI_Comm half = MPI_COMM_NULL;
        MPI_Comm_split(MPI_COMM_WORLD, rank % 2, rank, &half);
        int size = 0;
        int halfRank = 0;
        MPI_Comm_size(half, &size);
        MPI_Comm_rank(half, &halfRank);
        const std::string name = "Round " + std::to_string(round) + (rank % 2 == 0 ? " even" : " odd");
        timed(name.c_str(), 1);
        for (int summary = 0; summary < 2; ++summary) {
            // Sent to the summary's root on the host's communicator before
            // the summary, and received after it.
            const int sent = round;
            if (size > 1 && halfRank == 1)
                MPI_Send(&sent, 1, MPI_INT, 0, summaryTag, half);
            std::remove(file_.c_str());
            const std::string text = report(half, 0, 0, "Half");
            if (halfRank != 0)
                continue;
            if (size > 1) {
                int received = -1;
                MPI_Recv(&received, 1, MPI_INT, 1, summaryTag, half, MPI_STATUS_IGNORE);
                EXPECT_EQ(received, round);
            }
            JobText job;
            ASSERT_TRUE(parse(text, job));
            EXPECT_EQ(job.ranksLine, std::to_string(size) + " ranks, " + std::to_string(size) + " with timing on");
            ASSERT_EQ(job.rows.size(), std::size_t(round) + 1);
            EXPECT_EQ(job.rows.back().name, name);
            EXPECT_EQ(job.rows.back().ranks, std::to_string(size));
        }
        MPI_Comm copy = MPI_COMM_NULL;
        MPI_Comm_dup(half, &copy);
        MPI_Comm_free(&half);
        std::remove(file_.c_str());
        const std::string text = report(copy, size - 1, 0, "Copy");
        MPI_Comm_free(&copy);
        if (halfRank != size - 1)
            continue;
        JobText job;
        ASSERT_TRUE(parse(text, job));
        EXPECT_EQ(job.rows.back().name, name);
        EXPECT_EQ(job.rows.back().ranks, std::to_string(size));
    }
}

} // namespace
} // namespace kel

int main(int argc, char** argv)
{
    // MPI comes first because both the rank query below and the tests need it.
    MPI_Init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The other ranks tell only of their failures.
    if (kel::worldRank() != 0)
        GTEST_FLAG_SET(brief, true);
    int failed = RUN_ALL_TESTS();
    // Taking the maximum makes every process exit with a failure if any rank had one. It has to
    // happen before `MPI_Finalize`, after which no communication is possible.
    MPI_Allreduce(MPI_IN_PLACE, &failed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Finalize();
    return failed;
}
