#include "Common/KilledChild.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "MetaStore/MetaStoreCache/CacheRecords.h"
#include "MetaStore/MetaStoreCache/CacheTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MetaStoreCacheCrashTestLocal {

using namespace CacheTest;

namespace {

constexpr NodeId CrashClientId = 1;
constexpr NodeId CrashWriterId = 2;
constexpr int CrashKeys = 200;
constexpr int CrashRangeKeys = 10;
constexpr std::int64_t CrashHubDelayMs = 10;
constexpr int CrashKillAfterSteps = 23;

std::shared_ptr<LMDBStore> OpenCrashLmdb(const boost::filesystem::path& folder)
{
    auto store = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
    store->Open(folder, PersistentKeyStore::ResourcePolicy::Keep);
    return store;
}

std::string CrashKey(int index)
{
    char text[8];
    std::snprintf(text, sizeof(text), "k%03d", index);
    return text;
}

std::string CrashValue(int index)
{
    return "v" + std::to_string(index);
}

// Reads the hub's keys range by range on a slow hub answering three keys at a time (one key a
// transaction, so answers split), and reports every virtual step; the parent kills it after some
// steps, wherever the child is then. After the last range the child waits to be killed.
[[noreturn]] void FetchForeverAndReport(const boost::filesystem::path& folder, int reportFd)
{
    TestActorSystem system;
    StandInHub hub(system, std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()));
    SyncTest::ClientNode writer(system, hub, CrashWriterId);
    writer.Start();
    for (int index = 0; index < CrashKeys; ++index)
    {
        writer.Put({{CrashKey(index), CrashValue(index)}});
    }
    writer.Sync();
    CacheClient client(system, hub, CrashClientId, OpenCrashLmdb(folder));
    client.Start();
    hub.Control().delayMs = CrashHubDelayMs;
    hub.Control().splitKeys = 3;
    int step = 0;
    for (int first = 0; first < CrashKeys; first += CrashRangeKeys)
    {
        auto read = ActorsTest::SendCall(
            0, client.actor, &TupleKeyStore::GetIterator,
            KeyRangeQuery(TupleRange(T(CrashKey(first)), T(CrashKey(first + CrashRangeKeys - 1)))));
        system.RunUntilIdle();
        while (read.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            system.AdvanceTime(CrashHubDelayMs);
            if (::write(reportFd, &step, sizeof(step)) != sizeof(step))
            {
                ::_exit(2);
            }
            ++step;
        }
        read.get();
    }
    ::pause();
    ::_exit(3);
}

} // namespace

TEST(MetaStoreCacheCrashTest, KilledDuringFetchesNoRegisteredRangeLosesItsKeys)
{
    ScopedTempFolder folder;
    {
        KilledChild child(
            [&folder](int reportFd) { FetchForeverAndReport(folder.Path(), reportFd); });
        int step = 0;
        for (int read = 0; read < CrashKillAfterSteps; ++read)
        {
            ASSERT_TRUE(child.Read(step)) << "the child ended early";
        }
        const int status = child.Kill();
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
    }

    // Reopened without a hub link: nothing is fetched, and the running checksum is verified at
    // open.
    TestActorSystem system;
    StandInHub hub(system, std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()));
    CacheClient client(system, hub, CrashClientId, OpenCrashLmdb(folder.Path()));
    client.linked = false;
    client.Start(false);
    const std::vector<BoxedRange> registered = client.Run([&client] {
        std::vector<BoxedRange> ranges;
        auto* lower = MetaStoreStage::FindStage<StageAccessor>(client.cache->GetNextStage());
        for (auto iterator = lower->GetIterator(StageQuery(GetCacheRangeSpaceRange()));
             iterator->IsValid(); iterator->MoveNext())
        {
            ranges.push_back(ParseCacheRangeKey(iterator->GetKey()));
        }
        return ranges;
    });
    EXPECT_FALSE(registered.empty());
    for (const BoxedRange& range : registered)
    {
        SCOPED_TRACE(range.ToString());
        const std::string begin = Text(range.begin.GetKey());
        const std::string end = Text(range.end.GetKey());
        const Contents local = client.ReadLocal(begin, end);
        for (int index = 0; index < CrashKeys; ++index)
        {
            const std::string key = CrashKey(index);
            if (key >= begin && key <= end)
            {
                const auto found = local.find(key);
                ASSERT_NE(found, local.end()) << key;
                EXPECT_EQ(found->second, CrashValue(index));
            }
        }
    }
    // The store answers reads: the checksum passed and the store opened.
    EXPECT_NO_THROW(client.Read("k000", "k999"));
}

} // namespace MetaStoreCacheCrashTestLocal
