#pragma once

// Test support for the cache's bookkeeping: keys and ranges from short texts, and the stages that
// lie below the cache stage (the adapter over an in-memory or LMDB key store, with the index
// stage keeping the eviction index), read and written directly.

#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageQuery.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "MetaStore/MetaStore/MetaStoreIndex.h"
#include "MetaStore/MetaStoreCache/CacheRecords.h"
#include "MetaStore/StageChainTestSupport.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <vector>

namespace CacheBookkeepingTest {

// The App key of the texts between the slashes ("a/b" is ("a", "b")).
inline BoxedKey AppKey(const std::string& path)
{
    return BoxedKey(KeySpaces::App, StageChainTest::T(path));
}

inline BoxedRange AppRange(const std::string& begin, const std::string& end)
{
    return BoxedRange(AppKey(begin), AppKey(end));
}

// Passes reads to the stages below and counts the queries.
class CountingAccessor : public StageAccessor
{
public:
    explicit CountingAccessor(StageAccessor& lower)
        : lower(lower)
    {}

    std::unique_ptr<StageIterator> GetIterator(const StageQuery& query) override
    {
        ++queries;
        return lower.GetIterator(query);
    }

    std::unique_ptr<StageReverseIterator> GetReverseIterator(const StageQuery& query) override
    {
        return lower.GetReverseIterator(query);
    }

    int queries = 0;

private:
    StageAccessor& lower;
};

// The adapter and the index stage with the eviction index: what the cache stage finds below it.
class LowerStages
{
public:
    // In memory.
    LowerStages()
        : LowerStages(std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()))
    {}

    // Over the LMDB store in the folder, opened (and created when missing).
    explicit LowerStages(const boost::filesystem::path& folder)
        : LowerStages(OpenLmdb(folder))
    {}

    explicit LowerStages(std::shared_ptr<KeyStore> keyStore)
        : adapter(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false))
        , index(std::make_shared<MetaStoreIndex>(Logger("MetaStore")))
        , store(ClientMetaStoreParams(std::move(keyStore), 0, nullptr))
    {
        store.AddStage(adapter);
        store.AddStage(index);
        store.LinkStages();
        store.Open();
        index->RegisterIndex(MakeEvictionIndex());
    }

    LowerStages(const LowerStages&) = delete;
    LowerStages& operator=(const LowerStages&) = delete;

    StageAccessor* Accessor() { return adapter.get(); }
    MetaStoreUpdater* Updater() { return index.get(); }

    // One prepare and one commit pass, as the cache stage's commit makes them below the cache.
    void Commit(MetaStoreUpdates& updates)
    {
        const std::vector<MetaStoreUpdates*> sets{&updates};
        index->PrepareUpdates(sets);
        index->CommitUpdates(sets);
    }

    // The same straight into the store, past the index stage's checks: what damage on disk
    // would leave.
    void CommitBelowIndex(MetaStoreUpdates& updates)
    {
        const std::vector<MetaStoreUpdates*> sets{&updates};
        adapter->PrepareUpdates(sets);
        adapter->CommitUpdates(sets);
    }

    // Every record of the range, in key order.
    std::vector<BoxedKeyValue> Records(const BoxedRange& range)
    {
        std::vector<BoxedKeyValue> records;
        for (auto iterator = adapter->GetIterator(StageQuery(range)); iterator->IsValid();
             iterator->MoveNext())
        {
            records.emplace_back(iterator->GetKey(), iterator->GetValue());
        }
        return records;
    }

    std::vector<BoxedKeyValue> Records(KeySpace space)
    {
        return Records(BoxedRange::ForKeySpace(space));
    }

private:
    static std::shared_ptr<KeyStore> OpenLmdb(const boost::filesystem::path& folder)
    {
        auto lmdb = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
        lmdb->Open(folder, PersistentKeyStore::ResourcePolicy::Keep);
        return lmdb;
    }

    std::shared_ptr<MetaStoreAdapter> adapter;
    std::shared_ptr<MetaStoreIndex> index;
    MetaStore store;
};

} // namespace CacheBookkeepingTest
