// The metadata store over LMDB beside the raw LMDB store, in the same run: 100,000 small records
// committed in batches and read back by one range, once through a store whose chain is the
// adapter stage alone and once as the same boxed bytes straight into the key store. The counters
// give nanoseconds per record for both and the store's overhead factor.

#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"

#include <boost/filesystem.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace {

constexpr std::uint32_t RecordCount = 100000;
constexpr std::uint32_t RecordsPerCommit = 1000;

Tuple MakeKey(std::uint32_t index)
{
    return MakeTuple(std::string("folder"), index, std::string("file.txt"));
}

double NanosecondsPerRecord(std::chrono::steady_clock::time_point start)
{
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
           RecordCount;
}

// A fresh LMDB store in its own temporary folder, removed afterwards.
class TemporaryLmdb
{
public:
    TemporaryLmdb()
        : folder(boost::filesystem::temp_directory_path() /
                 boost::filesystem::unique_path("metastore-bench-%%%%-%%%%"))
        , store(std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>()))
    {
        store->Open(folder, PersistentKeyStore::ResourcePolicy::CleanUp);
    }
    ~TemporaryLmdb()
    {
        store->Close();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(folder, ignored);
    }

    boost::filesystem::path folder;
    std::shared_ptr<LMDBStore> store;
};

struct Timings
{
    double commit = 0;
    double read = 0;
};

Timings RunRaw(const Tuple& value)
{
    TemporaryLmdb lmdb;
    Timings timings;
    auto start = std::chrono::steady_clock::now();
    for (std::uint32_t first = 0; first < RecordCount; first += RecordsPerCommit)
    {
        const auto batch = lmdb.store->CreateWriteBatch();
        for (std::uint32_t i = first; i < first + RecordsPerCommit; ++i)
        {
            const BoxedKey key(KeySpaces::App, MakeKey(i));
            batch->Put(key.GetBoxedKey().GetMemRange(), value.GetMemRange());
        }
        lmdb.store->CommitWrites(batch);
    }
    timings.commit = NanosecondsPerRecord(start);

    start = std::chrono::steady_clock::now();
    const BoxedKey begin(KeySpaces::App, MakeKey(0));
    const BoxedKey end(KeySpaces::App, MakeKey(RecordCount));
    std::uint64_t bytes = 0;
    std::uint32_t count = 0;
    for (auto iterator =
             lmdb.store->GetIterator(KeyRange{MutableBuffer(begin.GetBoxedKey().GetMemRange()),
                                              MutableBuffer(end.GetBoxedKey().GetMemRange())});
         iterator->IsValid(); iterator->MoveNext())
    {
        bytes += iterator->GetKey().GetSize() + iterator->GetValue().GetSize();
        ++count;
    }
    timings.read = NanosecondsPerRecord(start);
    benchmark::DoNotOptimize(bytes);
    if (count != RecordCount)
    {
        throw std::runtime_error("raw read-back lost records");
    }
    return timings;
}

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
    timings.commit = NanosecondsPerRecord(start);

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
    timings.read = NanosecondsPerRecord(start);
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
    const Tuple value = MakeTuple(std::string(48, 'v'));
    Timings raw;
    Timings store;
    for (auto _ : state)
    {
        const Timings rawRun = RunRaw(value);
        const Timings storeRun = RunStore(value);
        raw.commit += rawRun.commit;
        raw.read += rawRun.read;
        store.commit += storeRun.commit;
        store.read += storeRun.read;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["rawCommitNsPerRecord"] = raw.commit / runs;
    state.counters["storeCommitNsPerRecord"] = store.commit / runs;
    state.counters["commitOverheadFactor"] = store.commit / raw.commit;
    state.counters["rawReadNsPerRecord"] = raw.read / runs;
    state.counters["storeReadNsPerRecord"] = store.read / runs;
    state.counters["readOverheadFactor"] = store.read / raw.read;
    state.SetItemsProcessed(state.iterations() * RecordCount * 2);
}
BENCHMARK(MetaStoreOverLmdbBesideRawLmdb)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
