#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/MetaStoreSynchronizer/SynchronizerTestSupport.h"
#include "MetaStore/MetaStoreSynchronizer/TransactionIteratorLimiter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SynchronizerStageTestLocal {

using namespace SyncTest;
using StageChainTest::StageChain;
using Comparison = MetaStoreSynchronizer::UpdateKeyComparison;

namespace {

constexpr NodeId OwnNode = 1;
constexpr NodeId OtherNode = 2;

class SynchronizerStageTest : public ::testing::Test
{
protected:
    SynchronizerStageTest()
        : chain(false, [this] {
            synchronizer = std::make_shared<TestSynchronizer>(OwnNode);
            return ClientChain(synchronizer, OwnNode);
        })
    {}

    // The record as the stages below the synchroniser keep it, version data included.
    std::optional<BoxedValue> Stored(const std::string& key)
    {
        auto iterator = synchronizer->GetIterator(StageQuery(AppKey(key)));
        if (!iterator->IsValid())
        {
            return std::nullopt;
        }
        return BoxedValue(iterator->GetValue());
    }

    // Every entry of the local sync-time index, as (transaction, indexed key text).
    std::vector<std::pair<Version, std::string>> LocalIndex()
    {
        std::vector<std::pair<Version, std::string>> entries;
        for (auto iterator = synchronizer->GetIterator(
                 StageQuery(BoxedRange::ForKeySpace(KeySpaces::SyncTimeIndex)));
             iterator->IsValid(); iterator->MoveNext())
        {
            entries.emplace_back(
                SyncTimeIndex::GetTransactionVersion(iterator->GetKey()),
                StageChainTest::Text(SyncTimeIndex::GetIndexedKey(iterator->GetKey()).GetKey()));
        }
        return entries;
    }

    std::shared_ptr<TestSynchronizer> synchronizer;
    StageChain chain;
};

std::vector<std::string> FetchedKeys(const FetchResult& result)
{
    std::vector<std::string> keys;
    StageIterator* data = result.data.GetData();
    for (data->MoveFirst(); data->IsValid(); data->MoveNext())
    {
        keys.push_back(data->GetKey().ToString());
    }
    return keys;
}

} // namespace

TEST(TransactionLimiterTest, LimitsTakeAtLeastTwoEntriesAndNeverSplitATransaction)
{
    struct Case
    {
        const char* name;
        IteratorLimits limits;
        bool byTransaction;
        std::vector<std::uint64_t> transactions;
        std::size_t accepted;
    };
    const std::vector<Case> cases = {
        {"no room still gives two", {0, 0}, false, {1, 2, 3, 4}, 2},
        {"key limit", {3, IteratorLimits::Unlimited}, false, {1, 2, 3, 4, 5}, 3},
        {"byte limit crossed by one entry", {IteratorLimits::Unlimited, 1}, false, {1, 2, 3}, 2},
        {"transaction not split at zero limits", {0, 0}, true, {1, 1, 1, 2, 3}, 3},
        {"second transaction starts below two", {1, 0}, true, {1, 2, 2, 3}, 3},
        {"key limit at a boundary", {3, IteratorLimits::Unlimited}, true, {1, 1, 2, 2, 3}, 4},
    };
    for (const Case& test : cases)
    {
        std::unique_ptr<IteratorLimiter> limiter =
            test.byTransaction ? std::make_unique<TransactionIteratorLimiter>(test.limits)
                               : std::make_unique<IteratorLimiter>(test.limits);
        std::size_t accepted = 0;
        for (std::size_t index = 0; index < test.transactions.size(); ++index)
        {
            const BoxedKeyValue entry = SyncTimeIndex::MakeEntry(
                Version(2, test.transactions[index]), AppKey("k" + std::to_string(index)),
                AppValue("v", Version(0, 1), Version(2, 1)));
            if (!limiter->Accept(entry.key, entry.value))
            {
                break;
            }
            ++accepted;
        }
        EXPECT_EQ(accepted, test.accepted) << test.name;
        EXPECT_EQ(limiter->GetCount(), test.accepted) << test.name;
    }
}

TEST_F(SynchronizerStageTest, LocalCommitsAreIndexedAndFetchedInWholeTransactions)
{
    chain.Commit({{"a", "1"}, {"b", "1"}});
    chain.Commit({{"c", "1"}, {"d", "1"}});
    chain.Commit({{"e", "1"}});
    const auto index = LocalIndex();
    ASSERT_EQ(index.size(), 5u);
    EXPECT_EQ(index[0].first, index[1].first);
    EXPECT_NE(index[1].first, index[2].first);
    EXPECT_EQ(index[0].first.GetNodeId(), OwnNode);

    FetchQuery query(BoxedRange::ForKeySpace(KeySpaces::SyncTimeIndex));
    query.maxKeys = 0;
    query.maxSize = 0;
    synchronizer->currentTime = Version(0, 77);
    FetchResult first = synchronizer->FetchData(query);
    ASSERT_EQ(FetchedKeys(first).size(), 2u);
    EXPECT_TRUE(first.data.GetData()->HasMore());
    ASSERT_FALSE(first.data.GetCursor().IsEmpty());
    EXPECT_EQ(first.data.GetRange().end, BoxedKey(ConstBoxedKey(first.data.GetCursor())));
    EXPECT_EQ(first.data.GetRequestedRange(), query.range);
    EXPECT_EQ(first.time.current, Version(0, 77));
    EXPECT_EQ(first.time.start, Version(OwnNode, 0));

    // A resumed fetch starts at the cursor and, unlimited, returns the rest with no cursor.
    FetchQuery rest(query.range);
    rest.resumeKey.Assign(first.data.GetCursor());
    FetchResult second = synchronizer->FetchData(rest);
    const auto keys = FetchedKeys(second);
    EXPECT_GE(keys.size(), 3u);
    EXPECT_TRUE(second.data.GetCursor().IsEmpty());
    EXPECT_EQ(second.data.GetRange().begin, BoxedKey(ConstBoxedKey(first.data.GetCursor())));

    // Everything at once keeps the requested range.
    FetchResult all = synchronizer->FetchData(FetchQuery(query.range));
    EXPECT_EQ(FetchedKeys(all).size(), 5u);
    EXPECT_TRUE(all.data.GetCursor().IsEmpty());
    EXPECT_EQ(all.data.GetRange(), query.range);
    EXPECT_EQ(synchronizer->GetPerformance().totoalFetchDataKeys, 2u + keys.size() + 5u);
    EXPECT_GT(synchronizer->GetPerformance().totalFetchDataSize, 0u);
}

TEST_F(SynchronizerStageTest, FetchOutsideTheIndexHandsTheFilterPartToTheKeyFilter)
{
    chain.Commit({{"a", "1"}, {"b", "1"}, {"c", "1"}});
    synchronizer->fetchable = [](const ConstBoxedKey& key, const ConstTuple& filter) {
        return filter.IsEmpty() ||
               StageChainTest::Text(key.GetKey()) != StageChainTest::Text(filter);
    };
    FetchQuery query(BoxedRange::ForKeySpace(KeySpaces::App));
    query.filter = T("b");
    const auto keys = FetchedKeys(synchronizer->FetchData(query));
    EXPECT_EQ(keys, (std::vector<std::string>{AppKey("a").ToString(), AppKey("c").ToString()}));
}

TEST_F(SynchronizerStageTest, InvalidRangesAreRefusedBeforeAnythingIsApplied)
{
    const BoxedKey index = SyncTimeIndex::MakeSyncTimeTupleMin(Version(2, 1));
    const BoxedKey gcRecord(KeySpaces::GcTime, T("x"));
    struct Case
    {
        const char* name;
        BoxedRange range;
    };
    const std::vector<Case> cases = {
        {"two key spaces", BoxedRange::FromKeys(index, gcRecord)},
        {"begin after end",
         BoxedRange::FromKeys(SyncTimeIndex::MakeSyncTimeTupleMax(Version(2, 9)), index)},
        {"stage space 51", BoxedRange::ForKeySpace(51)},
    };
    for (const Case& test : cases)
    {
        IncomingData incoming;
        incoming.Add(Version(2, 1), "a", AppValue("1", Version(0, 1), Version(2, 1)));
        StageKeyRangeData data = incoming.Build(test.range);
        try
        {
            synchronizer->ApplyData(&data, StageStoreTime{});
            ADD_FAILURE() << test.name;
        }
        catch (const InternalErrorException& error)
        {
            EXPECT_THAT(error.what(), ::testing::HasSubstr("What: Invalid range\n")) << test.name;
        }
        EXPECT_FALSE(Stored("a")) << test.name;
        EXPECT_TRUE(synchronizer->hubTimes.empty()) << test.name;
    }
    StageKeyRangeData snapshots(BoxedRange::ForKeySpace(KeySpaces::SnapView), nullptr, Tuple());
    EXPECT_THROW(synchronizer->ApplyData(&snapshots, StageStoreTime{}), NotImplementedException);
}

TEST_F(SynchronizerStageTest, ReplayAppliesBatchesSkipsOwnWritesAndMovesTheHubTime)
{
    IncomingData incoming;
    for (std::uint64_t counter = 1; counter <= 1200; ++counter)
    {
        incoming.Add(Version(0, counter), "k" + std::to_string(10000 + counter),
                     AppValue("v", Version(0, counter), Version(OtherNode, counter)));
    }
    // Our own write, already here, comes back in the last hub transaction.
    incoming.Add(Version(0, 1201), "own", AppValue("v", Version(0, 1201), Version(OwnNode, 5)));
    StageKeyRangeData data = incoming.Build(Version(0, 1), Version(0, 1201));
    const ApplyDataResult result =
        synchronizer->ApplyData(&data, StageStoreTime{Version(), Version(0, 1300), 0});

    EXPECT_EQ(synchronizer->hubTimes, (std::vector<Version>{Version(0, 1000), Version(0, 1201)}));
    EXPECT_FALSE(Stored("own"));
    const auto stored = Stored("k10777");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetSTime(), Version(0, 777));
    EXPECT_EQ(stored->GetMTime(), Version(OtherNode, 777));
    EXPECT_EQ(chain.ReadAll().size(), 1200u);
    EXPECT_EQ(synchronizer->GetPerformance().totalRemoteUpdates, 1200u);
    EXPECT_EQ(synchronizer->GetPerformance().totalRemoteUpdateKeys, 1200u);
    EXPECT_FALSE(result.conflicts);
    EXPECT_EQ(result.time.start, Version(OwnNode, 0));
}

TEST_F(SynchronizerStageTest, EmptyIndexRangeMovesTheHubTimeToTheStoreTime)
{
    StageKeyRangeData data(BoxedRange::ForKeySpace(KeySpaces::SyncTimeIndex), nullptr, Tuple());
    synchronizer->ApplyData(&data, StageStoreTime{Version(), Version(0, 42), 0});
    EXPECT_EQ(synchronizer->hubTimes, (std::vector<Version>{Version(0, 42)}));
    EXPECT_EQ(synchronizer->GetPerformance().totalRemoteUpdates, 0u);
}

TEST_F(SynchronizerStageTest, OneOfflineValueMakesTheWholeApplyIgnored)
{
    IncomingData incoming;
    incoming.Add(Version(0, 1), "a", AppValue("1", Version(0, 1), Version(OtherNode, 1)));
    incoming.Add(Version(0, 2), "b", AppValue("1", Version(), Version(OtherNode, 2)));
    incoming.Add(Version(0, 3), "c", AppValue("1", Version(0, 3), Version(OtherNode, 3)));
    StageKeyRangeData data = incoming.Build(Version(0, 1), Version(0, 3));
    synchronizer->ApplyData(&data, StageStoreTime{Version(), Version(0, 3), 0});
    EXPECT_TRUE(chain.ReadAll().empty());
    EXPECT_TRUE(synchronizer->hubTimes.empty());
}

TEST_F(SynchronizerStageTest, ConflictFlushesEarlierSetsAndRepreparesLaterOnes)
{
    chain.Commit({{"b", "ours"}});
    const Version ourTransaction = LocalIndex().at(0).first;

    IncomingData incoming;
    incoming.Add(Version(0, 1), "a", AppValue("theirs1", Version(0, 1), Version(OtherNode, 1)));
    incoming.Add(Version(0, 2), "b", AppValue("theirs2", Version(0, 2), Version(OtherNode, 2)));
    incoming.Add(Version(0, 3), "b", AppValue("theirs3", Version(0, 3), Version(OtherNode, 3)));
    incoming.Add(Version(0, 3), "c", AppValue("theirs3", Version(0, 3), Version(OtherNode, 3)));

    std::optional<std::string> previousSeenByThird;
    bool firstCommittedBeforeThird = false;
    synchronizer->SetConflictPolicy(ConflictResolutionPolicy::UseDefault);
    synchronizer->detector = [&](const MetaStoreUpdate& update, Version* ours) {
        const Version writer = *update.value.GetMTime();
        if (writer == Version(OtherNode, 2))
        {
            *ours = ourTransaction;
            return Comparison::ConflictDetected;
        }
        if (writer == Version(OtherNode, 3) && update.key == AppKey("b"))
        {
            previousSeenByThird = StageChainTest::Text(update.previous->GetValue());
            firstCommittedBeforeThird = Stored("a").has_value();
        }
        return Comparison::ApplyIncoming;
    };
    StageKeyRangeData data = incoming.Build(Version(0, 1), Version(0, 3));
    synchronizer->ApplyData(&data, StageStoreTime{Version(), Version(0, 3), 0});

    EXPECT_TRUE(firstCommittedBeforeThird);
    // The default resolution takes their value; the third transaction was prepared against it.
    EXPECT_EQ(previousSeenByThird, "theirs2");
    EXPECT_EQ(chain.ReadAll(),
              (StageChainTest::Contents{{"a", "theirs1"}, {"b", "theirs3"}, {"c", "theirs3"}}));
    EXPECT_EQ(synchronizer->hubTimes, (std::vector<Version>{Version(0, 3)}));
}

TEST_F(SynchronizerStageTest, ResolutionCarriesTheirSyncTime)
{
    chain.Commit({{"b", "ours"}});
    const Version ourTransaction = LocalIndex().at(0).first;
    IncomingData incoming;
    incoming.Add(Version(0, 9), "b", AppValue("theirs", Version(0, 9), Version(OtherNode, 2)));
    synchronizer->SetConflictPolicy(ConflictResolutionPolicy::UseDefault);
    synchronizer->detector = [&](const MetaStoreUpdate&, Version* ours) {
        *ours = ourTransaction;
        return Comparison::ConflictDetected;
    };
    StageKeyRangeData data = incoming.Build(Version(0, 9), Version(0, 9));
    synchronizer->ApplyData(&data, StageStoreTime{Version(), Version(0, 9), 0});
    const auto stored = Stored("b");
    ASSERT_TRUE(stored);
    EXPECT_EQ(StageChainTest::Text(stored->GetValue()), "theirs");
    EXPECT_EQ(stored->GetSTime(), Version(0, 9));
}

TEST_F(SynchronizerStageTest, KeepLocalDropsTheUpdate)
{
    chain.Commit({{"b", "ours"}});
    IncomingData incoming;
    incoming.Add(Version(0, 1), "b", AppValue("theirs", Version(0, 1), Version(OtherNode, 1)));
    incoming.Add(Version(0, 1), "c", AppValue("theirs", Version(0, 1), Version(OtherNode, 1)));
    synchronizer->detector = [](const MetaStoreUpdate& update, Version*) {
        return update.key == AppKey("b") ? Comparison::KeepLocal : Comparison::ApplyIncoming;
    };
    StageKeyRangeData data = incoming.Build(Version(0, 1), Version(0, 1));
    synchronizer->ApplyData(&data, StageStoreTime{});
    EXPECT_EQ(chain.ReadAll(), (StageChainTest::Contents{{"b", "ours"}, {"c", "theirs"}}));
}

TEST_F(SynchronizerStageTest, GCTimeProcedureAnswersFromTheStage)
{
    ProcParams params(MetaStoreSynchronizer::GCTimeProcedure, Tuple(), Tuple());
    synchronizer->currentTime = Version(0, 5);
    const StageProcResult result = synchronizer->InvokeStageProc(params);
    EXPECT_EQ(result.result.Get(0).AsVersion(), Version(OwnNode, 0));
    EXPECT_EQ(result.storeTime.start, Version(OwnNode, 0));
    EXPECT_EQ(result.storeTime.current, Version(0, 5));
}

} // namespace SynchronizerStageTestLocal
