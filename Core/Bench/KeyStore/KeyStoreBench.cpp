// The key stores against the raw structures under them, in one run: the LMDB store against plain
// LMDB calls with the same comparison function, the in-memory store against std::map. 100,000
// small tuple keys: one batch of puts (shuffled, in key order, again into a grown map), point
// gets, one full range scan.

#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleComparator.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "KeyStore/RawLmdbEnvironment.h"

#include <boost/filesystem.hpp>
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace KeyStoreBenchLocal {

constexpr std::uint32_t recordCount = 100000;

// glibc raises its mmap and trim thresholds the first time a large block is freed, and from then
// on keeps freed memory for the next allocations instead of returning it to the system. Left to
// itself, a benchmark that runs after one that freed a large block (the store's batch) finds its
// heap warm, while the one before paid a page fault for every fresh page: the new-map put ratio
// swung between 1x and 3x with the order of the benchmarks alone. Fixed thresholds give every
// benchmark the same heap, that of a long-running process.
// KEYSTORE_BENCH_DEFAULT_ALLOCATOR=1 leaves glibc's own thresholds, for the figures of a fresh
// process. Run each benchmark in a process of its own then (--benchmark_filter=^Name$): in one
// process the raw puts after the store's inherit the thresholds its batch raised, and the ratio
// tells the allocator's history, not the store's cost.
const bool fixedAllocatorThresholds = [] {
    const char* keepDefault = std::getenv("KEYSTORE_BENCH_DEFAULT_ALLOCATOR");
    if (keepDefault != nullptr && std::string(keepDefault) == "1")
    {
        return false;
    }
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    return true;
}();

struct Data
{
    std::vector<std::string> keys;        // shuffled
    std::vector<std::string> orderedKeys; // the same in key order, as a bulk load gives them
    std::string value = std::string(32, 'v');
};

const Data& GetData()
{
    static const Data data = [] {
        Data made;
        for (std::uint32_t n = 0; n < recordCount; ++n)
        {
            Tuple key;
            key.Append(TupleElement::FromUInt8(1));
            key.Append(TupleElement::FromUInt32(n));
            key.Append(TupleElement::FromString("name" + std::to_string(n)));
            made.keys.emplace_back(key.GetData(), key.GetSize());
        }
        made.orderedKeys = made.keys;
        std::shuffle(made.keys.begin(), made.keys.end(), std::mt19937(7));
        return made;
    }();
    return data;
}

MemRange Bytes(const std::string& text)
{
    return MemRange(text.data(), text.size());
}

MDB_val Value(const std::string& text)
{
    return MDB_val{text.size(), const_cast<char*>(text.data())};
}

// Plain LMDB with the store's settings and order.
class RawLmdb : public LmdbBench::RawLmdbEnvironment
{
public:
    RawLmdb()
        : RawLmdbEnvironment("keystore-bench")
    {}

    void PutAll(bool ordered = false)
    {
        const Data& data = GetData();
        MDB_txn* txn = nullptr;
        mdb_txn_begin(env, nullptr, 0, &txn);
        for (const auto& key : ordered ? data.orderedKeys : data.keys)
        {
            MDB_val k = Value(key);
            MDB_val v = Value(data.value);
            mdb_put(txn, dbi, &k, &v, 0);
        }
        mdb_txn_commit(txn);
    }
};

class StoreFixture : public LmdbBench::FreshLmdbStore
{
public:
    StoreFixture()
        : FreshLmdbStore("keystore-bench")
    {}

    void PutAll(bool ordered = false)
    {
        const Data& data = GetData();
        auto batch = store.CreateWriteBatch();
        for (const auto& key : ordered ? data.orderedKeys : data.keys)
        {
            batch->Put(Bytes(key), Bytes(data.value));
        }
        store.CommitWrites(batch);
    }
};

// ---- LMDB ------------------------------------------------------------------------------------

void LmdbStorePutBatch(benchmark::State& state)
{
    GetData();
    for (auto _ : state)
    {
        state.PauseTiming();
        {
            StoreFixture fixture;
            state.ResumeTiming();
            fixture.PutAll();
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void RawLmdbPutBatch(benchmark::State& state)
{
    GetData();
    for (auto _ : state)
    {
        state.PauseTiming();
        {
            RawLmdb raw;
            state.ResumeTiming();
            raw.PutAll();
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

// The keys in key order into a new store: no sorting, and every put past the last key.
void LmdbStorePutBatchOrdered(benchmark::State& state)
{
    GetData();
    for (auto _ : state)
    {
        state.PauseTiming();
        {
            StoreFixture fixture;
            state.ResumeTiming();
            fixture.PutAll(true);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void RawLmdbPutBatchOrdered(benchmark::State& state)
{
    GetData();
    for (auto _ : state)
    {
        state.PauseTiming();
        {
            RawLmdb raw;
            state.ResumeTiming();
            raw.PutAll(true);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

// The same batch again into a store whose map already holds it: no growth.
void LmdbStorePutBatchGrown(benchmark::State& state)
{
    StoreFixture fixture;
    fixture.PutAll();
    for (auto _ : state)
    {
        fixture.PutAll();
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void RawLmdbPutBatchGrown(benchmark::State& state)
{
    RawLmdb raw;
    raw.PutAll();
    for (auto _ : state)
    {
        raw.PutAll();
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void LmdbStoreGet(benchmark::State& state)
{
    StoreFixture fixture;
    fixture.PutAll();
    const Data& data = GetData();
    MutableBuffer out;
    for (auto _ : state)
    {
        for (const auto& key : data.keys)
        {
            benchmark::DoNotOptimize(fixture.store.Get(Bytes(key), &out));
        }
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

// A read transaction per get, as the store does without a snapshot.
void RawLmdbGet(benchmark::State& state)
{
    RawLmdb raw;
    raw.PutAll();
    const Data& data = GetData();
    std::string out;
    for (auto _ : state)
    {
        for (const auto& key : data.keys)
        {
            MDB_txn* txn = nullptr;
            mdb_txn_begin(raw.env, nullptr, MDB_RDONLY, &txn);
            MDB_val k = Value(key);
            MDB_val v;
            mdb_get(txn, raw.dbi, &k, &v);
            out.assign(static_cast<const char*>(v.mv_data), v.mv_size);
            mdb_txn_abort(txn);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void LmdbStoreGetInSnapshot(benchmark::State& state)
{
    StoreFixture fixture;
    fixture.PutAll();
    const Data& data = GetData();
    MutableBuffer out;
    for (auto _ : state)
    {
        auto snapshot = fixture.store.CreateSnapshot();
        for (const auto& key : data.keys)
        {
            benchmark::DoNotOptimize(fixture.store.Get(Bytes(key), &out, snapshot.get()));
        }
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void RawLmdbGetInOneTransaction(benchmark::State& state)
{
    RawLmdb raw;
    raw.PutAll();
    const Data& data = GetData();
    std::string out;
    for (auto _ : state)
    {
        MDB_txn* txn = nullptr;
        mdb_txn_begin(raw.env, nullptr, MDB_RDONLY, &txn);
        for (const auto& key : data.keys)
        {
            MDB_val k = Value(key);
            MDB_val v;
            mdb_get(txn, raw.dbi, &k, &v);
            out.assign(static_cast<const char*>(v.mv_data), v.mv_size);
            benchmark::DoNotOptimize(out);
        }
        mdb_txn_abort(txn);
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void LmdbStoreScan(benchmark::State& state)
{
    StoreFixture fixture;
    fixture.PutAll();
    for (auto _ : state)
    {
        std::size_t bytes = 0;
        auto iterator = fixture.store.GetIterator(KeyRange());
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            bytes += iterator->GetKey().GetSize() + iterator->GetValue().GetSize();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void RawLmdbScan(benchmark::State& state)
{
    RawLmdb raw;
    raw.PutAll();
    for (auto _ : state)
    {
        std::size_t bytes = 0;
        MDB_txn* txn = nullptr;
        mdb_txn_begin(raw.env, nullptr, MDB_RDONLY, &txn);
        MDB_cursor* cursor = nullptr;
        mdb_cursor_open(txn, raw.dbi, &cursor);
        MDB_val k;
        MDB_val v;
        for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == MDB_SUCCESS;
             rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT))
        {
            bytes += k.mv_size + v.mv_size;
        }
        mdb_cursor_close(cursor);
        mdb_txn_abort(txn);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

// ---- In memory --------------------------------------------------------------------------------

using RawMap = std::map<std::string, std::string, TupleComparator>;

void FillMemStore(MemKeyStore& store)
{
    const Data& data = GetData();
    auto batch = store.CreateWriteBatch();
    for (const auto& key : data.keys)
    {
        batch->Put(Bytes(key), Bytes(data.value));
    }
    store.CommitWrites(batch);
}

void FillRawMap(RawMap& map)
{
    const Data& data = GetData();
    for (const auto& key : data.keys)
    {
        map[key] = data.value;
    }
}

void MemStorePutBatch(benchmark::State& state)
{
    GetData();
    for (auto _ : state)
    {
        MemKeyStore store(std::make_shared<TupleKeyComparator>());
        FillMemStore(store);
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void StdMapPut(benchmark::State& state)
{
    GetData();
    for (auto _ : state)
    {
        RawMap map;
        FillRawMap(map);
        benchmark::DoNotOptimize(map);
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void MemStoreGet(benchmark::State& state)
{
    MemKeyStore store(std::make_shared<TupleKeyComparator>());
    FillMemStore(store);
    const Data& data = GetData();
    MutableBuffer out;
    for (auto _ : state)
    {
        for (const auto& key : data.keys)
        {
            benchmark::DoNotOptimize(store.Get(Bytes(key), &out));
        }
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void StdMapGet(benchmark::State& state)
{
    RawMap map;
    FillRawMap(map);
    const Data& data = GetData();
    std::string out;
    for (auto _ : state)
    {
        for (const auto& key : data.keys)
        {
            out = map.find(key)->second;
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void MemStoreScan(benchmark::State& state)
{
    MemKeyStore store(std::make_shared<TupleKeyComparator>());
    FillMemStore(store);
    for (auto _ : state)
    {
        std::size_t bytes = 0;
        auto iterator = store.GetIterator(KeyRange());
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            bytes += iterator->GetKey().GetSize() + iterator->GetValue().GetSize();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void StdMapScan(benchmark::State& state)
{
    RawMap map;
    FillRawMap(map);
    for (auto _ : state)
    {
        std::size_t bytes = 0;
        for (const auto& [key, value] : map)
        {
            bytes += key.size() + value.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

BENCHMARK(LmdbStorePutBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(RawLmdbPutBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(LmdbStorePutBatchOrdered)->Unit(benchmark::kMillisecond);
BENCHMARK(RawLmdbPutBatchOrdered)->Unit(benchmark::kMillisecond);
BENCHMARK(LmdbStorePutBatchGrown)->Unit(benchmark::kMillisecond);
BENCHMARK(RawLmdbPutBatchGrown)->Unit(benchmark::kMillisecond);
BENCHMARK(LmdbStoreGet)->Unit(benchmark::kMillisecond);
BENCHMARK(RawLmdbGet)->Unit(benchmark::kMillisecond);
BENCHMARK(LmdbStoreGetInSnapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(RawLmdbGetInOneTransaction)->Unit(benchmark::kMillisecond);
BENCHMARK(LmdbStoreScan)->Unit(benchmark::kMillisecond);
BENCHMARK(RawLmdbScan)->Unit(benchmark::kMillisecond);
BENCHMARK(MemStorePutBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(StdMapPut)->Unit(benchmark::kMillisecond);
BENCHMARK(MemStoreGet)->Unit(benchmark::kMillisecond);
BENCHMARK(StdMapGet)->Unit(benchmark::kMillisecond);
BENCHMARK(MemStoreScan)->Unit(benchmark::kMillisecond);
BENCHMARK(StdMapScan)->Unit(benchmark::kMillisecond);

} // namespace KeyStoreBenchLocal
