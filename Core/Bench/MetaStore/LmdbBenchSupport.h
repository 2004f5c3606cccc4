#pragma once

// What the metadata store benchmarks over LMDB share: a temporary LMDB store, the records they
// write, and the raw LMDB run that each store run is set beside: the records committed in
// batches as boxed bytes straight into the key store, then read back by one range.

#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "MetaStore/Common/BoxedKey.h"

#include <boost/filesystem.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace LmdbBench {

inline Tuple MakeKey(std::uint32_t index)
{
    return MakeTuple(std::string("folder"), index, std::string("file.txt"));
}

inline double NanosecondsPerRecord(std::chrono::steady_clock::time_point start,
                                   std::uint32_t records)
{
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
           records;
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

// `records` keys committed `perCommit` at a time, then scanned.
inline Timings RunRaw(const Tuple& value, std::uint32_t records, std::uint32_t perCommit)
{
    TemporaryLmdb lmdb;
    Timings timings;
    auto start = std::chrono::steady_clock::now();
    for (std::uint32_t first = 0; first < records; first += perCommit)
    {
        const auto batch = lmdb.store->CreateWriteBatch();
        for (std::uint32_t i = first; i < first + perCommit; ++i)
        {
            const BoxedKey key(KeySpaces::App, MakeKey(i));
            batch->Put(key.GetBoxedKey().GetMemRange(), value.GetMemRange());
        }
        lmdb.store->CommitWrites(batch);
    }
    timings.commit = NanosecondsPerRecord(start, records);

    start = std::chrono::steady_clock::now();
    const BoxedKey begin(KeySpaces::App, MakeKey(0));
    const BoxedKey end(KeySpaces::App, MakeKey(records));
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
    timings.read = NanosecondsPerRecord(start, records);
    benchmark::DoNotOptimize(bytes);
    if (count != records)
    {
        throw std::runtime_error("raw read-back lost records");
    }
    return timings;
}

// Runs both `runStore` and the raw run each iteration and sets the per-record counters and the
// store's overhead factors.
template <typename RunStore>
void RunBesideRaw(benchmark::State& state, std::uint32_t records, std::uint32_t perCommit,
                  RunStore runStore)
{
    const Tuple value = MakeTuple(std::string(48, 'v'));
    Timings raw;
    Timings store;
    for (auto _ : state)
    {
        const Timings rawRun = RunRaw(value, records, perCommit);
        const Timings storeRun = runStore(value);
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
    state.SetItemsProcessed(state.iterations() * records * 2);
}

} // namespace LmdbBench
