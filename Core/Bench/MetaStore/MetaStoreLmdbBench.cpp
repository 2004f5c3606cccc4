// The metadata store over LMDB beside the raw LMDB store, in the same run: 100,000 small records
// committed in batches and read back by one range, once through a store whose chain is the
// adapter stage alone and once as the same boxed bytes straight into the key store. The counters
// give nanoseconds per record for both and the store's overhead factor.

#include "MetaStore/LmdbBenchSupport.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"

namespace MetaStoreLmdbBenchLocal {

using namespace LmdbBench;

constexpr std::uint32_t RecordCount = 100000;
constexpr std::uint32_t RecordsPerCommit = 1000;

Timings RunStore(const Tuple& value)
{
    TemporaryLmdb lmdb;
    Timings timings;
    MetaStore store(ClientMetaStoreParams(lmdb.store, 0, nullptr));
    store.AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), lmdb.store, false));
    store.LinkStages();
    store.Open();
    auto start = std::chrono::steady_clock::now();
    for (std::uint32_t first = 0; first < RecordCount; first += RecordsPerCommit)
    {
        const auto batch = store.CreateWriteBatch();
        for (std::uint32_t i = first; i < first + RecordsPerCommit; ++i)
        {
            batch->Put(MakeKey(i), value);
        }
        store.Commit(batch);
    }
    timings.commit = NanosecondsPerRecord(start, RecordCount);

    start = std::chrono::steady_clock::now();
    std::uint64_t bytes = 0;
    std::uint32_t count = 0;
    for (auto iterator =
             store.GetIterator(KeyRangeQuery(TupleRange(MakeKey(0), MakeKey(RecordCount))));
         iterator->IsValid(); iterator->MoveNext())
    {
        bytes += iterator->GetKey().GetSize() + iterator->GetValue().GetSize();
        ++count;
    }
    timings.read = NanosecondsPerRecord(start, RecordCount);
    benchmark::DoNotOptimize(bytes);
    store.Close();
    if (count != RecordCount)
    {
        throw std::runtime_error("store read-back lost records");
    }
    return timings;
}

void MetaStoreOverLmdbBesideRawLmdb(benchmark::State& state)
{
    RunBesideRaw(state, RecordCount, RecordsPerCommit, RunStore);
}
BENCHMARK(MetaStoreOverLmdbBesideRawLmdb)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace MetaStoreLmdbBenchLocal
