#pragma once

// Test support for the cache evictor: the stages below the cache (adapter, optionally the running
// checksum stage, the index stage with the eviction index) with the registry, the access-time
// cache and an evictor over them, and small stand-ins for what the cache stage and the
// synchroniser give the evictor.

#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/MetaStoreDirtyData.h"
#include "MetaStore/Common/MetaStoreUpdater.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageStoreSize.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "MetaStore/MetaStore/MetaStoreIndex.h"
#include "MetaStore/MetaStoreCache/CacheBookkeepingTestSupport.h"
#include "MetaStore/MetaStoreCache/CacheEvictor.h"
#include "MetaStore/MetaStoreCache/CacheEvictorControl.h"
#include "MetaStore/MetaStoreCache/CacheRecords.h"
#include "MetaStore/MetaStoreCache/CacheRegistry.h"
#include "MetaStore/MetaStoreCache/LruAccessTimeCache.h"
#include "MetaStore/MetaStoreHash/MetaStoreHash.h"
#include "MetaStore/StageChainTestSupport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace CacheEvictorTest {

// The range of the keys "name/..." (from ("name") to ("name", "~")).
inline BoxedRange EvictorRange(const std::string& name)
{
    return BoxedRange(CacheBookkeepingTest::AppKey(name),
                      CacheBookkeepingTest::AppKey(name + "/~"));
}

// Every App record costs this many bytes of store size.
constexpr std::uint64_t RecordBytes = 100;

// The store size the evictor sees: RecordBytes per App record plus `extra` bytes that eviction
// cannot free, so that each evicted range brings the ratio down by a known step.
class RecordCountSize : public StageStoreSize
{
public:
    explicit RecordCountSize(StageAccessor* store)
        : store(store)
    {}

    std::uint64_t GetStoreSize() override
    {
        std::uint64_t records = 0;
        for (auto iterator =
                 store->GetIterator(StageQuery(BoxedRange::ForKeySpace(KeySpaces::App)));
             iterator->IsValid(); iterator->MoveNext())
        {
            ++records;
        }
        return records * RecordBytes + extra;
    }

    std::uint64_t extra = 0;

private:
    StageAccessor* store;
};

// Stands in for the synchroniser: a value ("dirty") is a local change the hub does not hold yet.
class DirtyValues : public MetaStoreDirtyData
{
public:
    bool IsDirty(const ConstBoxedValue& value) const override
    {
        return value.GetValue().Compare(StageChainTest::T("dirty")) == 0;
    }
    bool HasDirtyData() const override { return hasDirtyData; }
    Version GetLocalSyncTime() const override { return Version(); }

    bool hasDirtyData = false;
};

// Stands in for the cache stage's posting: records every call; `post` may forward a step.
class RecordingControl : public CacheEvictorControl
{
public:
    void ScheduleEviction(std::uint64_t delayMs) override
    {
        delays.push_back(delayMs);
        if (post)
        {
            post(delayMs);
        }
    }
    void ReportStaleInvalidation() override { ++staleReports; }

    std::function<void(std::uint64_t)> post;
    std::vector<std::uint64_t> delays;
    int staleReports = 0;
};

// The updater the evictor writes through: passes everything to the index stage, remembers the
// size of each set it prepares (before the lower stages add their own updates) and fails a commit
// when told to.
class CountingUpdater : public MetaStoreUpdater
{
public:
    explicit CountingUpdater(MetaStoreUpdater* next)
        : next(next)
    {}

    void PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates) override
    {
        for (const MetaStoreUpdates* set : updates)
        {
            preparedSizes.push_back(set->Size());
        }
        next->PrepareUpdates(updates);
    }
    void CommitUpdates(const std::vector<MetaStoreUpdates*>& updates) override
    {
        if (failCommits > 0)
        {
            --failCommits;
            throw std::runtime_error("commit refused by the test");
        }
        next->CommitUpdates(updates);
        if (afterCommit)
        {
            afterCommit();
        }
    }
    void Flush() override { next->Flush(); }

    std::vector<std::uint64_t> preparedSizes;
    int failCommits = 0;
    std::function<void()> afterCommit;

private:
    MetaStoreUpdater* next;
};

// The stages below the cache over a key store, and the cache's helpers over them, as the cache
// stage builds them at its first Open. A new rig over the same key store is a restart.
class EvictorRig
{
public:
    explicit EvictorRig(std::shared_ptr<KeyStore> keyStore,
                        std::optional<MetaStoreHashParams> checksum = std::nullopt)
        : metaStore(ClientMetaStoreParams(keyStore, 0, nullptr))
    {
        metaStore.AddStage(
            std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
        if (checksum)
        {
            hash = std::make_shared<MetaStoreHash>(Logger("MetaStore"), std::move(*checksum));
            metaStore.AddStage(hash);
        }
        index = std::make_shared<MetaStoreIndex>(Logger("MetaStore"));
        metaStore.AddStage(index);
        metaStore.LinkStages();
        metaStore.Open();
        lower = MetaStoreStage::FindStage<StageAccessor>(index.get());
        updater = std::make_unique<CountingUpdater>(index.get());
        size = std::make_unique<RecordCountSize>(lower);
        registry = std::make_unique<CacheRegistry>(
            lower, updater.get(), [this] { return evictor->NextCacheTime(); },
            Logger("MetaStore.Cache"));
        accessTimes = std::make_unique<LruAccessTimeCache>(2500, 10, registry.get());
        evictor = std::make_unique<CacheEvictor>(Logger("MetaStore.Cache"), *registry, nullptr,
                                                 lower, updater.get(), size.get(), control, &dirty,
                                                 *accessTimes);
        evictor->RegisterEvictionIndex(index.get());
        // Nothing but the tests' own limits: a pass's time budget counts on a clock that stands
        // still unless a test moves it, so a loaded machine cannot cut a pass short.
        evictor->SetMaxCacheSize(1000);
        evictor->SetPassClock([this] { return passTime; });
    }

    ~EvictorRig()
    {
        evictor.reset();
        accessTimes.reset();
        registry.reset();
    }

    EvictorRig(const EvictorRig&) = delete;
    EvictorRig& operator=(const EvictorRig&) = delete;

    // Closes the stages as a clean shutdown does.
    void Close()
    {
        evictor->Stop();
        registry->SaveCounters();
        metaStore.Close();
    }

    // Fetches the range "name" with the keys "name/<key>" (values "v", or "dirty" for the keys
    // listed as dirty) and registers it at the next cache time, as one commit. Returns the time.
    std::uint64_t Cache(const std::string& name, const std::vector<std::string>& keys,
                        const std::vector<std::string>& dirtyKeys = {})
    {
        MetaStoreUpdates set;
        for (const std::string& key : keys)
        {
            set.AddPut(CacheBookkeepingTest::AppKey(name + "/" + key),
                       BoxedValue::FromValue(StageChainTest::T("v")));
        }
        for (const std::string& key : dirtyKeys)
        {
            set.AddPut(CacheBookkeepingTest::AppKey(name + "/" + key),
                       BoxedValue::FromValue(StageChainTest::T("dirty")));
        }
        const std::uint64_t time = evictor->NextCacheTime();
        registry->UpdateRanges({RangeUpdate{RangeUpdate::AddKind, EvictorRange(name)}}, set, time);
        Commit(set);
        return time;
    }

    void Pin(const std::string& name, MetaStorePinType type)
    {
        MetaStoreUpdates set;
        if (!registry->PinRange(RangeUpdate{RangeUpdate::AddKind, EvictorRange(name)}, set, type))
        {
            throw std::runtime_error("no such range: " + name);
        }
        Commit(set);
    }

    // A commit through the cache as the cache stage reports it to the evictor.
    void Commit(MetaStoreUpdates& set)
    {
        const std::vector<MetaStoreUpdates*> sets{&set};
        index->PrepareUpdates(sets);
        index->CommitUpdates(sets);
        registry->OnUpdatesCommitted(set);
    }

    // Activity as a read or commit through the cache reports it.
    void Activity()
    {
        evictor->MarkActivity();
        evictor->OnCommit();
    }

    // The names of the registered ranges, in key order.
    std::vector<std::string> CachedRanges()
    {
        std::vector<std::string> names;
        for (auto iterator = lower->GetIterator(StageQuery(GetCacheRangeSpaceRange()));
             iterator->IsValid(); iterator->MoveNext())
        {
            names.push_back(
                StageChainTest::Text(ParseCacheRangeKey(iterator->GetKey()).begin.GetKey()));
        }
        return names;
    }

    // The keys ("name/key") of the App records, in key order.
    std::vector<std::string> AppKeys()
    {
        std::vector<std::string> keys;
        for (auto iterator =
                 lower->GetIterator(StageQuery(BoxedRange::ForKeySpace(KeySpaces::App)));
             iterator->IsValid(); iterator->MoveNext())
        {
            keys.push_back(StageChainTest::Text(iterator->GetKey().GetKey()));
        }
        return keys;
    }

    bool HasStaleTimeRecord()
    {
        return lower->GetIterator(StageQuery(MakeStaleTimeKey()))->IsValid();
    }

    MetaStore metaStore;
    std::shared_ptr<MetaStoreHash> hash;
    std::shared_ptr<MetaStoreIndex> index;
    StageAccessor* lower = nullptr;
    std::unique_ptr<CountingUpdater> updater;
    std::unique_ptr<RecordCountSize> size;
    DirtyValues dirty;
    RecordingControl control;
    std::unique_ptr<CacheRegistry> registry;
    std::unique_ptr<LruAccessTimeCache> accessTimes;
    std::unique_ptr<CacheEvictor> evictor;
    // The time a pass's budget reads; see SetPassClock.
    std::chrono::steady_clock::time_point passTime;
};

inline std::shared_ptr<KeyStore> MakeMemoryStore()
{
    return std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
}

inline std::shared_ptr<LMDBStore> OpenLmdbStore(const boost::filesystem::path& folder)
{
    auto store = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
    store->Open(folder, PersistentKeyStore::ResourcePolicy::Keep);
    return store;
}

} // namespace CacheEvictorTest
