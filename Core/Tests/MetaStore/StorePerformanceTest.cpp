#include "Common/ThrownMessage.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/MetaStoreNotifierBase.h"
#include "MetaStore/Common/StageCacheControl.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A stage reporting every part of the store's performance report with recognisable figures.
class ReportingStage : public MetaStoreStage,
                       public MetaStoreCachePerformance,
                       public StageProcPerformance,
                       public StageGCControl,
                       public StageCacheControl
{
public:
    ReportingStage()
        : MetaStoreStage(Logger("MetaStore"), "Reporting", 0)
    {}

    MetaStoreCachePerformanceInfo GetPerformance() override
    {
        MetaStoreCachePerformanceInfo info;
        info.totalCacheFetches = 11;
        info.maxCacheSize = 1000;
        info.currentCacheSize = 400;
        info.pinnedRangesCount = 3;
        info.pinnedRangesLimit = 12;
        return info;
    }
    ProcPerformance GetPerformance() const override
    {
        ProcPerformance performance;
        performance.totalCalls = 31;
        performance.procedures["GetDir"].calls = 31;
        return performance;
    }
    void RegisterGCFilter(StageGCFilter) override {}
    bool PerformGC(std::uint64_t) override { return false; }
    MetaStoreGCPerf GetGCPerf() const override { return MetaStoreGCPerf{41, 42, 43, 44}; }
    void SetOfflineMode(bool) override {}
    void SetEvictorEnabled(bool) override {}
    void DropCache() override {}
    std::uint64_t GetPinnedRangesCount() const override { return 5; }
    void FetchRange(const BoxedRange&) override {}
};

// The synchroniser's report; the cache and the synchroniser are different stages.
class SynchronizerStage : public MetaStoreStage, public MetaStoreSynchronizerPerformance
{
public:
    SynchronizerStage()
        : MetaStoreStage(Logger("MetaStore"), "Synchronizer", 0)
    {}

    MetaStoreSynchronizerPerformanceInfo GetPerformance() override
    {
        MetaStoreSynchronizerPerformanceInfo info;
        info.totalPushes = 21;
        info.currentFetchDataPercentage = 50;
        info.syncTime = Version(2, 22);
        return info;
    }
};

class CountingNotifier : public MetaStoreNotifierBase
{
public:
    void Notify(const std::vector<std::shared_ptr<MetaStoreUpdate>>&,
                const std::vector<std::shared_ptr<MetaStoreUpdate>>&) override
    {}
    std::pair<std::uint64_t, std::uint64_t> GetNotificationCounts() const override
    {
        return {51, 52};
    }
};

class StorePerformanceTest : public ::testing::Test
{
protected:
    StorePerformanceTest()
        : keyStore(std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()))
        , store(ClientMetaStoreParams(keyStore, 0, nullptr))
    {}

    void Build(bool withReports)
    {
        store.AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
        if (withReports)
        {
            store.AddStage(std::make_shared<ReportingStage>());
            store.AddStage(std::make_shared<SynchronizerStage>());
        }
        store.LinkStages();
        store.Open();
        auto batch = store.CreateWriteBatch();
        batch->Put(MakeTuple("a"), MakeTuple("1"));
        store.Commit(batch);
    }

    std::shared_ptr<MemKeyStore> keyStore;
    MetaStore store;
};

TEST_F(StorePerformanceTest, EachPartComesFromTheTopmostStageReportingIt)
{
    Build(true);
    CountingNotifier notifier;
    // No stage of this chain takes the notifier; the store keeps it all the same.
    EXPECT_THROW(store.SetNotifier(&notifier), NotImplementedException);

    const MetaStorePerf perf = store.GetPerf();
    EXPECT_EQ(perf.cache.totalCacheFetches, 11u);
    EXPECT_EQ(perf.cache.currentCacheSize, 400u);
    EXPECT_EQ(perf.procedures.totalCalls, 31u);
    EXPECT_EQ(perf.procedures.procedures.at("GetDir").calls, 31u);
    EXPECT_EQ(perf.totalCachedKeysNotifications, 51u);
    EXPECT_EQ(perf.totalAllKeysNotifications, 52u);
    EXPECT_EQ(perf.gc.deleted, 41u);
    EXPECT_EQ(perf.gc.commits, 44u);
    EXPECT_EQ(perf.store.totalMetaStoreCommits, 1u);
    EXPECT_EQ(perf.store.totalMetaStoreGetIterators, 0u);
    EXPECT_EQ(perf.adapter.appLiveKeys, 1u);
    EXPECT_EQ(perf.synchronizer.totalPushes, 21u);
    EXPECT_EQ(perf.synchronizer.currentFetchDataPercentage, 50u);
    EXPECT_EQ(perf.synchronizer.syncTime, Version(2, 22));

    const MetaStoreInfo info = store.GetInfo();
    EXPECT_EQ(info.maxCacheSize, 1000u);
    EXPECT_EQ(info.currentCacheSize, 400u);
    EXPECT_EQ(info.pinnedRangesLimit, 12u);
    // The count comes from the cache control, not from the performance figures.
    EXPECT_EQ(info.pinnedRangesCount, 5u);
}

TEST_F(StorePerformanceTest, WithoutReportingStagesThePartsStayZero)
{
    Build(false);
    const MetaStorePerf perf = store.GetPerf();
    EXPECT_EQ(perf.cache.totalCacheFetches, 0u);
    EXPECT_EQ(perf.procedures.totalCalls, 0u);
    EXPECT_TRUE(perf.procedures.procedures.empty());
    EXPECT_EQ(perf.totalCachedKeysNotifications, 0u);
    EXPECT_EQ(perf.totalAllKeysNotifications, 0u);
    EXPECT_EQ(perf.gc.deleted, 0u);
    EXPECT_EQ(perf.synchronizer.totalPushes, 0u);
    EXPECT_EQ(perf.synchronizer.syncTime, Version());
    EXPECT_EQ(perf.store.totalMetaStoreCommits, 1u);
    EXPECT_EQ(perf.store.totalMetaStoreOutstandingFlushes,
              static_cast<std::uint64_t>(keyStore->GetKeyStoreStats().outstandingFlushes));
    EXPECT_EQ(perf.adapter.appLiveKeys, 1u);

    // The pinned-range count needs a cache control.
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] { store.GetInfo(); }),
              "This operation is not implemented.");
}

} // namespace
