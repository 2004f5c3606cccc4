/*
 * Checks the bookkeeping behind the facade's performance record: which counters an operation code
 * touches, how elapsed time picks a histogram band, and what the scope guard and concurrent
 * callers leave behind. The tests feed FacadeStats with Begin and End pairs, directly or through
 * the guard, and read the result from a copy. A table of pointers to members ties each code to its
 * counters, so a single test body covers them. The last test joins the actor's part of the record
 * to the facade's own.
 */
#include "FileSystem/Client/FileSystemFacadeStats.h"

#include "FileSystem/Client/FileSystemFacadeOps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace AspectsStatsTestLocal {

// A pointer to member names a counter without naming a record, so the same row addresses both the
// measured copy and the expected one.
struct CodeCase
{
    std::uint32_t code;
    const char* text;
    std::uint64_t FileSystemPerformance::*total;
    std::uint64_t FileSystemPerformance::*failures;
    std::uint64_t FileSystemPerformance::*time;
    // Goes up at Begin and down again at End, unlike the running totals.
    std::uint64_t FileSystemPerformance::*outstanding;
    // The category histogram besides opsLatencies, or none.
    BandedCounter<std::uint64_t> FileSystemPerformance::*latencies;
};

using P = FileSystemPerformance;

// Fills four fields in the order CodeCase declares them: total, failures, time, outstanding. They
// share one type, so a reordering there would compile and mix up the counters.
#define OTHER_BLOCK &P::totalOther, &P::totalOtherFailures, &P::totalOtherTime, &P::outstandingOther

// Codes without counters of their own share the Other block. 21 and 1000 lie past the named codes:
// their text is <unknown>, yet they are counted there and not dropped.
const std::vector<CodeCase> codeCases{
    {0, "FILE_EXISTS", OTHER_BLOCK, nullptr},
    {1, "OPEN", &P::totalOpens, &P::totalOpenFailures, &P::totalOpenTime, &P::outstandingOpens,
     nullptr},
    {2, "CLOSE", OTHER_BLOCK, nullptr},
    {3, "CREATE", &P::totalCreates, &P::totalCreateFailures, &P::totalCreateTime,
     &P::outstandingCreates, nullptr},
    {4, "READ", &P::totalReads, &P::totalReadFailures, &P::totalReadTime, &P::outstandingReads,
     &P::readLatencies},
    {5, "WRITE", &P::totalWrites, &P::totalWriteFailures, &P::totalWriteTime, &P::outstandingWrites,
     &P::writeLatencies},
    {6, "DELETE", &P::totalDeletes, &P::totalDeleteFailures, &P::totalDeleteTime,
     &P::outstandingDeletes, nullptr},
    {7, "GET_INFO", &P::totalGetInfos, &P::totalGetInfoFailures, &P::totalGetInfoTime,
     &P::outstandingGetInfos, &P::getInfoLatencies},
    {8, "MOVE", &P::totalMoves, &P::totalMoveFailures, &P::totalMoveTime, &P::outstandingMoves,
     nullptr},
    {9, "LOCK", &P::totalLocks, &P::totalLockFailures, &P::totalLockTime, &P::outstandingLocks,
     nullptr},
    {10, "LINK", OTHER_BLOCK, nullptr},
    {11, "SET_EOF", OTHER_BLOCK, nullptr},
    {12, "DIR", OTHER_BLOCK, nullptr},
    {13, "METADATA", OTHER_BLOCK, nullptr},
    {14, "PERMISSIONS", OTHER_BLOCK, nullptr},
    {15, "ATTRIBUTES", OTHER_BLOCK, nullptr},
    {16, "FLUSH", OTHER_BLOCK, nullptr},
    {17, "PIN", OTHER_BLOCK, nullptr},
    {18, "PREHYDRATE", OTHER_BLOCK, nullptr},
    {19, "SYNC", OTHER_BLOCK, nullptr},
    {20, "OTHER", OTHER_BLOCK, nullptr},
    {21, "<unknown>", OTHER_BLOCK, nullptr},
    {1000, "<unknown>", OTHER_BLOCK, nullptr},
};

#undef OTHER_BLOCK

// Every counter of the head, by name, so that a test can say which ones changed.
std::vector<std::uint64_t> HeadCounters(const P& p)
{
    // Values are compared by position, so both sides must come from this function. A head counter
    // left out of the list would go unchecked; a new one has to be added here.
    std::vector<std::uint64_t> values{
        p.totalBytesRead,       p.totalBytesWritten, p.totalTimedoutOps,    p.totalReads,
        p.totalReadFailures,    p.totalReadTime,     p.outstandingReads,    p.totalWrites,
        p.totalWriteFailures,   p.totalWriteTime,    p.outstandingWrites,   p.totalOpens,
        p.totalOpenFailures,    p.totalOpenTime,     p.outstandingOpens,    p.totalCreates,
        p.totalCreateFailures,  p.totalCreateTime,   p.outstandingCreates,  p.totalDeletes,
        p.totalDeleteFailures,  p.totalDeleteTime,   p.outstandingDeletes,  p.totalGetInfos,
        p.totalGetInfoFailures, p.totalGetInfoTime,  p.outstandingGetInfos, p.totalMoves,
        p.totalMoveFailures,    p.totalMoveTime,     p.outstandingMoves,    p.totalLocks,
        p.totalLockFailures,    p.totalLockTime,     p.outstandingLocks,    p.totalOther,
        p.totalOtherFailures,   p.totalOtherTime,    p.outstandingOther,    p.totalOps,
        p.totalOpFailures,      p.totalOpTime,       p.outstandingOps};
    for (const auto* counter :
         {&p.readLatencies, &p.writeLatencies, &p.getInfoLatencies, &p.opsLatencies})
    {
        // The two iterators come from separate calls, which relies on GetCounts returning a
        // reference to the same container.
        values.insert(values.end(), counter->GetCounts().begin(), counter->GetCounts().end());
    }
    return values;
}

// Number of samples over the bands. Together with a check that one band holds 1, a sum of 1 shows
// that the sample landed nowhere else.
std::uint64_t Sum(const BandedCounter<std::uint64_t>& counter)
{
    std::uint64_t sum = 0;
    for (std::uint64_t count : counter.GetCounts())
    {
        sum += count;
    }
    return sum;
}

} // namespace AspectsStatsTestLocal

using AspectsStatsTestLocal::CodeCase;
using AspectsStatsTestLocal::codeCases;
using AspectsStatsTestLocal::HeadCounters;
using AspectsStatsTestLocal::Sum;

// Each code's text, block and histograms: a success of 7 ms, then a failure of 7 ms. Nothing
// outside the code's block, the all-operations block and its histograms moves.
TEST(AspectsStatsTest, EveryCodeCountsInItsBlockAndHistograms)
{
    for (const CodeCase& c : codeCases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(FacadeOpCodeText(c.code), c.text);

        FacadeStats stats;
        stats.Begin(c.code);
        // Taken between Begin and End, while the operation still counts as outstanding. The
        // expected record below leaves these counters at 0 because both operations have ended by
        // then.
        FileSystemPerformance running = stats.Copy();
        EXPECT_EQ(running.*c.outstanding, 1u);
        EXPECT_EQ(running.outstandingOps, 1u);
        stats.End(c.code, 7000, false);
        stats.Begin(c.code);
        stats.End(c.code, 7200, true);

        FileSystemPerformance expected;
        expected.*c.total = 1;
        expected.*c.failures = 1;
        // Only the success adds time. The failure's 7200 is left out, although it does enter the
        // histograms.
        expected.*c.time = 7000;
        expected.totalOps = 1;
        expected.totalOpFailures = 1;
        expected.totalOpTime = 7000;
        // 7000 and 7200 microseconds both become 7 ms, which lies in band 1, from 5 ms to below 10
        // ms.
        expected.opsLatencies.AddToBand(1, 2);
        // The parentheses in the call are needed, because a function call binds tighter than .*
        // does.
        if (c.latencies != nullptr)
        {
            (expected.*c.latencies).AddToBand(1, 2);
        }
        EXPECT_EQ(HeadCounters(stats.Copy()), HeadCounters(expected));
    }
}

// Elapsed microseconds become whole milliseconds before the band is chosen.
TEST(AspectsStatsTest, BandEdges)
{
    // 4999 microseconds are cut to 4 ms and stay in band 0, while 5000 give 5 ms and open band 1.
    // The last band, 14, starts at 100,000 ms and also takes the far larger value.
    const std::vector<std::pair<std::uint64_t, std::size_t>> cases{
        {0, 0},     {4999, 0},        {5000, 1},         {9999, 1},
        {10000, 2}, {99'999'999, 13}, {100'000'000, 14}, {900'000'000'000, 14}};
    for (const auto& [elapsedUs, band] : cases)
    {
        SCOPED_TRACE(elapsedUs);
        FacadeStats stats;
        // Code 4 is READ, which feeds a histogram of its own besides the one for all operations.
        stats.Begin(4);
        stats.End(4, elapsedUs, false);
        const FileSystemPerformance p = stats.Copy();
        EXPECT_EQ(p.opsLatencies.GetCounts().at(band), 1u);
        EXPECT_EQ(p.readLatencies.GetCounts().at(band), 1u);
        EXPECT_EQ(Sum(p.opsLatencies), 1u);
        EXPECT_EQ(p.opsLatencies.GetCounts().size(), 15u);
    }
}

// The guard counts a scope left by an exception as a failure.
TEST(AspectsStatsTest, GuardCountsAnExceptionAsFailure)
{
    FacadeStats stats;
    {
        const FacadeStats::OperationGuard guard(stats, 7, FacadeStats::Clock::now());
    }
    try
    {
        // The guard is given no result, so its destructor has to tell this unwinding from the
        // normal exit above.
        const FacadeStats::OperationGuard guard(stats, 7, FacadeStats::Clock::now());
        throw std::runtime_error("fails");
    }
    catch (const std::runtime_error&)
    {}
    const FileSystemPerformance p = stats.Copy();
    EXPECT_EQ(p.totalGetInfos, 1u);
    EXPECT_EQ(p.totalGetInfoFailures, 1u);
    EXPECT_EQ(p.outstandingGetInfos, 0u);
    // Only the sum is checked, since the band depends on the real clock.
    EXPECT_EQ(Sum(p.getInfoLatencies), 2u);
}

// Threads counting at once lose nothing.
TEST(AspectsStatsTest, ThreadsCountingGiveExactTotals)
{
    constexpr int threads = 8;
    // A multiple of 100, so the shares come out whole: of 160,000 calls, 16,000 fail and 1,600 add
    // a time-out.
    constexpr int perThread = 20000;
    FacadeStats stats;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
    {
        workers.emplace_back([&stats, t] {
            for (int i = 0; i < perThread; ++i)
            {
                // Runs through codes 0 to 20, shifted by the thread number, so each thread touches
                // every block.
                const auto code = static_cast<std::uint32_t>((t + i) % 21);
                stats.Begin(code);
                stats.End(code, 1000, i % 10 == 0);
                if (i % 100 == 0)
                {
                    stats.AddTimedOut();
                }
            }
        });
    }
    for (std::thread& worker : workers)
    {
        // The totals are final only after the last join, so the copy is taken afterwards.
        worker.join();
    }
    const FileSystemPerformance p = stats.Copy();
    const std::uint64_t all = std::uint64_t{threads} * perThread;
    EXPECT_EQ(p.totalOps + p.totalOpFailures, all);
    EXPECT_EQ(p.totalOpFailures, all / 10);
    // Failures add no time: 144,000 successes of 1000 microseconds give 144,000,000.
    EXPECT_EQ(p.totalOpTime, p.totalOps * 1000);
    EXPECT_EQ(p.outstandingOps, 0u);
    EXPECT_EQ(p.totalTimedoutOps, all / 100);
    EXPECT_EQ(Sum(p.opsLatencies), all);
    // Each call belongs to exactly one block, so successes and failures over the blocks add up to
    // the number of calls.
    EXPECT_EQ(p.totalReads + p.totalReadFailures + p.totalWrites + p.totalWriteFailures +
                  p.totalOpens + p.totalOpenFailures + p.totalCreates + p.totalCreateFailures +
                  p.totalDeletes + p.totalDeleteFailures + p.totalGetInfos +
                  p.totalGetInfoFailures + p.totalMoves + p.totalMoveFailures + p.totalLocks +
                  p.totalLockFailures + p.totalOther + p.totalOtherFailures,
              all);
}

// GetPerformance's copy: the actor's tail replaces the record's tail, the head stays.
TEST(AspectsStatsTest, ActorTailReplacesOnlyTheTail)
{
    FacadeStats stats;
    stats.Begin(4);
    stats.End(4, 10, false);
    stats.AddBytesRead(12);
    FileSystemPerformance actor;
    // A head value that differs from the facade's single read, so taking it over by mistake would
    // show.
    actor.totalReads = 99;
    actor.notifActive = 3;
    actor.notifProcessedByKind[4] = 8;
    actor.notifPendingByKind[0] = 2;
    actor.actorBlock[4] = 5;
    const FileSystemPerformance copy = stats.CopyWithActorTail(actor);
    EXPECT_EQ(copy.totalReads, 1u);
    EXPECT_EQ(copy.totalBytesRead, 12u);
    EXPECT_EQ(copy.notifActive, 3u);
    EXPECT_EQ(copy.notifProcessedByKind[4], 8u);
    EXPECT_EQ(copy.notifPendingByKind[0], 2u);
    EXPECT_EQ(copy.actorBlock[4], 5u);
    // The tail stays in the stats object: a later plain Copy still returns it, so
    // CopyWithActorTail changes the object it is called on.
    EXPECT_EQ(stats.Copy().notifActive, 3u);
}
