// The version stage beside the chain without it: commits of local sets (stamping, tombstones and
// the time record) and reads of App records (the live-record filter) through a store of the
// adapter stage alone and through a store with the version stage on top, over the same in-memory
// key store.

#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "MetaStore/MetaStore/MetaStoreVersion.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

namespace VersionStageBenchLocal {
constexpr std::uint32_t RecordsPerCommit = 100;
constexpr std::uint32_t RecordsToRead = 10000;

Tuple MakeKey(std::uint32_t index)
{
    return MakeTuple(std::string("folder"), index, std::string("file name.txt"));
}

// withVersion: 0 the adapter alone, 1 the version stage over it.
std::unique_ptr<MetaStore> MakeStore(bool withVersion)
{
    auto keyStore = std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
    auto store = std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, 7, nullptr));
    store->AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
    if (withVersion)
    {
        store->AddStage(std::make_shared<MetaStoreVersion>(Logger("MetaStore"), 7, 0));
    }
    store->LinkStages();
    store->Open();
    return store;
}

void CommitLocalSets(benchmark::State& state)
{
    const auto store = MakeStore(state.range(0) != 0);
    const Tuple value = MakeTuple(std::string(64, 'v'));
    std::uint32_t next = 0;
    for (auto _ : state)
    {
        const auto batch = store->CreateWriteBatch();
        for (std::uint32_t i = 0; i < RecordsPerCommit; ++i)
        {
            batch->Put(MakeKey(next++), value);
        }
        store->Commit(batch);
    }
    state.SetItemsProcessed(state.iterations() * RecordsPerCommit);
}
BENCHMARK(CommitLocalSets)->Arg(0)->Arg(1);

// Every tenth record is deleted: a tombstone through the version stage, gone without it.
void ReadAppRecords(benchmark::State& state)
{
    const auto store = MakeStore(state.range(0) != 0);
    const Tuple value = MakeTuple(std::string(64, 'v'));
    auto batch = store->CreateWriteBatch();
    for (std::uint32_t i = 0; i < RecordsToRead; ++i)
    {
        batch->Put(MakeKey(i), value);
    }
    store->Commit(batch);
    batch = store->CreateWriteBatch();
    for (std::uint32_t i = 0; i < RecordsToRead; i += 10)
    {
        batch->Delete(MakeKey(i));
    }
    store->Commit(batch);
    const KeyRangeQuery query(
        TupleRange(MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max())));
    for (auto _ : state)
    {
        std::uint64_t count = 0;
        for (auto iterator = store->GetIterator(query); iterator->IsValid(); iterator->MoveNext())
        {
            benchmark::DoNotOptimize(iterator->GetValue());
            ++count;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * RecordsToRead);
}
BENCHMARK(ReadAppRecords)->Arg(0)->Arg(1);
} // namespace VersionStageBenchLocal
