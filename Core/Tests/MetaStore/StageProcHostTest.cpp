/*
 * Tests the host that collects a stored procedure's answer under limits on keys, bytes and time.
 * AddResult copies records from an iterator into a new range and reports whether it was cut short
 * and from which key to resume. AddKeyValue charges records to the same budgets without adding
 * them to the answer. TakeResult moves the status, result and collected ranges out. The tests fill
 * a host in steps, since what an add may take depends on what earlier ones used.
 */
#include "MetaStore/Common/StageProcHost.h"

#include "Common/LogCapture.h"
#include "MetaStore/Common/BadValueException.h"
#include "ProcedureTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace StageProcHostTestLocal {

using namespace ProcedureTest;
// KeyStoreTestSupport.h, which a neighbour in the unity batch may include, has a Records too.
using ProcedureTest::Records;

namespace {

// Given for the budgets a test is not about, so that only the one under test can cut an add short.
constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();

const Logger& TestLogger()
{
    // Built on first use and kept for the whole run, so the returned reference stays valid. The
    // log test at the end captures by this same name.
    static const Logger logger("MetaStore.Procedure");
    return logger;
}

BoxedRange WholeRange()
{
    // Wide enough for the records used here. Records(25), for instance, runs from k00 to k24.
    return BoxedRange(AppKey("k00"), AppKey("k99"));
}

TEST(StageProcHostTest, KeyLimitTruncatesThenRefusesWithoutForce)
{
    StageProcHost host(TestLogger(), 10, Unlimited, Unlimited);
    ListIterator records(Records(25));

    const AddResultOutcome first =
        host.AddResult(WholeRange(), AppKey("k00"), &records, true, false);
    EXPECT_TRUE(first.truncated);
    // The resume key is the last record taken, not the next one to read.
    EXPECT_EQ(first.resumeKey, AppKey("k09"));

    ListIterator more(Records(3));
    const AddResultOutcome second = host.AddResult(WholeRange(), AppKey("k09"), &more, true, false);
    EXPECT_TRUE(second.truncated);
    // A refused add hands its own start key back, so the caller can try again from the same place.
    EXPECT_EQ(second.resumeKey, AppKey("k09"));

    StageProcResult result = host.TakeResult();
    // The refused add must not leave an empty range behind.
    ASSERT_EQ(result.data.size(), 1u);
    EXPECT_EQ(Keys(*result.data[0].GetData()).size(), 10u);
    // The range covers what was taken and no more.
    EXPECT_EQ(result.data[0].GetRange(), BoxedRange(AppKey("k00"), AppKey("k09")));
    EXPECT_EQ(result.data[0].GetRequestedRange(), WholeRange());
}

TEST(StageProcHostTest, UnlimitedAddTakesEverythingAndLeavesTheHostFull)
{
    StageProcHost host(TestLogger(), 10, Unlimited, Unlimited);
    ListIterator records(Records(25));

    const AddResultOutcome outcome =
        host.AddResult(WholeRange(), AppKey("k00"), &records, false, false);
    EXPECT_FALSE(outcome.truncated);
    EXPECT_FALSE(outcome.resumeKey.HasKey());

    ListIterator more(Records(1));
    // The host now holds 25 keys against a limit of 10. Even an unlimited add is refused in that
    // state unless it is forced.
    EXPECT_TRUE(host.AddResult(WholeRange(), AppKey("k50"), &more, false, false).truncated);

    StageProcResult result = host.TakeResult();
    ASSERT_EQ(result.data.size(), 1u);
    EXPECT_EQ(Keys(*result.data[0].GetData()).size(), 25u);
    // The source was read to its end, so the range keeps its full width up to k99 although the
    // last record is k24.
    EXPECT_EQ(result.data[0].GetRange(), WholeRange());
}

// Once a forced or unlimited add has passed a limit, nothing is left of that budget: a forced,
// limited add then takes only the limiter's minimum of two records instead of everything.
TEST(StageProcHostTest, ForcedAddAfterALimitWasPassedHasNoBudgetLeft)
{
    const std::uint64_t recordSize = Records(1)[0].GetByteSize();
    struct Case
    {
        const char* name;
        std::uint64_t keyLimit;
        std::uint64_t sizeLimit;
    };
    for (const Case& limits :
         {Case{"keys", 10, Unlimited}, Case{"bytes", Unlimited, 10 * recordSize}})
    {
        SCOPED_TRACE(limits.name);
        StageProcHost host(TestLogger(), limits.keyLimit, limits.sizeLimit, Unlimited);
        ListIterator records(Records(25));
        // Takes 25 records against a budget of 10. The remainder must be held at zero, because 10
        // - 25 in unsigned arithmetic wraps to a huge number and the next add would take all five
        // records.
        host.AddResult(WholeRange(), AppKey("k00"), &records, false, false);

        ListIterator more(Records(5));
        const AddResultOutcome forced =
            host.AddResult(WholeRange(), AppKey("k00"), &more, true, true);
        EXPECT_TRUE(forced.truncated);
        // Two records, k00 and k01, are taken, so the resume key is the second.
        EXPECT_EQ(forced.resumeKey, AppKey("k01"));
        StageProcResult result = host.TakeResult();
        ASSERT_EQ(result.data.size(), 2u);
        EXPECT_EQ(Keys(*result.data[1].GetData()), (std::vector<std::string>{"k00", "k01"}));
    }
}

TEST(StageProcHostTest, ForceAddsToAFullHost)
{
    StageProcHost host(TestLogger(), 2, Unlimited, Unlimited);
    // The two accounted records use up the key limit of 2 but create no range, so the one range
    // found at the end comes from the forced add.
    host.AddKeyValue(MakeTuple("a"), MakeTuple("b"));
    host.AddKeyValue(MakeTuple("c"), MakeTuple("d"));

    ListIterator records(Records(2));
    const AddResultOutcome outcome =
        host.AddResult(WholeRange(), AppKey("k00"), &records, false, true);
    EXPECT_FALSE(outcome.truncated);
    EXPECT_EQ(host.TakeResult().data.size(), 1u);
}

TEST(StageProcHostTest, SizeLimitCutsAfterTheRecordThatCrossesIt)
{
    const std::uint64_t recordSize = Records(1)[0].GetByteSize();
    // After three records the size is one byte short of the limit, so a fourth is taken and
    // crosses it. That gives four records in the result and k03 as the resume key.
    StageProcHost host(TestLogger(), Unlimited, 3 * recordSize + 1, Unlimited);
    ListIterator records(Records(10));

    const AddResultOutcome outcome =
        host.AddResult(WholeRange(), AppKey("k00"), &records, true, false);
    EXPECT_TRUE(outcome.truncated);
    EXPECT_EQ(outcome.resumeKey, AppKey("k03"));
    EXPECT_EQ(host.GetResultSize(), 4 * recordSize);
}

TEST(StageProcHostTest, AccountedRecordsCountAgainstBothLimits)
{
    StageProcHost keyHost(TestLogger(), 2, Unlimited, Unlimited);
    const std::uint64_t counted = keyHost.AddKeyValue(MakeTuple("key"), MakeTuple("value"));
    // The return value is what was charged: the bytes of both tuples plus a fixed overhead per
    // record.
    EXPECT_EQ(counted, MakeTuple("key").GetSize() + MakeTuple("value").GetSize() +
                           keyHost.GetRecordOverhead());
    EXPECT_GT(keyHost.GetRecordOverhead(), 0u);
    ListIterator records(Records(5));
    keyHost.AddKeyValue(MakeTuple("key2"), MakeTuple("value"));
    EXPECT_TRUE(keyHost.AddResult(WholeRange(), AppKey("k00"), &records, true, false).truncated);
    // Accounted records are not part of the result size.
    EXPECT_EQ(keyHost.GetResultSize(), 0u);

    // The size limit equals the charge for one such record, so a single AddKeyValue uses up the
    // whole budget.
    StageProcHost sizeHost(TestLogger(), Unlimited, counted, Unlimited);
    sizeHost.AddKeyValue(MakeTuple("key"), MakeTuple("value"));
    EXPECT_TRUE(sizeHost.AddResult(WholeRange(), AppKey("k00"), &records, true, false).truncated);
}

TEST(StageProcHostTest, RangeStartingAfterItsBeginIsNarrowedToTheStartKey)
{
    StageProcHost host(TestLogger(), Unlimited, Unlimited, Unlimited);
    ListIterator records({Record("k05"), Record("k06")});
    // Reading began at k05, so the stored range must begin there too. Keeping k00 would claim that
    // the keys before k05 had been read.
    EXPECT_FALSE(host.AddResult(WholeRange(), AppKey("k05"), &records, true, false).truncated);

    // A start key without a key means the range's begin.
    ListIterator all(Records(2));
    host.AddResult(WholeRange(), BoxedKey(KeySpaces::App, Tuple()), &all, true, false);

    StageProcResult result = host.TakeResult();
    ASSERT_EQ(result.data.size(), 2u);
    EXPECT_EQ(result.data[0].GetRange(), BoxedRange(AppKey("k05"), AppKey("k99")));
    EXPECT_EQ(result.data[1].GetRange(), WholeRange());
}

TEST(StageProcHostTest, SourceThatHeldMoreTruncatesAtItsLastRecord)
{
    StageProcHost host(TestLogger(), Unlimited, Unlimited, Unlimited);
    // The flag says the source itself stopped early. No limit applies here, so the truncation can
    // only come from that flag.
    ListIterator records(Records(3), true);
    const AddResultOutcome outcome =
        host.AddResult(WholeRange(), AppKey("k00"), &records, true, false);
    EXPECT_TRUE(outcome.truncated);
    EXPECT_EQ(outcome.resumeKey, AppKey("k02"));

    ListIterator empty({}, true);
    const AddResultOutcome nothing =
        host.AddResult(WholeRange(), AppKey("k03"), &empty, true, false);
    EXPECT_TRUE(nothing.truncated);
    // With no record to resume from, the start key is returned.
    EXPECT_EQ(nothing.resumeKey, AppKey("k03"));
}

TEST(StageProcHostTest, BadInputAddsNothing)
{
    StageProcHost host(TestLogger(), 10, Unlimited, Unlimited);
    ListIterator records(Records(3));
    // Built from an empty tuple, this key is bad and is refused. The key with a space but an empty
    // tuple in the test above is accepted.
    const BoxedKey badKey{ConstTuple()};
    ASSERT_TRUE(badKey.IsBad());
    EXPECT_THROW(host.AddResult(WholeRange(), badKey, &records, true, false), BadValueException);

    std::vector<BoxedKeyValue> withBadValue = Records(3);
    // The bad value sits second, so a good record is read before the failure. The checks below
    // show that it leaves no trace in the size or the ranges.
    withBadValue[1].value = BoxedValue(MakeTuple("not a boxed value"));
    ASSERT_TRUE(withBadValue[1].value.IsBad());
    ListIterator badRecords(std::move(withBadValue));
    EXPECT_THROW(host.AddResult(WholeRange(), AppKey("k00"), &badRecords, true, false),
                 BadValueException);

    EXPECT_EQ(host.GetResultSize(), 0u);
    EXPECT_TRUE(host.TakeResult().data.empty());
    // The budget is untouched: ten keys still fit.
    ListIterator ten(Records(10));
    // The ten records match the limit exactly, so a single key still charged from the failed adds
    // would cut this one short.
    EXPECT_FALSE(host.AddResult(WholeRange(), AppKey("k00"), &ten, true, false).truncated);
}

TEST(StageProcHostTest, TimeBudgetOnAManualClock)
{
    auto clock = std::make_shared<ManualClock>();
    // A budget of 0 is used up at once, before the clock has moved.
    StageProcHost none(TestLogger(), Unlimited, Unlimited, 0, clock);
    EXPECT_TRUE(none.IsTimeUp());

    StageProcHost host(TestLogger(), Unlimited, Unlimited, 100, clock);
    // At 99 of 100 milliseconds there is time left, and at exactly 100 it is up.
    clock->Advance(std::chrono::milliseconds(99));
    EXPECT_FALSE(host.IsTimeUp());
    clock->Advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(host.IsTimeUp());

    // The largest budget must be handled without overflow. Adding it to a later start time would
    // exceed the signed range, and time could appear to be up at once.
    StageProcHost unlimited(TestLogger(), Unlimited, Unlimited,
                            std::numeric_limits<std::int64_t>::max(), clock);
    clock->Advance(std::chrono::hours(24 * 365));
    EXPECT_FALSE(unlimited.IsTimeUp());
}

TEST(StageProcHostTest, TakeResultMovesTheAnswerOutAndLogsEachRange)
{
    // Set up before the host does any work, so that the lines logged by AddResult are caught.
    LogCapture capture("MetaStore.Procedure");
    StageProcHost host(TestLogger(), 2, Unlimited, Unlimited);
    host.SetStatus(MakeTuple(std::uint32_t(3)));
    host.SetResult(MakeTuple("done"));
    ListIterator records(Records(4));
    host.AddResult(WholeRange(), AppKey("k00"), &records, true, false);
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, "Added storedProc result; range: "));
    // Two of the four records fit the limit, hence the count of 2 and the truncation flag. The
    // text stops before the size, so the record size is not fixed here.
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, ", currentKeys: 2, currentSize: "));
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, " isTruncated=1"));

    StageProcResult result = host.TakeResult();
    EXPECT_EQ(Text(result.status), Text(MakeTuple(std::uint32_t(3))));
    EXPECT_EQ(Text(result.result), Text(MakeTuple("done")));
    EXPECT_EQ(result.data.size(), 1u);

    // The first call moved everything out, so a second finds no status, result or ranges.
    StageProcResult empty = host.TakeResult();
    EXPECT_TRUE(empty.status.IsEmpty());
    EXPECT_TRUE(empty.result.IsEmpty());
    EXPECT_TRUE(empty.data.empty());
}

} // namespace

} // namespace StageProcHostTestLocal
