// Boxed keys and the commit path beside the layers they stand on: raw tuple comparison against
// boxed-key comparison, and a raw in-memory key-store batch against a metadata store commit of
// the same records through the adapter stage.

#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace MetaStoreBenchLocal {

// Times two pairs of operations, each pair on equal data so that its two results can be set side
// by side. The comparisons build their keys before the timed loop, so boxing costs them nothing
// there. The write benchmarks build keys inside the loop and keep one in-memory store for the
// whole run, which therefore grows with every iteration.
constexpr std::uint32_t RecordsPerCommit = 100;

Tuple MakeKey(std::uint32_t index)
{
    return MakeTuple(std::string("folder"), index, std::string("file name.txt"));
}

void RawTupleCompare(benchmark::State& state)
{
    // The two keys share their first element and differ in the index, 1 against 2.
    const Tuple left = MakeKey(1);
    const Tuple right = MakeKey(2);
    for (auto _ : state)
    {
        // Keeps the compiler from dropping a comparison whose result nothing uses.
        benchmark::DoNotOptimize(left.Compare(right, true));
    }
}
BENCHMARK(RawTupleCompare);

void BoxedKeyCompare(benchmark::State& state)
{
    const BoxedKey left(KeySpaces::App, MakeKey(1));
    const BoxedKey right(KeySpaces::App, MakeKey(2));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(left < right);
    }
}
BENCHMARK(BoxedKeyCompare);

void RawKeyStoreBatch(benchmark::State& state)
{
    MemKeyStore keyStore(std::make_shared<TupleKeyComparator>());
    const Tuple value = MakeTuple(std::string(64, 'v'));
    // Runs on across iterations, so commits add new keys rather than overwrite: the first writes 0
    // to 99, the second 100 to 199.
    std::uint32_t next = 0;
    for (auto _ : state)
    {
        const auto batch = keyStore.CreateWriteBatch();
        for (std::uint32_t i = 0; i < RecordsPerCommit; ++i)
        {
            const BoxedKey key(KeySpaces::App, MakeKey(next++));
            batch->Put(key.GetBoxedKey().GetMemRange(), value.GetMemRange());
        }
        keyStore.CommitWrites(batch);
    }
    // Counts records, not commits: 50 iterations report 5,000 items.
    state.SetItemsProcessed(state.iterations() * RecordsPerCommit);
}
BENCHMARK(RawKeyStoreBatch);

void MetaStoreCommit(benchmark::State& state)
{
    auto keyStore = std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
    MetaStore store(ClientMetaStoreParams(keyStore, 0, nullptr));
    // The stage writes to the same key store that the parameters name; it is added and linked
    // before the store opens.
    store.AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
    store.LinkStages();
    store.Open();
    const Tuple value = MakeTuple(std::string(64, 'v'));
    std::uint32_t next = 0;
    for (auto _ : state)
    {
        const auto batch = store.CreateWriteBatch();
        for (std::uint32_t i = 0; i < RecordsPerCommit; ++i)
        {
            // Takes the plain tuple, where the raw run boxes the key itself.
            batch->Put(MakeKey(next++), value);
        }
        store.Commit(batch);
    }
    state.SetItemsProcessed(state.iterations() * RecordsPerCommit);
    store.Close();
}
BENCHMARK(MetaStoreCommit);

} // namespace MetaStoreBenchLocal
